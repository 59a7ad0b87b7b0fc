#pragma once

// What GTK 4 does not offer on X11 and the shell reads or sets through Xlib directly. Every function does
// nothing (or reports nothing) when the window is not on an X11 display.

#include "definition/assets/assets.h"
#include "shell/gtk/signals.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace weft::gtk {

// Keeps a realized window out of the taskbar.
void set_x11_skip_taskbar(GtkWindow* window);

// The X server's time now, for a realized window on an X11 display; GDK_CURRENT_TIME elsewhere. Presenting a
// window with it tells the window manager the request is as recent as the user's last action (a launch), so
// focus-stealing prevention lets the window take the focus.
std::uint32_t x11_server_time(GtkWindow* window);

// Follows the realized window on the X server: its first mapping (by the window manager, when one runs)
// and each change of its position. The position is asked for on every event that can change it: a
// ConfigureNotify (real, or the window manager's synthetic one), a new parent (the window manager's frame)
// and a change of the frame's extents.
class X11WindowWatcher {
public:
    struct Handlers {
        // Where the window is now, when the window system says.
        std::function<std::optional<std::pair<std::int64_t, std::int64_t>>()> position;
        // The position changed.
        std::function<void(std::int64_t x, std::int64_t y)> moved;
        // The window was mapped (once).
        std::function<void()> mapped;
    };

    // Nothing when the window is not on an X11 display.
    static std::unique_ptr<X11WindowWatcher> watch(GtkWindow* window, Handlers handlers);
    ~X11WindowWatcher();
    X11WindowWatcher(const X11WindowWatcher&) = delete;
    X11WindowWatcher& operator=(const X11WindowWatcher&) = delete;

private:
    X11WindowWatcher() = default;
    static gboolean on_xevent(GObject* display, gpointer xevent, gpointer data);

    unsigned long m_xid = 0;
    unsigned long m_frame_extents_atom = 0;
    SignalConnections m_signals; // on the display, which it keeps
    bool m_mapped = false;
    std::optional<std::pair<std::int64_t, std::int64_t>> m_last;
    Handlers m_handlers;
};

} // namespace weft::gtk
