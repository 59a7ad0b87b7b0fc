#include "shell/gtk/backend.h"
#include "shell/platform_backend.h"

#include "shell/bridge/app_service.h"
#include "shell/bridge/path_service.h"
#include "shell/events/events.h"
#include "shell/gtk/data_store.h"
#include "shell/gtk/menu/app_menu.h"
#include "shell/gtk/render_device.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/xdg_directories.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace weft::gtk {

namespace {

bool on_process_main_thread() {
    return getpid() == static_cast<pid_t>(syscall(SYS_gettid));
}

std::string hex_text(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xf]);
    }
    return text;
}

std::string join_path(const std::string& directory, const std::string& name) {
    GCharPtr joined(g_build_filename(directory.c_str(), name.c_str(), nullptr));
    return joined.str();
}

// The shell keeps no diagnostic log: routine records of GTK, GLib and the engine are dropped. Criticals and
// errors (programming faults) still reach standard error.
GLogWriterOutput drop_routine_records(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
        return g_log_writer_default(level, fields, count, nullptr);
    }
    return G_LOG_WRITER_HANDLED;
}

gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE; // handled: no destination is ever chosen
}

// The application-wide actions of the app service that GTK can carry out.
class GtkAppControl final : public UnsupportedAppControl {
public:
    explicit GtkAppControl(GtkBackend& backend) : m_backend(backend) {}

    Result<void> hide_app() override {
        for (ShellWindow* window : m_backend.windows()) {
            gtk_window_minimize(window->window());
        }
        return {};
    }

    Result<void> show_app() override {
        for (ShellWindow* window : m_backend.windows()) {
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
    GtkBackend& m_backend;
    std::optional<bool> m_system_prefers_dark;
};

} // namespace

} // namespace weft::gtk

namespace weft {

std::unique_ptr<Backend> make_platform_backend() {
    return std::make_unique<gtk::GtkBackend>();
}

} // namespace weft

namespace weft::gtk {

// Termination signals are watched from the moment the backend exists, which is the start of the process:
// one that comes before the event loop runs waits for it and is then answered as any other.
GtkBackend::GtkBackend() {
    watch_termination_signals();
}

GtkBackend::~GtkBackend() = default;

PlatformFacts GtkBackend::facts(const AppDefinition& definition) {
    return PlatformFacts{
        .directories = make_xdg_directory_resolver(process_xdg_environment(definition.config.identifier)),
    };
}

Result<InstanceOutcome> GtkBackend::initialise(const AppDefinition& definition, const ShellOptions& options) {
    m_definition = &definition;
    m_options = options;
    if (!on_process_main_thread()) {
        return make_error("runtime error: the event loop must be created on the main thread");
    }
    g_log_set_writer_func(drop_routine_records, nullptr, nullptr);
    // The program name becomes the windows' X11 class: the identifier, which the desktop entry names.
    const std::string& identifier = definition.config.identifier;
    m_valid_identifier = g_application_id_is_valid(identifier.c_str()) != FALSE;
    if (m_valid_identifier) {
        g_set_prgname(identifier.c_str());
    }
    // Without a GPU, GTK's GL renderer would draw the window through the software rasteriser a second time
    // (the web view's frames arrive as shared memory there): its Cairo renderer draws them as they are. Set
    // before GLib or GTK starts any thread (the session bus's among them); a renderer the user chose is kept.
    m_compositing = compositing_for(find_render_device());
    if (m_compositing == Compositing::Software) {
        g_setenv("GSK_RENDERER", "cairo", FALSE);
    }
    // Without a session bus, nothing may start one: the instance lock alone keeps this start single.
    m_bus = find_session_bus();
    if (m_bus == SessionBus::Absent && m_valid_identifier &&
        claim_instance_lock() == InstanceOutcome::HandedOver) {
        return InstanceOutcome::HandedOver;
    }
    if (!gtk_init_check()) {
        return make_error("runtime error: failed to initialize GTK: cannot open the display");
    }
    // The engine's version is asked for as a check that it loaded; the answer is not needed.
    (void)webkit_get_major_version();
    m_app_control = std::make_unique<GtkAppControl>(*this);
    return InstanceOutcome::Running;
}

AppControl& GtkBackend::app_control() {
    return *m_app_control;
}

InstanceOutcome GtkBackend::run(BackendClient& client) {
    m_client = &client;
    const char* application_id = m_valid_identifier ? m_definition->config.identifier.c_str() : nullptr;
    // One instance per user: on the session bus the application's name decides, and a later start hands its
    // activation to the running instance. Without a bus the instance lock has decided already.
    GApplicationFlags flags = m_bus == SessionBus::Available && m_valid_identifier
                                  ? G_APPLICATION_DEFAULT_FLAGS
                                  : G_APPLICATION_NON_UNIQUE;
    m_application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(application_id, flags));
    m_signals.connect(m_application.get(), "startup", G_CALLBACK(&GtkBackend::on_startup), this);
    m_signals.connect(m_application.get(), "activate", G_CALLBACK(&GtkBackend::on_activate), this);
    m_signals.connect(m_application.get(), "window-removed", G_CALLBACK(&GtkBackend::on_window_removed),
                      this);

    if (m_signal_waiting) {
        m_loop.post([this] { m_client->quit_requested(); });
    }
    g_application_run(G_APPLICATION(m_application.get()), 0, nullptr);

    if (m_handed_over || !m_started_up) {
        // Another instance runs (only the instance the bus chose starts up): it has been asked to present
        // its window, and this start ends here.
        return InstanceOutcome::HandedOver;
    }
    // Later starts now wait for this instance's lock instead of handing over to it.
    if (m_hand_over_watch != 0) {
        g_source_remove(m_hand_over_watch);
        m_hand_over_watch = 0;
    }
    if (m_instance) {
        m_instance->stop_listening();
    }
    return InstanceOutcome::Running;
}

namespace {

constexpr const char* leave_question_key = "weft-leave-question";

// Every dialog among the toplevels; the shell's leave question too when include_questions is set.
std::vector<GObjectPtr<GtkWindow>> open_dialogs(bool include_questions) {
    GListModel* toplevels = gtk_window_get_toplevels();
    std::vector<GObjectPtr<GtkWindow>> dialogs;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window =
            GObjectPtr<GtkWindow>::adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
        bool question = g_object_get_data(G_OBJECT(window.get()), leave_question_key) != nullptr;
        if (GTK_IS_DIALOG(window.get()) && (include_questions || !question)) {
            dialogs.push_back(std::move(window));
        }
    }
    return dialogs;
}

void answer_cancelled(const std::vector<GObjectPtr<GtkWindow>>& dialogs) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (const auto& dialog : dialogs) {
        gtk_dialog_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_CANCEL);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

} // namespace

void GtkBackend::mark_leave_question(GtkWindow* dialog) {
    g_object_set_data(G_OBJECT(dialog), leave_question_key, GINT_TO_POINTER(1));
}

// A dialog's own loop (the print dialog runs one until it is answered) would keep the event loop from ending
// and the page from answering: every dialog is answered as cancelled, and its owner closes it on the answer
// (the file chooser's answer cancels the page's request).
void GtkBackend::dismiss_dialogs() {
    answer_cancelled(open_dialogs(false));
}

void GtkBackend::quit() {
    answer_cancelled(open_dialogs(true));
    if (m_application) {
        g_application_quit(G_APPLICATION(m_application.get()));
    }
}

void GtkBackend::on_startup(GApplication* application, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    self->m_started_up = true;
    // Only the instance the session bus chose starts up; it still takes the lock, which a start without a
    // bus (or on another bus) finds.
    if (!self->m_instance && self->claim_instance_lock() == InstanceOutcome::HandedOver) {
        self->m_handed_over = true;
        g_application_quit(application);
        return;
    }
    // The application runs until it is told to end, not until it has no window.
    g_application_hold(application);
    // A dialog's texts (the About panel's name, a question) can be selected, but are not shown selected
    // when the focus comes to them.
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-label-select-on-focus", FALSE, nullptr);
    }
    const AppDefinition& definition = *self->m_definition;
    g_set_application_name(definition.config.product_name.value_or(definition.package.name).c_str());
    self->m_client->started();
}

void GtkBackend::on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (!self->m_handed_over) {
        self->m_client->activated();
    }
}

void GtkBackend::on_window_removed(GtkApplication*, GtkWindow* window, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (ShellWindow* shell_window = ShellWindow::of(window)) {
        self->m_client->window_destroyed(std::string(shell_window->label()));
    }
}

Result<void> GtkBackend::install_menu(std::shared_ptr<MenuNode> menu) {
    m_menu = WEFT_TRY(install_app_menu(std::move(menu), [this] { m_client->quit_requested(); }));
    return {};
}

void GtkBackend::attach_dialog_shortcuts(GtkWindow* dialog) {
    if (m_menu) {
        m_menu->attach_dialog(dialog);
    }
}

GtkWidget* GtkBackend::attach_menu(GtkWindow* window, WebKitWebView* view) {
    return m_menu ? m_menu->attach_window(window, view) : nullptr;
}

Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(const WindowDefinition& definition,
                                                                WebViewSetup setup) {
    assert_main_thread();
    std::unique_ptr<NativeWindow> window = WEFT_TRY(ShellWindow::create(*this, definition, std::move(setup)));
    return window;
}

std::vector<ShellWindow*> GtkBackend::windows() {
    std::vector<ShellWindow*> windows;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window =
            GObjectPtr<GtkWindow>::adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
        if (ShellWindow* shell_window = ShellWindow::of(window.get())) {
            windows.push_back(shell_window);
        }
    }
    return windows;
}

namespace {

// The label of the core's web view that a WebKitWebView is, or empty.
std::string label_of(WebKitWebView* view) {
    GtkNativeWebView* webview = GtkNativeWebView::of(view);
    return webview != nullptr ? webview->label() : std::string();
}

using MemoryPressurePtr = GHandle<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;

MemoryPressurePtr memory_pressure(unsigned limit_mb, std::optional<double> poll_seconds) {
    MemoryPressurePtr settings(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mb);
    if (poll_seconds) {
        webkit_memory_pressure_settings_set_poll_interval(settings.get(), *poll_seconds);
    }
    return settings;
}

// A context of its own for every web view, with a memory-pressure watch of the web processes' own (a
// benchmark's switch); without one, the engine's default context.
GObjectPtr<WebKitWebContext> context_with_memory_limit(const EngineSettings& engine) {
    if (!engine.web_memory_limit_mb) {
        return {};
    }
    MemoryPressurePtr pressure = memory_pressure(*engine.web_memory_limit_mb, engine.memory_poll_seconds);
    return GObjectPtr<WebKitWebContext>::adopt(static_cast<WebKitWebContext*>(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure.get(), nullptr)));
}

WebKitCacheModel cache_model_of(EngineSettings::CacheModel model) {
    switch (model) {
    case EngineSettings::CacheModel::DocumentViewer:
        return WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
    case EngineSettings::CacheModel::DocumentBrowser:
        return WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
    case EngineSettings::CacheModel::WebBrowser:
        break;
    }
    return WEBKIT_CACHE_MODEL_WEB_BROWSER;
}

} // namespace

void GtkBackend::register_scheme(std::string_view scheme) {
    m_schemes.push_back(std::make_unique<Scheme>(Scheme{this, std::string(scheme)}));
}

WebKitWebContext* GtkBackend::web_context(const std::string& bridge_world) {
    if (!m_own_context) {
        m_own_context = context_with_memory_limit(m_options.engine);
    }
    WebKitWebContext* context = m_own_context ? m_own_context.get() : webkit_web_context_get_default();
    if (m_schemes_registered) {
        return context;
    }
    m_schemes_registered = true;
    if (const auto& model = m_options.engine.cache_model) {
        webkit_web_context_set_cache_model(context, cache_model_of(*model));
    }
    const FastRoadSwitch road_switch =
        m_options.bridge_roads == BridgeRoads::SchemeOnly ? FastRoadSwitch::Off : FastRoadSwitch::On;
    m_fast_road = start_fast_road(context, bridge_world.c_str(), road_switch, m_options.web_extensions_dir);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& scheme : m_schemes) {
        webkit_web_context_register_uri_scheme(context, scheme->name.c_str(), &GtkBackend::on_scheme_request,
                                               scheme.get(), nullptr);
        // Pages of any origin (the remote page included) may POST to "ipc" with fetch, and local pages load
        // from "weft" as a secure context.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme->name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->name.c_str());
    }
    return context;
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* scheme = static_cast<Scheme*>(data);
    GtkBackend& self = *scheme->backend;
    std::string label = label_of(webkit_uri_scheme_request_get_web_view(request));
    IncomingSchemeRequest incoming;
    incoming.head = read_scheme_head(request);
    incoming.read_body = [request](std::size_t max_body) -> Result<std::string> {
        SchemeRequest into;
        WEFT_TRY(read_scheme_body(request, into, max_body));
        return std::move(into.body);
    };
    incoming.respond = make_scheme_responder(request, self.m_loop);
    self.m_client->scheme_request(scheme->name, label, std::move(incoming));
}

WebKitNetworkSession* GtkBackend::network_session_for(const WindowDefinition& definition) {
    // The network process's memory-pressure watch is set once, before its first session.
    if (const auto& limit = m_options.engine.network_memory_limit_mb; limit && m_sessions.empty()) {
        MemoryPressurePtr pressure = memory_pressure(*limit, m_options.engine.memory_poll_seconds);
        webkit_network_session_set_memory_pressure_settings(pressure.get());
    }
    if (definition.incognito) {
        auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
        prepare_session(session.get());
        m_ephemeral_sessions.push_back(session);
        return session.get();
    }
    // The application's own directories, named by its identifier; a named store is a directory inside.
    const std::string& identifier = m_definition->config.identifier;
    std::string data_directory = join_path(g_get_user_data_dir(), identifier);
    std::string cache_directory = join_path(g_get_user_cache_dir(), identifier);
    if (definition.data_directory) {
        data_directory = *definition.data_directory;
        cache_directory = join_path(*definition.data_directory, "cache");
    }
    if (definition.data_store_identifier) {
        std::string store = hex_text(*definition.data_store_identifier);
        data_directory = join_path(data_directory, store);
        cache_directory = join_path(cache_directory, store);
    }
    auto found = m_sessions.find(data_directory);
    if (found != m_sessions.end()) {
        return found->second.get();
    }
    // The engine is never handed a folder it cannot write, which would cost the page what the folder holds:
    // a full or read-only one is used through a copy, or not at all (shell/lifecycle/data_store.h).
    const std::string cookie_file = "cookies.sqlite";
    SessionFolders folders = guard_session_folders(identifier, data_directory, cache_directory, cookie_file);
    GObjectPtr<WebKitNetworkSession> session;
    if (folders.use == StoreUse::Ephemeral) {
        session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    } else {
        session = GObjectPtr<WebKitNetworkSession>::adopt(
            webkit_network_session_new(folders.data_folder.c_str(), folders.cache_folder.c_str()));
        // Cookies are kept in memory unless the session is given a store on disk.
        std::string cookies = join_path(folders.data_folder, cookie_file);
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                                     cookies.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    if (folders.state != DataFolderState::Usable && m_client != nullptr) {
        m_client->data_not_kept(definition.label,
                                folders.state == DataFolderState::Full ? DataFolderProblem::Full
                                                                       : DataFolderProblem::ReadOnly,
                                data_directory);
    }
    prepare_session(session.get());
    if (definition.proxy_url) {
        ProxySettingsPtr proxy(
            webkit_network_proxy_settings_new(definition.proxy_url->href().c_str(), nullptr));
        webkit_network_session_set_proxy_settings(session.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                  proxy.get());
    }
    WebKitNetworkSession* raw = session.get();
    m_sessions.emplace(data_directory, std::move(session));
    return raw;
}

void GtkBackend::prepare_session(WebKitNetworkSession* session) {
    // Tracking prevention, as the platform's web views have it: a third-party frame's storage access is
    // then a request the shell decides (refused), not one the engine grants on a click.
    webkit_network_session_set_itp_enabled(session, TRUE);
    m_signals.connect(session, "download-started", G_CALLBACK(&GtkBackend::on_download_started), this);
    if (const auto& trusted = m_options.trusted_certificate) {
        GErrorHolder error;
        auto certificate = GObjectPtr<GTlsCertificate>::adopt(
            g_tls_certificate_new_from_file(trusted->pem_path.c_str(), error.out()));
        if (certificate) {
            for (const std::string& host : trusted->hosts) {
                webkit_network_session_allow_tls_certificate_for_host(session, certificate.get(),
                                                                      host.c_str());
            }
        } else {
            std::fprintf(stderr, "weft: cannot read the trusted certificate: %s\n", error.message().c_str());
        }
    }
}

void GtkBackend::on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::string label = label_of(webkit_download_get_web_view(download));
    switch (self->m_client->download_started(label)) {
    case DownloadDecision::Cancel:
        g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
        webkit_download_cancel(download);
        break;
    }
}

} // namespace weft::gtk
