#include "shell/gtk/integration.h"

#include "shell/asset_scheme/asset_scheme.h"
#include "shell/bridge/app_service.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/page_scripts.h"
#include "shell/bridge/path_service.h"
#include "shell/bridge/resources.h"
#include "shell/events/events.h"
#include "shell/gtk/fast_road.h"
#include "shell/gtk/menu/app_menu.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/services/gtk_services.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/test_hooks.h"
#include "shell/menu/menu.h"
#include "shell/runtime.h"

namespace weft::gtk {

namespace {

// The application-wide actions of the app service that GTK can carry out.
class GtkAppControl final : public UnsupportedAppControl {
public:
    explicit GtkAppControl(Shell& shell) : m_shell(shell) {}

    Result<void> hide_app() override {
        for (ShellWindow* window : m_shell.windows()) {
            gtk_window_minimize(window->window());
        }
        return {};
    }

    Result<void> show_app() override {
        for (ShellWindow* window : m_shell.windows()) {
            gtk_window_present(window->window());
        }
        return {};
    }

    Result<void> set_app_theme(std::optional<Theme> theme) override {
        GtkSettings* settings = gtk_settings_get_default();
        if (settings == nullptr) {
            return make_error("set_app_theme is not supported on this platform");
        }
        if (!m_system_prefers_dark) {
            gboolean prefer_dark = FALSE;
            g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
            m_system_prefers_dark = prefer_dark != FALSE;
        }
        bool dark = theme ? *theme == Theme::Dark : *m_system_prefers_dark;
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        return {};
    }

private:
    Shell& m_shell;
    std::optional<bool> m_system_prefers_dark;
};

} // namespace

struct ShellIntegration::State {
    explicit State(Shell& shell) : app_control(shell) {}

    AsyncRuntime runtime;
    GtkAppControl app_control;
    // The hub before the bridge: the event service the bridge holds shares the hub's registry.
    std::unique_ptr<EventHub> events;
    std::unique_ptr<Bridge> bridge;
    // The window, webview, image and menu services' GTK side; after the bridge, whose resources it uses.
    std::unique_ptr<GtkServices> services;
    std::unique_ptr<AppMenu> menu;
};

ShellIntegration::ShellIntegration(Shell& shell) : m_shell(shell), m_state(std::make_unique<State>(shell)) {}

ShellIntegration::~ShellIntegration() = default;

Result<void> ShellIntegration::initialise() {
    const AppDefinition& definition = m_shell.definition();
    m_state->events = std::make_unique<EventHub>(m_shell.main_loop(), m_shell);
    m_state->bridge = std::make_unique<Bridge>(definition, m_shell.invoke_key(), m_shell.main_loop(), m_shell,
                                               m_state->runtime);
    Bridge& bridge = *m_state->bridge;
    m_state->services =
        std::make_unique<GtkServices>(shell_access(), definition, bridge.resources(), m_shell.main_loop());
    GtkServices& services = *m_state->services;
    bridge.register_service(make_path_service(definition));
    bridge.register_service(m_state->events->make_event_service());
    bridge.register_service(services.make_window_service());
    bridge.register_service(services.make_webview_service());
    bridge.register_service(make_app_service(definition, m_state->app_control, bridge.resources()));
    bridge.register_service(make_resources_service(bridge.resources()));
    bridge.register_service(services.make_image_service());
    bridge.register_service(services.make_menu_service());
    bridge.register_service(make_channel_service(bridge.channel_data()));
    if (const TestHooks* hooks = installed_test_hooks()) {
        for (const auto& make : hooks->extra_services) {
            bridge.register_service(make());
        }
    }
    return {};
}

ShellAccess ShellIntegration::shell_access() {
    Shell* shell = &m_shell;
    ShellAccess access;
    access.window_labels = [shell] {
        std::vector<std::string> labels;
        for (ShellWindow* window : shell->windows()) {
            labels.push_back(window->label());
        }
        return labels;
    };
    access.find_window = [shell](const std::string& label) -> GtkWindow* {
        ShellWindow* window = shell->find_window(label);
        return window != nullptr ? window->window() : nullptr;
    };
    access.find_content = [shell](const std::string& label) -> GtkWidget* {
        ShellWindow* window = shell->find_window(label);
        return window != nullptr ? window->content() : nullptr;
    };
    access.webviews = [shell] {
        std::vector<WebviewEntry> entries;
        for (WebViewHost* webview : shell->all_webviews()) {
            entries.push_back({webview->label(), webview->window_label()});
        }
        return entries;
    };
    access.find_webview = [shell](const std::string& label) -> WebKitWebView* {
        ShellWebView* webview = shell->find_shell_webview(label);
        return webview != nullptr ? webview->view() : nullptr;
    };
    access.create_window = [shell](const WindowDefinition& definition) {
        return shell->create_window_from_definition(definition);
    };
    access.quit = [shell] { shell->request_exit(); };
    return access;
}

Result<void> ShellIntegration::install_menu(GtkApplication*) {
    const AppDefinition& definition = m_shell.definition();
    MenuBar menu =
        build_default_menu(definition.package, definition.config.bundle, running_application_name());
    Shell* shell = &m_shell;
    auto installed = install_app_menu(std::move(menu), [shell] { shell->request_exit(); });
    if (!installed) {
        return installed.error();
    }
    m_state->menu = std::move(installed).value();
    return {};
}

void ShellIntegration::register_schemes(WebKitWebContext* context) {
    auto on_ipc = +[](WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<ShellIntegration*>(data);
        SchemeResponder respond = make_scheme_responder(request, self->m_shell.main_loop());
        ShellWebView* webview =
            self->m_shell.find_webview_by_view(webkit_uri_scheme_request_get_web_view(request));
        // An unknown web view is answered by the bridge ("failed to acquire webview reference").
        std::string label = webview != nullptr ? webview->label() : std::string();
        SchemeRequest head = read_scheme_head(request);
        // WebKit cannot hand this process a body that holds a Blob: asking for one ends the process, and
        // any page may POST one here. The transport script never sends a Blob and only it holds the invoke
        // key, so only a POST that carries the key has its body read. Every other request is decided by its
        // method and headers alone: a wrong key is dropped before its body would matter.
        const std::string* key = head.header("Weft-Invoke-Key");
        Result<void> read;
        if (head.method == "POST" && key != nullptr && self->m_state->bridge->is_invoke_key(*key)) {
            read = read_scheme_body(request, head);
        }
        if (!read) {
            SchemeResponse failure;
            failure.status = 500;
            failure.headers = {{"Content-Type", "text/plain"},
                               {"Access-Control-Allow-Origin", "*"},
                               {"Access-Control-Expose-Headers", "Weft-Response"}};
            failure.body = read.error().message;
            respond(std::move(failure));
            return;
        }
        self->m_state->bridge->handle_scheme_request(label, std::move(head), std::move(respond));
    };
    auto on_asset = +[](WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<ShellIntegration*>(data);
        SchemeResponder respond = make_scheme_responder(request, self->m_shell.main_loop());
        ShellWebView* webview =
            self->m_shell.find_webview_by_view(webkit_uri_scheme_request_get_web_view(request));
        std::string origin = webview != nullptr ? webview->window_origin() : std::string("null");
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const AppDefinition* definition = &self->m_shell.definition();
        // The lookup runs on the run time; the reply goes back to the main thread.
        self->m_state->runtime.spawn(
            [definition, uri = std::string(uri != nullptr ? uri : ""), origin, respond = std::move(respond)] {
                respond(serve_asset_request(definition->assets, definition->config, uri, origin));
            });
    };
    // The fast road (fast_road.h): the shell's web-process extension, unless switched off.
    start_fast_road(context, std::string(bridge_world_name).c_str());
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, this, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(asset_scheme).c_str(), on_asset, this,
                                           nullptr);
    // Pages of any origin (the remote page included) may POST to "ipc" with fetch, and local pages load from
    // "weft" as a secure context.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"ipc", "weft"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
}

namespace {

// The text of a string value; nothing when it is not a string.
std::optional<std::string> string_value(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value)) {
        return std::nullopt;
    }
    auto bytes = GBytesPtr::adopt(jsc_value_to_string_as_bytes(value));
    if (!bytes) {
        return std::nullopt;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data != nullptr ? data : "", size);
}

// A text property of a message object; nothing when it is absent or not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    return string_value(value.get());
}

// The bridge world's post: {address, token, texts: [text, ...]}; nothing when it has another form.
std::optional<ScriptMessages> read_script_messages(JSCValue* value) {
    if (!jsc_value_is_object(value)) {
        return std::nullopt;
    }
    auto address = string_property(value, "address");
    auto token = string_property(value, "token");
    auto texts = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "texts"));
    if (!address || !token || !texts || !jsc_value_is_array(texts.get())) {
        return std::nullopt;
    }
    auto length = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(texts.get(), "length"));
    if (!length || !jsc_value_is_number(length.get())) {
        return std::nullopt;
    }
    ScriptMessages messages{std::move(*address), std::move(*token), {}};
    auto count = static_cast<guint>(jsc_value_to_int32(length.get()));
    messages.texts.reserve(count);
    for (guint i = 0; i < count; ++i) {
        auto item = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(texts.get(), i));
        auto text = string_value(item.get());
        if (!text) {
            return std::nullopt;
        }
        messages.texts.push_back(std::move(*text));
    }
    return messages;
}

} // namespace

void ShellIntegration::prepare_content(WebKitUserContentManager* manager, const WindowDefinition& window,
                                       const std::string& webview_label) {
    // The bridge world's script first: it must be listening when the page world's first script opens the
    // link. Scripts run in the order they were added, across worlds.
    const std::string world(bridge_world_name);
    {
        std::string source = m_state->bridge->bridge_world_script();
        WebKitUserScript* script = webkit_user_script_new_for_world(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            world.c_str(), nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    for (const std::string& source : m_state->bridge->page_scripts(window, webview_label)) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }

    struct Handler {
        ShellIntegration* integration;
        std::string label;
    };
    // Only the bridge world posts here: an object with the document's address and token and the texts.
    auto on_message = +[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
        auto* handler = static_cast<Handler*>(data);
        if (handler->integration->m_shell.find_shell_webview(handler->label) == nullptr) {
            return;
        }
        if (auto messages = read_script_messages(value)) {
            handler->integration->m_state->bridge->handle_script_messages(handler->label, *messages);
        }
    };
    // The handler exists in the bridge world only: the page's world, in every frame, has no
    // `window.webkit`.
    webkit_user_content_manager_register_script_message_handler(manager, "ipc", world.c_str());
    g_signal_connect_data(
        manager, "script-message-received::ipc", G_CALLBACK(on_message), new Handler{this, webview_label},
        +[](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags{});
}

void ShellIntegration::document_committed(ShellWebView& webview) {
    if (!m_state->bridge) {
        return;
    }
    const std::string token = m_state->bridge->document_committed(webview.label());
    fast_road_document_committed(webview.view(), *m_state->bridge, webview.label(), token); // fast_road.h
    std::string script = document_token_script(token);
    const std::string world(bridge_world_name);
    webkit_web_view_evaluate_javascript(webview.view(), script.c_str(), static_cast<gssize>(script.size()),
                                        world.c_str(), nullptr, nullptr, nullptr, nullptr);
}

GtkWidget* ShellIntegration::attach_window(ShellWindow& window) {
    if (!m_state->menu) {
        return nullptr;
    }
    WebKitWebView* view = window.webview() != nullptr ? window.webview()->view() : nullptr;
    return m_state->menu->attach_window(window.window(), view);
}

EventHub* ShellIntegration::events() {
    return m_state->events.get();
}

GtkServices* ShellIntegration::services() {
    return m_state->services.get();
}

void ShellIntegration::window_destroyed(const std::string& window_label, const std::string& webview_label) {
    if (m_state->events) {
        m_state->events->window_destroyed(window_label);
        m_state->events->forget_webview(webview_label);
    }
    if (m_state->bridge) {
        m_state->bridge->webview_gone(webview_label);
        m_state->bridge->resources().release_webview(webview_label);
        m_state->bridge->resources().release_window(window_label);
    }
}

void ShellIntegration::exit_and_clean_up() {
    // The exit event has gone to the application's event callback; now the clean-up.
    if (m_state->bridge) {
        m_state->bridge->cleanup_resources();
    }
}

} // namespace weft::gtk
