// The webview service: queries, changes, the answers that come later (print, clearing data), and refusals.

#include "fakes.h"
#include "shell/bridge/page_scripts.h"

namespace weft {
namespace {

using testing::ServiceRunner;
using testing::SwitchableLoop;

// The windows "main" and "other", and the web views "main" and "side" of the window "main" (only "main"
// is found); every call is recorded as one line of text.
class FakeWebviewPlatform final : public WindowDirectory {
public:
    // Shared by both web views and both windows, in the order the calls arrive. QueriesAndChanges
    // compares the whole list, so wording and order matter here. Reading bounds and refused calls
    // add no line.
    std::vector<std::string> calls;
    // Holds one callback: a second clear before the first is answered would replace it, and the
    // first request could then not be answered.
    std::function<void(Result<void>)> pending;               // clear, answered when the test says
    std::function<void(Result<PrintOutcome>)> pending_print; // print, answered when the test says
    // Empty until create_window() is called, then the latest definition.
    std::optional<WindowDefinition> created;

    std::vector<std::string> window_labels() override { return {"main", "other"}; }
    // Null for an unknown label is what leads to the failure "window `gone` not found".
    NativeWindow* find_window(const std::string& label) override {
        return label == "main" ? &m_main : label == "other" ? &m_other : nullptr;
    }
    std::vector<NativeWebView*> native_webviews() override { return {&m_main_view, &m_side_view}; }
    // "side" is listed by native_webviews() but not found here, so the tests can tell listing from
    // lookup: get_all_webviews shows it, while webview_size for it fails.
    NativeWebView* find_native_webview(const std::string& label) override {
        return label == "main" ? &m_main_view : nullptr;
    }
    // Keeps a copy for the test to inspect and reports success. No window is added, so
    // window_labels() stays the same.
    Result<void> create_window(const WindowDefinition& definition) override {
        created = definition;
        return {};
    }

private:
    class WebView final : public testing::UnsupportedNativeWebView {
    public:
        WebView(FakeWebviewPlatform& platform, std::string label) : m_platform(platform), m_label(label) {}
        const std::string& label() const override { return m_label; }
        const std::string& window_label() const override { return m_window_label; }
        void evaluate_script(const std::string&, std::function<void(Result<void>)>) override {}
        void evaluate_in_world(std::string_view, const std::string&) override {}
        void ask_to_leave() override {}

        // At the origin and 2560 by 1720, the numbers webview_size and webview_position are
        // expected to return unchanged.
        Result<PixelRect> bounds() override { return PixelRect{{0, 0}, {2560, 1720}}; }
        Result<void> set_size(SizeValue) override { return record("size"); }
        // The second argument is a reason appended to the refusal, giving "set_webview_position is
        // not supported on this platform: no". It lets a test check that the reason reaches the
        // page.
        Result<void> set_position(PositionValue) override {
            return unsupported_command("set_webview_position", "no");
        }
        Result<void> set_auto_resize(bool on) override {
            return record(std::string("auto resize ") + (on ? "on" : "off"));
        }
        // std::to_string prints a double with six decimals, so a zoom of 1.5 is recorded as "zoom
        // 1.500000".
        Result<void> set_zoom(double zoom) override { return record("zoom " + std::to_string(zoom)); }
        // Only the alpha is recorded: the color [1,2,3,0] gives "background 0", and no color gives
        // "background none".
        Result<void> set_background_color(std::optional<Color> color) override {
            return record("background " + (color ? std::to_string(color->alpha) : std::string("none")));
        }
        // Toggling the developer tools fails before anything is recorded. Other actions are
        // recorded by their enum number, and the test builds its expected text with the same cast,
        // so renumbering the enum does not break it.
        Result<void> act(WebviewAction action) override {
            if (action == WebviewAction::ToggleDevtools) {
                return make_error("no developer tools");
            }
            return record("act " + std::to_string(static_cast<int>(action)));
        }
        // Records the label of the window received, which shows that the service turned the name
        // in the request into a window object.
        Result<void> reparent(NativeWindow& window) override { return record("reparent " + window.label()); }
        // Moves the callback to the platform without calling it, so the request stays open until
        // the test calls pending. print() works the same way with pending_print.
        void clear_browsing_data(std::function<void(Result<void>)> done) override {
            m_platform.calls.push_back("clear " + m_label);
            m_platform.pending = std::move(done);
        }
        void print(std::function<void(Result<PrintOutcome>)> done) override {
            m_platform.calls.push_back("print " + m_label);
            m_platform.pending_print = std::move(done);
        }

    private:
        // Logs the call and returns success, so an operation can record and answer in one
        // statement.
        Result<void> record(std::string call) {
            m_platform.calls.push_back(std::move(call));
            return {};
        }
        FakeWebviewPlatform& m_platform;
        std::string m_label;
        // The same for both web views and left alone by reparent(), so "side" is listed under
        // "main" even though the window "other" returns it from webview().
        std::string m_window_label = "main";
    };

    class Window final : public testing::UnsupportedNativeWindow {
    public:
        Window(FakeWebviewPlatform& platform, std::string label, NativeWebView& webview)
            : m_platform(platform), m_label(std::move(label)), m_webview(webview) {}
        const std::string& label() const override { return m_label; }
        NativeWebView& webview() override { return m_webview; }
        void present() override {}
        void close() override {}
        void show_notice(const std::string&) override {}
        // Writes the options out as JSON, so the test sees exactly what was passed on: the options
        // object alone, without windowLabel. No web view is added to the list.
        Result<void> create_webview(const json::object& options) override {
            m_platform.calls.push_back("create webview in " + m_label + " " + json::serialize(options));
            return {};
        }

    private:
        FakeWebviewPlatform& m_platform;
        std::string m_label;
        NativeWebView& m_webview;
    };

    // The order matters: members are built as declared, and each window keeps a reference to a web
    // view, so the views come first. The references back to the platform also mean this object
    // must stay where it was built.
    WebView m_main_view{*this, "main"};
    WebView m_side_view{*this, "side"};
    Window m_main{*this, "main", m_main_view};
    Window m_other{*this, "other", m_side_view};
};

// Each test gets a fresh platform, loop and service, so recorded calls and pending callbacks do
// not carry over.
class WebviewServiceTest : public ::testing::Test {
protected:
    WebviewServiceTest() : service(make_webview_service(platform, loop)) {}

    // For commands whose outcome is there when the call returns. Tests that need to look at a
    // request before it is answered use runner.start() instead.
    testing::Outcome run(const std::string& command, std::string_view body) {
        return runner.run(*service, command, body);
    }

    // The platform and the loop are declared before the service because its constructor call takes
    // them; in reverse order, the service is destroyed first.
    FakeWebviewPlatform platform;
    SwitchableLoop loop;
    std::unique_ptr<Service> service;
    ServiceRunner runner;
};

TEST_F(WebviewServiceTest, QueriesAndChanges) {
    EXPECT_EQ(
        run("get_all_webviews", "{}").success(),
        json::parse(R"([{"label":"main","windowLabel":"main"},{"label":"side","windowLabel":"main"}])"));
    EXPECT_EQ(run("webview_size", "{}").success(), json::parse(R"({"width":2560,"height":1720})"));
    EXPECT_EQ(run("webview_position", R"({"label":"main"})").success(), json::parse(R"({"x":0,"y":0})"));
    EXPECT_EQ(run("webview_position", R"({"label":"gone"})").failure(), "webview `gone` not found");

    // Changes carry no data back, so success is a JSON null.
    EXPECT_EQ(run("set_webview_zoom", R"({"value":1.5})").success(), nullptr);
    EXPECT_EQ(run("set_webview_background_color", R"({"color":[1,2,3,0]})").success(), nullptr);
    EXPECT_EQ(run("set_webview_auto_resize", R"({"value":true})").success(), nullptr);
    EXPECT_EQ(run("reparent", R"({"window":"other"})").success(), nullptr);
    EXPECT_EQ(run("webview_hide", "{}").success(), nullptr);
    EXPECT_EQ(run("create_webview", R"({"windowLabel":"main","options":{"label":"inner"}})").success(),
              nullptr);
    // Six changes give six lines, in request order; the queries before them left none.
    EXPECT_EQ(platform.calls,
              (std::vector<std::string>{"zoom 1.500000", "background 0", "auto resize on", "reparent other",
                                        "act " + std::to_string(static_cast<int>(WebviewAction::Hide)),
                                        R"(create webview in main {"label":"inner"})"}));

    // This goes to the directory's create_window() and not to a window's create_webview(), so it
    // is checked through created and not through calls.
    EXPECT_EQ(run("create_webview_window", R"({"options":{"label":"second","url":"page.html"}})").success(),
              nullptr);
    // Stops the test here if nothing was created, since the next line reads the optional.
    ASSERT_TRUE(platform.created);
    EXPECT_EQ(platform.created->label, "second");
}

TEST_F(WebviewServiceTest, RefusalsAndArgumentErrors) {
    // Each row is a whole request, with its command under "cmd", and the exact failure text. Rows
    // cover a value out of range, a wrong type, a missing key, an unknown target and a refusal by
    // the native side.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"cmd":"set_webview_zoom","value":0})",
         "invalid args `value` for command `set_webview_zoom`: expected a zoom factor from 0.01 to 100"},
        {R"({"cmd":"set_webview_zoom","value":"big"})",
         "invalid args `value` for command `set_webview_zoom`: expected a number"},
        {R"({"cmd":"set_webview_zoom"})", "command set_webview_zoom missing required key value"},
        {R"({"cmd":"create_webview","windowLabel":"main","options":{}})",
         "invalid args `options` for command `create_webview`: expected an object with the web view's "
         "\"label\""},
        {R"({"cmd":"reparent"})", "command reparent missing required key window"},
        // The windows named are looked up: one that does not exist is said so, before the web view acts.
        {R"({"cmd":"reparent","window":"gone"})", "window `gone` not found"},
        {R"({"cmd":"create_webview","windowLabel":"gone","options":{"label":"inner"}})",
         "window `gone` not found"},
        {R"({"cmd":"webview_size","label":"side"})", "webview `side` not found"},
        {R"({"cmd":"internal_toggle_devtools"})", "no developer tools"},
        {R"({"cmd":"set_webview_position","value":{"Logical":{"x":1,"y":1}}})",
         "set_webview_position is not supported on this platform: no"},
    };
    for (const auto& [request, text] : cases) {
        json::object body = json::parse(request).as_object();
        // The name is copied into its own string before the key is erased; a reference into the
        // object would dangle after the erase.
        std::string command(body.at("cmd").as_string());
        // Leaves only the arguments in the body, as a command gets them.
        body.erase("cmd");
        EXPECT_EQ(runner.run_body(*service, command, Body(json::value(body))).failure(), text) << request;
    }
}

// Uses start() so that the test can see the request unanswered, then plays the native side by
// calling the stored callback.
TEST_F(WebviewServiceTest, PrintAndClearAnswerWhenDone) {
    auto cleared = runner.start(*service, "clear_all_browsing_data", json::object());
    EXPECT_FALSE(cleared->answered());
    ASSERT_TRUE(platform.pending);
    platform.pending(Result<void>());
    EXPECT_EQ(cleared->success(), nullptr);
    // The second request stores its own callback in pending, and the error given to it must reach
    // the page word for word.
    auto failed = runner.start(*service, "clear_all_browsing_data", json::object());
    platform.pending(make_error("clearing the browsing data failed: disk full"));
    EXPECT_EQ(failed->failure(), "clearing the browsing data failed: disk full");

    // Print answers once its dialog closes: null when the page went to print, a failure when the user
    // cancelled the dialog or the page could not be printed.
    const std::pair<Result<PrintOutcome>, std::optional<std::string>> prints[] = {
        {PrintOutcome::Printed, std::nullopt},
        {PrintOutcome::Cancelled, "print cancelled"},
        {make_error("webview `main` not found"), "webview `main` not found"},
    };
    // An empty second value means success with null; otherwise it is the failure text. Cancelled
    // is a valid outcome of the native call, yet the page gets it as the failure "print
    // cancelled".
    for (const auto& [outcome, failure] : prints) {
        auto printed = runner.start(*service, "print", json::object());
        EXPECT_FALSE(printed->answered());
        ASSERT_TRUE(platform.pending_print);
        platform.pending_print(outcome);
        if (failure) {
            EXPECT_EQ(printed->failure(), *failure);
        } else {
            EXPECT_EQ(printed->success(), nullptr);
        }
    }
    // The script the service adds to pages is exactly the print script.
    EXPECT_EQ(service->page_script(), std::string(print_script()));
}

TEST_F(WebviewServiceTest, WorkOffTheMainThreadWaitsForTheMainLoop) {
    // Must be set before the request starts. The service then leaves the work with the loop, and
    // no answer exists until run_pending() runs it.
    loop.on_main = false;
    auto outcome = runner.start(*service, "webview_size", json::object());
    EXPECT_FALSE(outcome->answered());
    loop.run_pending();
    EXPECT_EQ(outcome->success(), json::parse(R"({"width":2560,"height":1720})"));
}

} // namespace
} // namespace weft
