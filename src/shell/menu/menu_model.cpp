#include "shell/menu/menu.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>
#include <utility>

namespace weft {

namespace {

constexpr std::pair<MenuKind, std::string_view> kind_names[] = {
    {MenuKind::Menu, "Menu"},         {MenuKind::Submenu, "Submenu"},
    {MenuKind::MenuItem, "MenuItem"}, {MenuKind::Predefined, "Predefined"},
    {MenuKind::Check, "Check"},       {MenuKind::Icon, "Icon"},
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

struct NamedKey {
    std::string_view written; // lower case
    std::string_view name;
};

// The named keys as a page may write them, with the one name of each (in accelerator_key_names' order of
// first appearance).
constexpr NamedKey named_keys[] = {
    {"space", "Space"},
    {"tab", "Tab"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"up", "ArrowUp"},
    {"down", "ArrowDown"},
    {"left", "ArrowLeft"},
    {"right", "ArrowRight"},
    {"arrowup", "ArrowUp"},
    {"arrowdown", "ArrowDown"},
    {"arrowleft", "ArrowLeft"},
    {"arrowright", "ArrowRight"},
    {"plus", "Plus"},
    {"minus", "Minus"},
    {"equal", "Equal"},
    {"comma", "Comma"},
    {"period", "Period"},
    {"slash", "Slash"},
    {"backslash", "Backslash"},
    {"semicolon", "Semicolon"},
    {"quote", "Quote"},
    {"backquote", "Backquote"},
    {"bracketleft", "BracketLeft"},
    {"bracketright", "BracketRight"},
    {",", "Comma"},
    {".", "Period"},
    {"/", "Slash"},
    {"\\", "Backslash"},
    {";", "Semicolon"},
    {"'", "Quote"},
    {"`", "Backquote"},
    {"[", "BracketLeft"},
    {"]", "BracketRight"},
    {"=", "Equal"},
    {"-", "Minus"},
};

// The neutral name of the key a page wrote, in any letter case.
std::optional<std::string> key_name(std::string_view token) {
    if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) {
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(token[0]))));
    }
    std::string name = lower(token);
    if (name.size() >= 2 && name[0] == 'f') {
        std::string_view digits = std::string_view(name).substr(1);
        bool numeric = digits.size() <= 2 && digits.front() != '0';
        for (char c : digits) {
            numeric = numeric && c >= '0' && c <= '9';
        }
        if (numeric) {
            int number = std::stoi(std::string(digits));
            if (number >= 1 && number <= 24) {
                return "F" + std::string(digits);
            }
        }
    }
    for (const NamedKey& key : named_keys) {
        if (key.written == name) {
            return std::string(key.name);
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view menu_kind_name(MenuKind kind) {
    for (const auto& [value, name] : kind_names) {
        if (value == kind) {
            return name;
        }
    }
    return {};
}

std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
    for (const auto& [value, text] : kind_names) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return make_error("invalid accelerator \"" + std::string(text) + "\": " + std::string(why));
    };
    if (text.empty()) {
        return invalid("it is empty");
    }
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        tokens.push_back(
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    Accelerator accelerator;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        std::string modifier = lower(tokens[i]);
        if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "cmdorcontrol" ||
            modifier == "commandorctrl") {
            accelerator.primary = true;
        } else if (modifier == "ctrl" || modifier == "control") {
            accelerator.control = true;
        } else if (modifier == "shift") {
            accelerator.shift = true;
        } else if (modifier == "alt" || modifier == "option") {
            accelerator.alt = true;
        } else if (modifier == "cmd" || modifier == "command" || modifier == "super" || modifier == "meta") {
            accelerator.super = true;
        } else {
            return invalid("unknown modifier \"" + std::string(tokens[i]) + "\"");
        }
    }
    auto key = key_name(tokens.back());
    if (!key) {
        return invalid(tokens.back().empty() ? "it names no key"
                                             : "unknown key \"" + std::string(tokens.back()) + "\"");
    }
    accelerator.key = std::move(*key);
    return accelerator;
}

const std::vector<std::string>& accelerator_key_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (char c = 'A'; c <= 'Z'; ++c) {
            all.emplace_back(1, c);
        }
        for (char c = '0'; c <= '9'; ++c) {
            all.emplace_back(1, c);
        }
        for (int number = 1; number <= 24; ++number) {
            all.push_back("F" + std::to_string(number));
        }
        for (const NamedKey& key : named_keys) {
            if (std::find(all.begin(), all.end(), key.name) == all.end()) {
                all.emplace_back(key.name);
            }
        }
        return all;
    }();
    return names;
}

std::optional<Accelerator> accelerator_from_key_equivalent(const KeyEquivalent& key) {
    auto name = key.key == 0 ? std::nullopt : key_name(std::string_view(&key.key, 1));
    if (!name) {
        return std::nullopt;
    }
    Accelerator accelerator;
    accelerator.primary = key.modifiers.has(KeyModifier::Command);
    accelerator.control = key.modifiers.has(KeyModifier::Control);
    accelerator.shift = key.modifiers.has(KeyModifier::Shift);
    accelerator.alt = key.modifiers.has(KeyModifier::Option);
    accelerator.key = std::move(*name);
    return accelerator;
}

std::optional<Accelerator> default_accelerator(StandardItemKind kind) {
    auto key = default_key_equivalent(kind);
    return key ? accelerator_from_key_equivalent(*key) : std::nullopt;
}

void MenuNode::activate() {
    if (m_kind == MenuKind::Check) {
        checked = !checked;
    }
    if (handler) {
        (void)handler->send(json::value(json::string(id)));
    }
}

bool menu_contains(const MenuNode& node, const MenuNode& target) {
    std::set<const MenuNode*> seen;
    std::vector<const MenuNode*> pending{&node};
    while (!pending.empty()) {
        const MenuNode* current = pending.back();
        pending.pop_back();
        if (current == &target) {
            return true;
        }
        if (!seen.insert(current).second) {
            continue;
        }
        for (const auto& item : current->items) {
            pending.push_back(item.get());
        }
    }
    return false;
}

std::size_t menu_depth(const MenuNode& node) {
    // Post-order without recursion; each node is measured once (items may be shared).
    std::unordered_map<const MenuNode*, std::size_t> depth;
    std::vector<std::pair<const MenuNode*, bool>> pending{{&node, false}};
    while (!pending.empty()) {
        auto [current, expanded] = pending.back();
        pending.pop_back();
        if (depth.contains(current)) {
            continue;
        }
        if (!expanded) {
            pending.emplace_back(current, true);
            for (const auto& item : current->items) {
                if (!depth.contains(item.get())) {
                    pending.emplace_back(item.get(), false);
                }
            }
            continue;
        }
        std::size_t deepest = 0;
        for (const auto& item : current->items) {
            auto found = depth.find(item.get());
            deepest = std::max(deepest, found != depth.end() ? found->second : 0);
        }
        depth[current] = deepest + 1;
    }
    return depth[&node];
}

std::size_t menu_entry_count(const MenuNode& node, std::size_t limit) {
    std::size_t count = 0;
    std::vector<const MenuNode*> pending;
    for (const auto& item : node.items) {
        pending.push_back(item.get());
    }
    while (!pending.empty() && count <= limit) {
        const MenuNode* current = pending.back();
        pending.pop_back();
        ++count;
        for (const auto& item : current->items) {
            pending.push_back(item.get());
        }
    }
    return count;
}

Result<void> check_menu_limits(const MenuNode& node) {
    if (menu_depth(node) > max_menu_depth) {
        return make_error("the menu nests more than " + std::to_string(max_menu_depth) + " levels deep");
    }
    if (menu_entry_count(node) > max_menu_entries) {
        return make_error("the menu has more than " + std::to_string(max_menu_entries) + " entries");
    }
    return {};
}

std::shared_ptr<MenuNode> find_menu_item(const MenuNode& node, std::string_view id) {
    std::set<const MenuNode*> seen;
    std::vector<const std::shared_ptr<MenuNode>*> pending;
    for (auto it = node.items.rbegin(); it != node.items.rend(); ++it) {
        pending.push_back(&*it);
    }
    while (!pending.empty()) {
        const std::shared_ptr<MenuNode>& current = *pending.back();
        pending.pop_back();
        if (current->id == id) {
            return current;
        }
        if (!seen.insert(current.get()).second) {
            continue;
        }
        for (auto it = current->items.rbegin(); it != current->items.rend(); ++it) {
            pending.push_back(&*it);
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<MenuNode>> menu_nodes(const std::shared_ptr<MenuNode>& node) {
    std::vector<std::shared_ptr<MenuNode>> nodes;
    std::set<const MenuNode*> seen;
    std::vector<std::shared_ptr<MenuNode>> pending{node};
    while (!pending.empty()) {
        std::shared_ptr<MenuNode> current = std::move(pending.back());
        pending.pop_back();
        if (!seen.insert(current.get()).second) {
            continue;
        }
        pending.insert(pending.end(), current->items.rbegin(), current->items.rend());
        nodes.push_back(std::move(current));
    }
    return nodes;
}

} // namespace weft
