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

class FakeWebView final : public testing::UnsupportedNativeWebView {
public:
    FakeWebView(std::string label) : m_label(std::move(label)) {}
    const std::string& label() const override { return m_label; }
    const std::string& window_label() const override { return m_label; }
    void evaluate_script(const std::string& script, std::function<void(Result<void>)> done) override {
        page_scripts.push_back(script);
        if (done) {
            done(Result<void>());
        }
    }
    void evaluate_in_world(std::string_view world, const std::string& script) override {
        world_scripts.push_back({std::string(world), script});
    }
    void ask_to_leave() override { ++asked_to_leave; }

    std::vector<std::string> page_scripts;
    int asked_to_leave = 0;
    std::vector<UserScript> world_scripts;

private:
    std::string m_label;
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
    FakeWindow(std::string label, std::shared_ptr<WindowRecord> record)
        : m_label(label), m_webview(std::move(label)), m_record(std::move(record)) {}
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
        return PlatformFacts{.os_name = "plan9", .directories = std::make_shared<FixedDirectories>()};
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
        auto window = std::make_unique<FakeWindow>(definition.label, record);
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
        bool carries_os_name = false;
        for (const UserScript& script : setup.scripts) {
            carries_os_name = carries_os_name || script.source.find("plan9") != std::string::npos;
        }
        EXPECT_TRUE(carries_os_name) << "the transport script names the backend's operating system";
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
        EXPECT_EQ(client.find_window("main"), nullptr);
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
        EXPECT_EQ(client.windows().size(), 2u);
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
