#pragma once

// Accelerators (shell/menu/menu.h) as GTK 4 writes them: the neutral key names as X keysym names and the
// neutral modifiers as GDK's. The primary modifier is the Control key here. A Control key asked for beside
// it cannot be the same key again, so it becomes the Super key, as the Mac's Control key sits beside its
// Command key: "CmdOrCtrl+Ctrl+F" is Control-Super-F, "Ctrl+F" and "CmdOrCtrl+F" are both Control-F.

#include "shell/menu/menu.h"

#include <optional>
#include <string>
#include <string_view>

namespace weft::gtk {

// The X keysym name of a neutral key name ("S" is "s", "Enter" is "Return", "PageUp" is "Page_Up", "Plus" is
// "plus"); none for a name that is no key.
std::optional<std::string> gtk_key_name(std::string_view key);

// The GTK accelerator and shortcut trigger text of an accelerator ("<Shift><Control>s"); empty when its key
// is no key.
std::string accelerator_text(const Accelerator& accelerator);

} // namespace weft::gtk
