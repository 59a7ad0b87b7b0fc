#include "shell/core/application.h"
#include "shell/menu/menu.h"

#include "shell/asset_scheme/asset_scheme.h"
#include "shell/bridge/app_service.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/fast_call.h"
#include "shell/bridge/page_scripts.h"
#include "shell/bridge/path_service.h"
#include "shell/bridge/resources.h"
#include "shell/bridge/service.h"
#include "shell/bridge/wire.h"
#include "shell/events/event_name.h"
#include "shell/events/events.h"
#include "shell/services/image_service.h"
#include "shell/services/menu_service.h"
#include "shell/services/webview_service.h"
#include "shell/services/window_service.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace weft {

namespace {

constexpr std::string_view ipc_scheme = "ipc";
constexpr std::string_view ipc_message_handler = "ipc";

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

} // namespace

bool is_valid_label(std::string_view label) {
    return is_valid_event_name(label);
}

RunFailure Builder::run(Backend& backend, AppDefinition definition) {
    // The application lives until the process ends. When run fails, the caller ends the process with a
    // fatal report; the windows and web views made so far are left as they are rather than torn down.
    auto* application = new Application(backend, std::move(definition), m_invoke_key, std::move(m_options),
                                        m_setup, m_on_event);
    std::optional<RunFailure> failure = application->run();
    if (!failure) {
        std::fflush(nullptr);
        std::exit(0);
    }
    return *failure;
}

Application::Application(Backend& backend, AppDefinition definition, std::string invoke_key,
                         ShellOptions options, Builder::SetupHook setup, Builder::EventCallback on_event)
    : m_backend(backend), m_definition(std::move(definition)), m_invoke_key(std::move(invoke_key)),
      m_options(std::move(options)), m_setup(std::move(setup)), m_on_event(std::move(on_event)) {}

Application::~Application() {
    // The windows (and with them the web views) before the services and the bridge they report to.
    m_webviews.clear();
    m_windows.clear();
}

std::optional<RunFailure> Application::run() {
    auto instance = m_backend.initialise(m_definition, m_options);
    if (!instance) {
        return RunFailure{RunFailure::Stage::Initialise, instance.error().message};
    }
    if (*instance == InstanceOutcome::HandedOver) {
        return std::nullopt;
    }
    register_services(m_backend.facts(m_definition));
    m_backend.register_scheme(ipc_scheme);
    m_backend.register_scheme(asset_scheme);

    InstanceOutcome outcome = m_backend.run(*this);
    if (m_failure) {
        return m_failure;
    }
    if (outcome == InstanceOutcome::HandedOver) {
        return std::nullopt;
    }
    // The loop has ended: the last window is gone, Quit was chosen or a termination signal came.
    m_on_event(*this, AppEvent::Exit);
    m_bridge->cleanup_resources();
    return std::nullopt;
}

void Application::register_services(const PlatformFacts& facts) {
    MainLoop& loop = m_backend.main_loop();
    m_events = std::make_unique<EventHub>(loop, *this);
    m_bridge = std::make_unique<Bridge>(m_definition, m_invoke_key, loop, *this, m_runtime);
    Bridge& bridge = *m_bridge;
    // The page's own print() is the bridge's print request: refused, it is said in the window as the
    // engine's print road is.
    bridge.on_refusal([this](const std::string& webview_label, const std::string& command) {
        if (command == "plugin:webview|print") {
            notify(webview_label, NoticeKind::PrintRefused);
        }
    });
    // The window, webview and menu services find their windows and web views here, in the registries, and
    // reach the rest through what the backend gives.
    ImageCodec& codec = m_backend.image_codec();
    bridge.register_service(make_path_service(facts.directories));
    bridge.register_service(m_events->make_event_service());
    bridge.register_service(make_window_service(*this, m_backend.screen(), codec, bridge.resources(), loop));
    bridge.register_service(make_webview_service(*this, loop));
    bridge.register_service(make_app_service(m_definition, m_backend.app_control(), bridge.resources()));
    bridge.register_service(make_resources_service(bridge.resources()));
    bridge.register_service(make_image_service(codec, bridge.resources()));
    bridge.register_service(
        make_menu_service(m_definition, *this, m_backend.menus(), codec, bridge.resources(), loop));
    bridge.register_service(make_channel_service(bridge.channel_data()));
    for (const auto& make : m_options.extra_services) {
        bridge.register_service(make());
    }
}

void Application::started() {
    // The application's name is the one the backend gave the running application.
    std::string name = m_definition.config.product_name.value_or(m_definition.package.name);
    std::shared_ptr<MenuNode> menu =
        build_default_menu(m_definition.package, m_definition.config.bundle, name);
    // The About panel shows the application's icon, as the window does.
    if (const auto& icon = m_definition.default_window_icon) {
        set_about_icon(*menu,
                       AboutIcon{{icon->pixels.begin(), icon->pixels.end()}, icon->width, icon->height});
    }
    if (auto installed = m_backend.install_menu(std::move(menu)); !installed) {
        fail(RunFailure::Stage::Initialise, installed.error().message);
    }
}

void Application::activated() {
    if (m_failure) {
        return;
    }
    if (m_ready) {
        // A later start handed its activation over.
        for (auto& [label, window] : m_windows) {
            window->present();
        }
        return;
    }
    m_ready = true;
    setup_step();
}

void Application::setup_step() {
    for (const WindowDefinition& window : m_definition.config.app.windows) {
        if (!window.create) {
            continue;
        }
        if (auto created = create_window(window); !created) {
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

void Application::fail(RunFailure::Stage stage, std::string message) {
    if (!m_failure) {
        m_failure = RunFailure{stage, std::move(message)};
    }
    m_backend.quit();
}

void Application::request_exit() {
    if (m_exiting) {
        return;
    }
    // The exit request goes to the application's event callback, which cannot prevent it.
    m_exiting = true;
    m_quit = QuitStage::Ending;
    m_on_event(*this, AppEvent::ExitRequested);
    m_backend.quit();
}

// Quit asks every page whether it may go; the exit follows once the last window is gone. Quit asked again
// while the pages are being asked ends at once, and so does a Quit before there is any window.
void Application::quit_requested() {
    if (m_exiting) {
        return;
    }
    if (!m_ready || m_windows.empty() || m_quit == QuitStage::AskingPages) {
        request_exit();
        return;
    }
    // A dialog (a file or print dialog) must not keep a page from answering.
    m_backend.dismiss_dialogs();
    m_quit = QuitStage::AskingPages;
    m_may_go.clear();
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_windows) {
        labels.push_back(label);
    }
    for (const std::string& label : labels) {
        if (leave(label) == LeaveStep::CloseNow) {
            let_go(label);
        }
    }
}

// Quit keeps the windows until the exit (the exit event reaches their pages, as on the platform's own
// terminate); a close closes its window.
void Application::let_go(const std::string& window_label) {
    if (m_quit == QuitStage::AskingPages) {
        m_may_go.insert(window_label);
        bool all = std::all_of(m_windows.begin(), m_windows.end(),
                               [&](const auto& entry) { return m_may_go.contains(entry.first); });
        if (all) {
            request_exit();
        }
        return;
    }
    if (NativeWindow* window = find_window(window_label)) {
        window->close();
    }
}

QuitStage Application::quit_stage() const {
    return m_quit;
}

LeaveStep Application::leave(const std::string& window_label) {
    NativeWindow* window = find_window(window_label);
    if (window == nullptr) {
        return LeaveStep::Nothing;
    }
    LeaveStep step = m_leaving.leave_requested(window_label);
    if (step == LeaveStep::AskPage) {
        std::uint64_t attempt = m_leaving.attempt(window_label);
        window->webview().ask_to_leave();
        // A page that does not answer (it is hung) does not keep its window.
        m_backend.main_loop().post_after(leave_answer_bound, [this, window_label, attempt] {
            if (m_leaving.bound_passed(window_label, attempt) == LeaveStep::CloseNow) {
                let_go(window_label);
            }
        });
    }
    return step;
}

std::string Application::window_of(const std::string& webview_label) {
    NativeWebView* webview = find_native_webview(webview_label);
    return webview != nullptr ? webview->window_label() : std::string();
}

void Application::page_agreed_to_leave(const std::string& webview_label) {
    std::string label = window_of(webview_label);
    if (label.empty() || m_leaving.page_agreed(label) != LeaveStep::CloseNow) {
        return; // a page that closes itself unasked stays
    }
    let_go(label);
}

LeaveQuestion Application::leave_question_shown(const std::string& webview_label) {
    m_leaving.question_shown(window_of(webview_label));
    return LeaveQuestion{"Leave page?", "Changes you made may not be saved.", "Leave", "Stay"};
}

void Application::page_stays(const std::string& webview_label) {
    m_leaving.page_stays(window_of(webview_label));
    // The page keeps its window, and with it the application.
    if (m_quit == QuitStage::AskingPages) {
        m_quit = QuitStage::Running;
    }
}

Result<void> Application::create_window(const WindowDefinition& definition) {
    if (!is_valid_label(definition.label)) {
        return make_error("Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    if (m_windows.contains(definition.label)) {
        return make_error("a window with label `" + definition.label + "` already exists");
    }
    const std::string& label = definition.label; // the web view's label too
    // The bridge world's script first: it must be listening when the page world's first script opens the
    // link. Scripts run in the order they were added, across worlds.
    WebViewSetup setup;
    setup.scripts.push_back({std::string(bridge_world_name), m_bridge->bridge_world_script()});
    for (std::string& source : m_bridge->page_scripts(definition, label)) {
        setup.scripts.push_back({std::string(), std::move(source)});
    }
    for (const std::string& source : m_options.page_scripts) {
        setup.scripts.push_back({std::string(), source});
    }
    setup.message_handler = std::string(ipc_message_handler);
    setup.message_handler_world = std::string(bridge_world_name);
    setup.address = WEFT_TRY(page_address(m_definition.config, definition.url));
    std::string origin = window_origin(std::string_view(setup.address));

    std::unique_ptr<NativeWindow> window = WEFT_TRY(m_backend.create_window(definition, std::move(setup)));
    m_webviews[label] = WebViewEntry{&window->webview(), std::move(origin)};
    m_events->webview_created(label);
    m_windows.emplace(label, std::move(window));
    m_events->window_created(label);
    return {};
}

CloseDecision Application::close_requested(const std::string& window_label) {
    // A page listening for close requests on this window has been told, and the window stays.
    if (m_events->close_requested(window_label) == CloseAction::Hold) {
        return CloseDecision::Keep;
    }
    // Otherwise the page is asked whether it may go (no file or print dialog keeping it from answering);
    // asked again meanwhile, the window closes.
    m_backend.dismiss_dialogs();
    switch (leave(window_label)) {
    case LeaveStep::AskPage:
    case LeaveStep::Nothing:
        return CloseDecision::Keep;
    case LeaveStep::CloseNow:
        break;
    }
    return CloseDecision::Close;
}

void Application::window_destroyed(const std::string& window_label) {
    auto found = m_windows.find(window_label);
    if (found == m_windows.end()) {
        return;
    }
    std::string label = window_label; // the registry's key goes away below
    const std::string webview_label = found->second->webview().label();
    m_leaving.forget(label);
    // What pages held through the window and its web view goes with them.
    m_events->window_destroyed(label);
    m_events->forget_webview(webview_label);
    m_bridge->webview_gone(webview_label);
    m_bridge->resources().release_webview(webview_label);
    m_bridge->resources().release_window(label);

    std::unique_ptr<NativeWindow> window = std::move(found->second);
    m_windows.erase(found);
    std::erase_if(m_webviews, [&](const auto& entry) { return entry.second.view->window_label() == label; });
    // The backend is still inside the native window's own notification: let the window go once it has
    // returned.
    m_backend.main_loop().post([released = std::shared_ptr<NativeWindow>(std::move(window))] {});
    if (m_windows.empty() && m_ready) {
        request_exit();
    }
}

void Application::document_committed(const std::string& webview_label, CommittedDocument document) {
    NativeWebView* webview = find_native_webview(webview_label);
    if (webview == nullptr || !m_bridge) {
        return;
    }
    // Every committed document gets its own token: from now on only its messages are taken.
    webview->evaluate_in_world(bridge_world_name, document_token_script(m_bridge->document_committed(
                                                      webview_label, std::move(document))));
    // The page is being shown: now the user can read why its data is not kept. Said once.
    if (auto waiting = m_data_notices.extract(webview_label)) {
        notify(webview_label, waiting.mapped().first, waiting.mapped().second);
    }
}

void Application::data_not_kept(const std::string& webview_label, DataFolderProblem problem,
                                const std::string& folder) {
    NoticeKind kind =
        problem == DataFolderProblem::Full ? NoticeKind::DataFolderFull : NoticeKind::DataFolderReadOnly;
    m_data_notices.insert_or_assign(webview_label, std::pair(kind, folder));
}

void Application::scheme_request(std::string_view scheme, const std::string& webview_label,
                                 IncomingSchemeRequest request) {
    if (scheme == ipc_scheme) {
        // An unknown web view is answered by the bridge ("failed to acquire webview reference").
        m_bridge->handle_scheme_request(webview_label, std::move(request));
        return;
    }
    auto found = m_webviews.find(webview_label);
    std::string origin = found != m_webviews.end() ? found->second.window_origin : std::string("null");
    // The asset lookup runs on the run time; the reply goes back to the main thread.
    m_runtime.spawn([definition = &m_definition, uri = std::move(request.head.uri),
                     origin = std::move(origin), respond = std::move(request.respond)] {
        respond(serve_asset_request(definition->assets, definition->config, uri, origin));
    });
}

void Application::script_message(const std::string& webview_label, DocumentProcess process,
                                 std::string document_address, std::string document_token,
                                 std::vector<std::string> texts) {
    if (find_native_webview(webview_label) == nullptr || !m_bridge) {
        return;
    }
    m_bridge->handle_script_messages(
        webview_label, process,
        ScriptMessages{std::move(document_address), std::move(document_token), std::move(texts)});
}

void Application::fast_call(const std::string& webview_label, DocumentProcess process, std::string_view text,
                            Bytes block, FastRoadResponder answer) {
    if (!m_bridge) {
        answer(dropped_fast_reply());
        return;
    }
    m_bridge->handle_fast_call(webview_label, process, text, std::move(block), std::move(answer));
}

// Every navigation is allowed: top level and frames, any scheme, any host, parsable or not.
NavigationDecision Application::navigation_requested(const std::string&) {
    return NavigationDecision::Allow;
}

// Refused, with a short notice so that a user who clicked sees why nothing opened.
NewWindowDecision Application::new_window_requested(const std::string& webview_label) {
    notify(webview_label, NoticeKind::NewWindowRefused);
    return NewWindowDecision::Refuse;
}

// A page's response is shown, never turned into a download. The page's own address answered with a file to
// save, or with content the engine cannot show, is not loaded: loading it would put the engine's error text
// in place of the page the user was working in. The user is told that nothing is downloaded.
ResponseDecision Application::response_received(const std::string& webview_label, ResponseKind kind) {
    if (kind == ResponseKind::Page) {
        return ResponseDecision::Show;
    }
    notify(webview_label, NoticeKind::DownloadRefused);
    return ResponseDecision::KeepPage;
}

// There is no download handler: whatever the engine turns into a download is cancelled before a
// destination exists.
DownloadDecision Application::download_started(const std::string& webview_label) {
    notify(webview_label, NoticeKind::DownloadRefused);
    return DownloadDecision::Cancel;
}

// Camera and microphone are granted without a prompt, and with them the list of capture devices. Every
// other kind (screen capture, notifications, location, pointer lock, clipboard, storage access, media keys)
// is refused, and so is a request that asks for one of them beside a camera or microphone. A refused
// notification request is said in the window: the page's own prompt never appears.
PermissionDecision Application::permission_requested(const std::string& webview_label,
                                                     const std::vector<PermissionKind>& kinds) {
    if (std::find(kinds.begin(), kinds.end(), PermissionKind::Notifications) != kinds.end()) {
        notify(webview_label, NoticeKind::NotificationRefused);
    }
    // Reading what another program put on the clipboard is the user's to allow, one read at a time, as the
    // platform's own paste confirmation does.
    if (kinds == std::vector<PermissionKind>{PermissionKind::ClipboardRead}) {
        return PermissionDecision::AskUser;
    }
    bool grantable = !kinds.empty() && std::all_of(kinds.begin(), kinds.end(), [](PermissionKind kind) {
        return kind == PermissionKind::Camera || kind == PermissionKind::Microphone ||
               kind == PermissionKind::DeviceList;
    });
    return grantable ? PermissionDecision::Grant : PermissionDecision::Deny;
}

// A query answers what a request of the kind would get: granted for camera and microphone, a prompt for
// reading the clipboard, denied for the kinds a request is refused; the engine answers for the others.
PermissionState Application::permission_queried(std::string_view name) {
    if (name == "camera" || name == "microphone") {
        return PermissionState::Granted;
    }
    if (name == "clipboard-read") {
        return PermissionState::Prompt;
    }
    for (std::string_view refused : {"notifications", "push", "geolocation", "display-capture",
                                     "storage-access", "midi", "persistent-storage"}) {
        if (name == refused) {
            return PermissionState::Denied;
        }
    }
    return PermissionState::EngineDefault;
}

PermissionQuestion Application::permission_question(const std::vector<PermissionKind>&) {
    std::string name = m_definition.config.product_name.value_or(m_definition.package.name);
    return PermissionQuestion{name + " wants to paste from the clipboard", "Paste", "Cancel"};
}

// The page starts again from the address it was showing.
CrashAction Application::web_process_crashed(const std::string&) {
    return CrashAction::Reload;
}

// The page's own print(): the bridge's print replacement is in the top frame only, so a sub-frame's
// print() reaches the engine. No frame may print around the bridge: the request cannot be judged by the
// document that sent it (the engine does not say which it was), and the remote page is refused printing.
PrintDecision Application::print_requested(const std::string& webview_label) {
    notify(webview_label, NoticeKind::PrintRefused);
    return PrintDecision::Refuse;
}

// New windows and downloads are refused, so the context menu does not offer them: a choice that can only
// be refused is a dead end.
ContextMenuDecision Application::context_menu_entry(ContextMenuEntry entry) {
    switch (entry) {
    case ContextMenuEntry::OpensNewWindow:
    case ContextMenuEntry::Downloads:
        return ContextMenuDecision::Remove;
    case ContextMenuEntry::Other:
        break;
    }
    return ContextMenuDecision::Keep;
}

// The choice browsers give: wait for the page, or reload it in a new web process.
UnresponsiveChoice Application::web_process_unresponsive(const std::string& webview_label) {
    UnresponsiveChoice choice{"The page is not responding.", "Wait", "Reload"};
    if (m_options.notice_shown && find_native_webview(webview_label) != nullptr) {
        m_options.notice_shown(choice.text);
    }
    return choice;
}

// Videos and presentations keep their full screen; every entry says how to leave it.
FullScreenDecision Application::fullscreen_requested(const std::string& webview_label) {
    notify(webview_label, NoticeKind::FullScreen);
    return FullScreenDecision::Allow;
}

void Application::notify(const std::string& webview_label, NoticeKind kind, std::string_view folder) {
    NativeWindow* window = find_window(window_of(webview_label));
    if (window == nullptr || m_notices.offer(kind) == NoticeThrottle::Show::AlreadyShown) {
        return;
    }
    std::string text =
        notice_text(kind, m_definition.config.product_name.value_or(m_definition.package.name), folder);
    if (std::chrono::milliseconds duration = notice_duration_of(kind); duration != notice_duration) {
        window->show_notice_for(text, duration);
    } else {
        window->show_notice(text);
    }
    if (m_options.notice_shown) {
        m_options.notice_shown(text);
    }
}

WebViewHost* Application::find_webview(const std::string& label) {
    return find_native_webview(label);
}

NativeWebView* Application::find_native_webview(const std::string& label) {
    auto found = m_webviews.find(label);
    return found != m_webviews.end() ? found->second.view : nullptr;
}

std::vector<WebViewHost*> Application::all_webviews() {
    std::vector<WebViewHost*> views;
    for (auto& [label, entry] : m_webviews) {
        views.push_back(entry.view);
    }
    return views;
}

NativeWindow* Application::find_window(const std::string& label) {
    auto found = m_windows.find(label);
    return found != m_windows.end() ? found->second.get() : nullptr;
}

std::vector<std::string> Application::window_labels() {
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_windows) {
        labels.push_back(label);
    }
    return labels;
}

std::vector<NativeWebView*> Application::native_webviews() {
    std::vector<NativeWebView*> views;
    for (auto& [label, entry] : m_webviews) {
        views.push_back(entry.view);
    }
    return views;
}

EventHub& Application::events() {
    return *m_events;
}

} // namespace weft
