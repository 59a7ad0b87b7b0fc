// The webview service: queries, changes, the answers that come later (print, clearing data), and refusals.

#include "fakes.h"
#include "shell/bridge/page_scripts.h"

namespace weft {
namespace {

using testing::ServiceRunner;
using testing::SwitchableLoop;

class FakeWebviewPlatform final : public WebviewPlatform {
public:
    std::vector<std::string> calls;
    std::function<void(Result<void>)> pending;               // clear, answered when the test says
    std::function<void(Result<PrintOutcome>)> pending_print; // print, answered when the test says
    std::optional<WindowDefinition> created;

    std::vector<WebviewEntry> webviews() override { return {{"main", "main"}, {"side", "main"}}; }
    Result<PixelPoint> position(const std::string& label) override { return check(label, PixelPoint{0, 0}); }
    Result<PixelSize> size(const std::string& label) override { return check(label, PixelSize{2560, 1720}); }
    Result<void> set_size(const std::string& label, SizeValue) override { return record(label, "size"); }
    Result<void> set_position(const std::string&, PositionValue) override {
        return unsupported_command("set_webview_position", "no");
    }
    Result<void> set_auto_resize(const std::string& label, bool on) override {
        return record(label, std::string("auto resize ") + (on ? "on" : "off"));
    }
    Result<void> set_zoom(const std::string& label, double zoom) override {
        return record(label, "zoom " + std::to_string(zoom));
    }
    Result<void> set_background_color(const std::string& label, std::optional<Color> color) override {
        return record(label, "background " + (color ? std::to_string(color->alpha) : std::string("none")));
    }
    Result<void> act(const std::string& label, WebviewAction action) override {
        if (action == WebviewAction::ToggleDevtools) {
            return make_error("no developer tools");
        }
        return record(label, "act " + std::to_string(static_cast<int>(action)));
    }
    Result<void> reparent(const std::string& label, const std::string& window) override {
        return record(label, "reparent " + window);
    }
    void clear_browsing_data(const std::string& label, std::function<void(Result<void>)> done) override {
        calls.push_back("clear " + label);
        pending = std::move(done);
    }
    void print(const std::string& label, std::function<void(Result<PrintOutcome>)> done) override {
        calls.push_back("print " + label);
        pending_print = std::move(done);
    }
    Result<void> create_webview(const std::string& window, const json::object& options) override {
        return record("main", "create webview in " + window + " " + json::serialize(options));
    }
    Result<void> create_window(const WindowDefinition& definition) override {
        created = definition;
        return {};
    }

private:
    template <typename T>
    Result<T> check(const std::string& label, T value) {
        if (label != "main") {
            return webview_not_found(label);
        }
        return value;
    }
    Result<void> record(const std::string& label, std::string call) {
        if (label != "main") {
            return webview_not_found(label);
        }
        calls.push_back(std::move(call));
        return {};
    }
};

class WebviewServiceTest : public ::testing::Test {
protected:
    WebviewServiceTest() : service(make_webview_service(platform, loop)) {}

    testing::Outcome run(const std::string& command, std::string_view body) {
        return runner.run(*service, command, body);
    }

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

    EXPECT_EQ(run("set_webview_zoom", R"({"value":1.5})").success(), nullptr);
    EXPECT_EQ(run("set_webview_background_color", R"({"color":[1,2,3,0]})").success(), nullptr);
    EXPECT_EQ(run("set_webview_auto_resize", R"({"value":true})").success(), nullptr);
    EXPECT_EQ(run("reparent", R"({"window":"other"})").success(), nullptr);
    EXPECT_EQ(run("webview_hide", "{}").success(), nullptr);
    EXPECT_EQ(run("create_webview", R"({"windowLabel":"main","options":{"label":"inner"}})").success(),
              nullptr);
    EXPECT_EQ(platform.calls,
              (std::vector<std::string>{"zoom 1.500000", "background 0", "auto resize on", "reparent other",
                                        "act " + std::to_string(static_cast<int>(WebviewAction::Hide)),
                                        R"(create webview in main {"label":"inner"})"}));

    EXPECT_EQ(run("create_webview_window", R"({"options":{"label":"second","url":"page.html"}})").success(),
              nullptr);
    ASSERT_TRUE(platform.created);
    EXPECT_EQ(platform.created->label, "second");
}

TEST_F(WebviewServiceTest, RefusalsAndArgumentErrors) {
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
        {R"({"cmd":"internal_toggle_devtools"})", "no developer tools"},
        {R"({"cmd":"set_webview_position","value":{"Logical":{"x":1,"y":1}}})",
         "set_webview_position is not supported on this platform: no"},
    };
    for (const auto& [request, text] : cases) {
        json::object body = json::parse(request).as_object();
        std::string command(body.at("cmd").as_string());
        body.erase("cmd");
        EXPECT_EQ(runner.run_body(*service, command, Body(json::value(body))).failure(), text) << request;
    }
}

TEST_F(WebviewServiceTest, PrintAndClearAnswerWhenDone) {
    auto cleared = runner.start(*service, "clear_all_browsing_data", json::object());
    EXPECT_FALSE(cleared->answered());
    ASSERT_TRUE(platform.pending);
    platform.pending(Result<void>());
    EXPECT_EQ(cleared->success(), nullptr);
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
    EXPECT_EQ(service->page_script(), std::string(print_script()));
}

TEST_F(WebviewServiceTest, WorkOffTheMainThreadWaitsForTheMainLoop) {
    loop.on_main = false;
    auto outcome = runner.start(*service, "webview_size", json::object());
    EXPECT_FALSE(outcome->answered());
    loop.run_pending();
    EXPECT_EQ(outcome->success(), json::parse(R"({"width":2560,"height":1720})"));
}

} // namespace
} // namespace weft
