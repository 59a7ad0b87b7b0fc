#pragma once

// The one menu model, platform-neutral: the application menu the shell installs at start and the menus that
// pages build are both trees of MenuNode objects, with the standard items each platform carries out in its
// own way and accelerators in one form. The backend turns a tree into native menus.

#include "base/result.h"
#include "definition/app_definition.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/resources.h"

#include <cstdint>
#include <functional>
#include <memory>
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

// Removes mnemonic markers: every "&&" becomes "&" and every other "&" is dropped.
std::string strip_mnemonic_markers(std::string_view text);

// A key with modifiers, as a page writes it: modifiers and a key joined by "+" ("CmdOrCtrl+Shift+S").
// Modifiers, in any letter case: "CmdOrCtrl", "CommandOrControl" (the primary modifier); "Ctrl", "Control"
// (the Control key); "Shift"; "Alt", "Option"; "Cmd", "Command", "Super", "Meta" (the Super key). Keys: a
// letter, a digit, "F1" to "F24", "Space", "Tab", "Enter", "Return", "Escape", "Esc", "Backspace", "Delete",
// "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right" (also with "Arrow" before
// them), "Plus", "Minus", "Equal", "Comma", "Period", "Slash", "Backslash", "Semicolon", "Quote",
// "Backquote", "BracketLeft", "BracketRight", or one of the characters , . / \ ; ' ` [ ] = -.
//
// The modifiers are those of no one keyboard. primary is the key that shortcuts use on the platform:
// Command on macOS, Control elsewhere. control is the Control key itself, super the Command key on macOS and
// the Super (logo) key elsewhere. Where two of them are one key on a platform, its backend decides what the
// pair becomes.
//
// key is the key's one neutral name, whichever way it was written: an upper-case letter "A" to "Z", a digit
// "0" to "9", "F1" to "F24", or one of "Space", "Tab", "Enter", "Escape", "Backspace", "Delete", "Insert",
// "Home", "End", "PageUp", "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Plus", "Minus",
// "Equal", "Comma", "Period", "Slash", "Backslash", "Semicolon", "Quote", "Backquote", "BracketLeft",
// "BracketRight" ("Return" is "Enter", "Esc" is "Escape", "Up" is "ArrowUp", "," is "Comma").
struct Accelerator {
    bool primary = false;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;
    bool operator==(const Accelerator&) const = default;
};

// Every neutral key name, each once: letters, digits, function keys, then the named keys.
const std::vector<std::string>& accelerator_key_names();

Result<Accelerator> parse_accelerator(std::string_view text);

// The accelerator of a standard item's key equivalent: Command is the primary modifier, Control the Control
// key, Option is Alt and Shift stays Shift; the character is the key it names in either letter case. None for
// a character that names no key (the NUL character).
std::optional<Accelerator> accelerator_from_key_equivalent(const KeyEquivalent& key);

// The accelerator a kind has by default: its key equivalent, mapped.
std::optional<Accelerator> default_accelerator(StandardItemKind kind);

enum class MenuKind { Menu, Submenu, MenuItem, Predefined, Check, Icon };

// "Menu", "Submenu", "MenuItem", "Predefined", "Check", "Icon".
std::string_view menu_kind_name(MenuKind kind);
std::optional<MenuKind> menu_kind_from_name(std::string_view name);

// One object of a menu: the application menu the shell installs and the menus pages build are trees of
// these. A Menu (a menu bar or a context menu) and a Submenu hold items, shared: an item may sit in several
// menus. Pages hold objects by resource id. Objects are created, changed and read on the main thread only.
class MenuNode final : public Resource {
public:
    MenuNode(MenuKind kind, std::uint64_t uid) : m_kind(kind), m_uid(uid) {}

    MenuKind kind() const { return m_kind; }
    // Unique among the objects of one menu source, never reused: the platform names the object's action by
    // it.
    std::uint64_t uid() const { return m_uid; }
    bool is_container() const { return m_kind == MenuKind::Menu || m_kind == MenuKind::Submenu; }

    std::string id;
    std::string text; // with mnemonic markers, which the platform removes
    bool enabled = true;
    bool checked = false;                         // Check items
    std::optional<Accelerator> accelerator;       // items
    std::shared_ptr<const ImageResource> icon;    // Icon items
    std::optional<StandardItemKind> predefined;   // Predefined items
    std::optional<AboutDetails> about;            // Predefined About items
    std::vector<std::shared_ptr<MenuNode>> items; // Menu and Submenu
    std::optional<Channel> handler;               // told the id of a chosen item
    ResourceId rid = 0;                           // the id the page was last given for it

    // The item was chosen: a check item flips its state, then the handler (if any) gets the item's id.
    void activate();

private:
    MenuKind m_kind;
    std::uint64_t m_uid;
};

// Limits of what the platform shows: the deepest nesting (a menu with items counts 2) and the number of
// entries of the menu written out in full (an item that sits in several places counts in each).
inline constexpr std::size_t max_menu_depth = 32;
inline constexpr std::size_t max_menu_entries = 10000;

// Whether target is node or sits anywhere inside it.
bool menu_contains(const MenuNode& node, const MenuNode& target);
// The depth of the tree under node: 1 for an item or an empty menu.
std::size_t menu_depth(const MenuNode& node);
// The number of entries under node written out in full, counting no further than limit + 1.
std::size_t menu_entry_count(const MenuNode& node, std::size_t limit = max_menu_entries);
// Fails unless the menu fits both limits.
Result<void> check_menu_limits(const MenuNode& node);
// The first object with this id under node, depth first (node itself excluded).
std::shared_ptr<MenuNode> find_menu_item(const MenuNode& node, std::string_view id);
// Every object of the tree under node, node first, each once.
std::vector<std::shared_ptr<MenuNode>> menu_nodes(const std::shared_ptr<MenuNode>& node);

// The id given to an object made without one.
std::string generated_menu_id(std::uint64_t uid);

// A Predefined item of that kind with its default text (mnemonic markers included) and accelerator.
std::shared_ptr<MenuNode> standard_menu_item(StandardItemKind kind, std::string_view app_name,
                                             std::uint64_t uid);

// The About details that the default menu's About item carries: the package name and version, the publisher
// as the one author and the copyright text, each only when set.
AboutDetails default_about_details(const PackageDescription& package, const PackagingSettings& packaging);

// Makes the uids of one menu's objects.
using MenuUids = std::function<std::uint64_t()>;

// The default application menu: a Menu of the application submenu (titled with the package name), File,
// Edit, View, Window and Help, each a Submenu of Predefined items. app_name is the running application's
// name as the system reports it; it names the Hide, Quit and About items. The Window and Help submenus carry
// window_menu_id and help_menu_id; every other object a generated id. Uids come from next_uid, or count from
// 1 without it.
std::shared_ptr<MenuNode> build_default_menu(const PackageDescription& package,
                                             const PackagingSettings& packaging, std::string_view app_name,
                                             const MenuUids& next_uid = {});

// Gives every About item of the menu that shows no icon of its own this one.
void set_about_icon(MenuNode& menu, const AboutIcon& icon);

} // namespace weft
