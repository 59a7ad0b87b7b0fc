#pragma once

// Menus that pages build: menus, submenus and items held as page resources, their accelerators, and the
// tree operations the menu service needs. Objects of this model are created, changed and read on the main
// thread only.

#include "base/result.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/resources.h"
#include "shell/menu/menu.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

enum class MenuKind { Menu, Submenu, MenuItem, Predefined, Check, Icon };

// "Menu", "Submenu", "MenuItem", "Predefined", "Check", "Icon".
std::string_view menu_kind_name(MenuKind kind);
std::optional<MenuKind> menu_kind_from_name(std::string_view name);

// A key with modifiers, as a page writes it: modifiers and a key joined by "+" ("CmdOrCtrl+Shift+S").
// Modifiers, in any letter case: "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control" (the Control key);
// "Shift"; "Alt", "Option"; "Cmd", "Command", "Super", "Meta" (the Super key). Keys: a letter, a digit,
// "F1" to "F24", "Space", "Tab", "Enter", "Return", "Escape", "Esc", "Backspace", "Delete", "Insert",
// "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right" (also with "Arrow" before them),
// "Plus", "Minus", "Equal", "Comma", "Period", "Slash", "Backslash", "Semicolon", "Quote", "Backquote",
// "BracketLeft", "BracketRight", or one of the characters , . / \ ; ' ` [ ] = -.
struct Accelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key; // the X keysym name of the key: "s", "F5", "Return", "plus", "Page_Up"
    bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);
// The accelerator of a standard item's key equivalent: Command is Control, Control is Super, Option is
// Alt (as the application menu maps them).
Accelerator accelerator_from_key_equivalent(const KeyEquivalent& key);

// One object of a page's menus. Menus and submenus hold items (other objects, shared: an item may sit in
// several menus); the page holds objects by resource id.
class MenuNode final : public Resource {
public:
    MenuNode(MenuKind kind, std::uint64_t uid) : m_kind(kind), m_uid(uid) {}

    MenuKind kind() const { return m_kind; }
    // Unique in the process, never reused: the platform names the object's action by it.
    std::uint64_t uid() const { return m_uid; }
    bool is_container() const { return m_kind == MenuKind::Menu || m_kind == MenuKind::Submenu; }

    std::string id;
    std::string text;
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

} // namespace weft
