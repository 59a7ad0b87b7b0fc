#include "shell/gtk/services/platforms.h"
#include "shell/gtk/services/x11_window.h"

#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace weft::gtk {

namespace {

// What a window holds beside GTK's own state: the switches GTK 4 has no property for, as last asked for
// (seeded from the window's record), and the size limits of its content area. Kept on the GtkWindow, so
// that it goes with it.
struct WindowExtras {
    bool maximizable = true;
    bool minimizable = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool sticky = false;
    bool focusable = true;
    bool cursor_visible = true;
    std::string cursor = "default";
    std::optional<double> min_width, min_height, max_width, max_height; // logical pixels
    // The largest window size that follows from the maximum content size (logical), for the toplevel.
    std::optional<std::pair<int, int>> max_window;
    int scale = 1;
    bool hints_pending = false;
    GObjectPtr<GtkCssProvider> background;
    gulong compute_size_handler = 0;
    GdkSurface* compute_size_surface = nullptr; // weak: the surface the handler is connected to
};

constexpr const char* extras_key = "weft-services-window-extras";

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
        break;
    }
    return GDK_SURFACE_EDGE_WEST;
}

int clamp_pixels(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, -1000000000, 1000000000));
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
    MonitorInfo info;
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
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
    if (const char* connector = gdk_monitor_get_connector(monitor)) {
        info.name = connector;
    } else if (const char* model = gdk_monitor_get_model(monitor)) {
        info.name = model;
    }
    return info;
}

// The surface's offset of the window widget (the invisible margin of client-side shadows), logical.
std::pair<double, double> shadow_offset(GtkWindow* window) {
    double x = 0;
    double y = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &x, &y);
    return {x, y};
}

// Where the window manager reports a capability (_NET_WM_ALLOWED_ACTIONS), its word; elsewhere what was
// asked for.
bool reported_or(GtkWindow* window, std::initializer_list<const char*> actions, bool requested) {
    bool all = true;
    for (const char* action : actions) {
        std::optional<bool> offered = x11_allowed_action(window, action);
        if (!offered) {
            return requested;
        }
        all = all && *offered;
    }
    return all;
}

class GtkWindows final : public GtkWindowPlatform {
public:
    GtkWindows(const ShellAccess& access, const AppDefinition& definition)
        : m_access(access), m_definition(definition) {}

    std::vector<std::string> window_labels() override { return m_access.window_labels(); }

    Result<std::string> title(const std::string& label) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        const char* text = gtk_window_get_title(*window);
        return std::string(text != nullptr ? text : "");
    }

    Result<double> scale_factor(const std::string& label) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        return static_cast<double>(window_scale(*window));
    }

    Result<PixelPoint> inner_position(const std::string& label) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        auto origin = x11_surface_origin(*window);
        if (!origin) {
            return not_shown("inner_position", label);
        }
        auto content = content_origin(label, *window);
        const int scale = window_scale(*window);
        return PixelPoint{origin->first + std::llround(content.first * scale),
                          origin->second + std::llround(content.second * scale)};
    }

    Result<PixelPoint> outer_position(const std::string& label) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        auto position = window_outer_position(*window);
        if (!position) {
            return not_shown("outer_position", label);
        }
        return *position;
    }

    Result<PixelSize> inner_size(const std::string& label) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        GtkWidget* content = content_of(label, *window);
        const int scale = window_scale(*window);
        return PixelSize{std::int64_t{gtk_widget_get_width(content)} * scale,
                         std::int64_t{gtk_widget_get_height(content)} * scale};
    }

    Result<PixelSize> outer_size(const std::string& label) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        auto frame = x11_frame_extents(*window);
        const int scale = window_scale(*window);
        return PixelSize{
            std::int64_t{gtk_widget_get_width(GTK_WIDGET(*window))} * scale + frame[0] + frame[1],
            std::int64_t{gtk_widget_get_height(GTK_WIDGET(*window))} * scale + frame[2] + frame[3]};
    }

    Result<bool> state(const std::string& label, WindowState which) override {
        auto found = find(label);
        if (!found) {
            return found.error();
        }
        GtkWindow* window = *found;
        WindowExtras& x = extras(label, window);
        switch (which) {
        case WindowState::Fullscreen:
            return gtk_window_is_fullscreen(window) != FALSE;
        case WindowState::Minimized: {
            GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
            return surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
                   (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
        }
        case WindowState::Maximized:
            return gtk_window_is_maximized(window) != FALSE;
        case WindowState::Focused:
            return gtk_window_is_active(window) != FALSE;
        case WindowState::Decorated:
            return gtk_window_get_decorated(window) != FALSE;
        case WindowState::Resizable:
            return gtk_window_get_resizable(window) != FALSE;
        // The window manager decides what it offers (a window that cannot be resized cannot be maximized,
        // say); where it keeps the list, that is the answer.
        case WindowState::Maximizable:
            return reported_or(window, {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"},
                               x.maximizable);
        case WindowState::Minimizable:
            return reported_or(window, {"_NET_WM_ACTION_MINIMIZE"}, x.minimizable);
        case WindowState::Closable:
            return reported_or(window, {"_NET_WM_ACTION_CLOSE"}, gtk_window_get_deletable(window) != FALSE);
        case WindowState::Visible:
            return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
        case WindowState::Enabled:
            return gtk_widget_get_sensitive(GTK_WIDGET(window)) != FALSE;
        case WindowState::AlwaysOnTop:
            // The window manager's word when one runs; without one, no window is above another by rule, and
            // what was asked for is reported.
            if (x11_window_manager_running(window)) {
                return x11_has_wm_state(window, "_NET_WM_STATE_ABOVE");
            }
            return x.always_on_top;
        }
        return false;
    }

    Result<std::optional<MonitorInfo>> current_monitor(const std::string& label) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(*window));
        if (surface == nullptr) {
            return std::optional<MonitorInfo>();
        }
        GdkMonitor* monitor = gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
        return monitor != nullptr ? std::optional<MonitorInfo>(monitor_info(monitor)) : std::nullopt;
    }

    Result<std::optional<MonitorInfo>> primary_monitor() override {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
            return std::optional<MonitorInfo>();
        }
        GdkMonitor* monitor = nullptr;
        if (GDK_IS_X11_DISPLAY(display)) {
            monitor = gdk_x11_display_get_primary_monitor(display);
        }
        if (monitor != nullptr) {
            return std::optional<MonitorInfo>(monitor_info(monitor));
        }
        auto all = available_monitors();
        if (!all || all->empty()) {
            return std::optional<MonitorInfo>();
        }
        return std::optional<MonitorInfo>(all->front());
    }

    Result<std::vector<MonitorInfo>> available_monitors() override {
        std::vector<MonitorInfo> list;
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
            return list;
        }
        GListModel* monitors = gdk_display_get_monitors(display);
        for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
            auto monitor = GObjectPtr<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(monitors, i)));
            list.push_back(monitor_info(monitor.get()));
        }
        return list;
    }

    Result<PixelPoint> cursor_position() override {
        auto position = x11_pointer_position(gdk_display_get_default());
        if (!position) {
            return unsupported_command("cursor_position", "the display is not an X11 display");
        }
        return PixelPoint{position->first, position->second};
    }

    Result<Theme> theme(const std::string& label) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        return gtk_system_theme();
    }

    Result<std::string> activity_name(const std::string&) override {
        return unsupported_command("activity_name", "windows have no Android activity here");
    }

    Result<std::string> scene_identifier(const std::string&) override {
        return unsupported_command("scene_identifier", "windows have no iOS scene here");
    }

    Result<void> act(const std::string& label, WindowAction action) override {
        auto found = find(label);
        if (!found) {
            return found.error();
        }
        GtkWindow* window = *found;
        switch (action) {
        case WindowAction::Center:
            return center(label, window);
        case WindowAction::Close:
            gtk_window_close(window);
            return {};
        case WindowAction::Destroy:
            gtk_window_destroy(window);
            return {};
        case WindowAction::Hide:
            gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
            return {};
        case WindowAction::Show:
            gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
            return {};
        case WindowAction::Maximize:
            gtk_window_maximize(window);
            return {};
        case WindowAction::Unmaximize:
            gtk_window_unmaximize(window);
            return {};
        case WindowAction::Minimize:
            gtk_window_minimize(window);
            return {};
        case WindowAction::Unminimize:
            gtk_window_unminimize(window);
            return {};
        case WindowAction::InternalToggleMaximize:
            // As a double click on a title bar: only a window that can be maximized is.
            if (!gtk_window_get_resizable(window) || !extras(label, window).maximizable) {
                return {};
            }
            [[fallthrough]];
        case WindowAction::ToggleMaximize:
            if (gtk_window_is_maximized(window)) {
                gtk_window_unmaximize(window);
            } else {
                gtk_window_maximize(window);
            }
            return {};
        case WindowAction::Focus:
            gtk_window_present(window);
            return {};
        case WindowAction::StartDragging:
            return begin_drag(window, std::nullopt);
        }
        return {};
    }

    Result<void> set_switch(const std::string& label, WindowSwitch which, bool on) override {
        auto found = find(label);
        if (!found) {
            return found.error();
        }
        GtkWindow* window = *found;
        WindowExtras& x = extras(label, window);
        switch (which) {
        case WindowSwitch::Resizable:
            gtk_window_set_resizable(window, on);
            apply_functions(window, x);
            return {};
        case WindowSwitch::Maximizable:
            x.maximizable = on;
            apply_functions(window, x);
            return {};
        case WindowSwitch::Minimizable:
            x.minimizable = on;
            apply_functions(window, x);
            return {};
        case WindowSwitch::Closable:
            gtk_window_set_deletable(window, on);
            apply_functions(window, x);
            return {};
        case WindowSwitch::Decorations:
            gtk_window_set_decorated(window, on);
            return {};
        case WindowSwitch::AlwaysOnTop:
            x.always_on_top = on;
            if (on) {
                x.always_on_bottom = false;
                x11_request_wm_state(window, "_NET_WM_STATE_BELOW", false);
            }
            return wm_state(window, "set_always_on_top", "_NET_WM_STATE_ABOVE", on);
        case WindowSwitch::AlwaysOnBottom:
            x.always_on_bottom = on;
            if (on) {
                x.always_on_top = false;
                x11_request_wm_state(window, "_NET_WM_STATE_ABOVE", false);
            }
            return wm_state(window, "set_always_on_bottom", "_NET_WM_STATE_BELOW", on);
        case WindowSwitch::VisibleOnAllWorkspaces:
            x.sticky = on;
            return wm_state(window, "set_visible_on_all_workspaces", "_NET_WM_STATE_STICKY", on);
        case WindowSwitch::ContentProtected:
            if (on) {
                return unsupported_command(
                    "set_content_protected",
                    "the X11 window system cannot keep a window out of screen captures");
            }
            return {};
        case WindowSwitch::Shadow:
            if (!on) {
                return unsupported_command("set_shadow", "the window manager draws the window's shadow");
            }
            return {};
        case WindowSwitch::SkipTaskbar: {
            GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
            if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
                return not_shown("set_skip_taskbar", label);
            }
            gdk_x11_surface_set_skip_taskbar_hint(GDK_X11_SURFACE(surface), on);
            return {};
        }
        case WindowSwitch::Enabled:
            gtk_widget_set_sensitive(GTK_WIDGET(window), on);
            return {};
        case WindowSwitch::Focusable:
            if (!x11_set_input_hint(window, on)) {
                return not_shown("set_focusable", label);
            }
            x.focusable = on;
            return {};
        case WindowSwitch::Fullscreen:
        case WindowSwitch::SimpleFullscreen:
            if (on) {
                gtk_window_fullscreen(window);
            } else {
                gtk_window_unfullscreen(window);
            }
            return {};
        case WindowSwitch::CursorGrab:
            if (!is_x11_window(window)) {
                return not_shown("set_cursor_grab", label);
            }
            if (!x11_grab_pointer(window, on)) {
                return make_error(
                    "the pointer could not be confined to the window: another program holds it");
            }
            return {};
        case WindowSwitch::CursorVisible:
            x.cursor_visible = on;
            apply_cursor(label, window, x);
            return {};
        case WindowSwitch::IgnoreCursorEvents: {
            GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
            if (surface == nullptr) {
                return not_shown("set_ignore_cursor_events", label);
            }
            if (on) {
                cairo_region_t* nothing = cairo_region_create();
                gdk_surface_set_input_region(surface, nothing);
                cairo_region_destroy(nothing);
            } else {
                gdk_surface_set_input_region(surface, nullptr);
            }
            return {};
        }
        }
        return {};
    }

    Result<void> set_title(const std::string& label, const std::string& title) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        gtk_window_set_title(*window, title.c_str());
        return {};
    }

    Result<void> set_size(const std::string& label, SizeValue size) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        auto [width, height] = size.logical(window_scale(*window));
        auto [extra_width, extra_height] = chrome_size(label, *window);
        gtk_window_set_default_size(*window, clamp_pixels(std::llround(width)) + extra_width,
                                    clamp_pixels(std::llround(height)) + extra_height);
        return {};
    }

    Result<void> set_min_size(const std::string& label, std::optional<SizeValue> size) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        WindowExtras& x = extras(label, window.value());
        set_pair(x.min_width, x.min_height, size, window_scale(*window));
        apply_limits(label, *window, x);
        return {};
    }

    Result<void> set_max_size(const std::string& label, std::optional<SizeValue> size) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        WindowExtras& x = extras(label, window.value());
        set_pair(x.max_width, x.max_height, size, window_scale(*window));
        apply_limits(label, *window, x);
        return {};
    }

    Result<void> set_size_constraints(const std::string& label, const SizeConstraints& constraints) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        WindowExtras& x = extras(label, window.value());
        x.min_width = constraints.min_width;
        x.min_height = constraints.min_height;
        x.max_width = constraints.max_width;
        x.max_height = constraints.max_height;
        apply_limits(label, *window, x);
        return {};
    }

    Result<void> set_position(const std::string& label, PositionValue position) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        return move_outer(label, *window, position.physical(window_scale(*window)), "set_position");
    }

    Result<void> set_cursor_position(const std::string& label, PositionValue position) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        const int scale = window_scale(*window);
        auto content = content_origin(label, *window);
        PixelPoint offset = position.physical(scale);
        if (!x11_warp_pointer(*window, clamp_pixels(std::llround(content.first * scale) + offset.x),
                              clamp_pixels(std::llround(content.second * scale) + offset.y))) {
            return not_shown("set_cursor_position", label);
        }
        return {};
    }

    Result<void> set_cursor_icon(const std::string& label, std::string_view css_name) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        WindowExtras& x = extras(label, window.value());
        x.cursor = std::string(css_name);
        apply_cursor(label, *window, x);
        return {};
    }

    Result<void> set_icon(const std::string& label, const ImageResource& icon) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        // Window managers show icons small; a large one would not fit in one X request.
        GObjectPtr<GdkPixbuf> fitted = pixbuf_fitting(icon, 256);
        if (!fitted) {
            return make_error("the icon could not be prepared");
        }
        const int width = gdk_pixbuf_get_width(fitted.get());
        const int height = gdk_pixbuf_get_height(fitted.get());
        const int stride = gdk_pixbuf_get_rowstride(fitted.get());
        const guint8* pixels = gdk_pixbuf_read_pixels(fitted.get());
        std::vector<std::uint8_t> rgba;
        rgba.reserve(std::size_t(width) * std::size_t(height) * 4);
        for (int y = 0; y < height; ++y) {
            const guint8* row = pixels + std::size_t(stride) * std::size_t(y);
            rgba.insert(rgba.end(), row, row + std::size_t(width) * 4);
        }
        if (!x11_set_icon(*window, rgba, static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height))) {
            return not_shown("set_icon", label);
        }
        return {};
    }

    Result<void> set_theme(const std::string& label, std::optional<Theme> theme) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        // GTK has one colour scheme for the application: every window follows it.
        GtkSettings* settings = gtk_settings_get_default();
        if (settings == nullptr) {
            return make_error("the display's settings cannot be reached");
        }
        if (theme) {
            g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == Theme::Dark ? TRUE : FALSE,
                         nullptr);
        } else {
            gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
        }
        return {};
    }

    Result<void> set_background_color(const std::string& label, std::optional<Color> color) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        WindowExtras& x = extras(label, window.value());
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(*window));
        if (x.background) {
            gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(x.background.get()));
            x.background.reset();
        }
        if (color) {
            char css[96];
            std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.4f); }", color->red,
                          color->green, color->blue, color->alpha / 255.0);
            x.background = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
            gtk_css_provider_load_from_data(x.background.get(), css, -1);
            gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(x.background.get()),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        return {};
    }

    Result<void> set_title_bar_style(const std::string& label, TitleBarStyle style) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        if (style != TitleBarStyle::Visible) {
            return unsupported_command("set_title_bar_style",
                                       "only the window manager's visible title bar exists here");
        }
        return {};
    }

    Result<void> set_effects(const std::string& label, const std::vector<std::string>& effects) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        if (!effects.empty()) {
            return unsupported_command("set_effects", "the window system has no window effects");
        }
        return {};
    }

    Result<void> request_user_attention(const std::string& label,
                                        std::optional<AttentionType> type) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(*window));
        if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
            return not_shown("request_user_attention", label);
        }
        // Both kinds set the urgency hint: X11 knows no softer request.
        gdk_x11_surface_set_urgency_hint(GDK_X11_SURFACE(surface), type.has_value());
        return {};
    }

    Result<void> start_resize_dragging(const std::string& label, ResizeDirection direction) override {
        auto window = find(label);
        if (!window) {
            return window.error();
        }
        return begin_drag(*window, edge_of(direction));
    }

    Result<void> set_badge_count(const std::string&, std::optional<std::int64_t>) override {
        return unsupported_command("set_badge_count", "the X11 desktop has no application badges");
    }

    Result<void> set_badge_label(const std::string&, std::optional<std::string>) override {
        return unsupported_command("set_badge_label", "the X11 desktop has no application badges");
    }

    Result<void> set_overlay_icon(const std::string&, const ImageResource*) override {
        return unsupported_command("set_overlay_icon", "the X11 desktop has no taskbar overlay icons");
    }

    Result<void> set_progress_bar(const std::string&, const ProgressBarState&) override {
        return unsupported_command("set_progress_bar", "the X11 desktop has no taskbar progress bars");
    }

    void prepare_window(GtkWindow* window, const WindowDefinition& definition) override {
        WindowExtras& x = extras_from(window, &definition);
        InitialWindowRequests requests = initial_window_requests(definition);
        if (requests.restrict_functions) {
            apply_functions(window, x);
        }
        if (!requests.accepts_focus) {
            x11_set_input_hint(window, false);
        }
    }

    void place_window(const std::string& label, const WindowDefinition& definition) override {
        auto found = find(label);
        if (!found) {
            return;
        }
        GtkWindow* window = *found;
        WindowExtras& x = extras(label, window);
        InitialWindowRequests requests = initial_window_requests(definition);
        // GDK writes WM_HINTS again when it maps the window.
        if (!requests.accepts_focus) {
            x11_set_input_hint(window, false);
        }
        if (requests.max_width || requests.max_height) {
            apply_limits(label, window, x);
        }
        // A window manager that maximized the window on its own (small screens) keeps it so.
        if (gtk_window_is_maximized(window) || gtk_window_is_fullscreen(window)) {
            return;
        }
        switch (requests.placement) {
        case InitialPlacement::Centre:
            (void)center(label, window);
            break;
        case InitialPlacement::AtPosition:
            (void)move_outer(
                label, window,
                PositionValue{PixelUnit::Logical, requests.position.first, requests.position.second}.physical(
                    window_scale(window)),
                "set_position");
            break;
        case InitialPlacement::WindowSystem:
            break;
        }
    }

    Result<void> create_window(const WindowDefinition& definition) override {
        auto created = m_access.create_window(definition);
        if (created) {
            m_created[definition.label] = definition;
        }
        return created;
    }

private:
    Result<GtkWindow*> find(const std::string& label) {
        GtkWindow* window = m_access.find_window ? m_access.find_window(label) : nullptr;
        if (window == nullptr) {
            return window_not_found(label);
        }
        return window;
    }

    static Error not_shown(std::string_view command, const std::string& label) {
        return make_error(std::string(command) + " needs the window `" + label +
                          "` to be shown on an X11 display");
    }

    GtkWidget* content_of(const std::string& label, GtkWindow* window) {
        GtkWidget* content = m_access.find_content ? m_access.find_content(label) : nullptr;
        return content != nullptr ? content : GTK_WIDGET(window);
    }

    // Where the content area starts in the window's surface, logical pixels.
    std::pair<double, double> content_origin(const std::string& label, GtkWindow* window) {
        auto [shadow_x, shadow_y] = shadow_offset(window);
        graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
        graphene_point_t in_window = GRAPHENE_POINT_INIT(0, 0);
        if (!gtk_widget_compute_point(content_of(label, window), GTK_WIDGET(window), &origin, &in_window)) {
            in_window = GRAPHENE_POINT_INIT(0, 0);
        }
        return {shadow_x + in_window.x, shadow_y + in_window.y};
    }

    // How much larger than its content area the window is (what stands above the content), logical.
    std::pair<int, int> chrome_size(const std::string& label, GtkWindow* window) {
        GtkWidget* content = content_of(label, window);
        int width = gtk_widget_get_width(GTK_WIDGET(window)) - gtk_widget_get_width(content);
        int height = gtk_widget_get_height(GTK_WIDGET(window)) - gtk_widget_get_height(content);
        return {std::max(0, width), std::max(0, height)};
    }

    WindowExtras& extras(const std::string& label, GtkWindow* window) {
        if (auto* x = static_cast<WindowExtras*>(g_object_get_data(G_OBJECT(window), extras_key))) {
            return *x;
        }
        const WindowDefinition* record = nullptr;
        for (const WindowDefinition& candidate : m_definition.config.app.windows) {
            if (candidate.label == label) {
                record = &candidate;
            }
        }
        if (auto created = m_created.find(label); created != m_created.end()) {
            record = &created->second;
        }
        return extras_from(window, record);
    }

    // The window's extras, seeded from its record (when there is one) the first time they are asked for.
    static WindowExtras& extras_from(GtkWindow* window, const WindowDefinition* record) {
        auto* x = static_cast<WindowExtras*>(g_object_get_data(G_OBJECT(window), extras_key));
        if (x != nullptr) {
            return *x;
        }
        x = new WindowExtras();
        if (record != nullptr) {
            x->maximizable = record->maximizable;
            x->minimizable = record->minimizable;
            x->always_on_top = record->always_on_top;
            x->always_on_bottom = record->always_on_bottom;
            x->sticky = record->visible_on_all_workspaces;
            x->focusable = record->focusable;
            x->min_width = record->min_width;
            x->min_height = record->min_height;
            x->max_width = record->max_width;
            x->max_height = record->max_height;
        }
        g_object_set_data_full(G_OBJECT(window), extras_key, x, [](gpointer data) {
            auto* extras = static_cast<WindowExtras*>(data);
            if (extras->compute_size_surface != nullptr) {
                g_object_remove_weak_pointer(G_OBJECT(extras->compute_size_surface),
                                             reinterpret_cast<gpointer*>(&extras->compute_size_surface));
                g_signal_handler_disconnect(extras->compute_size_surface, extras->compute_size_handler);
            }
            delete extras;
        });
        return *x;
    }

    static void set_pair(std::optional<double>& width, std::optional<double>& height,
                         std::optional<SizeValue> size, int scale) {
        if (!size) {
            width.reset();
            height.reset();
            return;
        }
        auto [w, h] = size->logical(scale);
        width = w;
        height = h;
    }

    static void apply_functions(GtkWindow* window, const WindowExtras& x) {
        x11_set_motif_functions(window, gtk_window_get_resizable(window) != FALSE, x.minimizable,
                                x.maximizable, gtk_window_get_deletable(window) != FALSE);
    }

    Result<void> wm_state(GtkWindow* window, std::string_view command, const char* state, bool on) {
        if (!x11_request_wm_state(window, state, on)) {
            return make_error(std::string(command) + " needs the window to be shown on an X11 display");
        }
        return {};
    }

    void apply_cursor(const std::string& label, GtkWindow* window, const WindowExtras& x) {
        const char* name = x.cursor_visible ? x.cursor.c_str() : "none";
        gtk_widget_set_cursor_from_name(GTK_WIDGET(window), name);
        gtk_widget_set_cursor_from_name(content_of(label, window), name);
    }

    // The minimum goes on the content area as its size request (a window is never smaller than what it
    // holds). GTK 4 has no maximum: the toplevel's computed size is clamped, and the window manager is told
    // in WM_NORMAL_HINTS.
    void apply_limits(const std::string& label, GtkWindow* window, WindowExtras& x) {
        GtkWidget* content = content_of(label, window);
        gtk_widget_set_size_request(content, x.min_width ? clamp_pixels(std::llround(*x.min_width)) : -1,
                                    x.min_height ? clamp_pixels(std::llround(*x.min_height)) : -1);
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        if (surface != nullptr && GDK_IS_TOPLEVEL(surface) && x.compute_size_surface != surface) {
            if (x.compute_size_surface != nullptr) {
                g_signal_handler_disconnect(x.compute_size_surface, x.compute_size_handler);
                g_object_remove_weak_pointer(G_OBJECT(x.compute_size_surface),
                                             reinterpret_cast<gpointer*>(&x.compute_size_surface));
            }
            x.compute_size_surface = surface;
            g_object_add_weak_pointer(G_OBJECT(surface),
                                      reinterpret_cast<gpointer*>(&x.compute_size_surface));
            x.compute_size_handler = g_signal_connect_after(surface, "compute-size",
                                                            G_CALLBACK(&GtkWindows::on_compute_size), window);
        }
        auto [extra_width, extra_height] = chrome_size(label, window);
        x.scale = window_scale(window);
        x.max_window.reset();
        if (x.max_width || x.max_height) {
            x.max_window =
                std::pair{x.max_width ? clamp_pixels(std::llround(*x.max_width)) + extra_width : 1000000,
                          x.max_height ? clamp_pixels(std::llround(*x.max_height)) + extra_height : 1000000};
        }
        assert_max_hint(window, x);
        // A window larger than its new maximum shrinks to it.
        if (x.max_window) {
            int width = gtk_widget_get_width(GTK_WIDGET(window));
            int height = gtk_widget_get_height(GTK_WIDGET(window));
            if (width > x.max_window->first || height > x.max_window->second) {
                gtk_window_set_default_size(window, std::min(width, x.max_window->first),
                                            std::min(height, x.max_window->second));
            }
        }
    }

    static void assert_max_hint(GtkWindow* window, const WindowExtras& x) {
        std::optional<std::pair<int, int>> physical;
        if (x.max_window) {
            physical = std::pair{x.max_window->first * x.scale, x.max_window->second * x.scale};
        }
        x11_set_max_size(window, physical);
    }

    // GDK writes WM_NORMAL_HINTS (without a maximum) each time it lays the toplevel out: the maximum is
    // written again once it is done, and the size GTK asks for is kept within it.
    static void on_compute_size(GdkToplevel*, GdkToplevelSize* size, gpointer data) {
        auto* window = static_cast<GtkWindow*>(data);
        auto* x = static_cast<WindowExtras*>(g_object_get_data(G_OBJECT(window), extras_key));
        if (x == nullptr || !x->max_window) {
            return;
        }
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(window, &width, &height);
        if (width > x->max_window->first || height > x->max_window->second) {
            gdk_toplevel_size_set_size(size, std::min(width, x->max_window->first),
                                       std::min(height, x->max_window->second));
        }
        if (!x->hints_pending) {
            x->hints_pending = true;
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) -> gboolean {
                    auto* window = static_cast<GtkWindow*>(data);
                    if (auto* extras =
                            static_cast<WindowExtras*>(g_object_get_data(G_OBJECT(window), extras_key))) {
                        extras->hints_pending = false;
                        assert_max_hint(window, *extras);
                    }
                    return G_SOURCE_REMOVE;
                },
                g_object_ref(window), g_object_unref);
        }
    }

    Result<void> move_outer(const std::string& label, GtkWindow* window, PixelPoint target,
                            std::string_view command) {
        auto [shadow_x, shadow_y] = shadow_offset(window);
        const int scale = window_scale(window);
        if (!x11_move(window, clamp_pixels(target.x - std::llround(shadow_x * scale)),
                      clamp_pixels(target.y - std::llround(shadow_y * scale)))) {
            return not_shown(command, label);
        }
        return {};
    }

    // Centres the window on the work area of the monitor that holds most of it.
    Result<void> center(const std::string& label, GtkWindow* window) {
        auto size = outer_size(label);
        if (!size) {
            return size.error();
        }
        auto position = window_outer_position(window);
        auto monitors = available_monitors();
        if (!monitors) {
            return monitors.error();
        }
        auto monitor = position ? monitor_of(*monitors, PixelRect{*position, *size}) : std::nullopt;
        if (!monitor) {
            return not_shown("center", label);
        }
        return move_outer(label, window, centred_in(monitor->work_area, *size), "center");
    }

    // Hands a move (edge empty) or a resize of the window to the window manager, as a press of the primary
    // button where the pointer is.
    Result<void> begin_drag(GtkWindow* window, std::optional<GdkSurfaceEdge> edge) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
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
        gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
        if (edge) {
            gdk_toplevel_begin_resize(GDK_TOPLEVEL(surface), *edge, pointer, GDK_BUTTON_PRIMARY, x, y,
                                      GDK_CURRENT_TIME);
        } else {
            gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, x, y,
                                    GDK_CURRENT_TIME);
        }
        return {};
    }

    const ShellAccess& m_access;
    const AppDefinition& m_definition;
    std::map<std::string, WindowDefinition> m_created;
};

} // namespace

int window_scale(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    int scale = surface != nullptr ? gdk_surface_get_scale_factor(surface)
                                   : gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return std::max(1, scale);
}

Theme gtk_system_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return Theme::Light;
    }
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
                 nullptr);
    GCharPtr name(theme_name);
    bool dark = prefer_dark != FALSE;
    if (name) {
        std::string_view text = name.get();
        dark = dark || text.ends_with("-dark") || text.ends_with("-Dark") || text.ends_with(":dark");
    }
    return dark ? Theme::Dark : Theme::Light;
}

GObjectPtr<GdkPixbuf> pixbuf_from(const ImageResource& image) {
    if (image.width == 0 || image.height == 0 || image.width > G_MAXINT / 4 || image.height > G_MAXINT ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return {};
    }
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                  static_cast<int>(image.height), static_cast<int>(image.width) * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

GObjectPtr<GdkPixbuf> pixbuf_fitting(const ImageResource& image, int size) {
    GObjectPtr<GdkPixbuf> pixbuf = pixbuf_from(image);
    if (!pixbuf || (static_cast<int>(image.width) <= size && static_cast<int>(image.height) <= size)) {
        return pixbuf;
    }
    double factor = std::min(double(size) / image.width, double(size) / image.height);
    int width = std::max(1, static_cast<int>(std::lround(image.width * factor)));
    int height = std::max(1, static_cast<int>(std::lround(image.height * factor)));
    return GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_scale_simple(pixbuf.get(), width, height, GDK_INTERP_BILINEAR));
}

std::optional<PixelPoint> window_outer_position(GtkWindow* window) {
    auto origin = x11_surface_origin(window);
    if (!origin) {
        return std::nullopt;
    }
    // The surface's origin, past the invisible margin of client-side shadows, less the window manager's
    // frame around it.
    auto [shadow_x, shadow_y] = shadow_offset(window);
    auto frame = x11_frame_extents(window);
    const int scale = window_scale(window);
    return PixelPoint{origin->first + std::llround(shadow_x * scale) - frame[0],
                      origin->second + std::llround(shadow_y * scale) - frame[2]};
}

std::unique_ptr<GtkWindowPlatform> make_gtk_window_platform(const ShellAccess& access,
                                                            const AppDefinition& definition) {
    return std::make_unique<GtkWindows>(access, definition);
}

} // namespace weft::gtk
