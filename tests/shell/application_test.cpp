// The application core driven by a fake backend, as a second platform backend would drive it: start-up,
// the windows of the definition, page requests through the bridge, page events, the close hold, teardown
// and the exit. Nothing here needs a display.

#include "shell/core/application.h"

#include "../bridge/fakes.h"
#include "../services/unsupported_natives.h"
#include "shell/asset_scheme/asset_scheme.h"
#include "shell/bridge/app_service.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/page_scripts.h"
#include "shell/bridge/path_service.h"
#include "shell/bridge/service.h"
#include "shell/core/notices.h"
#include "shell/core/webview_core.h"
#include "shell/events/event_target.h"
#include "shell/events/events.h"
#include "shell/menu/menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weft {
namespace {

using testing::FakeMainLoop;

constexpr const char* invoke_key = "rQ3<k!Pz0-a.b:c+d=e@";

// A web view whose engine records what its core asks of it; its scripts' answers come from answer.
class FakeWebView final : public testing::UnsupportedNativeWebView, public WebViewEngine {
public:
    FakeWebView(std::string label, BackendClient& client, MainLoop& loop)
        : m_label(label), m_core(*this, client, loop,
                                 WebViewCore::Settings{.label = label,
                                                       .product_name = "Tarnwell",
                                                       .address = "https://remote.test/?v=2",
                                                       .bridge_world = std::string(bridge_world_name),
                                                       .response_timeout = std::chrono::seconds(30)}) {}
    const std::string& label() const override { return m_label; }
    const std::string& window_label() const override { return m_label; }
    void evaluate_script(const std::string& script, std::function<void(Result<void>)> done) override {
        m_core.evaluate_script(script, std::move(done));
    }
    void evaluate_in_world(std::string_view world, const std::string& script) override {
        m_core.evaluate_in_world(std::string(world), script);
    }
    void ask_to_leave() override { ++asked_to_leave; }

    // WebViewEngine
    void evaluate(const std::string& script, std::function<void(Result<bool>)> done) override {
        page_scripts.push_back(script);
        if (done) {
            done(answer(script));
        }
    }
    void run_in_world(const std::string& world, const std::string& script) override {
        world_scripts.push_back({world, script});
    }
    void load(const std::string& address) override { engine.push_back("load " + address); }
    void load_alternate_html(const std::string& html, const std::string& address) override {
        offline_html = html;
        engine.push_back("offline page at " + address);
    }
    void stop_loading() override { engine.push_back("stop"); }
    void reload() override { engine.push_back("reload"); }
    void go(HistoryButton direction) override {
        engine.push_back(direction == HistoryButton::Back ? "back" : "forward");
    }
    void end_web_process() override { engine.push_back("end web process"); }
    void probe_host(const std::string& address, std::chrono::milliseconds,
                    std::function<void(Reachability)> done) override {
        engine.push_back("probe " + address);
        probe_done = std::move(done);
    }
    void stop_probe() override { probe_done = nullptr; }
    void show_unresponsive(const UnresponsiveChoice& choice) override {
        engine.push_back("offer: " + choice.text);
    }
    void hide_unresponsive() override { engine.push_back("hide offer"); }
    void show_menu_bar(MenuBar shown) override {
        engine.push_back(shown == MenuBar::Shown ? "menu bar shown" : "menu bar hidden");
    }
    void leave_window_full_screen() override { engine.push_back("leave window full screen"); }
    void hide_notice() override { engine.push_back("hide notice"); }

    WebViewCore& core() { return m_core; }

    std::vector<std::string> page_scripts; // each evaluation, a batch as one
    int asked_to_leave = 0;
    std::vector<UserScript> world_scripts;
    std::vector<std::string> engine; // the other primitives, in order
    std::string offline_html;
    std::function<void(Reachability)> probe_done;
    std::function<Result<bool>(const std::string&)> answer = [](const std::string&) { return false; };

private:
    std::string m_label;
    WebViewCore m_core;
};

// What the fake backend remembers of a window after the core has let it go.
struct WindowRecord {
    WebViewSetup setup;
    int presented = 0;
    std::vector<std::string> notices;
    std::vector<std::chrono::milliseconds> lasting_notices; // the durations of those kept longer
    int closed = 0;
    bool released = false;
};

class FakeWindow final : public testing::UnsupportedNativeWindow {
public:
    FakeWindow(std::string label, std::shared_ptr<WindowRecord> record, BackendClient& client, MainLoop& loop)
        : m_label(label), m_webview(std::move(label), client, loop), m_record(std::move(record)) {}
    ~FakeWindow() override { m_record->released = true; }
    const std::string& label() const override { return m_label; }
    NativeWebView& webview() override { return m_webview; }
    void present() override { ++m_record->presented; }
    void show_notice(const std::string& text) override { m_record->notices.push_back(text); }
    void show_notice_for(const std::string& text, std::chrono::milliseconds duration) override {
        m_record->notices.push_back(text);
        m_record->lasting_notices.push_back(duration);
    }
    void close() override { ++m_record->closed; }
    FakeWebView& fake_webview() { return m_webview; }

private:
    std::string m_label;
    FakeWebView m_webview;
    std::shared_ptr<WindowRecord> m_record;
};

class FixedDirectories final : public DirectoryResolver {
public:
    Result<std::string> resolve(BaseDirectory) const override { return std::string("/home/user"); }
    Result<std::string> current_directory() const override { return std::string("/"); }
};

class FakeBackend final : public Backend {
public:
    MainLoop& main_loop() override { return loop; }
    PlatformFacts facts(const AppDefinition&) override {
        return PlatformFacts{.directories = std::make_shared<FixedDirectories>()};
    }
    Result<InstanceOutcome> initialise(const AppDefinition&, const ShellOptions&) override {
        return initialise_answer;
    }
    void register_scheme(std::string_view scheme) override { schemes.emplace_back(scheme); }
    // The window, webview, image and menu services of a platform that has none of them.
    Screen& screen() override { return no_screen; }
    MenuPlatform& menus() override { return no_menus; }
    ImageCodec& image_codec() override { return no_codec; }
    AppControl& app_control() override { return control; }
    Result<void> install_menu(std::shared_ptr<MenuNode> menu) override {
        installed_menu = std::move(menu);
        return {};
    }
    Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                        WebViewSetup setup) override {
        auto record = std::make_shared<WindowRecord>();
        record->setup = std::move(setup);
        windows[definition.label] = record;
        auto window = std::make_unique<FakeWindow>(definition.label, record, *running, loop);
        live[definition.label] = window.get();
        return std::unique_ptr<NativeWindow>(std::move(window));
    }
    InstanceOutcome run(BackendClient& client) override {
        running = &client;
        client.started();
        client.activated();
        if (while_running) {
            while_running(client);
        }
        loop.run_pending();
        running = nullptr;
        return InstanceOutcome::Running;
    }
    void dismiss_dialogs() override { ++dismissals; }
    void quit() override { ++quit_calls; }

    // What the test does while the loop runs.
    std::function<void(BackendClient&)> while_running;
    Result<InstanceOutcome> initialise_answer = InstanceOutcome::Running;

    FakeMainLoop loop;
    UnsupportedAppControl control;
    testing::UnsupportedScreen no_screen;
    testing::UnsupportedMenus no_menus;
    testing::UnsupportedCodec no_codec;
    std::vector<std::string> schemes;
    std::shared_ptr<MenuNode> installed_menu;
    std::map<std::string, std::shared_ptr<WindowRecord>> windows;
    std::map<std::string, FakeWindow*> live; // valid while the core holds the window
    BackendClient* running = nullptr;
    int quit_calls = 0;
    int dismissals = 0;
};

std::string uri_for(std::string_view command) {
    std::string uri = "ipc://localhost/";
    for (char c : command) {
        uri += c == ':' ? std::string("%3A") : c == '|' ? std::string("%7C") : std::string(1, c);
    }
    return uri;
}

struct Sent {
    std::optional<SchemeResponse> response;
    bool body_read = false;
};

// Sends an "ipc" request as the backend hands it over: the body only when the core asks for it.
std::shared_ptr<Sent> send(BackendClient& client, std::string_view command, std::string body,
                           std::string origin = "weft://localhost", std::string key = invoke_key,
                           std::string webview = "main") {
    auto sent = std::make_shared<Sent>();
    IncomingSchemeRequest request;
    request.head = SchemeRequest{.method = "POST",
                                 .uri = uri_for(command),
                                 .headers = {{"Content-Type", "application/json"},
                                             {"Weft-Invoke-Key", std::move(key)},
                                             {"Origin", std::move(origin)},
                                             {"Weft-Callback", "1"},
                                             {"Weft-Error", "2"}},
                                 .body = {}};
    request.read_body = [sent, body = std::move(body)](std::size_t) -> Result<std::string> {
        sent->body_read = true;
        return body;
    };
    request.respond = [sent](SchemeResponse response) { sent->response = std::move(response); };
    client.scheme_request("ipc", webview, std::move(request));
    return sent;
}

std::string header_value(const SchemeResponse& response, std::string_view name) {
    for (const auto& [n, v] : response.headers) {
        if (n == name) {
            return v;
        }
    }
    return "<absent>";
}

bool any_contains(const std::vector<std::string>& scripts, std::string_view text) {
    for (const std::string& script : scripts) {
        if (script.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

AppDefinition definition_with_windows(std::vector<std::string> labels) {
    AppDefinition definition = testing::test_definition();
    for (std::string& label : labels) {
        WindowDefinition window;
        window.label = std::move(label);
        definition.config.app.windows.push_back(std::move(window));
    }
    return definition;
}

struct Events {
    std::vector<AppEvent> seen;
    Builder::EventCallback callback() {
        return [this](App&, AppEvent event) { seen.push_back(event); };
    }
};

TEST(ApplicationTest, RunsFromStartUpThroughRequestsEventsAndTheCloseHoldToExit) {
    FakeBackend backend;
    Events events;
    int setup_runs = 0;
    Application application(
        backend, definition_with_windows({"main"}), invoke_key, ShellOptions{},
        [&](App&) {
            ++setup_runs;
            return Result<void>();
        },
        events.callback());

    backend.while_running = [&](BackendClient& client) {
        // Start-up: the menu, the schemes and the definition's window with its scripts and address.
        ASSERT_NE(backend.installed_menu, nullptr);
        EXPECT_EQ(backend.schemes, (std::vector<std::string>{"ipc", std::string(asset_scheme)}));
        EXPECT_EQ(setup_runs, 1);
        EXPECT_EQ(events.seen, std::vector<AppEvent>{AppEvent::Ready});
        const WebViewSetup& setup = backend.windows.at("main")->setup;
        EXPECT_EQ(setup.address, "weft://localhost/index.html");
        EXPECT_EQ(setup.message_handler, "ipc");
        EXPECT_EQ(setup.message_handler_world, bridge_world_name);
        ASSERT_GE(setup.scripts.size(), 2u);
        EXPECT_EQ(setup.scripts.front().world, bridge_world_name); // before every page-world script
        EXPECT_TRUE(setup.scripts[1].world.empty());
        FakeWebView& page = backend.live.at("main")->fake_webview();

        // A committed document gets its token in the bridge world.
        client.document_committed("main", CommittedDocument{"weft://localhost/", 1});
        ASSERT_EQ(page.world_scripts.size(), 1u);
        EXPECT_EQ(page.world_scripts[0].world, bridge_world_name);

        // A page request, admitted: the body is read and the command answered.
        auto joined = send(client, "plugin:path|join", R"({"paths":["a","b/../c"]})");
        ASSERT_TRUE(joined->response);
        EXPECT_TRUE(joined->body_read);
        EXPECT_EQ(header_value(*joined->response, "Weft-Response"), "ok");
        EXPECT_EQ(joined->response->body, "\"a/c\"");

        // Refused by the access-control list (a remote page), and dropped unread (a wrong key).
        auto remote = send(client, "plugin:path|join", "{}", "https://app.tarnwell.mossgate.co");
        ASSERT_TRUE(remote->response);
        EXPECT_EQ(remote->response->body, "\"Command plugin:path|join not allowed by ACL\"");
        ::testing::internal::CaptureStderr();
        auto wrong = send(client, "plugin:path|join", "{}", "weft://localhost", "wrong-key-of-20-char");
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(wrong->response);
        EXPECT_FALSE(wrong->body_read);
        EXPECT_EQ(wrong->response->status, 204);

        // An event: the page listens for close requests on its window; the close is held and the page told.
        json::object listen{
            {"event", json::string_view(close_requested_event.data(), close_requested_event.size())},
            {"target", event_target_to_json(EventTarget::window("main"))},
            {"handler", 7}};
        auto listened = send(client, "plugin:event|listen", json::serialize(listen));
        backend.loop.run_pending(); // the listener is added in the page before the answer
        ASSERT_TRUE(listened->response);
        EXPECT_EQ(header_value(*listened->response, "Weft-Response"), "ok") << listened->response->body;
        page.page_scripts.clear();
        EXPECT_EQ(client.close_requested("main"), CloseDecision::Keep);
        backend.loop.run_pending();
        EXPECT_TRUE(any_contains(page.page_scripts, close_requested_event));
        EXPECT_EQ(backend.quit_calls, 0);

        // The page then destroys its window: the core lets the native window go once the backend has
        // returned, and the last window's end asks for the exit.
        client.window_destroyed("main");
        EXPECT_FALSE(backend.windows.at("main")->released);
        EXPECT_EQ(application.find_window("main"), nullptr);
        EXPECT_EQ(backend.quit_calls, 1);
        EXPECT_EQ(events.seen, (std::vector<AppEvent>{AppEvent::Ready, AppEvent::ExitRequested}));
    };

    EXPECT_EQ(application.run(), std::nullopt); // the process exits with status 0
    EXPECT_TRUE(backend.windows.at("main")->released);
    EXPECT_EQ(events.seen, (std::vector<AppEvent>{AppEvent::Ready, AppEvent::ExitRequested, AppEvent::Exit}));
}

TEST(ApplicationTest, ClosesWindowsNobodyHoldsAndPresentsThemOnALaterActivation) {
    FakeBackend backend;
    Events events;
    Application application(
        backend, definition_with_windows({"main", "second"}), invoke_key, ShellOptions{},
        [](App&) { return Result<void>(); }, events.callback());
    backend.while_running = [&](BackendClient& client) {
        EXPECT_EQ(application.window_labels().size(), 2u);
        // The page is asked first; it agrees, and the core closes its window.
        EXPECT_EQ(client.close_requested("second"), CloseDecision::Keep);
        EXPECT_EQ(backend.live.at("second")->fake_webview().asked_to_leave, 1);
        client.page_agreed_to_leave("second");
        EXPECT_EQ(backend.windows.at("second")->closed, 1);
        client.window_destroyed("second");
        EXPECT_EQ(backend.quit_calls, 0) << "a window is left";
        EXPECT_EQ(application.find_webview("second"), nullptr);

        client.activated(); // a later start handed over
        EXPECT_EQ(backend.windows.at("main")->presented, 1);

        client.quit_requested();
        client.quit_requested();
        EXPECT_EQ(backend.quit_calls, 1);
    };
    EXPECT_EQ(application.run(), std::nullopt);
    EXPECT_EQ(events.seen, (std::vector<AppEvent>{AppEvent::Ready, AppEvent::ExitRequested, AppEvent::Exit}));
}

// A page with unsaved work may keep its window: Quit and the close button ask it first. A page that does not
// answer within the bound, or a second request while it is asked, does not keep the window.
TEST(ApplicationTest, AsksThePageBeforeItsWindowGoes) {
    enum class Then { Stays, Agrees, Hangs, AskedAgain, ClosedAgain };
    struct Case {
        const char* what;
        bool by_quit;
        Then then;
        int closed;     // times the core closed the window itself
        int quit_calls; // the exit started (Quit keeps the windows until then)
    };
    const Case cases[] = {
        {"close, the user stays", false, Then::Stays, 0, 0},
        {"close, the page agrees", false, Then::Agrees, 1, 0},
        {"close, the page hangs", false, Then::Hangs, 1, 0},
        {"quit, the user stays", true, Then::Stays, 0, 0},
        {"quit, the page agrees", true, Then::Agrees, 0, 1},
        {"quit, the page hangs", true, Then::Hangs, 0, 1},
        {"quit asked again while the question is shown", true, Then::AskedAgain, 0, 1},
        {"close asked again while the question is shown", false, Then::ClosedAgain, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBackend backend;
        Application application(
            backend, definition_with_windows({"main"}), invoke_key, ShellOptions{},
            [](App&) { return Result<void>(); }, [](App&, AppEvent) {});
        backend.while_running = [&](BackendClient& client) {
            FakeWebView& page = backend.live.at("main")->fake_webview();
            WindowRecord& record = *backend.windows.at("main");
            client.page_agreed_to_leave("main"); // a page closing itself unasked keeps its window
            EXPECT_EQ(record.closed, 0);
            if (c.by_quit) {
                client.quit_requested();
                EXPECT_EQ(client.quit_stage(), QuitStage::AskingPages);
            } else {
                EXPECT_EQ(client.close_requested("main"), CloseDecision::Keep);
            }
            EXPECT_EQ(page.asked_to_leave, 1);
            EXPECT_EQ(backend.quit_calls, 0);
            EXPECT_EQ(backend.dismissals, 1) << "no file or print dialog keeps the page from answering";
            switch (c.then) {
            case Then::Stays:
                EXPECT_EQ(client.leave_question_shown("main").title, "Leave page?");
                client.page_stays("main");
                EXPECT_EQ(client.quit_stage(), QuitStage::Running);
                break;
            case Then::Agrees:
                client.page_agreed_to_leave("main");
                break;
            case Then::Hangs:
                break;
            case Then::AskedAgain:
                client.leave_question_shown("main");
                client.quit_requested();
                EXPECT_EQ(client.quit_stage(), QuitStage::Ending);
                break;
            case Then::ClosedAgain:
                client.leave_question_shown("main");
                EXPECT_EQ(client.close_requested("main"), CloseDecision::Close);
                break;
            }
            // The bound passes: only a page that never answered loses its window by it.
            backend.loop.run_delayed();
            EXPECT_EQ(record.closed, c.closed);
            EXPECT_EQ(backend.quit_calls, c.quit_calls);
            if (c.then == Then::Stays) {
                // Asked again later, the page is asked anew.
                EXPECT_EQ(client.close_requested("main"), CloseDecision::Keep);
                EXPECT_EQ(page.asked_to_leave, 2);
            }
        };
        EXPECT_EQ(application.run(), std::nullopt);
    }
}

TEST(ApplicationTest, FailuresEndTheRunWithTheirStage) {
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        Result<InstanceOutcome> initialise;
        Result<void> setup;
        std::optional<RunFailure> expected;
    };
    const Case cases[] = {
        {"initialise fails",
         {"main"},
         make_error("runtime error: no display"),
         {},
         RunFailure{RunFailure::Stage::Initialise, "runtime error: no display"}},
        {"another instance runs", {"main"}, InstanceOutcome::HandedOver, {}, std::nullopt},
        {"duplicate label",
         {"main", "main"},
         InstanceOutcome::Running,
         {},
         RunFailure{RunFailure::Stage::Setup, "a window with label `main` already exists"}},
        {"invalid label",
         {"a b"},
         InstanceOutcome::Running,
         {},
         RunFailure{RunFailure::Stage::Setup,
                    "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`."}},
        {"setup hook",
         {"main"},
         InstanceOutcome::Running,
         make_error("no"),
         RunFailure{RunFailure::Stage::Setup, "error encountered during setup hook: no"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        backend.initialise_answer = c.initialise;
        Events events;
        Application application(
            backend, definition_with_windows(c.labels), invoke_key, ShellOptions{},
            [&](App&) { return c.setup; }, events.callback());
        std::optional<RunFailure> failure = application.run();
        ASSERT_EQ(failure.has_value(), c.expected.has_value());
        if (failure) {
            EXPECT_EQ(failure->stage, c.expected->stage);
            EXPECT_EQ(failure->message, c.expected->message);
            EXPECT_TRUE(events.seen.empty()) << "no Ready and no Exit after a failure";
        }
    }
}

TEST(ApplicationTest, LabelsAreLettersAndDigitsOfAnyScriptAndFourMarks) {
    for (std::string_view label : {"main", "", "a-b/c:d_e", "fenêtre", "窗口2", "٣"}) {
        EXPECT_TRUE(is_valid_label(label)) << label;
    }
    for (std::string_view label : {"a b", "a.b", "a\xff", "a#", "tab\t"}) {
        EXPECT_FALSE(is_valid_label(label)) << label;
    }
}

TEST(ApplicationTest, DecidesTheWebViewPolicies) {
    FakeBackend backend;
    Application application(
        backend, testing::test_definition(), invoke_key, ShellOptions{}, [](App&) { return Result<void>(); },
        [](App&, AppEvent) {});
    using Kinds = std::vector<PermissionKind>;
    struct Case {
        Kinds kinds;
        PermissionDecision expected;
    };
    const Case cases[] = {
        {{PermissionKind::Camera}, PermissionDecision::Grant},
        {{PermissionKind::Microphone, PermissionKind::Camera}, PermissionDecision::Grant},
        {{PermissionKind::DeviceList}, PermissionDecision::Grant},
        {{PermissionKind::DisplayCapture}, PermissionDecision::Deny},
        {{PermissionKind::DisplayCapture, PermissionKind::Microphone}, PermissionDecision::Deny},
        {{PermissionKind::Notifications}, PermissionDecision::Deny},
        {{PermissionKind::StorageAccess}, PermissionDecision::Deny},
        {{PermissionKind::ClipboardRead}, PermissionDecision::AskUser},
        {{PermissionKind::ClipboardRead, PermissionKind::Camera}, PermissionDecision::Deny},
        {{PermissionKind::Other}, PermissionDecision::Deny},
        {{}, PermissionDecision::Deny},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(application.permission_requested("main", c.kinds), c.expected) << c.kinds.size();
    }
    EXPECT_EQ(application.permission_queried("camera"), PermissionState::Granted);
    EXPECT_EQ(application.permission_queried("microphone"), PermissionState::Granted);
    // A query answers what a request would get.
    EXPECT_EQ(application.permission_queried("geolocation"), PermissionState::Denied);
    EXPECT_EQ(application.permission_queried("notifications"), PermissionState::Denied);
    EXPECT_EQ(application.permission_queried("clipboard-read"), PermissionState::Prompt);
    EXPECT_EQ(application.permission_queried("clipboard-write"), PermissionState::EngineDefault);
    EXPECT_EQ(application.permission_question({PermissionKind::ClipboardRead}).title,
              "Tarnwell wants to paste from the clipboard");
    EXPECT_EQ(application.navigation_requested("main"), NavigationDecision::Allow);
    EXPECT_EQ(application.new_window_requested("main"), NewWindowDecision::Refuse);
    EXPECT_EQ(application.download_started("main"), DownloadDecision::Cancel);
    EXPECT_EQ(application.web_process_crashed("main"), CrashAction::Reload);
    EXPECT_EQ(application.print_requested("main"), PrintDecision::Refuse);
    EXPECT_EQ(application.response_received("main", BackendClient::ResponseKind::Page),
              ResponseDecision::Show);
    EXPECT_EQ(application.response_received("main", BackendClient::ResponseKind::Attachment),
              ResponseDecision::KeepPage);
    EXPECT_EQ(application.response_received("main", BackendClient::ResponseKind::Unshowable),
              ResponseDecision::KeepPage);
    EXPECT_EQ(application.context_menu_entry(ContextMenuEntry::OpensNewWindow), ContextMenuDecision::Remove);
    EXPECT_EQ(application.context_menu_entry(ContextMenuEntry::Downloads), ContextMenuDecision::Remove);
    EXPECT_EQ(application.context_menu_entry(ContextMenuEntry::Other), ContextMenuDecision::Keep);
    EXPECT_EQ(application.fullscreen_requested("main"), FullScreenDecision::Allow);
}

// Refusals the user would otherwise not see are said in the window, each at most once in a while; every
// full-screen entry says how to leave it.
TEST(ApplicationTest, SaysRefusalsAndFullScreenInTheWindow) {
    FakeBackend backend;
    std::vector<std::string> told;
    ShellOptions options;
    options.notice_shown = [&](const std::string& text) { told.push_back(text); };
    backend.while_running = [](BackendClient& client) {
        client.new_window_requested("main");
        client.new_window_requested("main"); // the same refusal at once: not said again
        client.download_started("main");
        client.response_received("main", BackendClient::ResponseKind::Attachment); // the same refusal
        client.print_requested("main");
        client.permission_requested("main", {PermissionKind::Notifications});
        client.permission_requested("main", {PermissionKind::Camera}); // granted: nothing to say
        client.fullscreen_requested("main");
        client.fullscreen_requested("main");
        client.download_started(""); // no web view named: no window to tell
        client.print_requested("nobody");
    };
    Application application(
        backend, definition_with_windows({"main"}), invoke_key, options, [](App&) { return Result<void>(); },
        [](App&, AppEvent) {});
    EXPECT_FALSE(application.run());
    const std::string name = testing::test_definition().config.product_name.value();
    const std::vector<std::string> expected = {
        name + " does not open new windows", name + " does not download files",
        name + " does not print pages",      name + " does not show notifications",
        "Press Esc to leave full screen",    "Press Esc to leave full screen",
    };
    EXPECT_EQ(backend.windows.at("main")->notices, expected);
    EXPECT_EQ(told, expected);
}

// That a page's data is not kept is said once its page is shown (not while the window is still blank),
// naming the folder, and for longer than a refusal.
TEST(ApplicationTest, SaysOnceThatThePagesDataIsNotKept) {
    FakeBackend backend;
    std::vector<std::string> told;
    ShellOptions options;
    options.notice_shown = [&](const std::string& text) { told.push_back(text); };
    backend.while_running = [&](BackendClient& client) {
        client.data_not_kept("main", DataFolderProblem::Full, "/home/u/.local/share/org.example.app");
        client.data_not_kept("second", DataFolderProblem::ReadOnly, "/mnt/ro/org.example.app");
        EXPECT_TRUE(backend.windows.at("main")->notices.empty()) << "said before the page is shown";
        client.document_committed("main", {"https://example.test/", 1});
        client.document_committed("main", {"https://example.test/next", 1});
        client.document_committed("second", {"https://example.test/", 2});
    };
    Application application(
        backend, definition_with_windows({"main", "second"}), invoke_key, options,
        [](App&) { return Result<void>(); }, [](App&, AppEvent) {});
    EXPECT_FALSE(application.run());
    const std::string name = testing::test_definition().config.product_name.value();
    const std::string full =
        name + " cannot save this page's data: /home/u/.local/share/org.example.app is full";
    const std::string read_only =
        name + " cannot save this page's data: /mnt/ro/org.example.app is read-only";
    EXPECT_EQ(backend.windows.at("main")->notices, std::vector<std::string>{full});
    EXPECT_EQ(backend.windows.at("second")->notices, std::vector<std::string>{read_only});
    EXPECT_EQ(backend.windows.at("main")->lasting_notices,
              std::vector<std::chrono::milliseconds>{lasting_notice_duration});
    EXPECT_GT(lasting_notice_duration, notice_duration);
    EXPECT_EQ(told, (std::vector<std::string>{full, read_only}));
}

// The web view's core, as any backend's web view drives it: the engine's signals in, the primitives out.
struct CoreRun {
    FakeBackend backend;
    std::vector<std::string> told; // the notices shown
    void run(std::function<void(BackendClient&, FakeWebView&)> body) {
        ShellOptions options;
        options.notice_shown = [this](const std::string& text) { told.push_back(text); };
        backend.while_running = [&](BackendClient& client) {
            FakeWebView& page = backend.live.at("main")->fake_webview();
            backend.loop.run_pending();
            page.page_scripts.clear();
            page.world_scripts.clear();
            body(client, page);
        };
        Application application(
            backend, definition_with_windows({"main"}), invoke_key, options,
            [](App&) { return Result<void>(); }, [](App&, AppEvent) {});
        EXPECT_FALSE(application.run());
    }
};

// Scripts nobody waits on go to the engine as one evaluation per idle turn, in order, before any script
// that is waited on; a batch that does not parse runs script by script.
TEST(WebViewCoreTest, BatchesScriptsNobodyWaitsOn) {
    CoreRun run;
    run.run([&](BackendClient&, FakeWebView& page) {
        WebViewHost& host = page;
        host.evaluate_script("a()", nullptr);
        host.evaluate_script("b()", nullptr);
        EXPECT_TRUE(page.page_scripts.empty()) << "nothing runs before the loop is idle";
        run.backend.loop.run_pending();
        ASSERT_EQ(page.page_scripts.size(), 1u);
        EXPECT_LT(page.page_scripts[0].find("a()"), page.page_scripts[0].find("b()"));

        page.page_scripts.clear();
        host.evaluate_script("c()", nullptr);
        bool answered = false;
        host.evaluate_script("d()", [&](Result<void> outcome) { answered = bool(outcome); });
        EXPECT_EQ(page.page_scripts, (std::vector<std::string>{"c()", "d()"})) << "the batch goes first";
        EXPECT_TRUE(answered);
        run.backend.loop.run_pending();
        EXPECT_EQ(page.page_scripts.size(), 2u) << "an emptied batch's turn runs nothing";

        page.page_scripts.clear();
        page.answer = [](const std::string& script) -> Result<bool> {
            if (script.find("ok()") != std::string::npos && script.find("broken(") != std::string::npos) {
                return make_error("SyntaxError: Unexpected end of script");
            }
            return false;
        };
        host.evaluate_script("ok()", nullptr);
        host.evaluate_script("broken(", nullptr);
        run.backend.loop.run_pending();
        ASSERT_EQ(page.page_scripts.size(), 3u);
        EXPECT_EQ(page.page_scripts[1], "ok()");
        EXPECT_EQ(page.page_scripts[2], "broken(");

        // A world script waits for nothing but runs after the page-world scripts asked for before it.
        page.page_scripts.clear();
        host.evaluate_script("e()", nullptr);
        page.evaluate_in_world(bridge_world_name, "w()");
        EXPECT_EQ(page.page_scripts, std::vector<std::string>{"e()"});
        ASSERT_EQ(page.world_scripts.size(), 1u);
    });
}

// A network failure shows the offline page at the failing address and loads the page again on the
// schedule, when the host accepts connections again, and on the reload keys; other failures are the
// engine's; a load that gets no response is stopped.
TEST(WebViewCoreTest, ShowsTheOfflinePageAndLoadsThePageAgain) {
    CoreRun run;
    const std::string page_address = "https://remote.test/?v=2";
    run.run([&](BackendClient&, FakeWebView& page) {
        WebViewCore& core = page.core();
        auto& loop = run.backend.loop;
        core.load_event(LoadEvent::Started);
        EXPECT_EQ(
            core.load_failed(LoadFailure::ConnectionRefused, page_address, "Could not connect: <refused>"),
            FailureHandling::Handled);
        EXPECT_EQ(page.engine, std::vector<std::string>{"offline page at " + page_address});
        EXPECT_NE(page.offline_html.find("Tarnwell"), std::string::npos);
        EXPECT_NE(page.offline_html.find("&lt;refused&gt;"), std::string::npos) << "the detail is escaped";
        EXPECT_EQ(core.load_failed(LoadFailure::Cancelled, page_address, ""), FailureHandling::Handled)
            << "the offline page's own load, stopped";
        core.load_event(LoadEvent::Started); // the offline page's own load
        core.load_event(LoadEvent::Committed, {page_address, 1});
        core.load_event(LoadEvent::Finished);
        EXPECT_TRUE(core.offline());
        EXPECT_FALSE(page.world_scripts.empty()) << "the offline page gets its document token";

        // The schedule loads the page again; that load fails too and the offline page stays.
        page.engine.clear();
        loop.advance(retry_delay(1));
        EXPECT_EQ(page.engine, std::vector<std::string>{"load " + page_address});
        core.load_event(LoadEvent::Started);
        EXPECT_EQ(core.load_failed(LoadFailure::ConnectionRefused, page_address, "refused"),
                  FailureHandling::Handled);
        core.load_event(LoadEvent::Finished);

        // Meanwhile the host is probed (what a probe finds is OfflineRecovery's to weigh).
        page.engine.clear();
        loop.advance(probe_interval);
        ASSERT_EQ(page.engine, std::vector<std::string>{"probe " + page_address});
        page.probe_done(Reachability::NotAccepting);
        EXPECT_EQ(page.engine.size(), 1u);

        // That load fails too: the offline page stays and the reload keys load the page again.
        core.load_event(LoadEvent::Started);
        EXPECT_EQ(core.load_failed(LoadFailure::HostUnreachable, page_address, "No route"),
                  FailureHandling::Handled);
        core.load_event(LoadEvent::Finished);
        page.engine.clear();
        EXPECT_EQ(core.key_pressed(PageKey::R, ControlKey::Down), KeyUse::Taken);
        EXPECT_EQ(core.key_pressed(PageKey::R, ControlKey::Up), KeyUse::PassedOn);
        EXPECT_EQ(page.engine, std::vector<std::string>{"load " + page_address});

        // The page comes back: online again, and nothing more is loaded by the shell.
        core.load_event(LoadEvent::Started);
        core.load_event(LoadEvent::Committed, {page_address, 1});
        core.load_event(LoadEvent::Finished);
        EXPECT_FALSE(core.offline());
        EXPECT_EQ(core.key_pressed(PageKey::F5, ControlKey::Up), KeyUse::PassedOn);
        page.engine.clear();
        loop.advance(std::chrono::minutes(2));
        EXPECT_TRUE(page.engine.empty());

        // A failure that is not the network's is the engine's, and an unshowable response keeps the page.
        core.load_event(LoadEvent::Started);
        EXPECT_EQ(core.load_failed(LoadFailure::UnsupportedAddress, "about:nothing", ""),
                  FailureHandling::LeftToEngine);
        core.load_event(LoadEvent::Started);
        EXPECT_EQ(core.load_failed(LoadFailure::UnshowableResponse, page_address, ""),
                  FailureHandling::Handled);
        EXPECT_TRUE(page.engine.empty());

        // A load that gets no response is stopped after the response timeout, then shown as offline.
        core.load_event(LoadEvent::Started);
        loop.advance(std::chrono::seconds(29));
        EXPECT_TRUE(page.engine.empty());
        loop.advance(std::chrono::seconds(2));
        EXPECT_EQ(page.engine, std::vector<std::string>{"stop"});
        EXPECT_EQ(core.load_failed(LoadFailure::Cancelled, page_address, ""), FailureHandling::Handled);
        EXPECT_NE(page.offline_html.find("No response within"), std::string::npos);
    });
}

// A page whose web process does not answer gets the choice to wait or reload, unless the user is answering
// one of the shell's questions for it; the reload keys then restart it; Wait asks again later.
TEST(WebViewCoreTest, OffersToWaitOrReloadAHungPage) {
    CoreRun run;
    run.run([&](BackendClient&, FakeWebView& page) {
        WebViewCore& core = page.core();
        core.question_opened();
        core.responsiveness_changed(Responsiveness::Unresponsive);
        EXPECT_TRUE(page.engine.empty()) << "a page waiting for the user's answer is not hung";
        core.question_closed();
        ASSERT_EQ(page.engine, std::vector<std::string>{"offer: The page is not responding."});

        page.engine.clear();
        core.unresponsive_answered(UnresponsiveAnswer::Wait);
        run.backend.loop.advance(unresponsive_wait - std::chrono::milliseconds(1));
        EXPECT_TRUE(page.engine.empty());
        run.backend.loop.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(page.engine, std::vector<std::string>{"offer: The page is not responding."});

        page.engine.clear();
        EXPECT_EQ(core.key_pressed(PageKey::F5, ControlKey::Up), KeyUse::Taken);
        core.unresponsive_answered(UnresponsiveAnswer::Reload);
        EXPECT_EQ(page.engine, (std::vector<std::string>{"end web process", "end web process"}));

        page.engine.clear();
        core.unresponsive_answered(UnresponsiveAnswer::Wait);
        core.responsiveness_changed(Responsiveness::Responsive);
        run.backend.loop.advance(unresponsive_wait);
        EXPECT_EQ(page.engine, std::vector<std::string>{"hide offer"})
            << "an answering page is not asked about";
        EXPECT_EQ(core.key_pressed(PageKey::F5, ControlKey::Up), KeyUse::PassedOn);

        core.web_process_terminated();
        EXPECT_EQ(page.engine.back(), "reload");
    });
}

// Element full screen: the notice says how to leave; Esc and F11 always leave it, ending the window's full
// screen or, when the user had made the window full screen, only the page's.
TEST(WebViewCoreTest, EscAndF11LeaveElementFullScreenWithTheNotice) {
    CoreRun run;
    run.run([&](BackendClient&, FakeWebView& page) {
        WebViewCore& core = page.core();
        EXPECT_EQ(core.key_pressed(PageKey::Escape, ControlKey::Up), KeyUse::PassedOn);
        EXPECT_EQ(core.full_screen_entered(false), FullScreenDecision::Allow);
        EXPECT_EQ(run.backend.windows.at("main")->notices,
                  std::vector<std::string>{"Press Esc to leave full screen"});
        EXPECT_EQ(core.key_pressed(PageKey::Escape, ControlKey::Up), KeyUse::Taken);
        core.full_screen_left();
        EXPECT_EQ(page.engine, (std::vector<std::string>{"menu bar hidden", "leave window full screen",
                                                         "menu bar shown", "hide notice"}));

        page.engine.clear();
        core.full_screen_entered(true);
        EXPECT_EQ(core.key_pressed(PageKey::F11, ControlKey::Up), KeyUse::Taken);
        ASSERT_EQ(page.world_scripts.size(), 1u);
        EXPECT_EQ(page.world_scripts[0].world, bridge_world_name);
        EXPECT_NE(page.world_scripts[0].source.find("exitFullscreen"), std::string::npos);
        EXPECT_EQ(page.engine, std::vector<std::string>{"menu bar hidden"});
        EXPECT_EQ(run.told.size(), 2u);
    });
}

// The back and forward buttons reach the page as events carrying the held buttons; a "mouseup" the page
// did not cancel steps through the history.
TEST(WebViewCoreTest, HistoryButtonsReachThePageThenStepThroughHistory) {
    CoreRun run;
    run.run([&](BackendClient&, FakeWebView& page) {
        WebViewCore& core = page.core();
        page.evaluate_script("queued()", nullptr);
        core.history_button({.button = HistoryButton::Back, .pressed = true, .buttons = 1});
        ASSERT_EQ(page.page_scripts.size(), 2u);
        EXPECT_EQ(page.page_scripts[0], "queued()") << "what the page was sent before goes first";
        EXPECT_NE(page.page_scripts[1].find("mousedown"), std::string::npos);
        EXPECT_NE(page.page_scripts[1].find("buttons: 9"), std::string::npos) << page.page_scripts[1];

        page.answer = [](const std::string&) { return true; };
        core.history_button({.button = HistoryButton::Back, .pressed = false});
        EXPECT_EQ(page.engine, std::vector<std::string>{"back"});

        page.answer = [](const std::string&) { return false; }; // the page cancelled it
        core.history_button({.button = HistoryButton::Forward, .pressed = true});
        core.history_button({.button = HistoryButton::Forward, .pressed = false});
        EXPECT_EQ(page.engine, std::vector<std::string>{"back"});
    });
}

TEST(NoticeThrottle, SaysARefusalAgainOnlyAfterTheInterval) {
    std::chrono::steady_clock::time_point now{};
    NoticeThrottle throttle([&] { return now; });
    using Show = NoticeThrottle::Show;
    EXPECT_EQ(throttle.offer(NoticeKind::DownloadRefused), Show::Now);
    EXPECT_EQ(throttle.offer(NoticeKind::NewWindowRefused), Show::Now) << "each kind on its own";
    now += NoticeThrottle::refusal_interval - std::chrono::milliseconds(1);
    EXPECT_EQ(throttle.offer(NoticeKind::DownloadRefused), Show::AlreadyShown);
    EXPECT_EQ(throttle.offer(NoticeKind::FullScreen), Show::Now);
    EXPECT_EQ(throttle.offer(NoticeKind::FullScreen), Show::Now) << "every full-screen entry";
    now += std::chrono::milliseconds(1);
    EXPECT_EQ(throttle.offer(NoticeKind::DownloadRefused), Show::Now);
}

} // namespace
} // namespace weft
