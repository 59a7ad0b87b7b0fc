#pragma once

// What GTK 4 does not offer on X11 and the shell reads or sets through Xlib directly. Every function does
// nothing (or reports nothing) when the window is not on an X11 display.

#include "definition/assets/assets.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace weft::gtk {

// Keeps a realized window out of the taskbar.
void set_x11_skip_taskbar(GtkWindow* window);

// Reports the window's moves: the X server's ConfigureNotify events of the realized window, reduced to
// changes of its root-window position.
class X11MoveWatcher {
public:
    using Callback = std::function<void(int x, int y)>;
    static std::unique_ptr<X11MoveWatcher> watch(GtkWindow* window, Callback callback);
    ~X11MoveWatcher();
    X11MoveWatcher(const X11MoveWatcher&) = delete;
    X11MoveWatcher& operator=(const X11MoveWatcher&) = delete;

private:
    X11MoveWatcher() = default;
    static gboolean on_xevent(GObject* display, gpointer xevent, gpointer data);

    GtkWindow* m_window = nullptr;
    GObject* m_display = nullptr;
    unsigned long m_xid = 0;
    unsigned long m_handler = 0;
    std::optional<std::pair<int, int>> m_last;
    Callback m_callback;
};

} // namespace weft::gtk
