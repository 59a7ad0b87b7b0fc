#include "definition/config/configuration.h"

#include <gtest/gtest.h>

namespace weft {
namespace {

WindowDefinition read(std::string_view text) {
    auto value = parse_json(text);
    EXPECT_TRUE(value) << text;
    auto window = window_definition_from_json(*value);
    EXPECT_TRUE(window) << (window ? "" : window.error().message);
    return window ? std::move(window).value() : WindowDefinition{};
}

TEST(WindowDefinitionJson, AbsentKeysTakeTheShellDefaults) {
    WindowDefinition window = read("{}");
    EXPECT_EQ(window.label, "main");
    ASSERT_NE(window.url.app_path(), nullptr);
    EXPECT_EQ(*window.url.app_path(), "index.html");
    EXPECT_EQ(window.title, "Weft App");
    EXPECT_EQ(window.width, 800);
    EXPECT_EQ(window.height, 600);
    EXPECT_FALSE(window.min_width);
    EXPECT_FALSE(window.min_height);
    EXPECT_TRUE(window.drag_drop_enabled);
    EXPECT_TRUE(window.resizable);
    EXPECT_TRUE(window.focus);
    EXPECT_TRUE(window.shadow);
    EXPECT_TRUE(window.allow_link_preview);
    EXPECT_TRUE(window.general_autofill_enabled);
    EXPECT_EQ(window.title_bar_style, TitleBarStyle::Visible);
    EXPECT_EQ(window.scroll_bar_style, ScrollBarStyle::Default);
    EXPECT_FALSE(window.devtools);
}

TEST(WindowDefinitionJson, AcceptsCamelAndKebabKeys) {
    struct Case {
        const char* json;
        std::function<bool(const WindowDefinition&)> check;
    };
    const Case cases[] = {
        {R"({"minWidth": 720})", [](const auto& w) { return w.min_width == 720.0; }},
        {R"({"min-width": 720})", [](const auto& w) { return w.min_width == 720.0; }},
        {R"({"always-on-top": true})", [](const auto& w) { return w.always_on_top; }},
        {R"({"alwaysOnTop": true})", [](const auto& w) { return w.always_on_top; }},
        {R"({"drag-drop-enabled": false})", [](const auto& w) { return !w.drag_drop_enabled; }},
        {R"({"disableInputAccessoryView": true})",
         [](const auto& w) { return w.disable_input_accessory_view; }},
        {R"({"disable-input-accessory-view": true})",
         [](const auto& w) { return w.disable_input_accessory_view; }},
        {R"({"disable_input_accessory_view": true})",
         [](const auto& w) { return w.disable_input_accessory_view; }},
        {R"({"windowClassname": "tw"})", [](const auto& w) { return w.window_classname == "tw"; }},
        // windowClassname is accepted in its own form only.
        {R"({"window-classname": "tw"})", [](const auto& w) { return !w.window_classname; }},
        // Single-word keys have one form; snake case is not accepted for others.
        {R"({"min_width": 720})", [](const auto& w) { return !w.min_width; }},
        {R"({"url": "https://example.com/?v=2"})",
         [](const auto& w) {
             return w.url.external_url() && w.url.external_url()->href() == "https://example.com/?v=2";
         }},
        {R"({"url": "about.html"})",
         [](const auto& w) { return w.url.app_path() && *w.url.app_path() == "about.html"; }},
        {R"({"backgroundColor": "#11223380"})",
         [](const auto& w) {
             return w.background_color == Color{0x11, 0x22, 0x33, 0x80};
         }},
        {R"({"background-color": [1, 2, 3]})",
         [](const auto& w) {
             return w.background_color == Color{1, 2, 3, 255};
         }},
        {R"({"prevent-overflow": {"width": 10, "height": 20}})",
         [](const auto& w) {
             return w.prevent_overflow && std::get<LogicalSize>(*w.prevent_overflow) == LogicalSize{10, 20};
         }},
        {R"({"theme": "dark", "titleBarStyle": "Overlay"})",
         [](const auto& w) { return w.theme == Theme::Dark && w.title_bar_style == TitleBarStyle::Overlay; }},
        {R"({"backgroundThrottling": "suspend", "scrollBarStyle": "fluentOverlay"})",
         [](const auto& w) {
             return w.background_throttling == BackgroundThrottling::Suspend &&
                    w.scroll_bar_style == ScrollBarStyle::FluentOverlay;
         }},
        {R"({"maxWidth": null, "unknownKey": 1})", [](const auto& w) { return !w.max_width; }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.check(read(c.json))) << c.json;
    }
}

TEST(WindowDefinitionJson, RejectsWrongShapes) {
    for (const char* text : {R"([])", R"({"width": "wide"})", R"({"resizable": 1})", R"({"theme": "blue"})",
                             R"({"minWidth": 1, "min-width": 2})", R"({"backgroundColor": "#12"})",
                             R"({"backgroundColor": [1, 2, 300]})", R"({"dataStoreIdentifier": [1, 2]})",
                             R"({"proxyUrl": "not a url"})", R"({"label": null})"}) {
        auto value = parse_json(text);
        ASSERT_TRUE(value) << text;
        EXPECT_FALSE(window_definition_from_json(*value)) << text;
    }
}

TEST(WindowDefinitionJson, RoundTripsThroughItsJsonForm) {
    WindowDefinition window = read(R"({"label": "second", "url": "https://a.example/x?y=1", "minWidth": 10,
        "alwaysOnTop": true, "backgroundColor": [1, 2, 3, 4], "dataStoreIdentifier": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],
        "windowEffects": {"effects": ["blur"], "radius": 2}})");
    json::value written = window_definition_to_json(window);
    auto again = window_definition_from_json(written);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(to_json(window_definition_to_json(*again)), to_json(written));
}

TEST(Configuration, BaseAddressIsTheShellSchemeForALocalFrontend) {
    Configuration config;
    config.build.frontend_dir = FrontendLocation{FrontendLocation::Directory{"../dist"}};
    EXPECT_EQ(config.base_address().href(), "weft://localhost");
    config.build.frontend_dir =
        FrontendLocation{FrontendLocation::WebAddress{*Url::parse("http://localhost:5173/")}};
    EXPECT_EQ(config.base_address().href(), "http://localhost:5173/");
}

} // namespace
} // namespace weft
