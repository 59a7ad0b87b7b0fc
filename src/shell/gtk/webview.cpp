#include "shell/asset_scheme/asset_scheme.h"
#include "shell/gtk/integration.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/test_hooks.h"

#include <charconv>
#include <cmath>

namespace weft::gtk {

namespace {

// A JavaScript number literal for a finite value (0 otherwise).
std::string js_number(double value) {
    if (!std::isfinite(value)) {
        return "0";
    }
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

const char* js_bool(bool value) {
    return value ? "true" : "false";
}

// The address a window record loads: its external address as written, or its asset path resolved against
// the base address of local pages.
Result<std::string> page_address(const Configuration& config, const PageLocation& location) {
    if (const Url* url = location.external_url()) {
        return url->href();
    }
    Url base = config.base_address();
    auto joined = Url::parse(*location.app_path(), &base);
    if (!joined) {
        return make_error("invalid window url: " + joined.error().message);
    }
    return joined->href();
}

struct ScriptCall {
    GObjectPtr<WebKitWebView> view;
    std::function<void(Result<void>)> done;
};

void finish_script(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
    GErrorHolder error;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    if (value != nullptr) {
        g_object_unref(value);
    }
    if (call->done) {
        call->done(error ? Result<void>(make_error(error.message())) : Result<void>());
    }
}

struct HistoryStep {
    GObjectPtr<WebKitWebView> view;
    int dom_button;
};

// The synthesized "mouseup" ran: go back or forward unless the page cancelled it.
void finish_mouse_up(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<HistoryStep> step(static_cast<HistoryStep*>(data));
    GErrorHolder error;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    if (value == nullptr) {
        return;
    }
    bool not_cancelled = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
    if (!not_cancelled) {
        return;
    }
    if (step->dom_button == 3) {
        webkit_web_view_go_back(step->view.get());
    } else {
        webkit_web_view_go_forward(step->view.get());
    }
}

struct FileChoice {
    GObjectPtr<WebKitFileChooserRequest> request;
    GtkFileChooserNative* dialog;
};

void finish_file_choice(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<FileChoice> choice(static_cast<FileChoice*>(data));
    std::vector<GCharPtr> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
            auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
            GCharPtr path(g_file_get_path(file));
            if (path) {
                paths.push_back(std::move(path));
            }
            g_object_unref(file);
        }
        g_object_unref(files);
    }
    if (paths.empty()) {
        webkit_file_chooser_request_cancel(choice->request.get());
    } else {
        std::vector<const char*> list;
        for (const auto& path : paths) {
            list.push_back(path.get());
        }
        list.push_back(nullptr);
        webkit_file_chooser_request_select_files(choice->request.get(), list.data());
    }
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
}

} // namespace

ShellWebView::ShellWebView(Shell& shell, ShellWindow& window, std::string label)
    : m_shell(shell), m_window(window), m_label(std::move(label)), m_window_label(m_label),
      m_recovery(shell.recovery_clock()) {}

ShellWebView::~ShellWebView() {
    if (m_retry_timer != 0) {
        g_source_remove(m_retry_timer);
    }
    m_signals.disconnect_all();
}

Result<std::unique_ptr<ShellWebView>> ShellWebView::create(Shell& shell, ShellWindow& window,
                                                           const WindowDefinition& definition) {
    std::unique_ptr<ShellWebView> self(new ShellWebView(shell, window, definition.label));
    self->m_window_label = window.label();

    auto address = page_address(shell.definition().config, definition.url);
    if (!address) {
        return address.error();
    }
    self->m_address = std::move(address).value();
    self->m_window_origin = weft::window_origin(std::string_view(self->m_address));

    WebKitNetworkSession* session = shell.network_session_for(definition);
    WebKitWebContext* context = shell.web_context();
    auto content =
        GObjectPtr<WebKitUserContentManager>::adopt(shell.new_content_manager(definition, self->m_label));
    if (const TestHooks* hooks = installed_test_hooks()) {
        for (const std::string& source : hooks->page_scripts) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content.get(), script);
            webkit_user_script_unref(script);
        }
    }

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), definition.javascript_disabled ? FALSE : TRUE);
    webkit_settings_set_enable_tabs_to_links(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    if (definition.user_agent) {
        webkit_settings_set_user_agent(settings.get(), definition.user_agent->c_str());
    }
    if (const TestHooks* hooks = installed_test_hooks(); hooks && hooks->mock_capture_devices) {
        webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);
    }

    auto* view = static_cast<WebKitWebView*>(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                     "user-content-manager", content.get(), "settings", settings.get(), nullptr));
    if (view == nullptr) {
        return make_error("runtime error: failed to create the web view");
    }
    self->m_view = GObjectPtr<WebKitWebView>::retain(view);
    gtk_widget_set_hexpand(self->widget(), TRUE);
    gtk_widget_set_vexpand(self->widget(), TRUE);

    if (definition.background_color) {
        const Color& color = *definition.background_color;
        GdkRGBA rgba{color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f, color.alpha / 255.0f};
        webkit_web_view_set_background_color(view, &rgba);
    }

    self->connect_policies();
    // A plain request for the address exactly as written.
    webkit_web_view_load_uri(view, self->m_address.c_str());
    return self;
}

void ShellWebView::connect_policies() {
    WebKitWebView* view = m_view.get();
    m_signals.connect(view, "decide-policy", G_CALLBACK(&ShellWebView::on_decide_policy), this);
    m_signals.connect(view, "create", G_CALLBACK(&ShellWebView::on_create), this);
    m_signals.connect(view, "permission-request", G_CALLBACK(&ShellWebView::on_permission_request), this);
    m_signals.connect(view, "query-permission-state", G_CALLBACK(&ShellWebView::on_query_permission_state),
                      this);
    m_signals.connect(view, "run-file-chooser", G_CALLBACK(&ShellWebView::on_run_file_chooser), this);
    m_signals.connect(view, "web-process-terminated", G_CALLBACK(&ShellWebView::on_web_process_terminated),
                      this);
    m_signals.connect(view, "load-failed", G_CALLBACK(&ShellWebView::on_load_failed), this);
    m_signals.connect(view, "load-changed", G_CALLBACK(&ShellWebView::on_load_changed), this);
    m_signals.connect(g_network_monitor_get_default(), "network-changed",
                      G_CALLBACK(&ShellWebView::on_network_changed), this);
    // The reload keys act only while the offline page is shown, before the page would see them.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(widget(), keys);
    m_signals.connect(keys, "key-pressed", G_CALLBACK(&ShellWebView::on_key_pressed), this);
    // The page's title never becomes the window's title: "notify::title" is deliberately not followed.

    // The back and forward buttons are taken before the engine sees them.
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(widget(), GTK_EVENT_CONTROLLER(click));
    m_signals.connect(click, "pressed", G_CALLBACK(&ShellWebView::on_button_pressed), this);
    m_signals.connect(click, "released", G_CALLBACK(&ShellWebView::on_button_released), this);
}

void ShellWebView::evaluate_script(const std::string& script, std::function<void(Result<void>)> done) {
    assert_main_thread();
    auto* call = new ScriptCall{m_view, std::move(done)};
    webkit_web_view_evaluate_javascript(m_view.get(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, finish_script, call);
}

gboolean ShellWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        // Every navigation: top level and frames, any scheme, any host, parsable or not.
        webkit_policy_decision_use(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // Shown when the engine can, never turned into a download when it cannot.
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* ShellWebView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr; // no new windows
}

gboolean ShellWebView::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Camera and microphone are granted without a prompt, and with them the list of capture devices.
    // Every other kind (screen capture, notifications, location, pointer lock, clipboard, storage access,
    // media keys, plug-in installs) is refused.
    bool allow = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        allow = !webkit_user_media_permission_is_for_display_device(media) &&
                (webkit_user_media_permission_is_for_audio_device(media) ||
                 webkit_user_media_permission_is_for_video_device(media));
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        allow = true;
    }
    if (allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

gboolean ShellWebView::on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query,
                                                 gpointer) {
    std::string_view name = webkit_permission_state_query_get_name(query);
    if (name == "camera" || name == "microphone") {
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
        return TRUE;
    }
    return FALSE;
}

gboolean ShellWebView::on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    assert_main_thread();
    bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(multiple ? "Open Files" : "Open File", self->m_window.window(),
                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple ? TRUE : FALSE);
    auto* choice = new FileChoice{GObjectPtr<WebKitFileChooserRequest>::retain(request), dialog};
    g_signal_connect(dialog, "response", G_CALLBACK(finish_file_choice), choice);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return TRUE;
}

void ShellWebView::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                             gpointer) {
    // The page starts again from the address it was showing.
    webkit_web_view_reload(view);
}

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
    if (button != 8 && button != 9) {
        return;
    }
    GdkModifierType state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
    static_cast<ShellWebView*>(data)->on_mouse_button(static_cast<int>(button), n_press, x, y, false, state);
}

void ShellWebView::on_mouse_button(int button, int click_count, double x, double y, bool pressed,
                                   GdkModifierType state) {
    int dom_button = button == 8 ? 3 : 4;
    unsigned bit = button == 8 ? 8u : 16u;
    m_pressed_extra_buttons = pressed ? (m_pressed_extra_buttons | bit) : (m_pressed_extra_buttons & ~bit);
    unsigned buttons = m_pressed_extra_buttons;
    buttons |= (state & GDK_BUTTON1_MASK) ? 1u : 0u;
    buttons |= (state & GDK_BUTTON3_MASK) ? 2u : 0u;
    buttons |= (state & GDK_BUTTON2_MASK) ? 4u : 0u;

    // The screen position: the window's position (logical pixels) plus the pointer's place in the window.
    double window_x = x;
    double window_y = y;
    gtk_widget_translate_coordinates(widget(), GTK_WIDGET(m_window.window()), x, y, &window_x, &window_y);
    double screen_x = window_x;
    double screen_y = window_y;
    if (auto position = m_window.position()) {
        double scale = std::max(1, m_window.scale_factor());
        screen_x += position->first / scale;
        screen_y += position->second / scale;
    }

    // Built from numbers and fixed words only.
    std::string script =
        "(function () {\n  var x = " + js_number(x) + ", y = " + js_number(y) + ";\n" +
        "  var event = new MouseEvent(\"" + (pressed ? "mousedown" : "mouseup") + "\", {" +
        "bubbles: true, cancelable: true, composed: true, view: window, detail: " +
        std::to_string(click_count) + ", screenX: " + js_number(screen_x) +
        ", screenY: " + js_number(screen_y) +
        ", clientX: x, clientY: y, ctrlKey: " + js_bool(state & GDK_CONTROL_MASK) +
        ", shiftKey: " + js_bool(state & GDK_SHIFT_MASK) + ", altKey: " + js_bool(state & GDK_ALT_MASK) +
        ", metaKey: " + js_bool(state & (GDK_META_MASK | GDK_SUPER_MASK)) +
        ", button: " + std::to_string(dom_button) + ", buttons: " + std::to_string(buttons) + "});\n" +
        "  Object.defineProperties(event, {x: {value: x}, y: {value: y}, layerX: {value: x}, "
        "layerY: {value: y}, pageX: {value: x}, pageY: {value: y}});\n"
        "  var target = document.elementFromPoint(x, y) || document.documentElement;\n"
        "  return target ? target.dispatchEvent(event) : true;\n"
        "})()";
    if (pressed) {
        evaluate_script(script, nullptr);
        return;
    }
    auto* step = new HistoryStep{m_view, dom_button};
    webkit_web_view_evaluate_javascript(m_view.get(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, finish_mouse_up, step);
}

} // namespace weft::gtk
