/*
 * Measures, moves and drags windows, translating between GTK's logical pixels and the screen's
 * physical ones. Two corrections recur: the invisible shadow margin inside the surface, which is
 * logical and must be scaled, and the window manager's frame around it, which is already physical
 * and is added unscaled. Centring combines the pieces: outer size and position pick a monitor, and
 * move_outer goes to the computed spot. Where the X11 helpers cannot answer, the commands fail
 * with the not_shown error.
 */
#include "shell/gtk/services/window_parts.h"
#include "shell/gtk/x11.h"

#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <cmath>

namespace weft::gtk {

namespace {

// The surface's offset of the window widget (the invisible margin of client-side shadows), logical.
std::pair<double, double> shadow_offset(GtkWindow* window) {
    double x = 0;
    double y = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &x, &y);
    return {x, y};
}

GdkSurfaceEdge edge_of(ResizeDirection direction) {
    switch (direction) {
    case ResizeDirection::East:
        return GDK_SURFACE_EDGE_EAST;
    case ResizeDirection::North:
        return GDK_SURFACE_EDGE_NORTH;
    case ResizeDirection::NorthEast:
        return GDK_SURFACE_EDGE_NORTH_EAST;
    case ResizeDirection::NorthWest:
        return GDK_SURFACE_EDGE_NORTH_WEST;
    case ResizeDirection::South:
        return GDK_SURFACE_EDGE_SOUTH;
    case ResizeDirection::SouthEast:
        return GDK_SURFACE_EDGE_SOUTH_EAST;
    case ResizeDirection::SouthWest:
        return GDK_SURFACE_EDGE_SOUTH_WEST;
    case ResizeDirection::West:
        // West shares the return after the switch, which also gives the function a value for
        // anything not listed.
        break;
    }
    return GDK_SURFACE_EDGE_WEST;
}

} // namespace

// The bound of one billion fits an int and leaves room for callers to add a little more, as
// apply_limits does with the chrome size.
int clamp_pixels(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, -1000000000, 1000000000));
}

Error not_shown(std::string_view command, const std::string& label) {
    return make_error(std::string(command) + " needs the window `" + label +
                      "` to be shown on an X11 display");
}

// GDK describes monitors in logical pixels, so each rectangle is multiplied by the monitor's own
// scale: 1920 x 1080 at (1920, 0) with scale 2 becomes 3840 x 2160 at (3840, 0).
MonitorInfo monitor_info(GdkMonitor* monitor) {
    MonitorInfo info;
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    // Only X11 monitors report a work area; elsewhere the full geometry stands in for it.
    GdkRectangle work_area = geometry;
    if (GDK_IS_X11_MONITOR(monitor)) {
        gdk_x11_monitor_get_workarea(monitor, &work_area);
    }
    auto physical = [scale](const GdkRectangle& r) {
        return PixelRect{{std::int64_t{r.x} * scale, std::int64_t{r.y} * scale},
                         {std::int64_t{r.width} * scale, std::int64_t{r.height} * scale}};
    };
    info.bounds = physical(geometry);
    info.work_area = physical(work_area);
    info.scale_factor = scale;
    // The connector is preferred to the model; with neither, the name stays as MonitorInfo
    // initialises it.
    if (const char* connector = gdk_monitor_get_connector(monitor)) {
        info.name = connector;
    } else if (const char* model = gdk_monitor_get_model(monitor)) {
        info.name = model;
    }
    return info;
}

std::vector<MonitorInfo> display_monitors() {
    std::vector<MonitorInfo> list;
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the list is empty, which center_window treats as finding no monitor.
    if (display == nullptr) {
        return list;
    }
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        // g_list_model_get_item returns a reference the caller owns, so it is adopted and released
        // after each turn.
        auto monitor = GObjectPtr<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(monitors, i)));
        list.push_back(monitor_info(monitor.get()));
    }
    return list;
}

std::pair<double, double> content_origin(GtkWindow* window, GtkWidget* content) {
    auto [shadow_x, shadow_y] = shadow_offset(window);
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t in_window = GRAPHENE_POINT_INIT(0, 0);
    // If no transform links the widgets, the content is taken to start at the window's corner, and
    // only the shadow margin remains.
    if (!gtk_widget_compute_point(content, GTK_WIDGET(window), &origin, &in_window)) {
        in_window = GRAPHENE_POINT_INIT(0, 0);
    }
    return {shadow_x + in_window.x, shadow_y + in_window.y};
}

// A window of 800 x 630 around content of 800 x 600 gives {0, 30}. The result is never negative,
// even if the two widgets' sizes are momentarily out of step, so a maximum built from it is not
// reduced.
std::pair<int, int> chrome_size(GtkWindow* window, GtkWidget* content) {
    int width = gtk_widget_get_width(GTK_WIDGET(window)) - gtk_widget_get_width(content);
    int height = gtk_widget_get_height(GTK_WIDGET(window)) - gtk_widget_get_height(content);
    return {std::max(0, width), std::max(0, height)};
}

// The frame extents are used in the order left, right, top, bottom. An 800 x 600 window at scale 2
// with extents 2, 2, 40, 2 measures 1604 x 1242.
PixelSize window_outer_size(GtkWindow* window) {
    auto frame = x11_frame_extents(window);
    const int scale = window_scale(window);
    return PixelSize{std::int64_t{gtk_widget_get_width(GTK_WIDGET(window))} * scale + frame[0] + frame[1],
                     std::int64_t{gtk_widget_get_height(GTK_WIDGET(window))} * scale + frame[2] + frame[3]};
}

Result<void> move_outer(GtkWindow* window, PixelPoint target, std::string_view command,
                        const std::string& label) {
    auto [shadow_x, shadow_y] = shadow_offset(window);
    const int scale = window_scale(window);
    // The surface starts before the visible window by the shadow margin, so it is placed that much
    // further up and left: for target x 100, a margin of 12 and scale 2, it goes to 76. Unlike
    // window_outer_position, this leaves the frame extents out.
    if (!x11_move(window, clamp_pixels(target.x - std::llround(shadow_x * scale)),
                  clamp_pixels(target.y - std::llround(shadow_y * scale)))) {
        return not_shown(command, label);
    }
    return {};
}

Result<void> center_window(GtkWindow* window, const std::string& label) {
    PixelSize size = window_outer_size(window);
    auto position = window_outer_position(window);
    std::vector<MonitorInfo> monitors = display_monitors();
    // An unknown position and a window on no monitor end in the same error. Position, size and
    // monitor bounds are all physical pixels here, as the comparison requires.
    auto monitor = position ? monitor_of(monitors, PixelRect{*position, size}) : std::nullopt;
    if (!monitor) {
        return not_shown("center", label);
    }
    return move_outer(window, centred_in(monitor->work_area, size), "center", label);
}

Result<void> begin_drag(GtkWindow* window, std::optional<ResizeDirection> direction) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    // Before the window is realized there is no surface, and so nothing to drag.
    if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) {
        return make_error("the window is not shown");
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_surface_get_display(surface));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
        return make_error("there is no pointer to drag with");
    }
    double x = 0;
    double y = 0;
    // The drag must start from the pointer's place in this surface's coordinates, which is queried
    // now because no press event is passed in; the current-time constant below stands in for its
    // timestamp for the same reason.
    gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
    if (direction) {
        gdk_toplevel_begin_resize(GDK_TOPLEVEL(surface), edge_of(*direction), pointer, GDK_BUTTON_PRIMARY, x,
                                  y, GDK_CURRENT_TIME);
    } else {
        gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    }
    // Success means the request was handed over; the drag itself goes on after this returns.
    return {};
}

int window_scale(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    int scale = surface != nullptr ? gdk_surface_get_scale_factor(surface)
                                   : gtk_widget_get_scale_factor(GTK_WIDGET(window));
    // Callers multiply by this value, so a floor of 1 keeps sizes from collapsing to 0.
    return std::max(1, scale);
}

std::optional<PixelPoint> window_outer_position(GtkWindow* window) {
    // No origin means the window system does not tell where the window is, and callers must handle
    // the empty result.
    auto origin = x11_surface_origin(window);
    if (!origin) {
        return std::nullopt;
    }
    // The surface's origin, past the invisible margin of client-side shadows, less the window manager's
    // frame around it.
    auto [shadow_x, shadow_y] = shadow_offset(window);
    auto frame = x11_frame_extents(window);
    const int scale = window_scale(window);
    // Only the left (0) and top (2) extents matter for the corner. A surface at x 76 with a margin
    // of 12, scale 2 and no frame yields 100, the reverse of the sum in move_outer; one at 102
    // with no margin and a left frame of 2 also yields 100.
    return PixelPoint{origin->first + std::llround(shadow_x * scale) - frame[0],
                      origin->second + std::llround(shadow_y * scale) - frame[2]};
}

} // namespace weft::gtk
