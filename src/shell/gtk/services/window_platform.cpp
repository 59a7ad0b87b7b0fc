/*
 * Puts the shell's window and screen interfaces on top of GTK 4, with X11 requests where GTK has
 * no call. A GtkNativeWindow copies its wishes into m_extras when constructed and gets its widgets
 * in attach, which must come before the methods that use m_gtk_window. Calls then go to shared
 * helpers together with m_extras, which remembers what was asked for beyond what GTK itself
 * stores. Values at the interface may be logical or physical pixels, and the window's scale
 * converts between them. prepare and place apply the record's initial wishes in two steps, and
 * detach ends the link to the GTK window.
 */
#include "shell/gtk/services/native_window.h"
#include "shell/gtk/services/window_parts.h"
#include "shell/gtk/x11.h"
#include "shell/services/window_placement.h"

#include <gdk/x11/gdkx.h>

#include <cmath>

namespace weft::gtk {

namespace {

// Data key shared by attach, of and detach. It holds a plain pointer from the GtkWindow back to
// its GtkNativeWindow, with no destroy notify, so GTK never frees the object behind it.
constexpr const char* native_window_key = "weft-native-window";

// The screen: the default display's monitors and pointer.
class GtkScreen final : public Screen {
public:
    // Asks X11 for its primary monitor and otherwise takes the first one in the display's list. No
    // display, or a display without monitors, gives an empty optional and not an error.
    Result<std::optional<MonitorInfo>> primary_monitor() override {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
            return std::optional<MonitorInfo>();
        }
        GdkMonitor* monitor = nullptr;
        // The gdk_x11 call accepts only an X11 display, hence the type test. The answer can still
        // be null when no monitor is marked primary, and the list below then decides.
        if (GDK_IS_X11_DISPLAY(display)) {
            monitor = gdk_x11_display_get_primary_monitor(display);
        }
        if (monitor != nullptr) {
            return std::optional<MonitorInfo>(monitor_info(monitor));
        }
        std::vector<MonitorInfo> all = display_monitors();
        if (all.empty()) {
            return std::optional<MonitorInfo>();
        }
        return std::optional<MonitorInfo>(all.front());
    }

    Result<std::vector<MonitorInfo>> available_monitors() override { return display_monitors(); }

    Result<PixelPoint> cursor_position() override {
        // An empty position means the display is not X11, which becomes an unsupported-command
        // error and not a made-up (0, 0).
        auto position = x11_pointer_position(gdk_display_get_default());
        if (!position) {
            return unsupported_command("cursor_position", "the display is not an X11 display");
        }
        return PixelPoint{position->first, position->second};
    }
};

} // namespace

std::unique_ptr<Screen> make_gtk_screen() {
    return std::make_unique<GtkScreen>();
}

// Only records wishes; no GTK call is made before attach. The size limits are copied unchanged, so
// the record's numbers count as logical pixels, the unit m_extras keeps.
GtkNativeWindow::GtkNativeWindow(GtkMenus& menus, const WindowDefinition& record)
    : m_menus(menus), m_record(record) {
    m_extras.maximizable = record.maximizable;
    m_extras.minimizable = record.minimizable;
    m_extras.always_on_top = record.always_on_top;
    m_extras.always_on_bottom = record.always_on_bottom;
    m_extras.sticky = record.visible_on_all_workspaces;
    m_extras.focusable = record.focusable;
    m_extras.min_width = record.min_width;
    m_extras.min_height = record.min_height;
    m_extras.max_width = record.max_width;
    m_extras.max_height = record.max_height;
}

GtkNativeWindow::~GtkNativeWindow() {
    detach();
}

// Must run while the GtkWindow is still alive, because clearing the data key touches it. A second
// call, such as the destructor's after an earlier detach, finds m_gtk_window null and skips that
// part.
void GtkNativeWindow::detach() {
    forget_compute_size(m_extras);
    if (m_gtk_window != nullptr) {
        // Without this, of() would go on returning a pointer to this object after its destruction.
        g_object_set_data(G_OBJECT(m_gtk_window), native_window_key, nullptr);
        m_gtk_window = nullptr;
    }
}

// Gives null for a null window, for one that was never attached and for one already detached, so
// callers have to test the result.
GtkNativeWindow* GtkNativeWindow::of(GtkWindow* window) {
    return window != nullptr
               ? static_cast<GtkNativeWindow*>(g_object_get_data(G_OBJECT(window), native_window_key))
               : nullptr;
}

void GtkNativeWindow::attach(GtkWindow* window, GtkWidget* content, WebKitWebView* menu_web_view) {
    m_gtk_window = window;
    // With no separate content widget the window stands in for it, so the size and offset code can
    // use m_content_area without a null test.
    m_content_area = content != nullptr ? content : GTK_WIDGET(window);
    m_menu_web_view = menu_web_view;
    g_object_set_data(G_OBJECT(window), native_window_key, this);
}

Result<std::string> GtkNativeWindow::text(WindowText which) {
    // Only Title leaves the switch and reaches the GTK call below; the two mobile values return
    // errors.
    switch (which) {
    case WindowText::Title:
        break;
    case WindowText::ActivityName:
        return unsupported_command("activity_name", "windows have no Android activity here");
    case WindowText::SceneIdentifier:
        return unsupported_command("scene_identifier", "windows have no iOS scene here");
    }
    const char* title = gtk_window_get_title(m_gtk_window);
    return std::string(title != nullptr ? title : "");
}

Result<double> GtkNativeWindow::scale_factor() {
    return static_cast<double>(window_scale(m_gtk_window));
}

// Both frames are reported in physical pixels on the screen. Until the window has a position to
// report, the answer is a not-shown error.
Result<PixelPoint> GtkNativeWindow::position(Frame frame) {
    if (frame == Frame::Outer) {
        auto position = window_outer_position(m_gtk_window);
        if (!position) {
            return not_shown("outer_position", label());
        }
        return *position;
    }
    auto origin = x11_surface_origin(m_gtk_window);
    if (!origin) {
        return not_shown("inner_position", label());
    }
    // The surface origin is already physical while the content offset is logical, so only the
    // offset is scaled. With the surface at (100, 50), an offset of (0, 37) and scale 2, the
    // result is (100, 124).
    auto content = content_origin(m_gtk_window, m_content_area);
    const int scale = window_scale(m_gtk_window);
    return PixelPoint{origin->first + std::llround(content.first * scale),
                      origin->second + std::llround(content.second * scale)};
}

Result<PixelSize> GtkNativeWindow::size(Frame frame) {
    if (frame == Frame::Outer) {
        return window_outer_size(m_gtk_window);
    }
    // GTK measures widgets in logical pixels: 800 by 600 at scale 2 is reported as 1600 by 1200.
    // The width and height are widened to 64 bits before the multiplication so that it cannot
    // overflow an int. A widget not yet laid out measures 0.
    const int scale = window_scale(m_gtk_window);
    return PixelSize{std::int64_t{gtk_widget_get_width(m_content_area)} * scale,
                     std::int64_t{gtk_widget_get_height(m_content_area)} * scale};
}

Result<bool> GtkNativeWindow::state(WindowState which) {
    return window_state(m_gtk_window, m_extras, which);
}

Result<std::optional<MonitorInfo>> GtkNativeWindow::current_monitor() {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_gtk_window));
    // Before the window is realized it has no surface and so no monitor; that is an empty answer,
    // not a failure.
    if (surface == nullptr) {
        return std::optional<MonitorInfo>();
    }
    GdkMonitor* monitor = gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
    return monitor != nullptr ? std::optional<MonitorInfo>(monitor_info(monitor)) : std::nullopt;
}

Result<Theme> GtkNativeWindow::theme() {
    return gtk_system_theme();
}

Result<void> GtkNativeWindow::act(WindowAction action) {
    return window_act(m_gtk_window, m_extras, action, label());
}

Result<void> GtkNativeWindow::set_switch(WindowSwitch which, bool on) {
    return window_switch(m_gtk_window, m_content_area, m_extras, which, on, label());
}

Result<void> GtkNativeWindow::set_title(const std::string& title) {
    gtk_window_set_title(m_gtk_window, title.c_str());
    return {};
}

// The size asked for is that of the content, but GTK's default size covers the whole window, so
// the chrome is added. For 1600 by 1200 physical at scale 2 and a chrome of (0, 47), GTK gets 800
// by 647.
Result<void> GtkNativeWindow::set_size(SizeValue size) {
    auto [width, height] = size.logical(window_scale(m_gtk_window));
    auto [extra_width, extra_height] = chrome_size(m_gtk_window, m_content_area);
    gtk_window_set_default_size(m_gtk_window, clamp_pixels(std::llround(width)) + extra_width,
                                clamp_pixels(std::llround(height)) + extra_height);
    return {};
}

Result<void> GtkNativeWindow::set_size_limits(SizeLimits which, const SizeConstraints& limits) {
    // The extras keep logical pixels at the window's scale.
    const double scale = limits.unit == PixelUnit::Physical ? window_scale(m_gtk_window) : 1;
    // An absent limit stays absent, which clears the stored one. A physical 1600 at scale 2 is
    // kept as 800; logical values are divided by 1.
    auto logical = [scale](std::optional<double> value) {
        return value ? std::optional<double>(*value / scale) : std::nullopt;
    };
    // The two tests are written as exclusions so that a value naming neither side alone updates
    // both. Setting just the minimum leaves the stored maximum as it was, and the reverse.
    if (which != SizeLimits::Maximum) {
        m_extras.min_width = logical(limits.min_width);
        m_extras.min_height = logical(limits.min_height);
    }
    if (which != SizeLimits::Minimum) {
        m_extras.max_width = logical(limits.max_width);
        m_extras.max_height = logical(limits.max_height);
    }
    apply_limits(m_gtk_window, m_content_area, m_extras);
    return {};
}

Result<void> GtkNativeWindow::set_position(PositionValue position) {
    return move_outer(m_gtk_window, position.physical(window_scale(m_gtk_window)), "set_position", label());
}

// The position counts from the content area's corner, while the warp counts from the surface's, so
// the content offset is added in physical pixels. Logical (10, 20) at scale 2 with an offset of
// (0, 37) warps to (20, 114).
Result<void> GtkNativeWindow::set_cursor_position(PositionValue position) {
    const int scale = window_scale(m_gtk_window);
    auto content = content_origin(m_gtk_window, m_content_area);
    PixelPoint offset = position.physical(scale);
    if (!x11_warp_pointer(m_gtk_window, clamp_pixels(std::llround(content.first * scale) + offset.x),
                          clamp_pixels(std::llround(content.second * scale) + offset.y))) {
        return not_shown("set_cursor_position", label());
    }
    return {};
}

Result<void> GtkNativeWindow::set_cursor_icon(std::string_view css_name) {
    // Stored before apply_cursor, which gets the name through m_extras. Switching the cursor's
    // visibility leaves this name alone, so the icon is still known when the cursor is shown
    // again.
    m_extras.cursor = std::string(css_name);
    apply_cursor(m_gtk_window, m_content_area, m_extras);
    return {};
}

Result<void> GtkNativeWindow::set_icon(const ImageResource& icon) {
    return set_window_icon(m_gtk_window, icon, label());
}

Result<void> GtkNativeWindow::set_theme(std::optional<Theme> theme) {
    // No window is passed on: the theme is set for the application, not for this window alone.
    return set_application_theme(theme);
}

Result<void> GtkNativeWindow::set_background_color(std::optional<Color> color) {
    set_window_background(m_gtk_window, m_extras, color);
    return {};
}

Result<void> GtkNativeWindow::set_title_bar_style(TitleBarStyle style) {
    // Visible is what the window already has, so asking for it succeeds without doing anything.
    if (style != TitleBarStyle::Visible) {
        return unsupported_command("set_title_bar_style",
                                   "only the window manager's visible title bar exists here");
    }
    return {};
}

Result<void> GtkNativeWindow::set_effects(const std::vector<std::string>& effects) {
    // An empty list asks for no effects, which already holds, so it succeeds.
    if (!effects.empty()) {
        return unsupported_command("set_effects", "the window system has no window effects");
    }
    return {};
}

Result<void> GtkNativeWindow::request_user_attention(std::optional<AttentionType> type) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_gtk_window));
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
        return not_shown("request_user_attention", label());
    }
    // Both kinds set the urgency hint: X11 knows no softer request.
    gdk_x11_surface_set_urgency_hint(GDK_X11_SURFACE(surface), type.has_value());
    return {};
}

Result<void> GtkNativeWindow::start_resize_dragging(ResizeDirection direction) {
    return begin_drag(m_gtk_window, direction);
}

// The badge, overlay and progress commands fail for every argument, including an empty one that
// would only clear something.
Result<void> GtkNativeWindow::set_badge_count(std::optional<std::int64_t>) {
    return unsupported_command("set_badge_count", "the X11 desktop has no application badges");
}

Result<void> GtkNativeWindow::set_badge_label(std::optional<std::string>) {
    return unsupported_command("set_badge_label", "the X11 desktop has no application badges");
}

Result<void> GtkNativeWindow::set_overlay_icon(const ImageResource*) {
    return unsupported_command("set_overlay_icon", "the X11 desktop has no taskbar overlay icons");
}

Result<void> GtkNativeWindow::set_progress_bar(const ProgressBarState&) {
    return unsupported_command("set_progress_bar", "the X11 desktop has no taskbar progress bars");
}

Result<void> GtkNativeWindow::create_webview(const json::object&) {
    return unsupported_command("create_webview", one_webview_reason);
}

Result<std::shared_ptr<MenuNode>> GtkNativeWindow::set_menu(std::shared_ptr<MenuNode> menu) {
    return m_menus.set_window_menu(*this, std::move(menu));
}

Result<void> GtkNativeWindow::popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PositionValue> at) {
    return m_menus.popup(*this, std::move(menu), at);
}

// Needs a realized window, since the X11 requests do nothing without a surface. What is set here
// is in place before the window is mapped; place repeats the input hint afterwards.
void GtkNativeWindow::prepare() {
    InitialWindowRequests requests = initial_window_requests(m_record);
    if (requests.restrict_functions) {
        apply_functions(m_gtk_window, m_extras);
    }
    if (!requests.accepts_focus) {
        x11_set_input_hint(m_gtk_window, false);
    }
}

// Runs once the window is mapped. The hint and the limits come first because they also hold for a
// maximized window, for which the function returns before any move.
void GtkNativeWindow::place() {
    GtkWindow* window = m_gtk_window;
    InitialWindowRequests requests = initial_window_requests(m_record);
    // GDK writes WM_HINTS again when it maps the window.
    if (!requests.accepts_focus) {
        x11_set_input_hint(window, false);
    }
    // One maximum is enough to get here, and apply_limits then receives all four limits through
    // m_extras. A minimum alone does not lead to this call.
    if (requests.max_width || requests.max_height) {
        apply_limits(window, m_content_area, m_extras);
    }
    // A window manager that maximized the window on its own (small screens) keeps it so.
    if (gtk_window_is_maximized(window) || gtk_window_is_fullscreen(window)) {
        return;
    }
    // Placement is a best effort: errors from centring or moving are dropped, and the window stays
    // where the window manager put it.
    switch (requests.placement) {
    case InitialPlacement::Centre:
        (void)center_window(window, label());
        break;
    // The recorded position is logical while move_outer takes physical pixels: (100, 50) at scale
    // 2 becomes (200, 100).
    case InitialPlacement::AtPosition:
        (void)move_outer(
            window,
            PositionValue{PixelUnit::Logical, requests.position.first, requests.position.second}.physical(
                window_scale(window)),
            "set_position", label());
        break;
    case InitialPlacement::WindowSystem:
        break;
    }
}

} // namespace weft::gtk
