#include "shell/gtk/shell.h"

#include "shell/events/events.h"
#include "shell/gtk/integration.h"
#include "shell/gtk/test_hooks.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace weft {

RunFailure Builder::run(AppDefinition definition) {
    // The shell lives until the process ends. When run fails, the caller ends the process with a fatal
    // report; the windows and web views made so far are left as they are rather than torn down on the way.
    auto* shell = new gtk::Shell(std::move(definition), m_invoke_key, m_setup, m_on_event);
    return shell->run();
}

namespace gtk {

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

void cancel_download(WebKitDownload* download) {
    webkit_download_cancel(download);
}

gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
    cancel_download(download);
    return TRUE; // handled: no destination is ever chosen
}

} // namespace

Shell::Shell(AppDefinition definition, std::string invoke_key, Builder::SetupHook setup,
             Builder::EventCallback on_event)
    : m_definition(std::move(definition)), m_invoke_key(std::move(invoke_key)), m_setup(std::move(setup)),
      m_on_event(std::move(on_event)) {}

Shell::~Shell() = default;

RunFailure Shell::run() {
    if (!on_process_main_thread()) {
        return {RunFailure::Stage::Initialise,
                "runtime error: the event loop must be created on the main thread"};
    }
    g_log_set_writer_func(drop_routine_records, nullptr, nullptr);
    // The program name becomes the windows' X11 class: the identifier, which the desktop entry names.
    const std::string& identifier = m_definition.config.identifier;
    bool valid_identifier = g_application_id_is_valid(identifier.c_str()) != FALSE;
    if (valid_identifier) {
        g_set_prgname(identifier.c_str());
    }
    // Without a session bus, nothing may start one: the instance lock alone keeps this start single.
    SessionBus bus = find_session_bus();
    if (bus == SessionBus::Absent && valid_identifier &&
        claim_instance_lock() == InstanceOutcome::HandedOver) {
        std::fflush(nullptr);
        std::exit(0);
    }
    if (!gtk_init_check()) {
        return {RunFailure::Stage::Initialise,
                "runtime error: failed to initialize GTK: cannot open the display"};
    }
    // The engine's version is asked for as a check that it loaded; the answer is not needed.
    (void)webkit_get_major_version();

    m_integration = std::make_unique<ShellIntegration>(*this);
    if (auto initialised = m_integration->initialise(); !initialised) {
        return {RunFailure::Stage::Initialise, initialised.error().message};
    }

    const char* application_id = valid_identifier ? identifier.c_str() : nullptr;
    // One instance per user: on the session bus the application's name decides, and a later start hands its
    // activation to the running instance. Without a bus the instance lock has decided already.
    GApplicationFlags flags = bus == SessionBus::Available && valid_identifier ? G_APPLICATION_DEFAULT_FLAGS
                                                                               : G_APPLICATION_NON_UNIQUE;
    m_application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(application_id, flags));
    m_signals.connect(m_application.get(), "startup", G_CALLBACK(&Shell::on_startup), this);
    m_signals.connect(m_application.get(), "activate", G_CALLBACK(&Shell::on_activate), this);
    m_signals.connect(m_application.get(), "window-removed",
                      G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer data) {
                          auto* self = static_cast<Shell*>(data);
                          for (auto& [label, shell_window] : self->m_windows) {
                              if (shell_window->window() == window) {
                                  self->window_destroyed(label);
                                  return;
                              }
                          }
                      }),
                      this);

    watch_termination_signals();
    g_application_run(G_APPLICATION(m_application.get()), 0, nullptr);

    if (m_failure) {
        return *m_failure;
    }
    if (m_handed_over || !m_started_up) {
        // Another instance runs (only the instance the bus chose starts up): it has been asked to present
        // its window, and this start ends here.
        std::fflush(nullptr);
        std::exit(0);
    }
    // The loop has ended: the last window is gone, Quit was chosen or a termination signal came. Later
    // starts now wait for this instance's lock instead of handing over to it.
    if (m_hand_over_watch != 0) {
        g_source_remove(m_hand_over_watch);
        m_hand_over_watch = 0;
    }
    if (m_instance) {
        m_instance->stop_listening();
    }
    m_on_event(*this, AppEvent::Exit);
    m_integration->exit_and_clean_up();
    std::fflush(nullptr);
    std::exit(0);
}

void Shell::on_startup(GApplication* application, gpointer data) {
    auto* self = static_cast<Shell*>(data);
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
    g_set_application_name(
        self->m_definition.config.product_name.value_or(self->m_definition.package.name).c_str());
    if (auto installed = self->m_integration->install_menu(GTK_APPLICATION(application)); !installed) {
        self->fail(RunFailure::Stage::Initialise, installed.error().message);
    }
}

void Shell::on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->m_handed_over || self->m_failure) {
        return;
    }
    if (self->m_ready) {
        // A later start on the session bus handed its activation over.
        self->present_windows();
        return;
    }
    self->m_ready = true;
    self->setup_step();
}

void Shell::setup_step() {
    for (const WindowDefinition& window : m_definition.config.app.windows) {
        if (!window.create) {
            continue;
        }
        if (auto created = create_window_from_definition(window); !created) {
            fail(RunFailure::Stage::Setup, created.error().message);
            return;
        }
    }
    m_definition.assets.setup();
    if (auto hooked = m_setup(*this); !hooked) {
        fail(RunFailure::Stage::Setup, "error encountered during setup hook: " + hooked.error().message);
        return;
    }
    m_on_event(*this, AppEvent::Ready);
}

void Shell::fail(RunFailure::Stage stage, std::string message) {
    if (!m_failure) {
        m_failure = RunFailure{stage, std::move(message)};
    }
    if (m_application) {
        g_application_quit(G_APPLICATION(m_application.get()));
    }
}

void Shell::request_exit() {
    if (m_exiting) {
        return;
    }
    // The exit request goes to the application's event callback, which cannot prevent it.
    m_exiting = true;
    m_on_event(*this, AppEvent::ExitRequested);
    g_application_quit(G_APPLICATION(m_application.get()));
}

Result<void> Shell::create_window_from_definition(const WindowDefinition& definition) {
    assert_main_thread();
    auto created = ShellWindow::create(*this, definition);
    if (!created) {
        return created.error();
    }
    std::unique_ptr<ShellWindow> window = std::move(created).value();
    std::string label = window->label();
    m_windows.emplace(label, std::move(window));
    if (EventHub* hub = events()) {
        hub->window_created(label);
    }
    return {};
}

ShellWindow* Shell::find_window(const std::string& label) {
    auto found = m_windows.find(label);
    return found != m_windows.end() ? found->second.get() : nullptr;
}

WebViewHost* Shell::find_webview(const std::string& label) {
    return find_shell_webview(label);
}

ShellWebView* Shell::find_shell_webview(const std::string& label) {
    auto found = m_webviews.find(label);
    return found != m_webviews.end() ? found->second : nullptr;
}

ShellWebView* Shell::find_webview_by_view(WebKitWebView* view) {
    for (auto& [label, webview] : m_webviews) {
        if (webview->view() == view) {
            return webview;
        }
    }
    return nullptr;
}

std::vector<ShellWindow*> Shell::windows() {
    std::vector<ShellWindow*> windows;
    for (auto& [label, window] : m_windows) {
        windows.push_back(window.get());
    }
    return windows;
}

EventHub* Shell::events() {
    return m_integration ? m_integration->events() : nullptr;
}

std::vector<WebViewHost*> Shell::all_webviews() {
    std::vector<WebViewHost*> views;
    for (auto& [label, view] : m_webviews) {
        views.push_back(view);
    }
    return views;
}

void Shell::register_webview(ShellWebView& webview) {
    m_webviews[webview.label()] = &webview;
    if (EventHub* hub = events()) {
        hub->webview_created(webview.label());
    }
}

void Shell::window_destroyed(std::string label) {
    auto found = m_windows.find(label);
    if (found == m_windows.end()) {
        return;
    }
    std::unique_ptr<ShellWindow> window = std::move(found->second);
    m_integration->window_destroyed(label, window->webview() != nullptr ? window->webview()->label() : label);
    m_windows.erase(found);
    for (auto it = m_webviews.begin(); it != m_webviews.end();) {
        it = it->second->window_label() == label ? m_webviews.erase(it) : std::next(it);
    }
    // GTK is still inside the window's signal emission: let the window go once it has returned.
    ShellWindow* released = window.release();
    m_loop.post([released] { delete released; });
    if (m_windows.empty() && m_ready) {
        request_exit();
    }
}

WebKitWebContext* Shell::web_context() {
    WebKitWebContext* context = webkit_web_context_get_default();
    if (!m_schemes_registered) {
        m_schemes_registered = true;
        m_integration->register_schemes(context);
    }
    return context;
}

WebKitUserContentManager* Shell::new_content_manager(const WindowDefinition& definition,
                                                     const std::string& webview_label) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    m_integration->prepare_content(manager, definition, webview_label);
    return manager;
}

WebKitNetworkSession* Shell::network_session_for(const WindowDefinition& definition) {
    if (definition.incognito) {
        auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
        prepare_session(session.get());
        m_ephemeral_sessions.push_back(session);
        return session.get();
    }
    // The application's own directories, named by its identifier; a named store is a directory inside.
    std::string data_directory = join_path(g_get_user_data_dir(), m_definition.config.identifier);
    std::string cache_directory = join_path(g_get_user_cache_dir(), m_definition.config.identifier);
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
    auto session = GObjectPtr<WebKitNetworkSession>::adopt(
        webkit_network_session_new(data_directory.c_str(), cache_directory.c_str()));
    // Cookies are kept in memory unless the session is given a store on disk.
    std::string cookies = join_path(data_directory, "cookies.sqlite");
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    prepare_session(session.get());
    if (definition.proxy_url) {
        WebKitNetworkProxySettings* proxy =
            webkit_network_proxy_settings_new(definition.proxy_url->href().c_str(), nullptr);
        webkit_network_session_set_proxy_settings(session.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    WebKitNetworkSession* raw = session.get();
    m_sessions.emplace(data_directory, std::move(session));
    return raw;
}

void Shell::prepare_session(WebKitNetworkSession* session) {
    // There is no download handler: whatever the engine turns into a download is cancelled at once,
    // before a destination exists.
    m_signals.connect(session, "download-started", G_CALLBACK(&Shell::on_download_started), this);
    if (const TestHooks* hooks = installed_test_hooks(); hooks && hooks->trusted_certificate) {
        GErrorHolder error;
        GTlsCertificate* certificate =
            g_tls_certificate_new_from_file(hooks->trusted_certificate->pem_path.c_str(), error.out());
        if (certificate != nullptr) {
            webkit_network_session_allow_tls_certificate_for_host(session, certificate,
                                                                  hooks->trusted_certificate->host.c_str());
            g_object_unref(certificate);
        } else {
            std::fprintf(stderr, "tarnwell-e2e: cannot read the test certificate: %s\n",
                         error.message().c_str());
        }
    }
}

void Shell::on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
    cancel_download(download);
}

} // namespace gtk
} // namespace weft
