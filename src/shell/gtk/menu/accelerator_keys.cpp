/*
 * Builds GTK's accelerator text in two steps: gtk_key_name translates the key, then
 * accelerator_text puts the modifiers in front of it. A key is tried as a single letter or digit,
 * then as a function key, then in the table. Matching is exact, so "s" and "enter" name no key,
 * and such a key yields empty text.
 */
#include "shell/gtk/menu/accelerator_keys.h"

#include <utility>

namespace weft::gtk {

namespace {

// The keysym names of the named keys.
constexpr std::pair<std::string_view, std::string_view> keysyms[] = {
    {"Space", "space"},
    {"Tab", "Tab"},
    {"Enter", "Return"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"Plus", "plus"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
};

bool is_function_key(std::string_view key) {
    // The length is tested first so that key[0] and key[1] exist. Refusing a leading zero keeps
    // out "F0" and "F05".
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F' || key[1] == '0') {
        return false;
    }
    int number = 0;
    for (char c : key.substr(1)) {
        if (c < '0' || c > '9') {
            return false;
        }
        // "F24" gives 2, then 2 * 10 + 4 = 24, and passes; "F25" gives 25 and fails the range
        // below.
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 24;
}

} // namespace

std::optional<std::string> gtk_key_name(std::string_view key) {
    if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9'))) {
        // Shortcuts name a letter key by its lower-case keysym; GTK matches it with Shift too.
        return std::string(1,
                           static_cast<char>(key[0] >= 'A' && key[0] <= 'Z' ? key[0] - 'A' + 'a' : key[0]));
    }
    if (is_function_key(key)) {
        return std::string(key);
    }
    for (const auto& [name, keysym] : keysyms) {
        if (name == key) {
            return std::string(keysym);
        }
    }
    return std::nullopt;
}

std::string accelerator_text(const Accelerator& accelerator) {
    auto key = gtk_key_name(accelerator.key);
    // Returns before a modifier is written, so the caller never gets a bare "<Control>" without a
    // key.
    if (!key) {
        return {};
    }
    std::string text;
    if (accelerator.shift) {
        text += "<Shift>";
    }
    if (accelerator.primary || accelerator.control) {
        text += "<Control>";
    }
    if (accelerator.alt) {
        text += "<Alt>";
    }
    // Shift, primary and control together with "S" give "<Shift><Control><Super>s": Control is
    // written once for both requests, and the second one becomes Super here.
    if (accelerator.super || (accelerator.primary && accelerator.control)) {
        text += "<Super>";
    }
    return text + *key;
}

} // namespace weft::gtk
