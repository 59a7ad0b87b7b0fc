#include "shell/gtk/services/window_parts.h"
#include "shell/gtk/services/x11_window.h"

#include <gdk/x11/gdkx.h>

#include <cmath>
#include <map>

namespace weft::gtk {

namespace {

// The window platform: finds the window of a label and hands it, with its extras and content area, to the
// parts in window_parts.h.
class GtkWindows final : public GtkWindowPlatform {
public:
    GtkWindows(const ShellAccess& access, const AppDefinition& definition)
        : m_access(access), m_definition(definition) {}

    std::vector<std::string> window_labels() override { return m_access.window_labels(); }

    Result<std::string> title(const std::string& label) override {
        const char* text = gtk_window_get_title(WEFT_TRY(find(label)));
        return std::string(text != nullptr ? text : "");
    }

    Result<double> scale_factor(const std::string& label) override {
        return static_cast<double>(window_scale(WEFT_TRY(find(label))));
    }

    Result<PixelPoint> inner_position(const std::string& label) override {
        GtkWindow* window = WEFT_TRY(find(label));
        auto origin = x11_surface_origin(window);
        if (!origin) {
            return not_shown("inner_position", label);
        }
        auto content = content_origin(window, content_of(label, window));
        const int scale = window_scale(window);
        return PixelPoint{origin->first + std::llround(content.first * scale),
                          origin->second + std::llround(content.second * scale)};
    }

    Result<PixelPoint> outer_position(const std::string& label) override {
        auto position = window_outer_position(WEFT_TRY(find(label)));
        if (!position) {
            return not_shown("outer_position", label);
        }
        return *position;
    }

    Result<PixelSize> inner_size(const std::string& label) override {
        GtkWindow* window = WEFT_TRY(find(label));
        GtkWidget* content = content_of(label, window);
        const int scale = window_scale(window);
        return PixelSize{std::int64_t{gtk_widget_get_width(content)} * scale,
                         std::int64_t{gtk_widget_get_height(content)} * scale};
    }

    Result<PixelSize> outer_size(const std::string& label) override {
        return window_outer_size(WEFT_TRY(find(label)));
    }

    Result<bool> state(const std::string& label, WindowState which) override {
        GtkWindow* window = WEFT_TRY(find(label));
        return window_state(window, extras(label, window), which);
    }

    Result<std::optional<MonitorInfo>> current_monitor(const std::string& label) override {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(WEFT_TRY(find(label))));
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
        std::vector<MonitorInfo> all = display_monitors();
        if (all.empty()) {
            return std::optional<MonitorInfo>();
        }
        return std::optional<MonitorInfo>(all.front());
    }

    Result<std::vector<MonitorInfo>> available_monitors() override { return display_monitors(); }

    Result<PixelPoint> cursor_position() override {
        auto position = x11_pointer_position(gdk_display_get_default());
        if (!position) {
            return unsupported_command("cursor_position", "the display is not an X11 display");
        }
        return PixelPoint{position->first, position->second};
    }

    Result<Theme> theme(const std::string& label) override {
        WEFT_TRY(find(label));
        return gtk_system_theme();
    }

    Result<std::string> activity_name(const std::string&) override {
        return unsupported_command("activity_name", "windows have no Android activity here");
    }

    Result<std::string> scene_identifier(const std::string&) override {
        return unsupported_command("scene_identifier", "windows have no iOS scene here");
    }

    Result<void> act(const std::string& label, WindowAction action) override {
        GtkWindow* window = WEFT_TRY(find(label));
        return window_act(window, extras(label, window), action, label);
    }

    Result<void> set_switch(const std::string& label, WindowSwitch which, bool on) override {
        GtkWindow* window = WEFT_TRY(find(label));
        return window_switch(window, content_of(label, window), extras(label, window), which, on, label);
    }

    Result<void> set_title(const std::string& label, const std::string& title) override {
        gtk_window_set_title(WEFT_TRY(find(label)), title.c_str());
        return {};
    }

    Result<void> set_size(const std::string& label, SizeValue size) override {
        GtkWindow* window = WEFT_TRY(find(label));
        auto [width, height] = size.logical(window_scale(window));
        auto [extra_width, extra_height] = chrome_size(window, content_of(label, window));
        gtk_window_set_default_size(window, clamp_pixels(std::llround(width)) + extra_width,
                                    clamp_pixels(std::llround(height)) + extra_height);
        return {};
    }

    Result<void> set_min_size(const std::string& label, std::optional<SizeValue> size) override {
        return change_limits(
            label, [&size](WindowExtras& x, int scale) { set_pair(x.min_width, x.min_height, size, scale); });
    }

    Result<void> set_max_size(const std::string& label, std::optional<SizeValue> size) override {
        return change_limits(
            label, [&size](WindowExtras& x, int scale) { set_pair(x.max_width, x.max_height, size, scale); });
    }

    Result<void> set_size_constraints(const std::string& label, const SizeConstraints& constraints) override {
        return change_limits(label, [&constraints](WindowExtras& x, int) {
            x.min_width = constraints.min_width;
            x.min_height = constraints.min_height;
            x.max_width = constraints.max_width;
            x.max_height = constraints.max_height;
        });
    }

    Result<void> set_position(const std::string& label, PositionValue position) override {
        GtkWindow* window = WEFT_TRY(find(label));
        return move_outer(window, position.physical(window_scale(window)), "set_position", label);
    }

    Result<void> set_cursor_position(const std::string& label, PositionValue position) override {
        GtkWindow* window = WEFT_TRY(find(label));
        const int scale = window_scale(window);
        auto content = content_origin(window, content_of(label, window));
        PixelPoint offset = position.physical(scale);
        if (!x11_warp_pointer(window, clamp_pixels(std::llround(content.first * scale) + offset.x),
                              clamp_pixels(std::llround(content.second * scale) + offset.y))) {
            return not_shown("set_cursor_position", label);
        }
        return {};
    }

    Result<void> set_cursor_icon(const std::string& label, std::string_view css_name) override {
        GtkWindow* window = WEFT_TRY(find(label));
        WindowExtras& x = extras(label, window);
        x.cursor = std::string(css_name);
        apply_cursor(window, content_of(label, window), x);
        return {};
    }

    Result<void> set_icon(const std::string& label, const ImageResource& icon) override {
        return set_window_icon(WEFT_TRY(find(label)), icon, label);
    }

    Result<void> set_theme(const std::string& label, std::optional<Theme> theme) override {
        WEFT_TRY(find(label));
        return set_application_theme(theme);
    }

    Result<void> set_background_color(const std::string& label, std::optional<Color> color) override {
        GtkWindow* window = WEFT_TRY(find(label));
        set_window_background(window, extras(label, window), color);
        return {};
    }

    Result<void> set_title_bar_style(const std::string& label, TitleBarStyle style) override {
        WEFT_TRY(find(label));
        if (style != TitleBarStyle::Visible) {
            return unsupported_command("set_title_bar_style",
                                       "only the window manager's visible title bar exists here");
        }
        return {};
    }

    Result<void> set_effects(const std::string& label, const std::vector<std::string>& effects) override {
        WEFT_TRY(find(label));
        if (!effects.empty()) {
            return unsupported_command("set_effects", "the window system has no window effects");
        }
        return {};
    }

    Result<void> request_user_attention(const std::string& label,
                                        std::optional<AttentionType> type) override {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(WEFT_TRY(find(label))));
        if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
            return not_shown("request_user_attention", label);
        }
        // Both kinds set the urgency hint: X11 knows no softer request.
        gdk_x11_surface_set_urgency_hint(GDK_X11_SURFACE(surface), type.has_value());
        return {};
    }

    Result<void> start_resize_dragging(const std::string& label, ResizeDirection direction) override {
        return begin_drag(WEFT_TRY(find(label)), direction);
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
        WindowExtras& x = window_extras(window, &definition);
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
            apply_limits(window, content_of(label, window), x);
        }
        // A window manager that maximized the window on its own (small screens) keeps it so.
        if (gtk_window_is_maximized(window) || gtk_window_is_fullscreen(window)) {
            return;
        }
        switch (requests.placement) {
        case InitialPlacement::Centre:
            (void)center_window(window, label);
            break;
        case InitialPlacement::AtPosition:
            (void)move_outer(
                window,
                PositionValue{PixelUnit::Logical, requests.position.first, requests.position.second}.physical(
                    window_scale(window)),
                "set_position", label);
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

    GtkWidget* content_of(const std::string& label, GtkWindow* window) {
        GtkWidget* content = m_access.find_content ? m_access.find_content(label) : nullptr;
        return content != nullptr ? content : GTK_WIDGET(window);
    }

    // The record a window was made from: one the page created, else the application's.
    const WindowDefinition* record_of(const std::string& label) const {
        if (auto created = m_created.find(label); created != m_created.end()) {
            return &created->second;
        }
        const WindowDefinition* record = nullptr;
        for (const WindowDefinition& candidate : m_definition.config.app.windows) {
            if (candidate.label == label) {
                record = &candidate;
            }
        }
        return record;
    }

    WindowExtras& extras(const std::string& label, GtkWindow* window) {
        return window_extras(window, record_of(label));
    }

    // Changes the window's size limits (logical pixels at its scale) and puts them on it.
    template <typename Change>
    Result<void> change_limits(const std::string& label, Change change) {
        GtkWindow* window = WEFT_TRY(find(label));
        WindowExtras& x = extras(label, window);
        change(x, window_scale(window));
        apply_limits(window, content_of(label, window), x);
        return {};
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

    const ShellAccess& m_access;
    const AppDefinition& m_definition;
    std::map<std::string, WindowDefinition> m_created;
};

} // namespace

std::unique_ptr<GtkWindowPlatform> make_gtk_window_platform(const ShellAccess& access,
                                                            const AppDefinition& definition) {
    return std::make_unique<GtkWindows>(access, definition);
}

} // namespace weft::gtk
