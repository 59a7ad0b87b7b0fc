#pragma once

// The GTK 4 + WebKitGTK 6.0 backend: the application object, its windows and their web views. It makes and
// drives the native objects and reports what happens to them to the application core (shell/backend.h).

#include "base/json.h"
#include "definition/app_definition.h"
#include "shell/backend.h"
#include "shell/core/compositing.h"
#include "shell/core/webview_core.h"
#include "shell/gtk/fast_road.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/reachability.h"
#include "shell/gtk/services/native_window.h"
#include "shell/gtk/services/platforms.h"
#include "shell/gtk/signals.h"
#include "shell/lifecycle/instance_lock.h"
#include "shell/lifecycle/offline.h"
#include "shell/lifecycle/termination.h"
#include "shell/menu/menu.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace weft::gtk {

class AppMenu;
class GtkBackend;
class ShellWindow;
class X11WindowWatcher;

using UserScriptPtr = GHandle<WebKitUserScript, webkit_user_script_unref>;
using ProxySettingsPtr = GHandle<WebKitNetworkProxySettings, webkit_network_proxy_settings_free>;
using MessageHeadersPtr = GHandle<SoupMessageHeaders, soup_message_headers_unref>;

enum class Occurrence { Resize, Move, Focus, Blur, ScaleChange, ThemeChanged };

enum class LeaveAnswer { Leave, Stay };

enum class SessionBus { Available, Absent };

// Whether the user has a session bus: its address is set, or the runtime directory holds the standard
// "bus" socket. When there is none, the address is set to one that no client can use, so that GLib, GTK's
// accessibility bridge and the engine's processes (which inherit it) fail at once instead of launching a
// bus of their own that would outlive the application. Call before GTK starts.
SessionBus find_session_bus();

// One web view, filling its window's content area. Owned by its window. It reports the engine's signals to
// its WebViewCore (webview_core.h), which decides, and carries out the core's primitives. The webview
// service's operations are its GtkNativeWebView's (gtk/services/native_window.h), on the view it attaches
// when it is made.
class ShellWebView final : public NativeWebView, public GtkNativeWebView, private WebViewEngine {
public:
    static Result<std::unique_ptr<ShellWebView>>
    create(GtkBackend& backend, ShellWindow& window, const WindowDefinition& definition, WebViewSetup setup);
    ~ShellWebView() override;
    ShellWebView(const ShellWebView&) = delete;
    ShellWebView& operator=(const ShellWebView&) = delete;

    const std::string& label() const override { return m_label; }
    const std::string& window_label() const override { return m_window_label; }
    void evaluate_script(const std::string& script, std::function<void(Result<void>)> done) override;
    void evaluate_in_world(std::string_view world, const std::string& script) override;
    void ask_to_leave() override;
    // A question of the shell's (paste, leave) is shown for the page, or answered.
    void question_opened() { m_core->question_opened(); }
    void question_closed() { m_core->question_closed(); }
    void permission_question_closed() {
        m_permission_question_open = false;
        question_closed();
    }

    WebKitWebView* view() const { return m_view.get(); }
    GtkWidget* widget() const { return GTK_WIDGET(m_view.get()); }

    // The webview service's operations: GtkNativeWebView's, on the view attached in create().
    WebviewOperations& operations() override { return *this; }

private:
    ShellWebView(GtkBackend& backend, ShellWindow& window, std::string label);

    // WebViewEngine
    void evaluate(const std::string& script, std::function<void(Result<bool>)> done) override;
    void run_in_world(const std::string& world, const std::string& script) override;
    void load(const std::string& address) override;
    void load_alternate_html(const std::string& html, const std::string& address) override;
    void stop_loading() override;
    void reload() override;
    void go(HistoryButton direction) override;
    void end_web_process() override;
    void probe_host(const std::string& address, std::chrono::milliseconds timeout,
                    std::function<void(Reachability)> done) override;
    void stop_probe() override;
    void show_unresponsive(const UnresponsiveChoice& choice) override;
    void hide_unresponsive() override;
    void show_menu_bar(MenuBar shown) override;
    void leave_window_full_screen() override;
    void hide_notice() override;

    void add_scripts(WebKitUserContentManager* manager, const WebViewSetup& setup);
    // The web process holding the view's page now, and the document it has committed.
    DocumentProcess document_process() const;
    CommittedDocument committed_document() const;
    void connect_policies();
    void on_mouse_button(int button, int click_count, double x, double y, bool pressed,
                         GdkModifierType state);

    static void on_script_message(WebKitUserContentManager* manager, JSCValue* value, gpointer data);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                   gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer data);
    static gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer data);
    static gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                   GdkModifierType state, gpointer data);

    static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data);
    static void on_close(WebKitWebView* view, gpointer data);
    static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                    gpointer data);
    void ask_permission(WebKitPermissionRequest* request, const PermissionQuestion& question);
    GtkWidget* new_question(const std::string& title, const std::string& detail, const std::string& refuse,
                            const std::string& accept);
    static void on_responsive_changed(GObject* view, GParamSpec* spec, gpointer data);
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data);
    static void on_leave_answer(GtkDialog* dialog, int response, gpointer data);
    // Answers the page's "beforeunload" question shown, if any (leaving when the web view goes).
    void answer_leave_question(LeaveAnswer answer);
    static gboolean on_enter_fullscreen(WebKitWebView* view, gpointer data);
    static gboolean on_leave_fullscreen(WebKitWebView* view, gpointer data);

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

    GtkBackend& m_backend;
    ShellWindow& m_window;
    std::string m_label;
    std::string m_window_label;
    GObjectPtr<WebKitWebView> m_view;
    bool m_permission_question_open = false;
    // Lets go of delayed work when the web view goes.
    std::shared_ptr<ShellWebView*> m_alive = std::make_shared<ShellWebView*>(this);
    // The page's "beforeunload" question while it is shown: the engine's dialog, answered through ours.
    GHandle<WebKitScriptDialog, webkit_script_dialog_unref> m_leave_script_dialog;
    GtkWidget* m_leave_dialog = nullptr; // owned by GTK's list of windows until destroyed
    std::optional<std::string> m_proxy;  // the network session's proxy, for the reachability probes
    ReachabilityProbe m_probe;
    std::optional<WebViewCore> m_core; // made once the engine's view exists
    SignalConnections m_signals;
};

// One native window with its web view: owns everything about the window. The window service's operations
// and its menus are its GtkNativeWindow's (gtk/services/native_window.h).
class ShellWindow final : public NativeWindow, public GtkNativeWindow {
public:
    static Result<std::unique_ptr<ShellWindow>>
    create(GtkBackend& backend, const WindowDefinition& definition, WebViewSetup setup);
    // The shell window a GtkWindow belongs to, or nullptr.
    static ShellWindow* of(GtkWindow* window);
    ~ShellWindow() override;
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    const std::string& label() const override { return m_label; }
    NativeWebView& webview() override { return *m_webview; }
    WindowOperations& operations() override { return *this; }
    WindowMenus& menus() override { return *this; }
    void present() override;
    void show_notice(const std::string& text) override;
    void show_notice_for(const std::string& text, std::chrono::milliseconds duration) override;
    void close() override;
    // The menu bar is hidden while a page holds the full screen.
    void show_menu_bar(bool shown);
    // While the page does not answer: the choice to wait or reload over the page, and the window's
    // shortcuts before the page; reload is called when the user chooses to reload.
    void show_unresponsive(const UnresponsiveChoice& choice, std::function<void()> reload,
                           std::function<void()> wait);
    void hide_unresponsive();
    void hide_notice();

    GtkWindow* window() const { return m_window.get(); }
    GtkWidget* content() const { return m_content; }
    ShellWebView* shell_webview() const { return m_webview.get(); }
    // The window's top-left corner on the screen in physical pixels, when the window system reports it.
    std::optional<std::pair<int, int>> position() const;
    int scale_factor() const;

private:
    ShellWindow(GtkBackend& backend, const WindowDefinition& definition);

    void apply_settings(const WindowDefinition& definition);
    void on_realized();
    void on_content_resized(int width, int height);
    void place_once_shown();
    void raise(Occurrence occurrence);

    static gboolean on_close_request(GtkWindow* window, gpointer data);
    static gboolean on_notice_due(gpointer data);
    static void on_realize(GtkWidget* widget, gpointer data);
    static void on_is_active(GObject* object, GParamSpec* spec, gpointer data);
    static void on_scale_factor(GObject* object, GParamSpec* spec, gpointer data);
    static void on_theme_setting(GObject* object, GParamSpec* spec, gpointer data);

    GtkBackend& m_backend;
    std::string m_label;
    GObjectPtr<GtkWindow> m_window;
    GtkWidget* m_content = nullptr; // owned by the window
    GtkWidget* m_notice = nullptr;  // the notice's revealer, over the page; owned by the window
    GtkWidget* m_notice_label = nullptr;
    GtkWidget* m_menu_bar = nullptr;     // owned by the window; null before the menu is installed
    GtkWidget* m_unresponsive = nullptr; // the not-responding bar's revealer, over the page
    GtkWidget* m_unresponsive_label = nullptr;
    GtkWidget* m_wait_button = nullptr;
    GtkWidget* m_reload_button = nullptr;
    std::function<void()> m_reload;
    std::function<void()> m_wait;
    static void on_wait_clicked(GtkButton* button, gpointer data);
    static void on_reload_clicked(GtkButton* button, gpointer data);
    guint m_notice_timer = 0;
    std::unique_ptr<ShellWebView> m_webview;
    std::optional<RgbaImage> m_icon;
    bool m_skip_taskbar = false;
    std::pair<int, int> m_content_size{-1, -1};
    std::optional<std::pair<std::int64_t, std::int64_t>> m_position; // reported by "weft://move"
    bool m_mapped = false;
    bool m_placed = false;
    int m_scale_factor = 0;
    Theme m_system_theme = Theme::Light;
    std::unique_ptr<X11WindowWatcher> m_x11_watcher;
    SignalConnections m_signals;
    SignalConnections m_surface_signals;
};

// The application object, the web engine's sessions and context, the menu and the services' GTK side.
class GtkBackend final : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;

    // Backend
    MainLoop& main_loop() override { return m_loop; }
    PlatformFacts facts(const AppDefinition& definition) override;
    Result<InstanceOutcome> initialise(const AppDefinition& definition, const ShellOptions& options) override;
    void register_scheme(std::string_view scheme) override;
    Screen& screen() override { return *m_screen; }
    MenuPlatform& menus() override { return m_menus; }
    ImageCodec& image_codec() override { return *m_codec; }
    AppControl& app_control() override;
    Result<void> install_menu(std::shared_ptr<MenuNode> menu) override;
    Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                        WebViewSetup setup) override;
    InstanceOutcome run(BackendClient& client) override;
    void dismiss_dialogs() override;
    void quit() override;

    // For the backend's windows and web views.
    BackendClient& client() { return *m_client; }
    const AppDefinition& definition() const { return *m_definition; }
    const ShellOptions& options() const { return m_options; }
    GtkApplication* application() const { return m_application.get(); }
    GtkMenus& page_menus() { return m_menus; }
    // The window's menu bar and key routing; returns the (floating) widget to place above the content, or
    // nullptr before the menu is installed.
    GtkWidget* attach_menu(GtkWindow* window, WebKitWebView* view);
    // The shell's windows, as GTK lists them.
    std::vector<ShellWindow*> windows();

    // The network session a web view of this definition uses: one persistent session per data
    // directory, or a new ephemeral one for incognito windows.
    WebKitNetworkSession* network_session_for(const WindowDefinition& definition);
    // The web context, with the registered schemes and, unless it is switched off or cannot be used, the
    // fast road (fast_road.h) in bridge_world.
    WebKitWebContext* web_context(const std::string& bridge_world);
    // Whether the web context's processes run the fast road.
    FastRoadSwitch fast_road() const { return m_fast_road; }
    // How the window and its web views draw on this machine (found at initialise).
    Compositing compositing() const { return m_compositing; }

    // Marks a dialog as the shell's question whether to leave a page: dismiss_dialogs() leaves it.
    static void mark_leave_question(GtkWindow* dialog);
    // Gives a dialog of the backend's the menu's shortcuts, so that Quit works while it has the focus.
    void attach_dialog_shortcuts(GtkWindow* dialog);

private:
    struct Scheme {
        GtkBackend* backend;
        std::string name;
    };

    static void on_startup(GApplication* application, gpointer data);
    static void on_activate(GApplication* application, gpointer data);
    static void on_window_removed(GtkApplication* application, GtkWindow* window, gpointer data);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_download_started(WebKitNetworkSession* session, WebKitDownload* download, gpointer data);
    static gboolean on_termination_signal(gpointer data);
    static gboolean on_hand_over(gint fd, GIOCondition condition, gpointer data);

    // Becomes the user's running instance, or hands over to the one that runs. A failure to make the lock
    // (no usable runtime directory) lets this start run on its own.
    InstanceOutcome claim_instance_lock();
    void watch_termination_signals();
    void present_windows();
    void prepare_session(WebKitNetworkSession* session);

    GtkMainLoop m_loop;
    const AppDefinition* m_definition = nullptr;
    ShellOptions m_options;
    BackendClient* m_client = nullptr;
    SessionBus m_bus = SessionBus::Available;
    bool m_valid_identifier = false;
    GObjectPtr<GtkApplication> m_application;
    std::vector<std::unique_ptr<Scheme>> m_schemes;
    bool m_schemes_registered = false;
    FastRoadSwitch m_fast_road = FastRoadSwitch::Off;
    GObjectPtr<WebKitWebContext> m_own_context; // only with a benchmark's memory limit (ShellOptions::engine)
    Compositing m_compositing = Compositing::Accelerated;
    std::map<std::string, GObjectPtr<WebKitNetworkSession>> m_sessions;
    std::vector<GObjectPtr<WebKitNetworkSession>> m_ephemeral_sessions;
    std::unique_ptr<AppControl> m_app_control;
    std::unique_ptr<Screen> m_screen = make_gtk_screen();
    std::unique_ptr<ImageCodec> m_codec = make_gdk_image_codec();
    GtkMenus m_menus{[this] { m_client->quit_requested(); }};
    std::unique_ptr<AppMenu> m_menu;
    std::optional<InstanceLock> m_instance;
    guint m_hand_over_watch = 0;
    TerminationSignals m_termination;
    bool m_signal_waiting = false; // a termination signal came before the loop ran
    bool m_started_up = false;
    bool m_handed_over = false;
    SignalConnections m_signals;
};

} // namespace weft::gtk
