/*
 * Hosts a WebKitGTK view inside a shell window and carries events between the engine, the
 * backend's client and the web view's core. create() builds the view with its settings, scripts,
 * message handler and core, connects the signals, and starts the first load last, so that
 * everything is in place before a page can run. Static signal handlers receive the object as their
 * data pointer; they turn engine requests into questions for the client, or into events for
 * m_core, and answer the engine with the result. In the other direction the core drives the engine
 * through small primitives such as evaluate, load, go and probe_host. Dialogs answered later carry
 * their own heap-allocated state, and callbacks that can outlive the web view hold m_alive weakly.
 */
#include "shell/core/history_buttons.h"
#include "shell/gtk/backend.h"

#include <algorithm>
#include <utility>

namespace weft::gtk {

namespace {

// The state of one evaluation whose result is wanted. evaluate() allocates it and finish_script()
// frees it. Its reference to the view keeps the view alive until the engine has reported back.
struct ScriptCall {
    GObjectPtr<WebKitWebView> view;
    std::function<void(Result<bool>)> done;
};

// Ends the evaluation that evaluate() began. Taking the pointer into a unique_ptr first frees the
// state on both ways out, after `done` has run.
void finish_script(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
    GErrorHolder error;
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    if (error) {
        call->done(make_error(error.message()));
        return;
    }
    // Only a real boolean true counts as true. A script that ends in 1, in the string "true" or in
    // undefined gives a successful result of false, not an error.
    call->done(value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get()));
}

// Keeps the engine's request and the native dialog alive while the user chooses. A GtkNativeDialog
// is not a widget and no parent owns it, so without this reference it would go as soon as
// on_run_file_chooser() returned.
struct FileChoice {
    GObjectPtr<WebKitFileChooserRequest> request;
    GObjectPtr<GtkFileChooserNative> dialog;
};

// Answers the page's file request on every response. Anything but an accepted choice leaves
// `paths` empty and so ends in a cancel, which the engine needs in order to finish the request.
void finish_file_choice(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<FileChoice> choice(static_cast<FileChoice*>(data));
    std::vector<GCharPtr> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto files = GObjectPtr<GListModel>::adopt(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
        for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
            // g_list_model_get_item() hands over a reference for each item, so it is adopted here;
            // retaining it would leak one GFile per chosen file.
            auto file = GObjectPtr<GFile>::adopt(static_cast<GFile*>(g_list_model_get_item(files.get(), i)));
            GCharPtr path(g_file_get_path(file.get()));
            // A file without a local path, such as one on some remote locations, gives null and is
            // skipped. If two files are chosen and one has no path, the page gets the other; if
            // neither has one, the request is cancelled.
            if (path) {
                paths.push_back(std::move(path));
            }
        }
    }
    if (paths.empty()) {
        webkit_file_chooser_request_cancel(choice->request.get());
    } else {
        // WebKit wants a null-terminated array of C strings. The array only borrows the pointers,
        // so `paths` must stay alive and unchanged until select_files has returned.
        std::vector<const char*> list;
        for (const auto& path : paths) {
            list.push_back(path.get());
        }
        list.push_back(nullptr);
        webkit_file_chooser_request_select_files(choice->request.get(), list.data());
    }
    gtk_native_dialog_destroy(dialog);
    // The choice's reference to the dialog goes with it.
}

// The text of a string value; nothing when it is not a string.
std::optional<std::string> string_value(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value)) {
        return std::nullopt;
    }
    // The text is read as bytes with a length, because a script string may contain a zero
    // character: "a\0b" arrives whole with size 3, where a C string would end after "a".
    auto bytes = GBytesPtr::adopt(jsc_value_to_string_as_bytes(value));
    if (!bytes) {
        return std::nullopt;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // g_bytes_get_data() may return null for empty bytes, and a std::string must not be built from
    // a null pointer, so an empty literal stands in with size 0.
    return std::string(data != nullptr ? data : "", size);
}

// A text property of a message object; nothing when it is absent or not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    return string_value(value.get());
}

// A checked message from the bridge world. It owns its strings, so on_script_message() can move
// them on to the client after the JSCValue is gone.
struct ScriptPost {
    std::string address;
    std::string token;
    std::vector<std::string> texts;
};

// The bridge world's post: {address, token, texts: [text, ...]}; nothing when it has another form.
std::optional<ScriptPost> read_script_post(JSCValue* value) {
    if (!jsc_value_is_object(value)) {
        return std::nullopt;
    }
    auto address = string_property(value, "address");
    auto token = string_property(value, "token");
    auto texts = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "texts"));
    // A missing property comes back as undefined, which fails the string or array test like any
    // value of the wrong type. The length is read only after the array test, so an object that
    // merely has a "length" is refused.
    if (!address || !token || !texts || !jsc_value_is_array(texts.get())) {
        return std::nullopt;
    }
    auto length = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(texts.get(), "length"));
    if (!length || !jsc_value_is_number(length.get())) {
        return std::nullopt;
    }
    ScriptPost post{std::move(*address), std::move(*token), {}};
    auto count = static_cast<guint>(jsc_value_to_int32(length.get()));
    post.texts.reserve(count);
    for (guint i = 0; i < count; ++i) {
        auto item = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(texts.get(), i));
        auto text = string_value(item.get());
        // One item that is not a string refuses the whole post: with texts ["a", 5] nothing is
        // delivered, not even "a". The client therefore never sees a list with gaps or shifted
        // positions.
        if (!text) {
            return std::nullopt;
        }
        post.texts.push_back(std::move(*text));
    }
    return post;
}

// Maps On to TRUE and the other value to FALSE. Callers first check that the optional setting is
// present, so an unset switch leaves the engine's default alone instead of turning the feature
// off.
gboolean switch_value(EngineSettings::Switch value) {
    return value == EngineSettings::Switch::On ? TRUE : FALSE;
}

// The shell's compositing choice for the machine's driver, and the engine settings a benchmark sets
// (shell/options.h; none is set in the product).
void apply_engine_settings(WebKitSettings* settings, const EngineSettings& engine, Compositing compositing) {
    // An explicit engine setting wins over the compositing choice. With Compositing::Software and
    // an acceleration setting other than Never, the policy is ALWAYS; with Software and no setting
    // it is NEVER; with neither, the engine's default stays.
    if (engine.hardware_acceleration) {
        webkit_settings_set_hardware_acceleration_policy(
            settings, *engine.hardware_acceleration == EngineSettings::Acceleration::Never
                          ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                          : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    } else if (compositing == Compositing::Software) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (engine.canvas_acceleration) {
        webkit_settings_set_enable_2d_canvas_acceleration(settings,
                                                          switch_value(*engine.canvas_acceleration));
    }
    if (engine.page_cache) {
        webkit_settings_set_enable_page_cache(settings, switch_value(*engine.page_cache));
    }
    if (engine.smooth_scrolling) {
        webkit_settings_set_enable_smooth_scrolling(settings, switch_value(*engine.smooth_scrolling));
    }
}

} // namespace

// `label` is moved into m_label, so m_window_label copies the member and not the emptied
// parameter. Members are initialised in the order of their declaration, so m_label must stay
// declared before m_window_label.
ShellWebView::ShellWebView(GtkBackend& backend, ShellWindow& window, std::string label)
    : m_backend(backend), m_window(window), m_label(std::move(label)), m_window_label(m_label) {}

// The order matters. An open leave question is settled first, while the view is still attached;
// then the signals go, since their handlers hold a raw pointer to this object; the view is
// detached last, when no handler can be called for it any more.
ShellWebView::~ShellWebView() {
    answer_leave_question(LeaveAnswer::Leave);
    m_signals.disconnect_all();
    detach_view();
}

// Builds a web view ready for use, or returns an error when the engine gives no view. Settings,
// scripts and content manager are prepared before the view because they are passed to it at
// construction. The core must exist before the signals are connected, as handlers use m_core
// without checking it.
Result<std::unique_ptr<ShellWebView>> ShellWebView::create(GtkBackend& backend, ShellWindow& window,
                                                           const WindowDefinition& definition,
                                                           WebViewSetup setup) {
    std::unique_ptr<ShellWebView> self(new ShellWebView(backend, window, definition.label));
    // Replaces the constructor's first value: the web view's own label comes from the definition,
    // while this one is the label of the window that holds it, and the two may differ.
    self->m_window_label = window.label();
    if (definition.proxy_url) {
        // Kept for probe_host(), so that the reachability check is made with the proxy from this
        // web view's definition.
        self->m_proxy = definition.proxy_url->href();
    }

    WebKitNetworkSession* session = backend.network_session_for(definition);
    WebKitWebContext* context = backend.web_context(setup.message_handler_world);
    // The scripts go into the content manager before the first load, so that the first document
    // already runs them.
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    self->add_scripts(content.get(), setup);

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), definition.javascript_disabled ? FALSE : TRUE);
    webkit_settings_set_enable_tabs_to_links(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // Scripts cannot open windows without a user's action. An attempt that does follow a click
    // still reaches on_create(), where the client decides.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    if (definition.user_agent) {
        webkit_settings_set_user_agent(settings.get(), definition.user_agent->c_str());
    }
    if (backend.options().capture_devices == CaptureDevices::Mock) {
        webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);
    }
    apply_engine_settings(settings.get(), backend.options().engine, backend.compositing());
    if (backend.options().engine.prefetch_dns == EngineSettings::Switch::On) {
        // Only the host is looked up ahead of the load. An address that does not parse, or that
        // has no host, skips the prefetch without an error, since the load itself does not depend
        // on it.
        GHandle<GUri, g_uri_unref> uri(g_uri_parse(setup.address.c_str(), G_URI_FLAGS_NONE, nullptr));
        if (uri && g_uri_get_host(uri.get()) != nullptr) {
            webkit_network_session_prefetch_dns(session, g_uri_get_host(uri.get()));
        }
    }

    auto view = GObjectPtr<WebKitWebView>::retain(static_cast<WebKitWebView*>(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                     "user-content-manager", content.get(), "settings", settings.get(), nullptr)));
    if (!view) {
        return make_error("runtime error: failed to create the web view");
    }
    self->m_view = std::move(view);
    self->attach_view(self->m_view.get());
    gtk_widget_set_hexpand(self->widget(), TRUE);
    gtk_widget_set_vexpand(self->widget(), TRUE);

    if (definition.background_color) {
        const Color& color = *definition.background_color;
        // Colour channels run from 0 to 255 and GdkRGBA wants 0 to 1, so 51 becomes 0.2. The float
        // divisor matters: an integer division would turn every value below 255 into 0.
        GdkRGBA rgba{color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f, color.alpha / 255.0f};
        webkit_web_view_set_background_color(self->m_view.get(), &rgba);
    }

    // Only the bridge world posts to the handler: an object with the document's address and token and the
    // texts. The handler exists in that world only: the page's world, in every frame, has no
    // `window.webkit`.
    webkit_user_content_manager_register_script_message_handler(content.get(), setup.message_handler.c_str(),
                                                                setup.message_handler_world.c_str());
    // The part after "::" is the signal's detail and must equal the registered handler name. For a
    // handler called "post" the signal is "script-message-received::post", and messages to other
    // handlers do not arrive here.
    std::string signal = "script-message-received::" + setup.message_handler;
    self->m_signals.connect(content.get(), signal.c_str(), G_CALLBACK(&ShellWebView::on_script_message),
                            self.get());

    // With the fast road on, the page's calls also reach the client as text plus a block of shared
    // bytes, and get their answer through a callback. The label is copied into the callback, while
    // the backend and the view are held as plain pointers.
    if (backend.fast_road() == FastRoadSwitch::On) {
        attach_fast_road(self->m_view.get(), [backend = &backend, label = self->m_label,
                                              view = self->m_view.get()](FastCall call, FastAnswer answer) {
            // The answer may come from another thread; it is sent on the main thread. The block stays mapped
            // while the request's body or the reply views it; a reply of the block's own bytes sends it back.
            auto shared = std::make_shared<FastAnswer>(std::move(answer));
            Bytes bytes;
            std::weak_ptr<const SharedBytes> origin;
            // `bytes` shares ownership of the block, and `origin` only watches it. If the reply
            // callback held the block strongly, it would stay mapped until the answer even when
            // the client had long dropped the body. A call without bytes leaves `origin` empty, so
            // the reply gets a null block.
            if (!call.bytes.bytes().empty()) {
                auto block = std::make_shared<const SharedBytes>(std::move(call.bytes));
                origin = block;
                bytes = Bytes(block, block->bytes());
            }
            backend->client().fast_call(
                label, webkit_web_view_get_page_id(view), call.text, std::move(bytes),
                [backend, shared, origin](FastRoadReply reply) {
                    run_on_main(backend->main_loop(), [shared, origin, reply = std::move(reply)] {
                        const auto block = origin.lock(); // alive only while something still views it
                        shared->reply(reply.text, reply.bytes.span(), block.get());
                    });
                });
        });
    }

    const AppDefinition& app = backend.definition();
    // The core sees this object only as a WebViewEngine, the set of primitives further down. It is
    // constructed in place here and not in the constructor because its settings need the setup's
    // address and world.
    self->m_core.emplace(
        static_cast<WebViewEngine&>(*self), backend.client(), backend.main_loop(),
        WebViewCore::Settings{
            .label = self->m_label,
            .product_name = app.config.product_name.value_or(app.package.name),
            .address = setup.address,
            .bridge_world = setup.message_handler_world,
            .response_timeout = backend.options().response_timeout.value_or(default_response_timeout),
        });
    self->connect_policies();
    self->load(setup.address);
    return self;
}

// Adds the scripts in the order of the setup. They run in the top frame only, at the start of each
// document and before the page's own scripts; the null lists mean that no address is singled out
// or left out. The manager takes its own reference, so the local one can go at the end of each
// round.
void ShellWebView::add_scripts(WebKitUserContentManager* manager, const WebViewSetup& setup) {
    for (const UserScript& script : setup.scripts) {
        // The page's own world has no name.
        UserScriptPtr user_script(
            script.world.empty()
                ? webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                : webkit_user_script_new_for_world(
                      script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, script.world.c_str(), nullptr, nullptr));
        webkit_user_content_manager_add_script(manager, user_script.get());
    }
}

// Passes a well-formed post to the client together with the page identifier of the moment, so the
// client can tell which document process it belongs to. A post of another form is dropped without
// an answer.
void ShellWebView::on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    if (auto post = read_script_post(value)) {
        self->m_backend.client().script_message(self->m_label, self->document_process(),
                                                std::move(post->address), std::move(post->token),
                                                std::move(post->texts));
    }
}

DocumentProcess ShellWebView::document_process() const {
    // The page's identifier in the web process that holds it: the web view gets a new one whenever it moves
    // to another process (a cross-site navigation, a restart after a crash).
    return webkit_web_view_get_page_id(m_view.get());
}

CommittedDocument ShellWebView::committed_document() const {
    // The engine returns null while nothing has been loaded; that becomes an empty address. The
    // string is copied because the engine owns the original and may replace it at the next
    // navigation.
    const char* uri = webkit_web_view_get_uri(m_view.get());
    return CommittedDocument{uri != nullptr ? std::string(uri) : std::string(), document_process()};
}

// Connects the handlers once, from create(). Each connection goes through m_signals, so that the
// destructor can undo them together; this matters most for the network monitor, which belongs to
// the whole process and outlives this web view.
void ShellWebView::connect_policies() {
    WebKitWebView* view = m_view.get();
    m_signals.connect(view, "decide-policy", G_CALLBACK(&ShellWebView::on_decide_policy), this);
    m_signals.connect(view, "create", G_CALLBACK(&ShellWebView::on_create), this);
    m_signals.connect(view, "permission-request", G_CALLBACK(&ShellWebView::on_permission_request), this);
    m_signals.connect(view, "query-permission-state", G_CALLBACK(&ShellWebView::on_query_permission_state),
                      this);
    m_signals.connect(view, "run-file-chooser", G_CALLBACK(&ShellWebView::on_run_file_chooser), this);
    m_signals.connect(view, "print", G_CALLBACK(&ShellWebView::on_print), this);
    m_signals.connect(view, "close", G_CALLBACK(&ShellWebView::on_close), this);
    m_signals.connect(view, "context-menu", G_CALLBACK(&ShellWebView::on_context_menu), this);
    m_signals.connect(view, "notify::is-web-process-responsive",
                      G_CALLBACK(&ShellWebView::on_responsive_changed), this);
    m_signals.connect(view, "script-dialog", G_CALLBACK(&ShellWebView::on_script_dialog), this);
    m_signals.connect(view, "enter-fullscreen", G_CALLBACK(&ShellWebView::on_enter_fullscreen), this);
    m_signals.connect(view, "leave-fullscreen", G_CALLBACK(&ShellWebView::on_leave_fullscreen), this);
    m_signals.connect(view, "web-process-terminated", G_CALLBACK(&ShellWebView::on_web_process_terminated),
                      this);
    m_signals.connect(view, "load-failed", G_CALLBACK(&ShellWebView::on_load_failed), this);
    m_signals.connect(view, "load-changed", G_CALLBACK(&ShellWebView::on_load_changed), this);
    m_signals.connect(view, "authenticate", G_CALLBACK(&ShellWebView::on_authenticate), this);
    m_signals.connect(g_network_monitor_get_default(), "network-changed",
                      G_CALLBACK(&ShellWebView::on_network_changed), this);
    // Esc and F11 while the page holds the full screen, and the reload keys while the offline page is
    // shown, act before the page would see them.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    // The widget takes ownership of the controller, so it is not released here. The capture phase
    // set above lets it see a key before the event gets to the engine.
    gtk_widget_add_controller(widget(), keys);
    m_signals.connect(keys, "key-pressed", G_CALLBACK(&ShellWebView::on_key_pressed), this);
    // The page's title never becomes the window's title: "notify::title" is deliberately not followed.

    // The back and forward buttons are taken before the engine sees them.
    GtkGesture* click = gtk_gesture_click_new();
    // Button 0 means any button. A click gesture otherwise listens to the primary button only and
    // would miss 8 and 9; on_button_pressed() sorts out the rest.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(widget(), GTK_EVENT_CONTROLLER(click));
    m_signals.connect(click, "pressed", G_CALLBACK(&ShellWebView::on_button_pressed), this);
    m_signals.connect(click, "released", G_CALLBACK(&ShellWebView::on_button_released), this);
}

// The public entry for scripts: the core decides when and how the script runs, and comes back
// through the engine primitives. Calling the primitive evaluate() directly would pass the core by.
void ShellWebView::evaluate_script(const std::string& script, std::function<void(Result<void>)> done) {
    assert_main_thread();
    m_core->evaluate_script(script, std::move(done));
}

void ShellWebView::evaluate_in_world(std::string_view world, const std::string& script) {
    assert_main_thread();
    m_core->evaluate_in_world(std::string(world), script);
}

void ShellWebView::ask_to_leave() {
    // The engine runs the page's "beforeunload": "close" follows when the page may go, "script-dialog"
    // when it asks the user first, nothing when it is hung.
    webkit_web_view_try_close(m_view.get());
}

// Called on every change of the property, in both directions. It reads the current value from the
// view, so the core hears about a recovery as well as about a hang.
void ShellWebView::on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    self->m_core->responsiveness_changed(webkit_web_view_get_is_web_process_responsive(self->m_view.get())
                                             ? Responsiveness::Responsive
                                             : Responsiveness::Unresponsive);
}

namespace {

// Groups the engine's stock actions by what they would do, so that the client decides per group.
// Copying a link, the spelling entries and the application's own items fall under Other.
ContextMenuEntry context_menu_entry_of(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return ContextMenuEntry::OpensNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return ContextMenuEntry::Downloads;
    default:
        return ContextMenuEntry::Other;
    }
}

} // namespace

gboolean ShellWebView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                       gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    // The unwanted entries are collected first and removed afterwards. Removing one during the
    // walk would free the list node whose `next` the loop still has to read.
    std::vector<WebKitContextMenuItem*> removed;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        ContextMenuEntry kind = context_menu_entry_of(webkit_context_menu_item_get_stock_action(entry));
        if (self->m_backend.client().context_menu_entry(kind) == ContextMenuDecision::Remove) {
            removed.push_back(entry);
        }
    }
    for (WebKitContextMenuItem* entry : removed) {
        webkit_context_menu_remove(menu, entry);
    }
    return FALSE; // the engine shows what is left
}

// The page has agreed to go, after ask_to_leave() or by its own window.close(). Nothing is
// destroyed here; the client is told and decides what follows.
void ShellWebView::on_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    self->m_backend.client().page_agreed_to_leave(self->m_label);
}

// The page's "beforeunload" question goes through the shell's own dialog, whose answer the core hears; the
// page's other dialogs (alert, confirm, prompt) are the engine's.
gboolean ShellWebView::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    // FALSE leaves the other kinds of dialog to the engine's default handler.
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        return FALSE;
    }
    self->answer_leave_question(LeaveAnswer::Stay); // an earlier question, if one is somehow left
    LeaveQuestion question = self->m_backend.client().leave_question_shown(self->m_label);
    // The extra reference lets the handler return before the user has answered: the engine treats
    // the dialog as open until webkit_script_dialog_close(), which answer_leave_question() calls.
    // Without it the dialog would be over as soon as this handler returned.
    self->m_leave_script_dialog =
        GHandle<WebKitScriptDialog, webkit_script_dialog_unref>(webkit_script_dialog_ref(dialog));
    // The argument order carries the meaning: staying is the refusing answer and so the default,
    // and leaving is the accepting one that on_leave_answer() looks for.
    GtkWidget* box = self->new_question(question.title, question.detail, question.stay, question.leave);
    self->m_leave_dialog = box;
    GtkBackend::mark_leave_question(GTK_WINDOW(box));
    g_signal_connect(box, "response", G_CALLBACK(&ShellWebView::on_leave_answer), self);
    gtk_window_present(GTK_WINDOW(box));
    return TRUE;
}

// Only the accept button means Leave; the other button, Esc and closing the box all mean Stay. The
// client is told here only about staying, because a page that leaves is reported by the "close"
// signal through on_close().
void ShellWebView::on_leave_answer(GtkDialog*, int response, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    LeaveAnswer answer = response == GTK_RESPONSE_ACCEPT ? LeaveAnswer::Leave : LeaveAnswer::Stay;
    self->answer_leave_question(answer);
    if (answer == LeaveAnswer::Stay) {
        self->m_backend.client().page_stays(self->m_label);
    }
}

// Settles the leave question from any side: the user's answer, a newer question or the destructor.
// It may be called with nothing open, and then does nothing. The engine's dialog and the box on
// screen are checked separately, each being cleared once handled.
void ShellWebView::answer_leave_question(LeaveAnswer answer) {
    if (m_leave_script_dialog) {
        // The engine then goes on: a page that may leave is closed ("close"), one that stays is kept.
        webkit_script_dialog_confirm_set_confirmed(m_leave_script_dialog.get(),
                                                   answer == LeaveAnswer::Leave ? TRUE : FALSE);
        webkit_script_dialog_close(m_leave_script_dialog.get());
        m_leave_script_dialog = {};
    }
    if (m_leave_dialog != nullptr) {
        // The member is cleared before the box is destroyed, so a nested call finds no dialog and
        // cannot destroy it twice. The handlers go first too, so that closing the box cannot count
        // as another answer.
        GtkWidget* dialog = std::exchange(m_leave_dialog, nullptr);
        g_signal_handlers_disconnect_by_data(dialog, this);
        gtk_window_destroy(GTK_WINDOW(dialog));
        // Balances the question_opened() of new_question(). It runs only when there was a box, so
        // repeated calls do not upset the count.
        question_closed();
    }
}

// The engine's primitives, for the web view's core.

void ShellWebView::evaluate(const std::string& script, std::function<void(Result<bool>)> done) {
    // Without a callback the script is sent off and its result, errors included, is not looked at.
    // No ScriptCall is made, as there would be no finish function to free it.
    if (!done) {
        webkit_web_view_evaluate_javascript(m_view.get(), script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // Ownership passes to finish_script() through the raw pointer, and the engine calls that
    // function once per evaluation. The null world name in the call below means the page's own
    // world.
    auto* call = new ScriptCall{m_view, std::move(done)};
    webkit_web_view_evaluate_javascript(m_view.get(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, finish_script, call);
}

// Runs the script in the named world, out of the page's sight, and reports nothing back. A failure
// goes unnoticed here, so a caller that needs the outcome has to have the script report it.
void ShellWebView::run_in_world(const std::string& world, const std::string& script) {
    webkit_web_view_evaluate_javascript(m_view.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        world.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void ShellWebView::load(const std::string& address) {
    // A plain request for the address exactly as written.
    webkit_web_view_load_uri(m_view.get(), address.c_str());
}

void ShellWebView::load_alternate_html(const std::string& html, const std::string& address) {
    // The address is given twice: as the URI the view reports for this replacement page and as the
    // base for its relative links. The view thus still shows the address that was wanted, not one
    // of the replacement's own.
    webkit_web_view_load_alternate_html(m_view.get(), html.c_str(), address.c_str(), address.c_str());
}

void ShellWebView::stop_loading() {
    webkit_web_view_stop_loading(m_view.get());
}

void ShellWebView::reload() {
    webkit_web_view_reload(m_view.get());
}

void ShellWebView::go(HistoryButton direction) {
    if (direction == HistoryButton::Back) {
        webkit_web_view_go_back(m_view.get());
    } else {
        webkit_web_view_go_forward(m_view.get());
    }
}

void ShellWebView::end_web_process() {
    webkit_web_view_terminate_web_process(m_view.get());
}

// Starts the check with the proxy stored by create(), so the caller passes only the address and
// the time limit. stop_probe() ends it through the same m_probe.
void ShellWebView::probe_host(const std::string& address, std::chrono::milliseconds timeout,
                              std::function<void(Reachability)> done) {
    m_probe.start(address, m_proxy, timeout, std::move(done));
}

void ShellWebView::stop_probe() {
    m_probe.stop();
}

void ShellWebView::show_unresponsive(const UnresponsiveChoice& choice) {
    // The window keeps these callbacks and may call them after this web view has gone. The weak
    // pointer then fails to lock and the answer is dropped; capturing `this` would use a destroyed
    // object.
    std::weak_ptr<ShellWebView*> alive = m_alive;
    auto answer = [alive](UnresponsiveAnswer chosen) {
        if (auto self = alive.lock()) {
            (*self)->m_core->unresponsive_answered(chosen);
        }
    };
    m_window.show_unresponsive(
        choice, [answer] { answer(UnresponsiveAnswer::Reload); },
        [answer] { answer(UnresponsiveAnswer::Wait); });
}

void ShellWebView::hide_unresponsive() {
    m_window.hide_unresponsive();
}

void ShellWebView::show_menu_bar(MenuBar shown) {
    m_window.show_menu_bar(shown == MenuBar::Shown);
}

void ShellWebView::leave_window_full_screen() {
    gtk_window_unfullscreen(m_window.window());
}

void ShellWebView::hide_notice() {
    m_window.hide_notice();
}

namespace {

// Sorts a response into one the page shows, one sent as an attachment and one the engine cannot
// display. The attachment test comes before the type test, so a PDF or an image sent as an
// attachment is not shown even when the engine could show it.
BackendClient::ResponseKind response_kind(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        return BackendClient::ResponseKind::Page; // a frame's or a subresource's: the page's own affair
    }
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers =
        response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* disposition =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (disposition != nullptr) {
        std::string_view value(disposition);
        // Skips leading blanks. For a header of blanks only, find_first_not_of() gives npos, and
        // the minimum with the size turns that into an empty view instead of a cut beyond the end.
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        // Compares the first 10 characters, the length of "attachment", without regard to case: "
        // Attachment; filename=a.zip" matches once the blanks are gone, "inline" is too short. The
        // size check keeps the comparison inside the text.
        if (value.size() >= 10 && g_ascii_strncasecmp(value.data(), "attachment", 10) == 0) {
            return BackendClient::ResponseKind::Attachment;
        }
    }
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) {
        return BackendClient::ResponseKind::Unshowable;
    }
    return BackendClient::ResponseKind::Page;
}

} // namespace

gboolean ShellWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    BackendClient& client = self->m_backend.client();
    // Refusal is the starting value, so a decision type or client answer that no case handles ends
    // in ignore. Allowing needs an explicit case.
    bool use = false;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        use = client.navigation_requested(self->m_label) == NavigationDecision::Allow;
        break;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        switch (client.new_window_requested(self->m_label)) {
        case NewWindowDecision::Refuse:
            use = false;
            break;
        }
        break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        switch (client.response_received(self->m_label,
                                         response_kind(WEBKIT_RESPONSE_POLICY_DECISION(decision)))) {
        case ResponseDecision::Show:
            use = true;
            break;
        // Ignoring the response drops the new document before it replaces anything, so the current
        // page stays as it is.
        case ResponseDecision::KeepPage:
            use = false;
            break;
        }
        break;
    }
    if (use) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    // TRUE tells the engine that the decision has been made above; with FALSE its default handler
    // would decide as well.
    return TRUE;
}

// A script's window.open() comes here without a policy decision first (a link's new window is refused by
// the navigation policy before): the same decision refuses it.
GtkWidget* ShellWebView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    switch (self->m_backend.client().new_window_requested(self->m_label)) {
    case NewWindowDecision::Refuse:
        break;
    }
    // Without a view to return, no window is created, whatever the client answered. Allowing new
    // windows would take a new view here as well as a new decision value.
    return nullptr;
}

// Translates the engine's request into kinds and asks the client once for all of them. Grant and
// Deny are answered on the spot, while AskUser leaves the request open until finish_permission().
// TRUE is right in each case, because the engine must not answer by itself.
gboolean ShellWebView::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                             gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    std::vector<PermissionKind> kinds;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // These are separate tests, not a chain, because one request can ask for several devices:
        // a video call gives {Microphone, Camera}. A single answer then covers both, as the
        // engine's request can only be allowed or denied as a whole.
        if (webkit_user_media_permission_is_for_display_device(media)) {
            kinds.push_back(PermissionKind::DisplayCapture);
        }
        if (webkit_user_media_permission_is_for_audio_device(media)) {
            kinds.push_back(PermissionKind::Microphone);
        }
        if (webkit_user_media_permission_is_for_video_device(media)) {
            kinds.push_back(PermissionKind::Camera);
        }
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        kinds.push_back(PermissionKind::DeviceList);
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        kinds.push_back(PermissionKind::Notifications);
    } else if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
        kinds.push_back(PermissionKind::StorageAccess);
    } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        kinds.push_back(PermissionKind::ClipboardRead);
    } else {
        kinds.push_back(PermissionKind::Other);
    }
    switch (self->m_backend.client().permission_requested(self->m_label, kinds)) {
    case PermissionDecision::Grant:
        webkit_permission_request_allow(request);
        break;
    case PermissionDecision::Deny:
        webkit_permission_request_deny(request);
        break;
    case PermissionDecision::AskUser:
        self->ask_permission(request, self->m_backend.client().permission_question(kinds));
        break;
    }
    return TRUE;
}

namespace {

// The state of an open permission question, freed by finish_permission(). The request is held
// strongly, since the engine waits for its answer; the web view is held weakly, since it may go
// while the dialog is open.
struct PendingPermission {
    GObjectPtr<WebKitPermissionRequest> request;
    std::weak_ptr<ShellWebView*> asker;
};

// Answers the request before looking for the web view, so the engine gets its answer even when the
// asker has gone. Esc and closing the dialog arrive as other response codes and so count as a
// refusal.
void finish_permission(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<PendingPermission> pending(static_cast<PendingPermission*>(data));
    if (response == GTK_RESPONSE_ACCEPT) {
        webkit_permission_request_allow(pending->request.get());
    } else {
        webkit_permission_request_deny(pending->request.get());
    }
    gtk_window_destroy(GTK_WINDOW(dialog));
    if (auto asker = pending->asker.lock()) {
        (*asker)->permission_question_closed();
    }
}

} // namespace

// A small modal question over the window; the request is granted for this once only when the user allows
// it, and refused when the dialog is dismissed in any other way.
// One permission question at a time: a page that asks again while the user has not answered (a page can ask
// in a loop) is refused at once instead of stacking dialogs.
void ShellWebView::ask_permission(WebKitPermissionRequest* request, const PermissionQuestion& question) {
    if (m_permission_question_open) {
        webkit_permission_request_deny(request);
        return;
    }
    m_permission_question_open = true;
    // The question has no detail text. Deny comes before allow because the first of the two
    // becomes the default answer.
    GtkWidget* box = new_question(question.title, {}, question.deny, question.allow);
    auto* pending = new PendingPermission{GObjectPtr<WebKitPermissionRequest>::retain(request), m_alive};
    g_signal_connect(box, "response", G_CALLBACK(finish_permission), pending);
    gtk_window_present(GTK_WINDOW(box));
}

// A modal question over the window, its refusing answer the default (GTK_RESPONSE_CANCEL; the other is
// GTK_RESPONSE_ACCEPT), with the menu's shortcuts so that Quit works while it has the focus. It counts as an
// open question until question_closed().
GtkWidget* ShellWebView::new_question(const std::string& title, const std::string& detail,
                                      const std::string& refuse, const std::string& accept) {
    // GTK 4 marks the message dialog functions as deprecated, and these macros silence the
    // warnings for this block only. Title and detail are passed as arguments of "%s", so a percent
    // sign in them is shown and not read as a format.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* box = gtk_message_dialog_new(m_window.window(),
                                            GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
    if (!detail.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", detail.c_str());
    }
    // Alt and the first letter choose a button, as in every GTK dialog.
    gtk_dialog_add_button(GTK_DIALOG(box), ("_" + refuse).c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), ("_" + accept).c_str(), GTK_RESPONSE_ACCEPT);
    // Pressing Enter right away gives the refusing answer, so a dialog that appears while the user
    // is typing is not accepted by accident.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    m_backend.attach_dialog_shortcuts(GTK_WINDOW(box));
    // Each question made here must be matched by one question_closed(), or the web view goes on
    // counting an open question.
    question_opened();
    return box;
}

// Tells a page the state of a permission without asking the user. TRUE is returned only after the
// query has been finished; for EngineDefault it is left untouched and FALSE hands it to the
// engine.
gboolean ShellWebView::on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query,
                                                 gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    switch (self->m_backend.client().permission_queried(webkit_permission_state_query_get_name(query))) {
    case PermissionState::Granted:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
        return TRUE;
    case PermissionState::Denied:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
        return TRUE;
    case PermissionState::Prompt:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_PROMPT);
        return TRUE;
    case PermissionState::EngineDefault:
        break;
    }
    return FALSE;
}

gboolean ShellWebView::on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    assert_main_thread();
    bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
    auto dialog = GObjectPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(multiple ? "Open Files" : "Open File", self->m_window.window(),
                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
    // The dialog's owner is moved into the FileChoice below, which empties `dialog`; the raw
    // pointer stays usable because the choice lives until the response.
    GtkFileChooserNative* raw = dialog.get();
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(raw), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(raw), multiple ? TRUE : FALSE);
    auto* choice = new FileChoice{GObjectPtr<WebKitFileChooserRequest>::retain(request), std::move(dialog)};
    g_signal_connect(raw, "response", G_CALLBACK(finish_file_choice), choice);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(raw));
    // TRUE takes over from the engine's own chooser. The request stays open until
    // finish_file_choice() selects files or cancels it.
    return TRUE;
}

// The engine's own print road (a frame's print() that the bridge's replacement does not cover): the
// handler's answer decides, and a refused request opens no dialog.
gboolean ShellWebView::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    switch (self->m_backend.client().print_requested(self->m_label)) {
    case PrintDecision::Refuse:
        return TRUE; // handled: nothing is printed and no dialog opens
    }
    return TRUE;
}

gboolean ShellWebView::on_enter_fullscreen(WebKitWebView*, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    // The state is read before the engine changes the window, so the core learns whether it was
    // already full screen before the page asked.
    self->m_core->full_screen_entered(gtk_window_is_fullscreen(self->m_window.window()) != FALSE);
    return FALSE; // the engine makes the window full screen
}

gboolean ShellWebView::on_leave_fullscreen(WebKitWebView*, gpointer data) {
    static_cast<ShellWebView*>(data)->m_core->full_screen_left();
    return FALSE;
}

void ShellWebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                             gpointer data) {
    static_cast<ShellWebView*>(data)->m_core->web_process_terminated();
}

// Claims the back and forward buttons, 8 and 9, for the shell. Denying the sequence for other
// buttons lets the gesture go, so ordinary clicks still reach the engine.
void ShellWebView::on_button_pressed(GtkGestureClick* gesture, int n_press, double x, double y,
                                     gpointer data) {
    guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    if (button != 8 && button != 9) {
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
        return;
    }
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    GdkModifierType state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
    static_cast<ShellWebView*>(data)->on_mouse_button(static_cast<int>(button), n_press, x, y, true, state);
}

void ShellWebView::on_button_released(GtkGestureClick* gesture, int n_press, double x, double y,
                                      gpointer data) {
    guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    // The release checks the button again, since the gesture listens to all of them. An accepted
    // one goes the same way as the press, with `pressed` false, so the core sees both halves of
    // the click.
    if (button != 8 && button != 9) {
        return;
    }
    GdkModifierType state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
    static_cast<ShellWebView*>(data)->on_mouse_button(static_cast<int>(button), n_press, x, y, false, state);
}

// Builds one event from the GDK data and hands it to the core. Only 8 and 9 may come in: whatever
// is not 8 is taken as Forward.
void ShellWebView::on_mouse_button(int button, int click_count, double x, double y, bool pressed,
                                   GdkModifierType state) {
    HistoryButtonEvent event;
    event.button = button == 8 ? HistoryButton::Back : HistoryButton::Forward;
    event.pressed = pressed;
    event.click_count = click_count;
    event.x = x;
    event.y = y;
    // The mask follows the order of the DOM's MouseEvent.buttons: 1 left, 2 right, 4 middle. GDK
    // numbers the middle button 2 and the right one 3, hence the crossed values; right and middle
    // held together give 2 + 4 = 6.
    event.buttons |= (state & GDK_BUTTON1_MASK) ? 1u : 0u;
    event.buttons |= (state & GDK_BUTTON3_MASK) ? 2u : 0u;
    event.buttons |= (state & GDK_BUTTON2_MASK) ? 4u : 0u;
    event.ctrl = (state & GDK_CONTROL_MASK) != 0;
    event.shift = (state & GDK_SHIFT_MASK) != 0;
    event.alt = (state & GDK_ALT_MASK) != 0;
    // Super counts as meta too, as keyboards and layouts differ in which of the two the key
    // reports.
    event.meta = (state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;

    // The screen position: the window's position (logical pixels) plus the pointer's place in the window.
    double window_x = x;
    double window_y = y;
    gtk_widget_translate_coordinates(widget(), GTK_WIDGET(m_window.window()), x, y, &window_x, &window_y);
    event.screen_x = window_x;
    event.screen_y = window_y;
    if (auto position = m_window.position()) {
        // The window's position is in device pixels and is divided by the scale: a window at 301
        // with scale 2 and a pointer 40 into it gives 150.5 + 40 = 190.5. The scale is a double to
        // keep the half, and at least 1 to rule out a division by zero. When no position is known,
        // the coordinates stay relative to the window.
        double scale = std::max(1, m_window.scale_factor());
        event.screen_x += position->first / scale;
        event.screen_y += position->second / scale;
    }
    m_core->history_button(event);
}

} // namespace weft::gtk
