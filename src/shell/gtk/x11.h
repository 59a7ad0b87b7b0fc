#pragma once

// What GTK 4 does not offer on X11, and the shell reads or sets through Xlib (or GDK's X11 calls)
// directly: the one place of the backend that does. Each function takes a realized window (or a display);
// on a display other than X11, or before the window is realized, it does nothing and answers "not on
// X11": false, an empty optional, no watcher, or the neutral value its comment names. Every request is
// made with GDK's error trap held, so a request the server refuses (the window went away, a property too
// large) is ignored instead of ending the process.

#include "shell/gtk/signals.h"

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace weft::gtk {

// Whether the window has an X11 surface.
bool is_x11_window(GtkWindow* window);

// The X server's time now; GDK_CURRENT_TIME when not on X11. Presenting a window with it tells the window
// manager the request is as recent as the user's last action (a launch), so focus-stealing prevention lets
// the window take the focus.
std::uint32_t x11_server_time(GtkWindow* window);

// Keeps the window out of the taskbar.
void set_x11_skip_taskbar(GtkWindow* window);

// The top-left corner of the window's surface on the screen (physical pixels).
std::optional<std::pair<int, int>> x11_surface_origin(GtkWindow* window);

// The window manager's frame around the window (_NET_FRAME_EXTENTS): left, right, top, bottom; all zero
// when not on X11 or the window manager keeps no such property.
std::array<long, 4> x11_frame_extents(GtkWindow* window);

// Whether a window manager that follows the EWMH runs (_NET_SUPPORTING_WM_CHECK).
bool x11_window_manager_running(GtkWindow* window);

// Whether the window's _NET_WM_STATE holds the state ("_NET_WM_STATE_ABOVE", ...).
bool x11_has_wm_state(GtkWindow* window, const char* state);
// Whether the window manager offers the action ("_NET_WM_ACTION_MAXIMIZE_HORZ", ...) for the window, as
// its _NET_WM_ALLOWED_ACTIONS lists; nothing when no such list is kept for the window (no window manager,
// one that does not keep it, or the window is not managed yet).
std::optional<bool> x11_allowed_action(GtkWindow* window, const char* action);
// Asks the window manager to add or remove a state of the mapped window.
bool x11_request_wm_state(GtkWindow* window, const char* state, bool on);

// Moves the window's surface so that its top-left corner is at (x, y) on the screen.
bool x11_move(GtkWindow* window, int x, int y);

// Moves the pointer to (x, y) in the window's surface (physical pixels).
bool x11_warp_pointer(GtkWindow* window, int x, int y);

// The pointer's position on the screen of the display.
std::optional<std::pair<int, int>> x11_pointer_position(GdkDisplay* display);

// Confines the pointer to the window (an active pointer grab), or ends that grab. False also when the
// server refuses the grab.
bool x11_grab_pointer(GtkWindow* window, bool grab);

// The input hint of WM_HINTS: whether the window manager gives the window the keyboard focus.
bool x11_set_input_hint(GtkWindow* window, bool accepts_focus);

// _MOTIF_WM_HINTS functions: which of resize, minimize, maximize and close the window manager offers. The
// decorations field is kept as GDK set it.
bool x11_set_motif_functions(GtkWindow* window, bool resize, bool minimize, bool maximize, bool close);

// The largest size of WM_NORMAL_HINTS (physical pixels), or no largest size; the other fields are kept.
bool x11_set_max_size(GtkWindow* window, std::optional<std::pair<int, int>> size);

// _NET_WM_ICON from straight-alpha RGBA pixels; false also when the pixels do not make a width x height
// image.
bool x11_set_icon(GtkWindow* window, std::span<const std::uint8_t> rgba, std::uint32_t width,
                  std::uint32_t height);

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

    // Nothing when not on X11.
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
