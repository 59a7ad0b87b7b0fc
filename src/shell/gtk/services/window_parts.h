#pragma once

// The parts of a GTK native window (native_window.h): its size limits (window_extras.cpp), its state and
// switches (window_state.cpp), its place and size on the screen (window_geometry.cpp) and its looks
// (window_appearance.cpp). window_platform.cpp hands the window and what it keeps to them. Internal to
// weft_services_gtk.

#include "shell/gtk/services/native_window.h"
#include "shell/gtk/services/platforms.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weft::gtk {

// A web view fills its window's content area: one a window, as the answer to what would change that says.
inline constexpr std::string_view one_webview_reason =
    "each window holds exactly one web view, which fills its content area";

// Lets go of the window's hook on its surface's layout (the window is going, or has a new surface).
void forget_compute_size(WindowExtras& x);

// Tells the window manager which functions it offers: resize and close as GTK has them, minimize and
// maximize as the extras say.
void apply_functions(GtkWindow* window, const WindowExtras& x);
// Shows the extras' cursor (or none when it is hidden) over the window and its content area.
void apply_cursor(GtkWindow* window, GtkWidget* content, const WindowExtras& x);
// Puts the extras' limits on the content area (minimum) and the toplevel (maximum); a window larger than
// its new maximum shrinks to it.
void apply_limits(GtkWindow* window, GtkWidget* content, WindowExtras& x);

// The answer to a state query; the window manager's word where it keeps one.
bool window_state(GtkWindow* window, const WindowExtras& x, WindowState which);
// Carries out an action; label names the window in errors.
Result<void> window_act(GtkWindow* window, const WindowExtras& x, WindowAction action,
                        const std::string& label);
// Turns a switch on or off; content is the window's content area, label names the window in errors.
Result<void> window_switch(GtkWindow* window, GtkWidget* content, WindowExtras& x, WindowSwitch which,
                           bool on, const std::string& label);

int clamp_pixels(std::int64_t value);
// "<command> needs the window `<label>` to be shown on an X11 display".
Error not_shown(std::string_view command, const std::string& label);
MonitorInfo monitor_info(GdkMonitor* monitor);
std::vector<MonitorInfo> display_monitors();
// Where the content area starts in the window's surface, logical pixels.
std::pair<double, double> content_origin(GtkWindow* window, GtkWidget* content);
// How much larger than its content area the window is (what stands above the content), logical.
std::pair<int, int> chrome_size(GtkWindow* window, GtkWidget* content);
// The window with the window manager's frame, physical pixels.
PixelSize window_outer_size(GtkWindow* window);
// Moves the window so that its frame's top-left corner is at target (physical pixels).
Result<void> move_outer(GtkWindow* window, PixelPoint target, std::string_view command,
                        const std::string& label);
// Centres the window on the work area of the monitor that holds most of it.
Result<void> center_window(GtkWindow* window, const std::string& label);
// Hands a move (no direction) or a resize of the window to the window manager, as a press of the primary
// button where the pointer is.
Result<void> begin_drag(GtkWindow* window, std::optional<ResizeDirection> direction);

// The window manager's icon of the window, from the image scaled to fit 256 x 256 pixels.
Result<void> set_window_icon(GtkWindow* window, const ImageResource& icon, const std::string& label);
// The colour behind the window's content, or GTK's own when there is none.
void set_window_background(GtkWindow* window, WindowExtras& x, std::optional<Color> color);
// GTK has one colour scheme for the application: every window follows it.
Result<void> set_application_theme(std::optional<Theme> theme);

} // namespace weft::gtk
