#pragma once

// The platform backend: what the application core (shell/core/application.h) needs from a window system and
// a web engine. A backend creates and drives native objects and reports what happens to them; every decision
// (labels, registries, the order of creation and teardown, the close hold, the exit, the bridge's checks,
// the web-view policies) is the core's, and what happens between a web view's engine signals and its
// primitives is its WebViewCore's (shell/core/webview_core.h). docs/backend.md maps each operation to
// GTK 4 + WebKitGTK 6.0 and to AppKit + WKWebView.
//
// Threads: everything here is called on the main thread, except MainLoop::post and the scheme and fast-road
// responders (SchemeResponder, FastRoadResponder), which any thread may call.

#include "base/result.h"
#include "definition/app_definition.h"
#include "shell/host.h"
#include "shell/options.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

class AppControl;
class DirectoryResolver;
class EventHub;
class ImageCodec;
class MenuNode;
class MenuPlatform;
class ResourceTable;
class Screen;
class WebviewOperations;
class WindowMenus;
class WindowOperations;

// Facts about the platform that neutral code must not assume.
struct PlatformFacts {
    // The user's base directories (the path service's answers).
    std::shared_ptr<const DirectoryResolver> directories;
};

// A script run at document start in the top frame of every page of a web view, in a script world: the
// page's own world (world empty) or an isolated world of that name.
struct UserScript {
    std::string world;
    std::string source;
};

// What a new web view is given: its scripts (in this order, across worlds), the isolated world in which the
// script message handler named message_handler lives (and the platform's fast road, when it has one), and
// the address it loads once it is set up.
struct WebViewSetup {
    std::vector<UserScript> scripts;
    std::string message_handler;       // "ipc"
    std::string message_handler_world; // the bridge's world
    std::string address;
};

// One native web view. The core owns it through its window.
class NativeWebView : public WebViewHost {
public:
    // What the webview service's commands do to this web view (services/webview_service.h).
    virtual WebviewOperations& operations() = 0;
    // Evaluates a script in an isolated world; nothing is reported back.
    virtual void evaluate_in_world(std::string_view world, const std::string& script) = 0;
    // Asks the page whether it may go (its "beforeunload"). The answer comes as page_agreed_to_leave, or as
    // leave_question_shown followed by page_agreed_to_leave or page_stays; a hung page gives none.
    virtual void ask_to_leave() = 0;
};

// One native window with its web view. The core owns it; destroying it destroys the native window.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // What the window service's commands and the menu service's window menus do to this window
    // (services/window_service.h, services/menu_service.h).
    virtual WindowOperations& operations() = 0;
    virtual WindowMenus& menus() = 0;
    virtual const std::string& label() const = 0;
    virtual NativeWebView& webview() = 0;
    // Brings the window forward (a later start handed over to this instance).
    virtual void present() = 0;
    // Closes and destroys the window at once (the backend then reports window_destroyed).
    virtual void close() = 0;
    // Shows a short notice inside the window, over the top of its page, for notice_duration (notices.h); a
    // newer notice replaces the one shown. No dialog: nothing waits for the user.
    virtual void show_notice(const std::string& text) = 0;
    // Shows a notice as show_notice does, kept for duration instead (notice_duration_of, notices.h).
    virtual void show_notice_for(const std::string& text, std::chrono::milliseconds duration) {
        (void)duration;
        show_notice(text);
    }
};

// The web-view policies, decided by the core when the backend asks.
enum class NavigationDecision { Allow, Refuse };
enum class NewWindowDecision { Refuse };
enum class ResponseDecision {
    Show,     // shown when the engine can, never turned into a download
    KeepPage, // not loaded: the page shown stays (a response meant to be saved, or one the engine cannot
              // show)
};
enum class DownloadDecision { Cancel };
enum class CrashAction { Reload };
// An entry of the page's context menu, by what it does.
enum class ContextMenuEntry {
    OpensNewWindow, // "Open Link in New Window" and the like
    Downloads,      // "Download Linked File", "Download Image" and the like
    Other,
};
enum class ContextMenuDecision { Keep, Remove };
// A page's own print() (in any frame) that reaches the engine rather than the bridge.
enum class PrintDecision { Refuse };
// A page's element full screen (requestFullscreen): allowed, with a notice of how to leave it; Esc and F11
// always leave it, whatever the page does with those keys.
enum class FullScreenDecision { Allow };
enum class PermissionKind {
    Camera,
    Microphone,
    DisplayCapture,
    DeviceList,
    Notifications,
    StorageAccess, // a frame's requestStorageAccess()
    ClipboardRead, // the page reads what another program put on the clipboard
    Other,
};
enum class PermissionDecision {
    Grant,
    Deny,
    AskUser, // the backend asks the user (permission_question's words) and grants for this request only
};
// The question a permission the user decides asks, in the shell's words.
struct PermissionQuestion {
    std::string title; // "Tarnwell wants to paste from the clipboard"
    std::string allow; // the button that grants
    std::string deny;  // the button that refuses (the default)
};
// A permission query from the page: answered as a request of that kind would be, or left to the engine's
// default where the shell does not decide the kind.
enum class PermissionState { Granted, Denied, Prompt, EngineDefault };
// What becomes of a window whose close the user asked for.
enum class CloseDecision {
    Keep,  // the window stays for now: a page listens for the close request and has been told, or the page
           // is being asked whether it may go (the core closes the window once it agrees)
    Close, // the backend closes and destroys the window, then reports window_destroyed
};
// Where the Quit path is, for a termination signal that comes while it runs.
enum class QuitStage {
    Running,     // nobody asked to quit (or the pages kept the application)
    AskingPages, // the pages are being asked whether they may go
    Ending,      // the exit is under way
};
// What a window shows while its page does not answer, in the shell's words.
struct UnresponsiveChoice {
    std::string text;   // "The page is not responding."
    std::string wait;   // the button that keeps waiting
    std::string reload; // the button that restarts the page
};
// The question a page's "beforeunload" asks, in the shell's words.
struct LeaveQuestion {
    std::string title;  // "Leave page?"
    std::string detail; // "Changes you made may not be saved."
    std::string leave;  // the button that leaves
    std::string stay;   // the button that stays (the default)
};

// Why the website data of a web view's page cannot be kept in its folder this run.
enum class DataFolderProblem { Full, ReadOnly };

// What a backend reports to the core. Every member is called on the main thread.
class BackendClient {
public:
    virtual ~BackendClient() = default;

    // The application has started (once, when this instance is the user's running one).
    virtual void started() = 0;
    // The application was activated: the first time it creates its windows, later a start was handed over.
    virtual void activated() = 0;
    // Quit was chosen, or a termination signal came. Each page is asked whether it may go first.
    virtual void quit_requested() = 0;
    virtual QuitStage quit_stage() const = 0;
    // The user asked to close a window; answers whether it closes.
    virtual CloseDecision close_requested(const std::string& window_label) = 0;
    // The native window is gone (the backend keeps no reference to it).
    virtual void window_destroyed(const std::string& window_label) = 0;

    // The page agreed to go (after ask_to_leave, or on its own).
    virtual void page_agreed_to_leave(const std::string& webview_label) = 0;
    // The page asks the user whether to leave (its "beforeunload" wants to stay): the backend shows the
    // question and reports the answer (page_agreed_to_leave follows a "leave").
    virtual LeaveQuestion leave_question_shown(const std::string& webview_label) = 0;
    // The user chose to stay on the page.
    virtual void page_stays(const std::string& webview_label) = 0;

    // A new document was committed in the web view: the address the web view committed and the web process
    // holding the document, as the backend itself saw them (never as a page reports them).
    virtual void document_committed(const std::string& webview_label, CommittedDocument document) = 0;
    // The website data of the web view's page cannot be kept in its folder (named) this run: the page works
    // on a copy of the folder, or on none. Reported while the web view is made; the user is told once its
    // page is shown.
    virtual void data_not_kept(const std::string& webview_label, DataFolderProblem problem,
                               const std::string& folder) = 0;
    // A request to a scheme the core registered; webview_label is empty when the web view is not one of
    // the core's.
    virtual void scheme_request(std::string_view scheme, const std::string& webview_label,
                                IncomingSchemeRequest request) = 0;
    // The script message handler received a post from the web process named process: the document's
    // address and token (as the post claims them) and the texts.
    virtual void script_message(const std::string& webview_label, DocumentProcess process,
                                std::string document_address, std::string document_token,
                                std::vector<std::string> texts) = 0;

    // A call on the platform's fast road from the web view's bridge world, sent by the web process named
    // process: its text and its byte block (which the shell may keep as a request's body and answer with, as
    // it is), answered exactly once through answer, from any thread. Platforms without a fast road never
    // report one.
    virtual void fast_call(const std::string& webview_label, DocumentProcess process, std::string_view text,
                           Bytes block, FastRoadResponder answer) = 0;

    // Web-view policies.
    virtual NavigationDecision navigation_requested(const std::string& webview_label) = 0;
    virtual NewWindowDecision new_window_requested(const std::string& webview_label) = 0;
    // A response for the web view's page: attachment when the server asks to save it as a file, showable
    // when the engine can display its type.
    enum class ResponseKind { Page, Attachment, Unshowable };
    virtual ResponseDecision response_received(const std::string& webview_label, ResponseKind kind) = 0;
    // webview_label: the web view the download came from, empty when the engine does not say.
    virtual DownloadDecision download_started(const std::string& webview_label) = 0;
    virtual PermissionDecision permission_requested(const std::string& webview_label,
                                                    const std::vector<PermissionKind>& kinds) = 0;
    virtual PermissionState permission_queried(std::string_view name) = 0;
    // The words of the question for a request answered AskUser.
    virtual PermissionQuestion permission_question(const std::vector<PermissionKind>& kinds) = 0;
    virtual CrashAction web_process_crashed(const std::string& webview_label) = 0;
    virtual PrintDecision print_requested(const std::string& webview_label) = 0;
    // Whether the page's context menu offers an entry: none that could only be refused.
    virtual ContextMenuDecision context_menu_entry(ContextMenuEntry entry) = 0;
    // The engine says the page's web process stopped answering. Until it answers again, the window's own
    // shortcuts act before the page (which would never hand a key back) and the window offers the choice
    // returned: wait, or reload (the web process is ended, which web_process_crashed then answers).
    virtual UnresponsiveChoice web_process_unresponsive(const std::string& webview_label) = 0;
    virtual FullScreenDecision fullscreen_requested(const std::string& webview_label) = 0;

    // Page events: the backend raises window occurrences (resize, move, focus, ...) on the hub.
    virtual EventHub& events() = 0;
};

// Whether this start runs, or another instance runs and was asked to present its windows (this start ends,
// with status 0).
enum class InstanceOutcome { Running, HandedOver };

class Backend {
public:
    virtual ~Backend() = default;

    virtual MainLoop& main_loop() = 0;
    virtual PlatformFacts facts(const AppDefinition& definition) = 0;

    // Prepares the toolkit before anything else: the process's single instance, the display. Fails with the
    // text of an initialisation failure; answers HandedOver when another instance runs.
    virtual Result<InstanceOutcome> initialise(const AppDefinition& definition,
                                               const ShellOptions& options) = 0;
    // Registers a custom scheme whose requests go to the client. Before the first window.
    virtual void register_scheme(std::string_view scheme) = 0;
    // What the page services reach beyond a window or web view of the core's: the screen, the menus,
    // images, and the application-wide actions. After initialise.
    virtual Screen& screen() = 0;
    virtual MenuPlatform& menus() = 0;
    virtual ImageCodec& image_codec() = 0;
    virtual AppControl& app_control() = 0;
    // Shows the application menu (Quit reports quit_requested). On started().
    virtual Result<void> install_menu(std::shared_ptr<MenuNode> menu) = 0;
    // Creates a native window with its web view, shown as the record asks, and starts its load.
    virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                                WebViewSetup setup) = 0;

    // Runs the event loop, reporting to client, until quit() (or a hand-over found only now).
    virtual InstanceOutcome run(BackendClient& client) = 0;
    // Answers every dialog still open (a print or file dialog, which may run a loop of its own) as cancelled,
    // except the shell's own question whether to leave a page.
    virtual void dismiss_dialogs() = 0;
    // Ends the event loop. Dialogs still open (a print or file dialog, which may run a loop of their own) are
    // dismissed as cancelled first, so that no dialog keeps the process from ending.
    virtual void quit() = 0;
};

} // namespace weft
