/*
 * Holds the table of standard menu items and builds the default menu tree from it. Lookups by kind
 * index the table directly, so its order must agree with the enum's, which is checked at compile
 * time. build_default_menu() creates the submenus and fills them through standard_menu_item(),
 * drawing one uid per node, and gives the About item its details from the package.
 * set_about_icon() can add an icon to a finished tree afterwards.
 */
#include "shell/menu/menu.h"

#include <array>

namespace weft {

namespace {

// The entries' views refer to string literals, so the names and actions handed out stay valid for
// the whole run. An empty action or key means the table has none for that kind.
struct KindInfo {
    StandardItemKind kind;
    std::string_view name;
    std::string_view text; // for Hide, Quit and About: the word before the app name
    std::string_view action;
    std::optional<KeyEquivalent> key;
};

using enum KeyModifier;

constexpr std::array<KindInfo, 18> kinds = {{
    {StandardItemKind::Separator, "Separator", "", "", std::nullopt},
    {StandardItemKind::Copy, "Copy", "&Copy", "copy:", KeyEquivalent{'c', Command}},
    {StandardItemKind::Cut, "Cut", "Cu&t", "cut:", KeyEquivalent{'x', Command}},
    {StandardItemKind::Paste, "Paste", "&Paste", "paste:", KeyEquivalent{'v', Command}},
    {StandardItemKind::SelectAll, "SelectAll", "Select &All", "selectAll:", KeyEquivalent{'a', Command}},
    {StandardItemKind::Undo, "Undo", "Undo", "undo:", KeyEquivalent{'z', Command}},
    {StandardItemKind::Redo, "Redo", "Redo", "redo:", KeyEquivalent{'z', Shift | Command}},
    {StandardItemKind::Minimize, "Minimize", "&Minimize", "performMiniaturize:", KeyEquivalent{'m', Command}},
    {StandardItemKind::Maximize, "Maximize", "Zoom", "performZoom:", std::nullopt},
    {StandardItemKind::Fullscreen, "Fullscreen", "Toggle Full Screen",
     "toggleFullScreen:", KeyEquivalent{'f', Control | Command}},
    {StandardItemKind::Hide, "Hide", "Hide", "hide:", KeyEquivalent{'h', Command}},
    {StandardItemKind::HideOthers, "HideOthers", "Hide Others",
     "hideOtherApplications:", KeyEquivalent{'h', Option | Command}},
    {StandardItemKind::ShowAll, "ShowAll", "Show All", "unhideAllApplications:", std::nullopt},
    {StandardItemKind::CloseWindow, "CloseWindow", "C&lose Window",
     "performClose:", KeyEquivalent{'w', Command}},
    {StandardItemKind::Quit, "Quit", "Quit", "terminate:", KeyEquivalent{'q', Command}},
    {StandardItemKind::About, "About", "About", "", std::nullopt},
    {StandardItemKind::Services, "Services", "Services", "", std::nullopt},
    {StandardItemKind::BringAllToFront, "BringAllToFront", "Bring All to Front",
     "arrangeInFront:", std::nullopt},
}};

// info() indexes by enum value, so an entry out of place would give a kind another's text and key.
// Both arrays are compared element by element; a shorter all_standard_item_kinds fails the build
// too, since constant evaluation rejects a read past its end.
constexpr bool kinds_in_enum_order() {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (static_cast<std::size_t>(kinds[i].kind) != i || all_standard_item_kinds[i] != kinds[i].kind) {
            return false;
        }
    }
    return std::size(all_standard_item_kinds) == kinds.size();
}
static_assert(kinds_in_enum_order());

const KindInfo& info(StandardItemKind kind) {
    return kinds[static_cast<std::size_t>(kind)];
}

bool names_app(StandardItemKind kind) {
    return kind == StandardItemKind::Hide || kind == StandardItemKind::Quit ||
           kind == StandardItemKind::About;
}

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
    // U+200B, the zero-width space, lies just outside the 0x2000 range and is not trimmed.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence of length n at text[at]; nothing when it is not one.
std::optional<char32_t> decode(std::string_view text, std::size_t at, std::size_t n) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // Must come before byte(0), which reads without a bounds check.
    if (at + n > text.size()) {
        return std::nullopt;
    }
    unsigned char lead = byte(0);
    char32_t c = 0;
    std::size_t expected = 0;
    // The lead byte's high bits give the length and its low bits the first part of the value: C2
    // A0 starts with 02, and (02 << 6) | 20 gives A0, the no-break space.
    if (lead < 0x80) {
        c = lead;
        expected = 1;
    } else if ((lead & 0xE0) == 0xC0) {
        c = lead & 0x1F;
        expected = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        c = lead & 0x0F;
        expected = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        c = lead & 0x07;
        expected = 4;
    } else {
        return std::nullopt;
    }
    // The caller worked out n by itself; a lead byte that claims another length means these bytes
    // are not one whole character.
    if (expected != n) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return c;
}

// Removes white space at both ends, as Unicode defines it (a no-break space counts).
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto lead = static_cast<unsigned char>(text[begin]);
        // A stray continuation byte, such as 80, ends up with 4 here; decode() rejects it, and
        // trimming stops there.
        std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        auto c = decode(text, begin, n);
        if (!c || !is_white_space(*c)) {
            break;
        }
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes to a possible lead byte, at most four bytes in all
        // and not into the part already trimmed: for E3 80 80 (U+3000) start moves back two.
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        auto c = decode(text, start, end - start);
        if (!c || !is_white_space(*c)) {
            break;
        }
        end = start;
    }
    // Text of nothing but white space leaves begin equal to end, hence an empty view. The result
    // points into the caller's text.
    return text.substr(begin, end - begin);
}

} // namespace

std::string_view standard_item_kind_name(StandardItemKind kind) {
    return info(kind).name;
}

std::optional<StandardItemKind> standard_item_kind_from_name(std::string_view name) {
    for (const KindInfo& entry : kinds) {
        if (entry.name == name) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

std::string_view system_action(StandardItemKind kind) {
    return info(kind).action;
}

std::optional<KeyEquivalent> default_key_equivalent(StandardItemKind kind) {
    return info(kind).key;
}

std::string default_item_text(StandardItemKind kind, std::string_view app_name) {
    const KindInfo& entry = info(kind);
    // Kinds other than Hide, Quit and About ignore app_name. For " Notes ", Quit gives "Quit
    // Notes".
    if (!names_app(kind)) {
        return std::string(entry.text);
    }
    // The name is trimmed before it is joined, so padding never leaves a double space inside the text, and
    // an empty name leaves the bare word.
    std::string text(entry.text);
    std::string_view name = trim_white_space(app_name);
    if (!name.empty()) {
        text += ' ';
        text += name;
    }
    return text;
}

// A single & is a marker and is dropped, while && stands for one &: "Cu&t" gives "Cut", "A&&B"
// gives "A&B", and a lone & at the end vanishes. Skipping the second & of a pair keeps it from
// being read as a marker for what follows.
std::string strip_mnemonic_markers(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            shown.push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            shown.push_back('&');
            ++i;
        }
    }
    return shown;
}

AboutDetails default_about_details(const PackageDescription& package, const PackagingSettings& packaging) {
    AboutDetails about;
    about.name = package.name;
    about.version = package.version.to_string();
    // Without a publisher, authors keeps its default instead of holding a list with an empty name.
    if (packaging.publisher) {
        about.authors = std::vector<std::string>{*packaging.publisher};
    }
    about.copyright = packaging.copyright;
    return about;
}

std::string generated_menu_id(std::uint64_t uid) {
    return "__weft_menu_item_" + std::to_string(uid);
}

std::shared_ptr<MenuNode> standard_menu_item(StandardItemKind kind, std::string_view app_name,
                                             std::uint64_t uid) {
    auto item = std::make_shared<MenuNode>(MenuKind::Predefined, uid);
    item->id = generated_menu_id(uid);
    item->predefined = kind;
    item->text = default_item_text(kind, app_name);
    item->accelerator = default_accelerator(kind);
    return item;
}

std::shared_ptr<MenuNode> build_default_menu(const PackageDescription& package,
                                             const PackagingSettings& packaging, std::string_view app_name,
                                             const MenuUids& next_uid) {
    std::uint64_t counted = 0;
    // Without next_uid the numbers start at 1 in each call, so two menus built that way share uids
    // and generated ids.
    auto uid = [&] { return next_uid ? next_uid() : ++counted; };
    auto container = [&](MenuKind kind, std::string_view title, std::optional<std::string_view> id) {
        auto node = std::make_shared<MenuNode>(kind, uid());
        node->id = id ? std::string(*id) : generated_menu_id(node->uid());
        node->text = std::string(title);
        return node;
    };
    using enum StandardItemKind;
    auto submenu = [&](std::string_view title, std::initializer_list<StandardItemKind> kinds,
                       std::optional<std::string_view> id = std::nullopt) {
        // The submenu draws its uid before its items do: with the built-in counter the menu is 1,
        // the application submenu 2 and its About item 3.
        auto node = container(MenuKind::Submenu, title, id);
        for (StandardItemKind kind : kinds) {
            node->items.push_back(standard_menu_item(kind, app_name, uid()));
        }
        return node;
    };

    auto menu = container(MenuKind::Menu, "", std::nullopt);
    auto application =
        submenu(package.name, {About, Separator, Services, Separator, Hide, HideOthers, Separator, Quit});
    // Relies on About being first in the list above; another first item would get the details
    // instead.
    application->items.front()->about = default_about_details(package, packaging);
    menu->items = {
        application,
        submenu("File", {CloseWindow}),
        submenu("Edit", {Undo, Redo, Separator, Cut, Copy, Paste, SelectAll}),
        submenu("View", {Fullscreen}),
        submenu("Window", {Minimize, Maximize, Separator, CloseWindow}, window_menu_id),
        submenu("Help", {}, help_menu_id),
    };
    return menu;
}

// Walks the whole tree, so each About item is reached however deep it sits, and null entries are
// skipped. One without details gets empty ones to hold the icon; an icon already set is kept.
void set_about_icon(MenuNode& menu, const AboutIcon& icon) {
    if (menu.predefined == StandardItemKind::About) {
        if (!menu.about) {
            menu.about = AboutDetails{};
        }
        if (!menu.about->icon) {
            menu.about->icon = icon;
        }
    }
    for (const auto& item : menu.items) {
        if (item) {
            set_about_icon(*item, icon);
        }
    }
}

} // namespace weft
