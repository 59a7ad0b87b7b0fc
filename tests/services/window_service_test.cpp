// The window service: argument reading with the bridge's texts, what reaches the platform, the shape of
// answers, and work moved to the main thread.

#include "fakes.h"
#include "shell/bridge/page_scripts.h"

namespace weft {
namespace {

using testing::FakeCodec;
using testing::FakeWindowPlatform;
using testing::ServiceRunner;
using testing::SwitchableLoop;

// Checks the window service by sending it commands by name with JSON arguments and comparing both
// the answers and the calls a fake platform records. Each test gets a new service wired to a fake
// platform, codec, resource table and switchable loop. A request is read first, then the work runs
// on the main loop, reaches the platform and ends in one JSON value or an error text. The tests
// read the fakes' state afterwards, so a test that sends several changes must clear the recorded
// calls between them. The last test needs no service and calls the value parsers directly.
class WindowServiceTest : public ::testing::Test {
protected:
    WindowServiceTest() : service(make_window_service(platform, platform, codec, resources, loop)) {
        // The two monitors sit side by side: the first covers x from 0 up to 1600, and the second
        // starts at 1600. The first has a work area 30 lower and 30 shorter than its full area (30
        // + 970 = 1000), so an answer that mixes up the two areas shows. The second has no name
        // and a factor of 2, which covers the null name. The monitor queries and the point lookup
        // depend on these numbers.
        platform.monitors = {
            MonitorInfo{"left", {{0, 0}, {1600, 1000}}, {{0, 30}, {1600, 970}}, 1},
            MonitorInfo{std::nullopt, {{1600, 0}, {2560, 1440}}, {{1600, 0}, {2560, 1440}}, 2},
        };
    }

    // For cases whose arguments can be written as JSON text. Cases that need a ready Body, such as
    // a bytes payload, go through runner.run_body, and those that look at the outcome before the
    // loop has run use runner.start.
    testing::Outcome run(const std::string& command, std::string_view body) {
        return runner.run(*service, command, body);
    }

    FakeWindowPlatform platform;
    FakeCodec codec;
    ResourceTable resources;
    SwitchableLoop loop;
    // Must stay declared after platform, codec, resources and loop: members are initialised in
    // declaration order and destroyed in reverse, so the fakes exist when the service is made and
    // outlive it.
    std::unique_ptr<Service> service;
    ServiceRunner runner;
};

TEST_F(WindowServiceTest, QueriesAnswerInTheirShapes) {
    // Only these two states are set; the false expected for is_maximized and is_always_on_top
    // shows that a state left unset reads as false.
    platform.states[WindowState::Focused] = true;
    platform.states[WindowState::Visible] = true;
    const std::pair<const char*, const char*> cases[] = {
        {"title", R"("Tarnwell")"},
        {"scale_factor", "2.0"},
        {"inner_size", R"({"width":2560,"height":1720})"},
        {"outer_size", R"({"width":2560,"height":1760})"},
        {"inner_position", R"({"x":10,"y":40})"},
        {"outer_position", R"({"x":10,"y":20})"},
        {"is_focused", "true"},
        {"is_visible", "true"},
        {"is_maximized", "false"},
        {"is_always_on_top", "false"},
        {"theme", R"("dark")"},
        {"get_all_windows", R"(["main"])"},
        {"cursor_position", R"({"x":-5,"y":7})"},
        {"current_monitor", R"({"name":"left","size":{"width":1600,"height":1000},"position":{"x":0,"y":0},)"
                            R"("workArea":{"position":{"x":0,"y":30},"size":{"width":1600,"height":970}},)"
                            R"("scaleFactor":1.0})"},
        {"primary_monitor", R"({"name":null,"size":{"width":2560,"height":1440},"position":{"x":1600,"y":0},)"
                            R"("workArea":{"position":{"x":1600,"y":0},"size":{"width":2560,"height":1440}},)"
                            R"("scaleFactor":2.0})"},
    };
    // Both sides are compared as parsed JSON, so spacing and key order in the expected text do not
    // matter.
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(run(command, "{}").success(), json::parse(expected)) << command;
    }
    EXPECT_EQ(run("available_monitors", "{}").success().as_array().size(), 2u);
    // These two commands are known to the service but fail with a text of their own, unlike an
    // unknown command, which is not claimed at all.
    EXPECT_EQ(run("activity_name", "{}").failure(), "activity_name is not supported on this platform");
    EXPECT_EQ(run("scene_identifier", "{}").failure(), "scene_identifier is not supported on this platform");
}

TEST_F(WindowServiceTest, MonitorFromPointFindsTheMonitorHoldingThePixel) {
    // The second of each pair is the expected name, with "outside" as a marker for a null answer.
    // The points test the edges: 1599.5 still belongs to the left monitor while 1600 belongs to
    // the next, and y 1440 is already below a monitor that starts at 0 and is 1440 high.
    const std::pair<const char*, json::value> cases[] = {
        {R"({"x":0,"y":0})", "left"},      {R"({"x":1599.5,"y":999})", "left"},
        {R"({"x":1600,"y":10})", nullptr}, // the second monitor has no name
        {R"({"x":-1,"y":10})", "outside"}, {R"({"x":1700,"y":1440})", "outside"},
    };
    for (const auto& [body, expected] : cases) {
        json::value answer = run("monitor_from_point", body).success();
        if (expected == "outside") {
            EXPECT_TRUE(answer.is_null()) << body;
        } else {
            // An unnamed monitor still answers with an object whose name is null, so it must be
            // told apart from a null answer; the assertion also guards the at() call below.
            ASSERT_TRUE(answer.is_object()) << body << " " << answer;
            EXPECT_EQ(answer.at("name"), expected) << body;
        }
    }
}

TEST_F(WindowServiceTest, LabelChoosesTheWindow) {
    EXPECT_EQ(run("title", R"({"label":"main"})").success(), "Tarnwell");
    // A null label counts as no label, whereas a label of the wrong type is an argument error and
    // an unknown one is a failed lookup.
    EXPECT_EQ(run("title", R"({"label":null})").success(), "Tarnwell");
    EXPECT_EQ(run("title", R"({"label":"other"})").failure(), "window `other` not found");
    EXPECT_EQ(run("set_title", R"({"label":"other","value":"x"})").failure(), "window `other` not found");
    EXPECT_EQ(run("title", R"({"label":7})").failure(),
              "invalid args `label` for command `title`: expected a string");
    // Without a label, the requesting page's window.
    EXPECT_EQ(runner.start(*service, "title", json::object(), "side", "other")->failure(),
              "window `other` not found");
}

TEST_F(WindowServiceTest, ArgumentErrorsUseTheBridgeTexts) {
    // Body is part of each case because one of them sends raw bytes instead of JSON. A null text
    // marks the create case, where only the start of the message is compared.
    const std::tuple<const char*, Body, const char*> cases[] = {
        {"set_title", Body(json::parse("{}")), "command set_title missing required key value"},
        {"set_title", Body(std::string("raw")),
         "command set_title expected a value for key label but the IPC call used a bytes payload"},
        {"set_size", Body(json::parse(R"({"value":{"width":1,"height":2}})")),
         "invalid args `value` for command `set_size`: expected a size as {\"Logical\": {...}} or "
         "{\"Physical\": {...}}"},
        {"set_size", Body(json::parse(R"({"value":{"Logical":{"width":-1,"height":2}}})")),
         "invalid args `value` for command `set_size`: `width` must not be negative"},
        {"set_position", Body(json::parse(R"({"value":{"Physical":{"x":"1","y":2}}})")),
         "invalid args `value` for command `set_position`: `x` expected a number"},
        {"set_resizable", Body(json::parse(R"({"value":"yes"})")),
         "invalid args `value` for command `set_resizable`: expected a boolean"},
        {"monitor_from_point", Body(json::parse(R"({"x":1})")),
         "command monitor_from_point missing required key y"},
        {"set_cursor_icon", Body(json::parse(R"({"value":"pointer"})")),
         "invalid args `value` for command `set_cursor_icon`: unknown cursor icon \"pointer\""},
        {"set_theme", Body(json::parse(R"({"value":"blue"})")),
         "invalid args `value` for command `set_theme`: expected one of \"light\", \"Light\", \"dark\", "
         "\"Dark\""},
        {"start_resize_dragging", Body(json::parse(R"({"value":"Up"})")),
         "invalid args `value` for command `start_resize_dragging`: expected one of \"East\", \"North\", "
         "\"NorthEast\", \"NorthWest\", \"South\", \"SouthEast\", \"SouthWest\", \"West\""},
        {"set_progress_bar", Body(json::parse(R"({"value":{"progress":101}})")),
         "invalid args `value` for command `set_progress_bar`: expected `progress` as an integer from 0 to "
         "100"},
        {"set_size_constraints", Body(json::parse(R"({"value":{"minWidth":"wide"}})")),
         "invalid args `value` for command `set_size_constraints`: expected `minWidth` as a number from 0 to "
         "10000000"},
        {"set_background_color", Body(json::parse(R"({"color":[1,2]})")),
         "invalid args `color` for command `set_background_color`: expected a colour as [r, g, b], [r, g, b, "
         "a] "
         "(0 to 255) or \"#rgb\", \"#rrggbb\", \"#rrggbbaa\""},
        {"set_icon", Body(json::parse(R"({"value":null})")),
         "invalid args `value` for command `set_icon`: expected an image"},
        {"create", Body(json::parse(R"({"options":{"width":"wide"}})")), nullptr},
    };
    for (const auto& [command, body, text] : cases) {
        testing::Outcome outcome = runner.run_body(*service, command, body);
        if (text == nullptr) {
            EXPECT_TRUE(outcome.failure().starts_with("invalid args `options` for command `create`: "))
                << command;
        } else {
            EXPECT_EQ(outcome.failure(), text) << command;
        }
    }
    // The calls are not cleared between cases, so this single check covers the whole table.
    EXPECT_TRUE(platform.calls.empty()) << "nothing reaches the platform after an argument error";
}

TEST_F(WindowServiceTest, ChangesReachThePlatformAsRead) {
    // Each request holds the command under "cmd" next to its arguments, paired with the one line
    // the fake platform should record. For some commands null or a missing key clears the setting,
    // as with set_badge_label, while set_title without a value is an error. Colours without alpha
    // get 255, so "#0a0B0c" becomes 10,11,12,255. SouthWest gives 6, its place counted from 0 in
    // the list of directions quoted by the argument error.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"cmd":"set_title","value":"New"})", "title New"},
        {R"({"cmd":"set_size","value":{"Logical":{"width":800,"height":600.5}}})", "size logical 800x600.5"},
        {R"({"cmd":"set_position","value":{"Physical":{"x":-20,"y":30}}})", "position physical -20,30"},
        {R"({"cmd":"set_cursor_position","value":{"Logical":{"x":1,"y":2}}})", "cursor logical 1,2"},
        {R"({"cmd":"set_min_size","value":null})", "min none"},
        {R"({"cmd":"set_max_size","value":{"Physical":{"width":3,"height":4}}})", "max physical 3x4"},
        {R"({"cmd":"set_size_constraints","value":{"minWidth":720,"maxHeight":900}})",
         "constraints 720 - - 900"},
        {R"({"cmd":"set_cursor_icon","value":"hand"})", "cursor icon pointer"},
        {R"({"cmd":"set_cursor_icon","value":"nwseResize"})", "cursor icon nwse-resize"},
        {R"({"cmd":"set_theme","value":null})", "theme system"},
        {R"({"cmd":"set_theme","value":"Dark"})", "theme dark"},
        {R"({"cmd":"set_background_color","color":"#0a0B0c"})", "background 10,11,12,255"},
        {R"({"cmd":"set_background_color","color":[1,2,3,4]})", "background 1,2,3,4"},
        {R"({"cmd":"set_background_color","color":"#fff"})", "background 255,255,255,255"},
        {R"({"cmd":"set_background_color"})", "background none"},
        {R"({"cmd":"set_title_bar_style","value":"overlay"})", "title bar 2"},
        {R"({"cmd":"set_effects","value":null})", "effects"},
        {R"({"cmd":"set_effects","value":{"effects":["mica","blur"]}})", "effects mica blur"},
        {R"({"cmd":"request_user_attention","value":"Informational"})", "attention 1"},
        {R"({"cmd":"request_user_attention","value":null})", "attention none"},
        {R"({"cmd":"start_resize_dragging","value":"SouthWest"})", "resize drag 6"},
        {R"({"cmd":"set_badge_count","value":3})", "badge 3"},
        {R"({"cmd":"set_badge_label"})", "badge label none"},
        {R"({"cmd":"set_overlay_icon","value":null})", "overlay none"},
        {R"({"cmd":"set_progress_bar","value":{"status":"paused","progress":40}})", "progress 3 40"},
        {R"({"cmd":"set_always_on_top","value":true})",
         "switch " + std::to_string(static_cast<int>(WindowSwitch::AlwaysOnTop)) + " on"},
        {R"({"cmd":"set_ignore_cursor_events","value":false})",
         "switch " + std::to_string(static_cast<int>(WindowSwitch::IgnoreCursorEvents)) + " off"},
        {R"({"cmd":"internal_toggle_maximize"})",
         "act " + std::to_string(static_cast<int>(WindowAction::InternalToggleMaximize))},
        {R"({"cmd":"start_dragging"})",
         "act " + std::to_string(static_cast<int>(WindowAction::StartDragging))},
        {R"({"cmd":"unminimize"})", "act " + std::to_string(static_cast<int>(WindowAction::Unminimize))},
    };
    for (const auto& [request, call] : cases) {
        json::object body = json::parse(request).as_object();
        // Copied into its own string because the next line erases the entry that holds the
        // characters.
        std::string command(body.at("cmd").as_string());
        body.erase("cmd");
        // Cleared for each case so that the count of one below concerns this request alone.
        platform.calls.clear();
        testing::Outcome outcome = runner.run_body(*service, command, Body(json::value(body)));
        EXPECT_EQ(outcome.success(), json::value()) << request;
        // Stops the test here if nothing was recorded, since front() on an empty vector is
        // undefined.
        ASSERT_EQ(platform.calls.size(), 1u) << request;
        EXPECT_EQ(platform.calls.front(), call) << request;
    }
}

TEST_F(WindowServiceTest, IconsAreImagesInAnyForm) {
    // Eight bytes are exactly what a 2 x 1 image needs at four bytes a pixel. The image is held
    // for the web view "main", and the id returned here is what the first case sends as its value.
    auto held = resources.add(ResourceOwner::webview("main"),
                              *image_from_rgba(std::vector<std::uint8_t>(8, 1), 2, 1));
    ASSERT_TRUE(held);
    codec.files["/icons/a.img"] = {'I', 'M', 'G', 1, 1, 9, 9, 9, 9};
    // The JSON type of the value selects the form: a number is a resource id, an array is encoded
    // image bytes, a string is a path, and an object holds raw pixels with their size. The last
    // case has 12 bytes for 1 x 3 pixels of four bytes.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"value":)" + std::to_string(*held) + "}", "icon 2x1"},
        {R"({"value":[73,77,71,1,1,0,0,0,0]})", "icon 1x1"},
        {R"({"value":"/icons/a.img"})", "icon 1x1"},
        {R"({"value":{"rgba":[0,0,0,0,0,0,0,0,0,0,0,0],"width":1,"height":3}})", "icon 1x3"},
    };
    for (const auto& [body, call] : cases) {
        platform.calls.clear();
        EXPECT_EQ(run("set_icon", body).success(), json::value()) << body;
        EXPECT_EQ(platform.calls, std::vector<std::string>{call}) << body;
    }
    EXPECT_EQ(run("set_icon", R"({"value":999})").failure(), "resource id 999 not found");
    // These are valid bytes, so the argument is accepted and the failure comes from decoding them;
    // 300 below does not fit a byte and is refused as an argument error instead.
    EXPECT_EQ(run("set_icon", R"({"value":[1,2,3]})").failure(), "not an image");
    EXPECT_EQ(run("set_icon", R"({"value":{"rgba":[0,0,0],"width":1,"height":1}})").failure(),
              "the image data holds 3 bytes; 1 x 1 RGBA pixels need 4");
    EXPECT_EQ(run("set_icon", R"({"value":[300]})").failure(),
              "invalid args `value` for command `set_icon`: expected an array of byte values");
}

TEST_F(WindowServiceTest, CreateReadsAWindowDefinition) {
    // The key "min-width" is written with a hyphen and must still arrive in min_width.
    EXPECT_EQ(run("create", R"({"options":{"label":"second","title":"Two","min-width":300}})").success(),
              nullptr);
    ASSERT_TRUE(platform.created);
    EXPECT_EQ(platform.created->label, "second");
    EXPECT_EQ(platform.created->title, "Two");
    EXPECT_EQ(platform.created->min_width, 300);
}

TEST_F(WindowServiceTest, WorkOffTheMainThreadWaitsForTheMainLoop) {
    // Makes the loop report that the caller is not on the main thread, so the service has to post
    // the work instead of doing it in place.
    loop.on_main = false;
    auto outcome = runner.start(*service, "set_title", Body(json::parse(R"({"value":"Later"})")));
    // The claim is known at once even though the answer is still to come; a caller must not take a
    // missing answer for an unclaimed command.
    EXPECT_EQ(outcome->claim, Claim::Claimed);
    EXPECT_FALSE(outcome->answered());
    EXPECT_TRUE(platform.calls.empty());
    loop.run_pending();
    EXPECT_EQ(platform.calls, std::vector<std::string>{"title Later"});
    EXPECT_EQ(outcome->success(), json::value());

    // An argument error is answered at once, with nothing posted.
    auto refused = runner.start(*service, "set_title", Body(json::parse("{}")));
    EXPECT_EQ(refused->failure(), "command set_title missing required key value");
    // Arguments are read before anything is posted, so a refused request leaves no task behind.
    EXPECT_TRUE(loop.tasks.empty());
}

TEST_F(WindowServiceTest, ClaimsItsCommandsOnlyAndCarriesTheDragScript) {
    // A name that merely begins with a known command must not match, nor may a command for web
    // views be taken here.
    EXPECT_EQ(runner.run(*service, "set_titles", "{}").claim, Claim::NotClaimed);
    EXPECT_EQ(runner.run(*service, "webview_size", "{}").claim, Claim::NotClaimed);
    EXPECT_EQ(service->name(), "window");
    EXPECT_EQ(service->page_script(), std::string(drag_region_script()));
}

TEST(Arguments, SizesPositionsAndColours) {
    // Fractions survive parsing, and positions may be negative although sizes may not.
    EXPECT_EQ(parse_size_value(json::parse(R"({"Physical":{"width":3,"height":4.5}})")).value(),
              (SizeValue{PixelUnit::Physical, 3, 4.5}));
    EXPECT_EQ(parse_position_value(json::parse(R"({"Logical":{"x":-3,"y":4}})")).value(),
              (PositionValue{PixelUnit::Logical, -3, 4}));
    // A size must name one unit only: giving both Logical and Physical is refused with the same
    // text as giving neither.
    const std::pair<const char*, const char*> bad_sizes[] = {
        {R"({"Logical":{"width":1}})", "missing `height`"},
        {R"({"Logical":{"width":1e8,"height":1}})", "`width` is out of range"},
        {R"({"Logical":{"width":1,"height":2},"Physical":{}})",
         "expected a size as {\"Logical\": {...}} or {\"Physical\": {...}}"},
        {R"({"Logical":[1,2]})", "expected an object inside the size"},
    };
    for (const auto& [text, reason] : bad_sizes) {
        auto parsed = parse_size_value(json::parse(text));
        // Must hold before error() is read, which is only valid on a failed result.
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message, reason) << text;
    }

    // Logical values scale by the window's factor and round; physical ones do not.
    EXPECT_EQ((SizeValue{PixelUnit::Logical, 100.4, 50.5}.physical(2)), (PixelSize{201, 101}));
    // At factor 2 the logical 100.4 above becomes 200.8 and rounds to 201, while this size is
    // already in physical pixels and stays 100 x 50.
    EXPECT_EQ((SizeValue{PixelUnit::Physical, 100, 50}.physical(2)), (PixelSize{100, 50}));
    // The way back divides by the factor: 100 / 2 = 50 and -50 / 2 = -25, with the sign kept.
    EXPECT_EQ((PositionValue{PixelUnit::Physical, 100, -50}.logical(2)),
              (std::pair<double, double>{50, -25}));

    // An empty optional means the text must be refused. Short forms double each digit, so "#123"
    // reads as 11, 22, 33 in hexadecimal. The refused ones have a wrong digit count, no "#", a
    // character that is not hexadecimal, a component above 255 and a fraction.
    const std::pair<const char*, std::optional<Color>> colours[] = {
        {R"("#123")", Color{0x11, 0x22, 0x33, 255}},
        {R"("#11223344")", Color{0x11, 0x22, 0x33, 0x44}},
        {R"([0,128,255])", Color{0, 128, 255, 255}},
        {R"("#12")", std::nullopt},
        {R"("123456")", std::nullopt},
        {R"("#12345g")", std::nullopt},
        {R"([0,0,256])", std::nullopt},
        {R"([0,0,1.5])", std::nullopt},
    };
    for (const auto& [text, colour] : colours) {
        auto parsed = parse_color_value(json::parse(text));
        EXPECT_EQ(parsed.has_value(), colour.has_value()) << text;
        // Needs both sides, because the check above records a mismatch without stopping the loop.
        if (parsed && colour) {
            EXPECT_EQ(*parsed, *colour) << text;
        }
    }
}

} // namespace
} // namespace weft
