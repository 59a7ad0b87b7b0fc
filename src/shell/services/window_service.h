#pragma once

// The service "window": queries and changes of the shell's windows.
//
// Every command takes `label` (string), the window it acts on; absent or null means the requesting page's
// own window. Sizes and positions are read as bridge/arguments.h and answered as platform_command.h
// describe; answers are in physical pixels. The content area (inner size and position) is the part of the
// window that the web view fills; the outer size and position are the window with its frame.
//
//   queries                    answer
//   title                      string
//   scale_factor               number
//   inner_position, outer_position            {"x", "y"}
//   inner_size, outer_size                    {"width", "height"}
//   is_fullscreen, is_minimized, is_maximized, is_focused, is_decorated, is_resizable, is_maximizable,
//   is_minimizable, is_closable, is_visible, is_enabled, is_always_on_top     boolean
//   current_monitor, primary_monitor          monitor or null
//   available_monitors                        array of monitors
//   monitor_from_point   x, y (numbers, physical pixels)   monitor or null
//   cursor_position                           {"x", "y"}, on the screen
//   theme                                     "light" or "dark"
//   get_all_windows                           array of labels
//   activity_name, scene_identifier           string
//
//   changes (answer null)      arguments
//   center, close, destroy, hide, show, maximize, unmaximize, minimize, unminimize, toggle_maximize,
//   internal_toggle_maximize (as a double click on a drag region: only when resizable and maximizable),
//   set_focus, start_dragging                 none
//   set_title                  value (string)
//   set_resizable, set_maximizable, set_minimizable, set_closable, set_decorations, set_always_on_top,
//   set_always_on_bottom, set_visible_on_all_workspaces, set_content_protected, set_shadow,
//   set_skip_taskbar, set_enabled, set_focusable, set_fullscreen, set_simple_fullscreen,
//   set_cursor_grab, set_cursor_visible, set_ignore_cursor_events           value (boolean)
//   set_size                   value (size)
//   set_min_size, set_max_size value (size or null)
//   set_size_constraints       value ({"minWidth", "minHeight", "maxWidth", "maxHeight"}: logical pixels,
//                              each optional)
//   set_position, set_cursor_position         value (position; the cursor relative to the content area)
//   set_cursor_icon            value (a cursor name: "default", "crosshair", "hand", "arrow", "move",
//                              "text", "wait", "help", "progress", "notAllowed", "contextMenu", "cell",
//                              "verticalText", "alias", "copy", "noDrop", "grab", "grabbing", "allScroll",
//                              "zoomIn", "zoomOut", "eResize", "nResize", "neResize", "nwResize", "sResize",
//                              "seResize", "swResize", "wResize", "ewResize", "nsResize", "neswResize",
//                              "nwseResize", "colResize", "rowResize")
//   set_icon                   value (an image, image_service.h)
//   set_theme                  value ("light", "dark", or null for the system's)
//   set_background_color       color (colour or null)
//   set_title_bar_style        value ("visible", "transparent" or "overlay")
//   set_effects                value ({"effects": [names], ...} or null)
//   request_user_attention     value ("Critical", "Informational" or null to stop)
//   start_resize_dragging      value ("East", "North", "NorthEast", "NorthWest", "South", "SouthEast",
//                              "SouthWest", "West")
//   set_badge_count            value (integer or null)
//   set_badge_label            value (string or null)
//   set_overlay_icon           value (image or null)
//   set_progress_bar           value ({"status": "none" | "normal" | "indeterminate" | "paused" | "error",
//                              "progress": 0 to 100}, each optional)
//   create                     options (a window definition in its JSON form)
//
// What the platform cannot do fails with "<command> is not supported on this platform", never succeeds
// silently. Platform calls run on the main thread; a request that arrives elsewhere is carried out there.

#include "base/result.h"
#include "definition/config/configuration.h"
#include "shell/bridge/resources.h"
#include "shell/bridge/service.h"
#include "shell/host.h"
#include "shell/services/platform_command.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weft {

class ImageCodec;

enum class WindowState {
    Fullscreen,
    Minimized,
    Maximized,
    Focused,
    Decorated,
    Resizable,
    Maximizable,
    Minimizable,
    Closable,
    Visible,
    Enabled,
    AlwaysOnTop,
};

enum class WindowSwitch {
    Resizable,
    Maximizable,
    Minimizable,
    Closable,
    Decorations,
    AlwaysOnTop,
    AlwaysOnBottom,
    VisibleOnAllWorkspaces,
    ContentProtected,
    Shadow,
    SkipTaskbar,
    Enabled,
    Focusable,
    Fullscreen,
    SimpleFullscreen,
    CursorGrab,
    CursorVisible,
    IgnoreCursorEvents,
};

enum class WindowAction {
    Center,
    Close,
    Destroy,
    Hide,
    Show,
    Maximize,
    Unmaximize,
    Minimize,
    Unminimize,
    ToggleMaximize,
    InternalToggleMaximize,
    Focus,
    StartDragging,
};

enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };
enum class AttentionType { Critical, Informational };

// Limits of a window's content area, each optional (nothing: no limit), all in one unit.
struct SizeConstraints {
    std::optional<double> min_width, min_height, max_width, max_height;
    PixelUnit unit = PixelUnit::Logical;
    bool operator==(const SizeConstraints&) const = default;
};

// Which of the content area's limits a change replaces: the minimum (width and height), the maximum, or
// all four.
enum class SizeLimits { Minimum, Maximum, All };

// A window's part that a place or size is of: its content area (what the web view fills) or the whole
// window with its frame.
enum class Frame { Content, Outer };

// The texts a window answers: its title, and the names a mobile platform gives it (Android's activity,
// iOS's scene).
enum class WindowText { Title, ActivityName, SceneIdentifier };

// The command that asks for the text ("title", "activity_name", "scene_identifier"), as errors name it.
std::string_view window_text_command(WindowText which);

struct ProgressBarState {
    enum class Status { None, Normal, Indeterminate, Paused, Error };
    std::optional<Status> status;
    std::optional<std::uint64_t> progress; // 0 to 100
    bool operator==(const ProgressBarState&) const = default;
};

// The names set_cursor_icon takes, and the CSS cursor name each stands for ("hand" is "pointer").
std::optional<std::string_view> css_cursor_name(std::string_view icon);

// What a native window does for the window service, without a label: the native window is the one the
// service found (shell/backend.h's NativeWindow::operations()). Every method is called on the main
// thread; what the platform cannot do fails with unsupported_command.
class WindowOperations {
public:
    virtual ~WindowOperations() = default;

    virtual Result<std::string> text(WindowText which) = 0;
    virtual Result<double> scale_factor() = 0;
    // The top-left corner of the content area or of the frame, on the screen.
    virtual Result<PixelPoint> position(Frame frame) = 0;
    virtual Result<PixelSize> size(Frame frame) = 0;
    virtual Result<bool> state(WindowState state) = 0;
    virtual Result<std::optional<MonitorInfo>> current_monitor() = 0;
    virtual Result<Theme> theme() = 0;

    virtual Result<void> act(WindowAction action) = 0;
    virtual Result<void> set_switch(WindowSwitch which, bool on) = 0;
    virtual Result<void> set_title(const std::string& title) = 0;
    virtual Result<void> set_size(SizeValue size) = 0;
    // Replaces the limits of the content area that which names with those of limits (the others in
    // limits are not looked at).
    virtual Result<void> set_size_limits(SizeLimits which, const SizeConstraints& limits) = 0;
    virtual Result<void> set_position(PositionValue position) = 0;
    virtual Result<void> set_cursor_position(PositionValue position) = 0;
    virtual Result<void> set_cursor_icon(std::string_view css_name) = 0;
    virtual Result<void> set_icon(const ImageResource& icon) = 0;
    virtual Result<void> set_theme(std::optional<Theme> theme) = 0;
    virtual Result<void> set_background_color(std::optional<Color> color) = 0;
    virtual Result<void> set_title_bar_style(TitleBarStyle style) = 0;
    virtual Result<void> set_effects(const std::vector<std::string>& effects) = 0;
    virtual Result<void> request_user_attention(std::optional<AttentionType> type) = 0;
    virtual Result<void> start_resize_dragging(ResizeDirection direction) = 0;
    virtual Result<void> set_badge_count(std::optional<std::int64_t> count) = 0;
    virtual Result<void> set_badge_label(std::optional<std::string> text) = 0;
    virtual Result<void> set_overlay_icon(const ImageResource* icon) = 0;
    virtual Result<void> set_progress_bar(const ProgressBarState& state) = 0;
    // Puts another web view into the window (the webview service's create_webview), from its options.
    virtual Result<void> create_webview(const json::object& options) = 0;
};

// What the screen answers, the same whichever window asks. Called on the main thread.
class Screen {
public:
    virtual ~Screen() = default;
    virtual Result<std::optional<MonitorInfo>> primary_monitor() = 0;
    virtual Result<std::vector<MonitorInfo>> available_monitors() = 0;
    virtual Result<PixelPoint> cursor_position() = 0;
};

// windows, screen, codec, resources and main_loop must outlive the service. The service carries the window
// service's page script (drag regions).
std::unique_ptr<Service> make_window_service(WindowDirectory& windows, Screen& screen, ImageCodec& codec,
                                             ResourceTable& resources, MainLoop& main_loop);

} // namespace weft
