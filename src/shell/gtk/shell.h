#pragma once

// The GTK shell: the application object, its windows and their web views.

#include "base/json.h"
#include "definition/app_definition.h"
#include "shell/builder.h"
#include "shell/gtk/app.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/signals.h"
#include "shell/host.h"
#include "shell/lifecycle/instance_lock.h"
#include "shell/lifecycle/offline.h"
#include "shell/lifecycle/termination.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {
class EventHub;
}

namespace weft::gtk {

class Shell;
class ShellWindow;
class X11WindowWatcher;
class ShellIntegration;

enum class Occurrence { Resize, Move, Focus, Blur, ScaleChange, ThemeChanged };

enum class SessionBus { Available, Absent };

// Whether the user has a session bus: its address is set, or the runtime directory holds the standard
// "bus" socket. When there is none, the address is set to one that no client can use, so that GLib, GTK's
// accessibility bridge and the engine's processes (which inherit it) fail at once instead of launching a
// bus of their own that would outlive the application. Call before GTK starts.
SessionBus find_session_bus();

// One web view, filling its window's content area.
class ShellWebView final : public WebViewHost {
public:
    static Result<std::unique_ptr<ShellWebView>> create(Shell& shell, ShellWindow& window,
                                                        const WindowDefinition& definition);
    ~ShellWebView() override;
    ShellWebView(const ShellWebView&) = delete;
    ShellWebView& operator=(const ShellWebView&) = delete;

    const std::string& label() const override { return m_label; }
    const std::string& window_label() const override { return m_window_label; }
    void evaluate_script(const std::string& script, std::function<void(Result<void>)> done) override;

    WebKitWebView* view() const { return m_view.get(); }
    GtkWidget* widget() const { return GTK_WIDGET(m_view.get()); }
    // The address the web view was told to load.
    const std::string& address() const { return m_address; }
    // The origin of that address: "null" for "data" addresses and addresses without a host.
    const std::string& window_origin() const { return m_window_origin; }

private:
    ShellWebView(Shell& shell, ShellWindow& window, std::string label);

    void connect_policies();
    void on_mouse_button(int button, int click_count, double x, double y, bool pressed,
                         GdkModifierType state);

    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                   gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer data);
    static gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                   GdkModifierType state, gpointer data);
    static gboolean on_retry_timer(gpointer data);

    // Offline page: carries out what the recovery answers.
    void show_offline_page(const char* failing_uri);
    void load_again(RetryAnswer answer);
    void arm_retry_timer();
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          gpointer data);
    static gboolean on_query_permission_state(WebKitWebView* view, WebKitPermissionStateQuery* query,
                                              gpointer data);
    static gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                        gpointer data);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data);
    static void on_button_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer data);
    static void on_button_released(GtkGestureClick* gesture, int n_press, double x, double y, gpointer data);

    Shell& m_shell;
    ShellWindow& m_window;
    std::string m_label;
    std::string m_window_label;
    std::string m_address;
    std::string m_window_origin;
    GObjectPtr<WebKitWebView> m_view;
    unsigned m_pressed_extra_buttons = 0; // DOM "buttons" bits of the back (8) and forward (16) buttons
    OfflineRecovery m_recovery;
    std::string m_failing_uri;           // the page the offline page stands in for
    bool m_offline_page_loading = false; // the offline page's own load is under way
    guint m_retry_timer = 0;
    SignalConnections m_signals;
};

// One native window with its web view.
class ShellWindow {
public:
    static Result<std::unique_ptr<ShellWindow>> create(Shell& shell, const WindowDefinition& definition);
    ~ShellWindow();
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    const std::string& label() const { return m_label; }
    GtkWindow* window() const { return m_window.get(); }
    GtkWidget* content() const { return m_content; }
    ShellWebView* webview() const { return m_webview.get(); }
    // The window's top-left corner on the screen in physical pixels, when the window system reports it.
    std::optional<std::pair<int, int>> position() const;
    int scale_factor() const;

private:
    ShellWindow(Shell& shell, std::string label);

    void apply_settings(const WindowDefinition& definition);
    void on_realized();
    void on_content_resized(int width, int height);
    void place_once_shown();
    void raise(Occurrence occurrence);

    static gboolean on_close_request(GtkWindow* window, gpointer data);
    static void on_destroy(GtkWidget* widget, gpointer data);
    static void on_realize(GtkWidget* widget, gpointer data);
    static void on_is_active(GObject* object, GParamSpec* spec, gpointer data);
    static void on_scale_factor(GObject* object, GParamSpec* spec, gpointer data);
    static void on_theme_setting(GObject* object, GParamSpec* spec, gpointer data);

    Shell& m_shell;
    std::string m_label;
    GObjectPtr<GtkWindow> m_window;
    GtkWidget* m_content = nullptr; // owned by the window
    std::unique_ptr<ShellWebView> m_webview;
    std::optional<RgbaImage> m_icon;
    std::optional<Theme> m_theme;
    bool m_skip_taskbar = false;
    std::pair<int, int> m_content_size{-1, -1};
    std::optional<std::pair<std::int64_t, std::int64_t>> m_position; // reported by "weft://move"
    // The record the window was made from, for what is applied once the window manager has mapped it.
    WindowDefinition m_definition;
    bool m_mapped = false;
    bool m_placed = false;
    int m_scale_factor = 0;
    Theme m_system_theme = Theme::Light;
    std::unique_ptr<X11WindowWatcher> m_x11_watcher;
    SignalConnections m_signals;
    SignalConnections m_surface_signals;
};

// The application: owns the definition, the GtkApplication, the windows and the web views.
class Shell final : public App, public WebViewDirectory {
public:
    Shell(AppDefinition definition, std::string invoke_key, Builder::SetupHook setup,
          Builder::EventCallback on_event);
    ~Shell() override;

    // Runs the application. Returns only on failure; otherwise the process ends inside it.
    RunFailure run();

    // Creates a window and its web view from a window record (on the main thread).
    Result<void> create_window_from_definition(const WindowDefinition& definition);

    // App
    const AppDefinition& definition() const override { return m_definition; }
    MainLoop& main_loop() override { return m_loop; }
    WebViewDirectory& webviews() override { return *this; }

    // WebViewDirectory
    WebViewHost* find_webview(const std::string& label) override;
    std::vector<WebViewHost*> all_webviews() override;

    ShellWindow* find_window(const std::string& label);
    GtkApplication* application() const { return m_application.get(); }
    ShellIntegration* integration() const { return m_integration.get(); }

    // The network session a web view of this definition uses: one persistent session per data
    // directory, or a new ephemeral one for incognito windows.
    WebKitNetworkSession* network_session_for(const WindowDefinition& definition);
    WebKitWebContext* web_context();
    WebKitUserContentManager* new_content_manager(const WindowDefinition& definition,
                                                  const std::string& webview_label);

    ShellWebView* find_shell_webview(const std::string& label);
    ShellWebView* find_webview_by_view(WebKitWebView* view);
    std::vector<ShellWindow*> windows();
    const std::string& invoke_key() const { return m_invoke_key; }

    // Page events; null until the shell is initialised.
    EventHub* events();

    // Called when a window has been destroyed by GTK.
    void window_destroyed(std::string label); // a copy: the registry's key goes away inside
    void register_webview(ShellWebView& webview);

    // Leaves the event loop; the exit event and the clean-up follow.
    void request_exit();

    // Brings every window forward (a later start handed over to this instance).
    void present_windows();

    // The clock of the web views' offline retries.
    const RecoveryClock& recovery_clock() const { return m_recovery_clock; }

private:
    static void on_startup(GApplication* application, gpointer data);
    static void on_activate(GApplication* application, gpointer data);
    static void on_download_started(WebKitNetworkSession* session, WebKitDownload* download, gpointer data);
    static gboolean on_termination_signal(gpointer data);
    static gboolean on_hand_over(gint fd, GIOCondition condition, gpointer data);

    enum class InstanceOutcome { Running, HandedOver };
    // Becomes the user's running instance, or hands over to the one that runs. A failure to make the lock
    // (no usable runtime directory) lets this start run on its own.
    InstanceOutcome claim_instance_lock();
    void watch_termination_signals();

    void setup_step();
    void fail(RunFailure::Stage stage, std::string message);
    void prepare_session(WebKitNetworkSession* session);

    AppDefinition m_definition;
    std::string m_invoke_key;
    Builder::SetupHook m_setup;
    Builder::EventCallback m_on_event;
    GtkMainLoop m_loop;
    GObjectPtr<GtkApplication> m_application;
    std::map<std::string, std::unique_ptr<ShellWindow>> m_windows;
    std::map<std::string, ShellWebView*> m_webviews;
    std::map<std::string, GObjectPtr<WebKitNetworkSession>> m_sessions;
    std::vector<GObjectPtr<WebKitNetworkSession>> m_ephemeral_sessions;
    std::unique_ptr<ShellIntegration> m_integration;
    std::optional<RunFailure> m_failure;
    std::optional<InstanceLock> m_instance;
    guint m_hand_over_watch = 0;
    TerminationSignals m_termination;
    SteadyRecoveryClock m_recovery_clock;
    bool m_started_up = false;
    bool m_handed_over = false;
    bool m_ready = false;
    bool m_exiting = false;
    bool m_schemes_registered = false;
    SignalConnections m_signals;

    friend class ShellIntegration;
};

} // namespace weft::gtk
