/*
 * Pins down the menu rules that need no toolkit: the menu a program gets by default, the texts of
 * its standard items, and how accelerators are read. The default-menu tests build a fresh tree
 * from a package description, packaging settings and the running name, then walk it by index or
 * through menu_nodes and find_menu_item. The remaining tests run tables of inputs through single
 * functions. The two halves meet in the accelerators: a key equivalent mapped from a standard item
 * has to equal what parse_accelerator makes of the same shortcut written by a page. Tests share no
 * state, so they can run in any order.
 */
#include "shell/menu/menu.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace weft {
namespace {

using enum StandardItemKind;
using enum KeyModifier;

// Returned by value, so a test can overwrite a field, as the publisher test does with the version,
// without touching the others.
PackageDescription tarnwell_package() {
    return PackageDescription{"Tarnwell", SemanticVersion::parse("0.1.0").value(), "you", "A Weft App",
                              "app"};
}

// The text is the one shown to the user: it is compared after the mnemonic markers have been
// stripped from the item's own text. An empty accelerator stands for an item that must have none,
// not for one left unchecked.
struct ExpectedItem {
    StandardItemKind kind;
    std::string text;
    std::string accelerator; // as a page would write it; empty for none
};

// A missing id means that the id is not compared, because the submenu has no fixed one; it still
// has to differ from the ids of all other nodes.
struct ExpectedSubmenu {
    std::string title;
    std::optional<std::string> id;
    std::vector<ExpectedItem> items;
};

// Borrows from the tree, so the menu has to outlive the reference. An index past the end throws
// from at() and fails the test instead of reading out of bounds.
const MenuNode& submenu_at(const MenuNode& menu, std::size_t index) {
    return *menu.items.at(index);
}

// Compares the tree with a table in order, separators included, so moving, adding or dropping a
// default item means changing its row here as well.
TEST(DefaultMenu, HasTheSixSubmenusWithTheirItemsInOrder) {
    const auto menu = build_default_menu(tarnwell_package(), PackagingSettings{}, "Tarnwell");
    ASSERT_EQ(menu->kind(), MenuKind::Menu);

    // The key equivalents are those of a Mac keyboard; the accelerators are written here as a page would
    // write them, so the modifier rule (Command is the primary modifier, Control the Control key, Option is
    // Alt) is checked too.
    const std::vector<ExpectedSubmenu> expected = {
        {"Tarnwell",
         std::nullopt,
         {{About, "About Tarnwell", ""},
          {Separator, "", ""},
          {Services, "Services", ""},
          {Separator, "", ""},
          {Hide, "Hide Tarnwell", "CmdOrCtrl+H"},
          {HideOthers, "Hide Others", "CmdOrCtrl+Alt+H"},
          {Separator, "", ""},
          {Quit, "Quit Tarnwell", "CmdOrCtrl+Q"}}},
        {"File", std::nullopt, {{CloseWindow, "Close Window", "CmdOrCtrl+W"}}},
        {"Edit",
         std::nullopt,
         {{Undo, "Undo", "CmdOrCtrl+Z"},
          {Redo, "Redo", "CmdOrCtrl+Shift+Z"},
          {Separator, "", ""},
          {Cut, "Cut", "CmdOrCtrl+X"},
          {Copy, "Copy", "CmdOrCtrl+C"},
          {Paste, "Paste", "CmdOrCtrl+V"},
          {SelectAll, "Select All", "CmdOrCtrl+A"}}},
        {"View", std::nullopt, {{Fullscreen, "Toggle Full Screen", "CmdOrCtrl+Ctrl+F"}}},
        {"Window",
         "__weft_window_menu__",
         {{Minimize, "Minimize", "CmdOrCtrl+M"},
          {Maximize, "Zoom", ""},
          {Separator, "", ""},
          {CloseWindow, "Close Window", "CmdOrCtrl+W"}}},
        {"Help", "__weft_help_menu__", {}},
    };

    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(menu->items.size(), expected.size());
    // Both sets start with the menu bar's own node, since menu_nodes counts it too when the sizes
    // are compared at the end.
    std::set<std::uint64_t> uids{menu->uid()};
    std::set<std::string> ids{menu->id};
    for (std::size_t s = 0; s < expected.size(); ++s) {
        const MenuNode& submenu = submenu_at(*menu, s);
        SCOPED_TRACE(submenu.text);
        EXPECT_EQ(submenu.kind(), MenuKind::Submenu);
        EXPECT_EQ(submenu.text, expected[s].title);
        if (expected[s].id) {
            EXPECT_EQ(submenu.id, *expected[s].id);
        }
        EXPECT_TRUE(submenu.enabled);
        uids.insert(submenu.uid());
        ids.insert(submenu.id);
        // Guards the inner loop in the same way: an extra item would otherwise read past the
        // expected row.
        ASSERT_EQ(submenu.items.size(), expected[s].items.size());
        for (std::size_t i = 0; i < submenu.items.size(); ++i) {
            const MenuNode& item = *submenu.items[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(item.kind(), MenuKind::Predefined);
            EXPECT_EQ(item.predefined, expected[s].items[i].kind);
            // The stored text may hold "&" markers, which are no part of what this table promises.
            EXPECT_EQ(strip_mnemonic_markers(item.text), expected[s].items[i].text);
            const std::string& accelerator = expected[s].items[i].accelerator;
            // The expected side goes through the page parser while the item's side comes from its
            // key equivalent. For Fullscreen, "CmdOrCtrl+Ctrl+F" parses to primary and control
            // with key F, which Control and Command with 'f' must also give.
            EXPECT_EQ(item.accelerator, accelerator.empty()
                                            ? std::nullopt
                                            : std::optional(parse_accelerator(accelerator).value()));
            EXPECT_TRUE(item.enabled);
            // Holds in both directions: the About item must carry details, and an item of another
            // kind must not.
            EXPECT_EQ(item.about.has_value(), item.predefined == About);
            uids.insert(item.uid());
            ids.insert(item.id);
        }
    }
    // Every object can be told apart: by the uid its action is named by, and by its id.
    EXPECT_EQ(uids.size(), menu_nodes(menu).size());
    // With the bar, 6 submenus and 21 items there are 28 nodes. One repeated id, even between two
    // separators, would leave 27 in the set.
    EXPECT_EQ(ids.size(), menu_nodes(menu).size());
    // Compares addresses, so the lookup has to return the node in the tree and not an equal copy.
    // Positions 4 and 5 are Window and Help.
    EXPECT_EQ(find_menu_item(*menu, window_menu_id).get(), &submenu_at(*menu, 4));
    EXPECT_EQ(find_menu_item(*menu, help_menu_id).get(), &submenu_at(*menu, 5));

    // The About panel shows name and version only: nothing else is set for this program.
    const AboutDetails& about = *submenu_at(*menu, 0).items[0]->about;
    EXPECT_EQ(about.name, "Tarnwell");
    EXPECT_EQ(about.version, "0.1.0");
    EXPECT_FALSE(about.short_version);
    EXPECT_FALSE(about.authors);
    EXPECT_FALSE(about.copyright);
    EXPECT_FALSE(about.comments || about.license || about.website || about.website_label || about.credits ||
                 about.icon);
}

// The publisher becomes the single entry of the authors list, and the version keeps its
// pre-release and build parts in full.
TEST(DefaultMenu, AboutCarriesPublisherAndCopyrightWhenSet) {
    PackagingSettings packaging;
    packaging.publisher = "Mossgate";
    packaging.copyright = "Copyright 2024 Mossgate";
    PackageDescription package = tarnwell_package();
    package.version = SemanticVersion::parse("2.3.4-beta.1+build.5").value();

    const auto menu = build_default_menu(package, packaging, "Tarnwell");
    // A reference into the tree, so the icon set further down becomes visible through it without a
    // new lookup.
    const AboutDetails& about = *submenu_at(*menu, 0).items[0]->about;
    EXPECT_EQ(about.version, "2.3.4-beta.1+build.5");
    EXPECT_EQ(about.authors, std::vector<std::string>{"Mossgate"});
    EXPECT_EQ(about.copyright, "Copyright 2024 Mossgate");

    // The application's icon goes to the About item, unless the item shows its own.
    const AboutIcon icon{{1, 2, 3, 4}, 1, 1};
    set_about_icon(*menu, icon);
    // Stops here if no icon arrived, since the next line dereferences it.
    ASSERT_TRUE(about.icon);
    EXPECT_EQ(about.icon->rgba, icon.rgba);
    // The first icon wins: the second call finds one in place and leaves the pixel at 1, 2, 3, 4
    // rather than 9, 9, 9, 9.
    set_about_icon(*menu, AboutIcon{{9, 9, 9, 9}, 1, 1});
    EXPECT_EQ(about.icon->rgba, icon.rgba);
}

TEST(DefaultMenu, TitleComesFromThePackageAndItemTextsFromTheRunningName) {
    // The application submenu's title is the product name; Hide, Quit and About name the running
    // application as the system reports it, which need not be the same text.
    const auto menu = build_default_menu(tarnwell_package(), PackagingSettings{}, "tarnwell-bin");
    EXPECT_EQ(submenu_at(*menu, 0).text, "Tarnwell");
    EXPECT_EQ(submenu_at(*menu, 0).items[0]->text, "About tarnwell-bin");
    // Index 7 counts the three separators and Services; Quit is the eighth and last entry of the
    // submenu.
    EXPECT_EQ(submenu_at(*menu, 0).items[7]->text, "Quit tarnwell-bin");
}

// The source is called once for each node, the bar included. A caller can therefore continue the
// same counter for other menus without the uids colliding.
TEST(DefaultMenu, TakesItsUidsFromTheGivenSource) {
    std::uint64_t next = 100;
    const auto menu =
        build_default_menu(tarnwell_package(), PackagingSettings{}, "Tarnwell", [&next] { return next++; });
    // The counter starts at 100, so a uid outside the range from 100 up to next would have come
    // from somewhere else.
    for (const auto& node : menu_nodes(menu)) {
        EXPECT_GE(node->uid(), 100u);
        EXPECT_LT(node->uid(), next);
    }
    // The 28 nodes of the default menu take 100 to 127 and leave next at 128; a uid drawn and then
    // dropped would make the difference larger than the node count.
    EXPECT_EQ(next - 100, menu_nodes(menu).size());
}

// Markers are read from left to right: "&&" gives one "&", and a single "&" vanishes. In "a&&&b"
// the first two give "&" and the third is dropped, hence "a&b". The spaces around a lone "&" stay,
// so "Tom & Jerry" ends up with two.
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

// White space goes from the ends of the name only, so the double space in "My  App" survives. A
// name that is empty after trimming leaves the bare verb, with no space behind it.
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
        // This text does not depend on the name, so it must be the same for every row, the empty
        // name included.
        EXPECT_EQ(default_item_text(HideOthers, c.name), "Hide Others");
    }
}

// An empty action marks the kinds that map to no system action by name: Separator, About and
// Services.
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
    // Ties the table to the full list of kinds, so a kind added there fails this test until it
    // gets a row of its own.
    ASSERT_EQ(std::size(cases), std::size(all_standard_item_kinds));
    for (const auto& c : cases) {
        EXPECT_EQ(standard_item_kind_name(c.kind), c.name);
        // Name and kind must convert both ways, which also rules out two kinds sharing one name.
        EXPECT_EQ(standard_item_kind_from_name(c.name), c.kind);
        EXPECT_EQ(system_action(c.kind), c.action) << c.name;
    }
    // The lookup is case-sensitive: "Copy" is a kind and "copy" is not, unlike the key and
    // modifier names in accelerators.
    EXPECT_EQ(standard_item_kind_from_name("copy"), std::nullopt);
    EXPECT_EQ(standard_item_kind_from_name(""), std::nullopt);

    // Texts of the kinds that the default menu leaves out.
    EXPECT_EQ(default_item_text(ShowAll, "x"), "Show All");
    EXPECT_EQ(default_item_text(BringAllToFront, "x"), "Bring All to Front");
    EXPECT_EQ(default_key_equivalent(ShowAll), std::nullopt);
    EXPECT_EQ(default_key_equivalent(BringAllToFront), std::nullopt);
}

// Modifiers come first and exactly one key comes last, in any letter case. Super, Cmd, Command and
// Meta all set the same modifier, and repeating it, as in "Meta+Command+Q", is no error. Since "+"
// only separates, "Ctrl++" is rejected and the key has to be written "Plus". Function keys run
// from F1 to F24 without leading zeros, so "F05" fails.
TEST(Accelerators, ParseToNeutralKeysAndModifiers) {
    // Fields left out of a row keep their defaults, so a modifier the parser sets without being
    // asked makes the comparison fail.
    const std::pair<const char*, std::optional<Accelerator>> cases[] = {
        {"CmdOrCtrl+Shift+S", Accelerator{.primary = true, .shift = true, .key = "S"}},
        {"commandorcontrol+1", Accelerator{.primary = true, .key = "1"}},
        {"CmdOrControl+s", Accelerator{.primary = true, .key = "S"}},
        {"CommandOrCtrl+s", Accelerator{.primary = true, .key = "S"}},
        // The Control key is not the primary modifier, and both may be asked for.
        {"Ctrl+S", Accelerator{.control = true, .key = "S"}},
        {"control+s", Accelerator{.control = true, .key = "S"}},
        {"Ctrl+CmdOrCtrl+F", Accelerator{.primary = true, .control = true, .key = "F"}},
        {"Super+Alt+Space", Accelerator{.alt = true, .super = true, .key = "Space"}},
        {"Cmd+Option+q", Accelerator{.alt = true, .super = true, .key = "Q"}},
        {"Meta+Command+Q", Accelerator{.super = true, .key = "Q"}},
        {"Ctrl+PageDown", Accelerator{.control = true, .key = "PageDown"}},
        {"Ctrl+ArrowUp", Accelerator{.control = true, .key = "ArrowUp"}},
        {"Ctrl+up", Accelerator{.control = true, .key = "ArrowUp"}},
        {"Shift+Return", Accelerator{.shift = true, .key = "Enter"}},
        {"ENTER", Accelerator{.key = "Enter"}},
        {"esc", Accelerator{.key = "Escape"}},
        {"Del", Accelerator{.key = "Delete"}},
        {"F12", Accelerator{.key = "F12"}},
        {"f5", Accelerator{.key = "F5"}},
        {"F24", Accelerator{.key = "F24"}},
        {"Ctrl+,", Accelerator{.control = true, .key = "Comma"}},
        {"Ctrl+Plus", Accelerator{.control = true, .key = "Plus"}},
        {"Ctrl+=", Accelerator{.control = true, .key = "Equal"}},
        {"Ctrl+-", Accelerator{.control = true, .key = "Minus"}},
        {"\\", Accelerator{.key = "Backslash"}},
        {"'", Accelerator{.key = "Quote"}},
        {"Alt+`", Accelerator{.alt = true, .key = "Backquote"}},
        {"[", Accelerator{.key = "BracketLeft"}},
        {"F25", std::nullopt},
        {"F0", std::nullopt},
        {"F05", std::nullopt},
        {"Ctrl+Shift", std::nullopt},
        {"Ctrl+AB", std::nullopt},
        {"Hyper+A", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"Ctrl++", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"Page_Up", std::nullopt},
        {"plus+A", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = parse_accelerator(text);
        EXPECT_EQ(parsed.has_value(), expected.has_value()) << text;
        // A disagreement about whether the text parses has already been reported above; this only
        // keeps an empty result from being dereferenced.
        if (parsed && expected) {
            EXPECT_EQ(*parsed, *expected) << text;
        }
    }
}

// The listed names are the canonical ones. An alias could not be in the list: "Return" parses to
// "Enter" and would not come back as itself.
TEST(Accelerators, EveryKeyNameIsWhatItsOwnTextParsesTo) {
    const std::vector<std::string>& names = accelerator_key_names();
    // A repeated name would make the set smaller than the list, which holds 87 names in all.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // 26 letters, 10 digits, 24 function keys and the 27 named keys of menu.h.
    EXPECT_EQ(names.size(), 26u + 10u + 24u + 27u);
    for (const std::string& name : names) {
        auto parsed = parse_accelerator("Shift+" + name);
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(parsed->key, name);
    }
}

// The letter's case carries no meaning: 'Q' with Control gives control and key Q, without shift.
// Shift has to be among the modifiers, as it is for 'z'. A zero character, or one that names no
// key such as '~', gives no accelerator at all, whatever the modifiers.
TEST(Accelerators, StandardKeyEquivalentsMapModifierForModifier) {
    const struct {
        KeyEquivalent key;
        std::optional<Accelerator> accelerator;
    } cases[] = {
        {{'c', Command}, Accelerator{.primary = true, .key = "C"}},
        {{'f', Control | Command}, Accelerator{.primary = true, .control = true, .key = "F"}},
        {{'h', Option | Command}, Accelerator{.primary = true, .alt = true, .key = "H"}},
        {{'z', Shift | Command}, Accelerator{.primary = true, .shift = true, .key = "Z"}},
        {{'Q', Control}, Accelerator{.control = true, .key = "Q"}},
        {{',', Command}, Accelerator{.primary = true, .key = "Comma"}},
        {{'m', {}}, Accelerator{.key = "M"}},
        {{0, Command}, std::nullopt},
        {{'~', Command}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accelerator_from_key_equivalent(c.key), c.accelerator) << c.key.key;
    }
}

} // namespace
} // namespace weft
