#pragma once

// What a new window asks of the window system beyond what the toolkit sets itself, decided from its record:
// where it goes, the size it opens at, the window manager's functions it offers, and whether it takes the
// keyboard focus. Platform-neutral; the backend carries the requests out.

#include "definition/config/configuration.h"
#include "shell/services/platform_command.h"

#include <optional>
#include <span>
#include <utility>

namespace weft {

enum class InitialPlacement {
    // Centred on the work area of the monitor the window opens on.
    Centre,
    // The top-left corner at the record's x, y (logical pixels).
    AtPosition,
    // Where the window system puts it (a maximized or full-screen window).
    WindowSystem,
};

struct InitialWindowRequests {
    InitialPlacement placement = InitialPlacement::Centre;
    std::pair<double, double> position{0, 0}; // AtPosition only
    // The content area's size at opening, within the record's limits (logical pixels).
    std::pair<double, double> content_size{0, 0};
    // The window manager's functions beside moving; resize and close follow the toolkit's own switches.
    bool minimize = true;
    bool maximize = true;
    // Whether the window manager is asked to withhold these functions at all (any of them is off).
    bool restrict_functions = false;
    bool accepts_focus = true;
    std::optional<double> max_width, max_height; // of the content area, logical pixels
};

InitialWindowRequests initial_window_requests(const WindowDefinition& window);

// The monitor a window of this outer rectangle is on: the one that holds most of it; when none holds any,
// the one whose bounds are nearest its centre; nothing when there is no monitor.
std::optional<MonitorInfo> monitor_of(std::span<const MonitorInfo> monitors, const PixelRect& window);

// The top-left corner that centres a window of this outer size on the work area. A window larger than the
// work area keeps its top-left corner inside it (its title bar stays reachable).
PixelPoint centred_in(const PixelRect& work_area, const PixelSize& window);

} // namespace weft
