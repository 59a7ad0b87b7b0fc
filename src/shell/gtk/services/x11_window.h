#pragma once

// Window-system requests that GTK 4 does not offer on X11, made through Xlib. Each takes a realized
// window; on a display other than X11 (or before the window is realized) it does nothing and reports
// nothing (false, or an empty optional).

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace weft::gtk {

// Whether the window has an X11 surface.
bool is_x11_window(GtkWindow* window);

// The top-left corner of the window's surface on the screen (physical pixels).
std::optional<std::pair<int, int>> x11_surface_origin(GtkWindow* window);

// The window manager's frame around the window (_NET_FRAME_EXTENTS): left, right, top, bottom.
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

// The pointer's position on the screen.
std::optional<std::pair<int, int>> x11_pointer_position(GdkDisplay* display);

// Confines the pointer to the window (an active pointer grab), or ends that grab.
bool x11_grab_pointer(GtkWindow* window, bool grab);

// The input hint of WM_HINTS: whether the window manager gives the window the keyboard focus.
bool x11_set_input_hint(GtkWindow* window, bool accepts_focus);

// _MOTIF_WM_HINTS functions: which of resize, minimize, maximize and close the window manager offers. The
// decorations field is kept as GDK set it.
bool x11_set_motif_functions(GtkWindow* window, bool resize, bool minimize, bool maximize, bool close);

// The largest size of WM_NORMAL_HINTS (physical pixels), or no largest size; the other fields are kept.
bool x11_set_max_size(GtkWindow* window, std::optional<std::pair<int, int>> size);

// _NET_WM_ICON from straight-alpha RGBA pixels.
bool x11_set_icon(GtkWindow* window, std::span<const std::uint8_t> rgba, std::uint32_t width,
                  std::uint32_t height);

} // namespace weft::gtk
