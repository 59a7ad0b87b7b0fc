#include "shell/menu/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weft {
namespace {

using enum StandardItemKind;
using enum KeyModifier;

PackageDescription tarnwell_package() {
    return PackageDescription{"Tarnwell", SemanticVersion::parse("0.1.0").value(), "you", "A Weft App",
                              "app"};
}

struct ExpectedItem {
    StandardItemKind kind;
    std::string text;
    std::optional<KeyEquivalent> key;
};

struct ExpectedSubmenu {
    std::string title;
    std::optional<std::string> id;
    std::vector<ExpectedItem> items;
};

TEST(DefaultMenu, HasTheSixSubmenusWithTheirItemsInOrder) {
    const MenuBar bar = build_default_menu(tarnwell_package(), PackagingSettings{}, "Tarnwell");

    const std::vector<ExpectedSubmenu> expected = {
        {"Tarnwell",
         std::nullopt,
         {{About, "About Tarnwell", std::nullopt},
          {Separator, "", std::nullopt},
          {Services, "Services", std::nullopt},
          {Separator, "", std::nullopt},
          {Hide, "Hide Tarnwell", KeyEquivalent{'h', Command}},
          {HideOthers, "Hide Others", KeyEquivalent{'h', Option | Command}},
          {Separator, "", std::nullopt},
          {Quit, "Quit Tarnwell", KeyEquivalent{'q', Command}}}},
        {"File", std::nullopt, {{CloseWindow, "Close Window", KeyEquivalent{'w', Command}}}},
        {"Edit",
         std::nullopt,
         {{Undo, "Undo", KeyEquivalent{'z', Command}},
          {Redo, "Redo", KeyEquivalent{'z', Shift | Command}},
          {Separator, "", std::nullopt},
          {Cut, "Cut", KeyEquivalent{'x', Command}},
          {Copy, "Copy", KeyEquivalent{'c', Command}},
          {Paste, "Paste", KeyEquivalent{'v', Command}},
          {SelectAll, "Select All", KeyEquivalent{'a', Command}}}},
        {"View", std::nullopt, {{Fullscreen, "Toggle Full Screen", KeyEquivalent{'f', Control | Command}}}},
        {"Window",
         "__weft_window_menu__",
         {{Minimize, "Minimize", KeyEquivalent{'m', Command}},
          {Maximize, "Zoom", std::nullopt},
          {Separator, "", std::nullopt},
          {CloseWindow, "Close Window", KeyEquivalent{'w', Command}}}},
        {"Help", "__weft_help_menu__", {}},
    };

    ASSERT_EQ(bar.submenus.size(), expected.size());
    int close_window_items = 0;
    for (std::size_t s = 0; s < expected.size(); ++s) {
        const Submenu& submenu = bar.submenus[s];
        SCOPED_TRACE(submenu.title);
        EXPECT_EQ(submenu.title, expected[s].title);
        EXPECT_EQ(submenu.id, expected[s].id);
        EXPECT_TRUE(submenu.enabled);
        ASSERT_EQ(submenu.items.size(), expected[s].items.size());
        for (std::size_t i = 0; i < submenu.items.size(); ++i) {
            const StandardItem& item = submenu.items[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(item.kind, expected[s].items[i].kind);
            EXPECT_EQ(item.display_text(), expected[s].items[i].text);
            EXPECT_EQ(item.key_equivalent, expected[s].items[i].key);
            EXPECT_TRUE(item.enabled);
            EXPECT_NE(item.kind, ShowAll);
            EXPECT_EQ(item.about.has_value(), item.kind == About);
            close_window_items += item.kind == CloseWindow ? 1 : 0;
        }
    }
    EXPECT_EQ(close_window_items, 2);

    ASSERT_NE(bar.find(window_menu_id), nullptr);
    EXPECT_EQ(bar.find(window_menu_id)->title, "Window");
    ASSERT_NE(bar.find(help_menu_id), nullptr);
    EXPECT_TRUE(bar.find(help_menu_id)->items.empty());
    EXPECT_EQ(bar.find("__weft_services_menu__"), nullptr);

    // The About panel shows name and version only: nothing else is set for this program.
    const AboutDetails& about = *bar.submenus[0].items[0].about;
    EXPECT_EQ(about.name, "Tarnwell");
    EXPECT_EQ(about.version, "0.1.0");
    EXPECT_FALSE(about.short_version);
    EXPECT_FALSE(about.authors);
    EXPECT_FALSE(about.copyright);
    EXPECT_FALSE(about.comments || about.license || about.website || about.website_label || about.credits ||
                 about.icon);
}

TEST(DefaultMenu, AboutCarriesPublisherAndCopyrightWhenSet) {
    PackagingSettings packaging;
    packaging.publisher = "Mossgate";
    packaging.copyright = "Copyright 2024 Mossgate";
    PackageDescription package = tarnwell_package();
    package.version = SemanticVersion::parse("2.3.4-beta.1+build.5").value();

    const MenuBar bar = build_default_menu(package, packaging, "Tarnwell");
    const AboutDetails& about = *bar.submenus[0].items[0].about;
    EXPECT_EQ(about.version, "2.3.4-beta.1+build.5");
    EXPECT_EQ(about.authors, std::vector<std::string>{"Mossgate"});
    EXPECT_EQ(about.copyright, "Copyright 2024 Mossgate");
}

TEST(DefaultMenu, TitleComesFromThePackageAndItemTextsFromTheRunningName) {
    // The application submenu's title is the product name; Hide, Quit and About name the running
    // application as the system reports it, which need not be the same text.
    const MenuBar bar = build_default_menu(tarnwell_package(), PackagingSettings{}, "tarnwell-bin");
    EXPECT_EQ(bar.submenus[0].title, "Tarnwell");
    EXPECT_EQ(bar.submenus[0].items[0].display_text(), "About tarnwell-bin");
    EXPECT_EQ(bar.submenus[0].items[7].display_text(), "Quit tarnwell-bin");
}

TEST(MnemonicMarkers, AreRemovedAndDoubledAmpersandsKeptOnce) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Cu&t", "Cut"},
        {"&&", "&"},
        {"a&&&b", "a&b"},
        {"", ""},
        {"&Copy", "Copy"},
        {"&", ""},
        {"a&&b&&c", "a&b&c"},
        {"&&&&", "&&"},
        {"Tom & Jerry", "Tom  Jerry"},
        {"trailing&", "trailing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_mnemonic_markers(c.text), c.shown) << c.text;
    }
}

TEST(AppNameRule, TextsOfHideQuitAndAboutAreTrimmed) {
    const struct {
        std::string name;
        std::string hide, quit, about;
    } cases[] = {
        {"Tarnwell", "Hide Tarnwell", "Quit Tarnwell", "About Tarnwell"},
        {"  Tarnwell\t\n", "Hide Tarnwell", "Quit Tarnwell", "About Tarnwell"},
        {"", "Hide", "Quit", "About"},
        {"   ", "Hide", "Quit", "About"},
        {"My  App", "Hide My  App", "Quit My  App", "About My  App"},
        // No-break and ideographic spaces are white space too; a non-space character outside ASCII is kept.
        {"\u00a0Tarnwell\u3000", "Hide Tarnwell", "Quit Tarnwell", "About Tarnwell"},
        {"Caf\u00e9", "Hide Caf\u00e9", "Quit Caf\u00e9", "About Caf\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_item_text(Hide, c.name), c.hide);
        EXPECT_EQ(default_item_text(Quit, c.name), c.quit);
        EXPECT_EQ(default_item_text(About, c.name), c.about);
        EXPECT_EQ(default_item_text(HideOthers, c.name), "Hide Others");
    }
}

TEST(StandardItemKinds, MapToTheirSystemActionsAndKeywords) {
    const struct {
        StandardItemKind kind;
        std::string_view name;
        std::string_view action;
    } cases[] = {
        {Separator, "Separator", ""},
        {Copy, "Copy", "copy:"},
        {Cut, "Cut", "cut:"},
        {Paste, "Paste", "paste:"},
        {SelectAll, "SelectAll", "selectAll:"},
        {Undo, "Undo", "undo:"},
        {Redo, "Redo", "redo:"},
        {Minimize, "Minimize", "performMiniaturize:"},
        {Maximize, "Maximize", "performZoom:"},
        {Fullscreen, "Fullscreen", "toggleFullScreen:"},
        {Hide, "Hide", "hide:"},
        {HideOthers, "HideOthers", "hideOtherApplications:"},
        {ShowAll, "ShowAll", "unhideAllApplications:"},
        {CloseWindow, "CloseWindow", "performClose:"},
        {Quit, "Quit", "terminate:"},
        {About, "About", ""},
        {Services, "Services", ""},
        {BringAllToFront, "BringAllToFront", "arrangeInFront:"},
    };
    ASSERT_EQ(std::size(cases), std::size(all_standard_item_kinds));
    for (const auto& c : cases) {
        EXPECT_EQ(standard_item_kind_name(c.kind), c.name);
        EXPECT_EQ(standard_item_kind_from_name(c.name), c.kind);
        EXPECT_EQ(system_action(c.kind), c.action) << c.name;
    }
    EXPECT_EQ(standard_item_kind_from_name("copy"), std::nullopt);
    EXPECT_EQ(standard_item_kind_from_name(""), std::nullopt);

    // Texts of the kinds that the default menu leaves out.
    EXPECT_EQ(default_item_text(ShowAll, "x"), "Show All");
    EXPECT_EQ(default_item_text(BringAllToFront, "x"), "Bring All to Front");
    EXPECT_EQ(default_key_equivalent(ShowAll), std::nullopt);
    EXPECT_EQ(default_key_equivalent(BringAllToFront), std::nullopt);
}

} // namespace
} // namespace weft
