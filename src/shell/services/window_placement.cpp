/*
 * Works out where a new window goes and how large it starts, which monitor a window belongs to,
 * and where a window sits when centred. The functions are pure calculations on the values passed
 * in: they share no state and can be called in any order.
 */
#include "shell/services/window_placement.h"

#include <algorithm>
#include <limits>

namespace weft {

namespace {

// An absent limit is skipped. The maximum is applied before the minimum, so 500 with low 600 and
// high 400 becomes 400 and then 600.
double clamp_to(double value, std::optional<double> low, std::optional<double> high) {
    if (high && value > *high) {
        value = *high;
    }
    if (low && value < *low) {
        value = *low; // a minimum above the maximum wins, as the toolkit's minimum would
    }
    return value;
}

// Length shared by two spans on one axis: 0 to 1920 and 1800 to 2200 share 120. Spans apart give
// 0; without that floor, two negative lengths would multiply into a positive area in monitor_of.
std::int64_t overlap(std::int64_t a, std::int64_t a_size, std::int64_t b, std::int64_t b_size) {
    return std::max<std::int64_t>(0, std::min(a + a_size, b + b_size) - std::max(a, b));
}

// Squared distance from a point to a rectangle (0 inside it).
double distance_squared(const PixelRect& rect, double x, double y) {
    auto axis = [](double value, double low, double high) {
        return value < low ? low - value : value > high ? value - high : 0.0;
    };
    double dx = axis(x, double(rect.position.x), double(rect.position.x + rect.size.width));
    double dy = axis(y, double(rect.position.y), double(rect.position.y + rect.size.height));
    return dx * dx + dy * dy;
}

} // namespace

InitialWindowRequests initial_window_requests(const WindowDefinition& window) {
    InitialWindowRequests requests;
    // Maximized or fullscreen outranks a given position, and a position needs both x and y with
    // center off; otherwise placement keeps its default.
    if (window.maximized || window.fullscreen) {
        requests.placement = InitialPlacement::WindowSystem;
    } else if (!window.center && window.x && window.y) {
        requests.placement = InitialPlacement::AtPosition;
        requests.position = {*window.x, *window.y};
    }
    requests.content_size = {clamp_to(window.width, window.min_width, window.max_width),
                             clamp_to(window.height, window.min_height, window.max_height)};
    requests.minimize = window.minimizable;
    requests.maximize = window.maximizable;
    requests.restrict_functions = !window.minimizable || !window.maximizable;
    requests.accepts_focus = window.focusable;
    requests.max_width = window.max_width;
    requests.max_height = window.max_height;
    return requests;
}

std::optional<MonitorInfo> monitor_of(std::span<const MonitorInfo> monitors, const PixelRect& window) {
    const MonitorInfo* best = nullptr;
    std::int64_t best_area = 0;
    for (const MonitorInfo& monitor : monitors) {
        const PixelRect& bounds = monitor.bounds;
        std::int64_t area =
            overlap(bounds.position.x, bounds.size.width, window.position.x, window.size.width) *
            overlap(bounds.position.y, bounds.size.height, window.position.y, window.size.height);
        // Strictly greater, so the earlier monitor wins a tie.
        if (area > best_area) {
            best = &monitor;
            best_area = area;
        }
    }
    // Reached when the window overlaps no monitor or has no area. The monitor nearest its centre
    // is taken, and an empty list yields nullopt.
    if (best == nullptr) {
        double x = double(window.position.x) + double(window.size.width) / 2;
        double y = double(window.position.y) + double(window.size.height) / 2;
        double nearest = std::numeric_limits<double>::infinity();
        for (const MonitorInfo& monitor : monitors) {
            double distance = distance_squared(monitor.bounds, x, y);
            if (distance < nearest) {
                best = &monitor;
                nearest = distance;
            }
        }
    }
    return best != nullptr ? std::optional<MonitorInfo>(*best) : std::nullopt;
}

PixelPoint centred_in(const PixelRect& work_area, const PixelSize& window) {
    auto axis = [](std::int64_t start, std::int64_t room, std::int64_t size) {
        // A window larger than the room starts at the area's edge rather than before it: with room
        // 1000, size 800 gives start + 100 and size 1200 gives start.
        return start + std::max<std::int64_t>(0, (room - size) / 2);
    };
    return PixelPoint{axis(work_area.position.x, work_area.size.width, window.width),
                      axis(work_area.position.y, work_area.size.height, window.height)};
}

} // namespace weft
