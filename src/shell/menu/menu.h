#pragma once

// The application menu as a platform-neutral model: standard items, submenus, the menu bar, and the
// default menu the shell installs at start. The platform backend turns it into native menus.

#include "definition/app_definition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

// The kinds of standard items. Each maps to one system action.
enum class StandardItemKind {
    Separator,
    Copy,
    Cut,
    Paste,
    SelectAll,
    Undo,
    Redo,
    Minimize,
    Maximize,
    Fullscreen,
    Hide,
    HideOthers,
    ShowAll,
    CloseWindow,
    Quit,
    About,
    Services,
    BringAllToFront,
};

inline constexpr StandardItemKind all_standard_item_kinds[] = {
    StandardItemKind::Separator,  StandardItemKind::Copy,        StandardItemKind::Cut,
    StandardItemKind::Paste,      StandardItemKind::SelectAll,   StandardItemKind::Undo,
    StandardItemKind::Redo,       StandardItemKind::Minimize,    StandardItemKind::Maximize,
    StandardItemKind::Fullscreen, StandardItemKind::Hide,        StandardItemKind::HideOthers,
    StandardItemKind::ShowAll,    StandardItemKind::CloseWindow, StandardItemKind::Quit,
    StandardItemKind::About,      StandardItemKind::Services,    StandardItemKind::BringAllToFront,
};

// The keyword by which a kind is known ("Copy", "SelectAll", "BringAllToFront").
std::string_view standard_item_kind_name(StandardItemKind kind);
// The kind with that keyword, matched exactly.
std::optional<StandardItemKind> standard_item_kind_from_name(std::string_view name);

// Key-equivalent modifiers, named as on a Mac keyboard. A backend maps them to its own keys.
enum class KeyModifier : std::uint8_t {
    Command = 1,
    Shift = 2,
    Option = 4,
    Control = 8,
};

class KeyModifiers {
public:
    constexpr KeyModifiers() = default;
    constexpr KeyModifiers(KeyModifier modifier) : m_bits(static_cast<std::uint8_t>(modifier)) {}
    constexpr KeyModifiers operator|(KeyModifiers other) const { return KeyModifiers(m_bits | other.m_bits); }
    constexpr bool has(KeyModifier modifier) const {
        return (m_bits & static_cast<std::uint8_t>(modifier)) != 0;
    }
    constexpr bool operator==(const KeyModifiers&) const = default;

private:
    constexpr explicit KeyModifiers(int bits) : m_bits(static_cast<std::uint8_t>(bits)) {}
    std::uint8_t m_bits = 0;
};

constexpr KeyModifiers operator|(KeyModifier a, KeyModifier b) {
    return KeyModifiers(a) | KeyModifiers(b);
}

// One character key (lower case, as the system is given it) with its modifiers.
struct KeyEquivalent {
    char key = 0;
    KeyModifiers modifiers;
    bool operator==(const KeyEquivalent&) const = default;
};

// An image for the About panel: 8-bit straight-alpha RGBA pixels, rows top to bottom.
struct AboutIcon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What the About panel shows. Every field is optional.
struct AboutDetails {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> short_version;
    std::optional<std::vector<std::string>> authors;
    std::optional<std::string> comments;
    std::optional<std::string> copyright;
    std::optional<std::string> license;
    std::optional<std::string> website;
    std::optional<std::string> website_label;
    std::optional<std::string> credits;
    std::optional<AboutIcon> icon;
};

struct StandardItem {
    StandardItemKind kind = StandardItemKind::Separator;
    std::string text; // with mnemonic markers; display_text() removes them
    std::optional<KeyEquivalent> key_equivalent;
    bool enabled = true;
    std::optional<AboutDetails> about; // only for About items

    std::string display_text() const;
};

struct Submenu {
    std::string title;
    bool enabled = true;
    std::optional<std::string> id;
    std::vector<StandardItem> items;
};

struct MenuBar {
    std::vector<Submenu> submenus;

    // The submenu carrying that identifier, or nullptr.
    const Submenu* find(std::string_view id) const;
};

inline constexpr std::string_view window_menu_id = "__weft_window_menu__";
inline constexpr std::string_view help_menu_id = "__weft_help_menu__";

// The system action message a kind maps to ("copy:", "terminate:"); empty for Separator, About and Services,
// which have none.
std::string_view system_action(StandardItemKind kind);

// The key equivalent a kind has by default (Command-C for Copy); none for most window and application items.
std::optional<KeyEquivalent> default_key_equivalent(StandardItemKind kind);

// The text a kind has by default, mnemonic markers included. Hide, Quit and About name the application:
// "Hide " + app_name with the name trimmed of white space at both ends; an empty name gives the bare word.
std::string default_item_text(StandardItemKind kind, std::string_view app_name);

// A standard item of that kind with its default text and key equivalent.
StandardItem standard_item(StandardItemKind kind, std::string_view app_name);

// Removes mnemonic markers: every "&&" becomes "&" and every other "&" is dropped.
std::string strip_mnemonic_markers(std::string_view text);

// The About details that the default menu's About item carries: the package name and version, the publisher
// as the one author and the copyright text, each only when set.
AboutDetails default_about_details(const PackageDescription& package, const PackagingSettings& packaging);

// The default application menu: the application submenu (titled with the package name), File, Edit, View,
// Window and Help. app_name is the running application's name as the system reports it; it names the Hide,
// Quit and About items.
MenuBar build_default_menu(const PackageDescription& package, const PackagingSettings& packaging,
                           std::string_view app_name);

} // namespace weft
