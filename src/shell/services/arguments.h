#pragma once

// Argument forms shared by the window, webview, image and menu services, read from the JSON payload by name
// with the bridge's error texts (service.h), and the JSON forms of their answers.
//
//   size       {"Logical": {"width": w, "height": h}} or {"Physical": {"width": w, "height": h}}
//   position   {"Logical": {"x": x, "y": y}} or {"Physical": {"x": x, "y": y}}
//   colour     [r, g, b] or [r, g, b, a] with components 0 to 255, or "#rgb", "#rrggbb", "#rrggbbaa"
//   label      a window or web-view label; when absent or null, the requesting page's own
//
// Answers: a size is {"width", "height"} and a position {"x", "y"}, both in physical pixels; a monitor is
// {"name", "size", "position", "workArea": {"position", "size"}, "scaleFactor"}.

#include "base/json.h"
#include "base/result.h"
#include "definition/config/configuration.h"
#include "shell/bridge/service.h"
#include "shell/host.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace weft {

// Physical pixels: what the window system counts.
struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct PixelPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const PixelPoint&) const = default;
};

struct PixelRect {
    PixelPoint position;
    PixelSize size;
    bool operator==(const PixelRect&) const = default;
    bool contains(PixelPoint point) const {
        return point.x >= position.x && point.y >= position.y && point.x < position.x + size.width &&
               point.y < position.y + size.height;
    }
};

struct MonitorInfo {
    std::optional<std::string> name;
    PixelRect bounds;
    PixelRect work_area;
    double scale_factor = 1;
    bool operator==(const MonitorInfo&) const = default;
};

// How a page states a size or a position: in logical pixels (scaled by the window's scale factor) or in
// physical pixels.
enum class PixelUnit { Logical, Physical };

struct SizeValue {
    PixelUnit unit = PixelUnit::Logical;
    double width = 0;
    double height = 0;
    bool operator==(const SizeValue&) const = default;

    // In physical pixels for a window with this scale factor, rounded to the nearest pixel.
    PixelSize physical(double scale_factor) const;
    // In logical pixels for a window with this scale factor.
    std::pair<double, double> logical(double scale_factor) const;
};

struct PositionValue {
    PixelUnit unit = PixelUnit::Logical;
    double x = 0;
    double y = 0;
    bool operator==(const PositionValue&) const = default;

    PixelPoint physical(double scale_factor) const;
    std::pair<double, double> logical(double scale_factor) const;
};

// The largest coordinate or extent a size or position may have, in either unit.
inline constexpr double max_pixel_value = 1e7;

// Readers of a member's value; on failure the error is the reason alone, which the argument readers below
// wrap with invalid_args_text.
Result<SizeValue> parse_size_value(const json::value& value);
Result<PositionValue> parse_position_value(const json::value& value);
Result<Color> parse_color_value(const json::value& value);
Result<double> parse_finite_number(const json::value& value);
// An integer that fits in int64 (a double with no fraction is accepted).
Result<std::int64_t> parse_integer(const json::value& value);

// Argument readers with the bridge's texts for missing keys and raw bodies, and
// "invalid args `<key>` for command `<name>`: <reason>" for a member of the wrong form.
Result<SizeValue> size_argument(const Invocation& invocation, std::string_view key);
Result<std::optional<SizeValue>> optional_size_argument(const Invocation& invocation, std::string_view key);
Result<PositionValue> position_argument(const Invocation& invocation, std::string_view key);
Result<std::optional<PositionValue>> optional_position_argument(const Invocation& invocation,
                                                                std::string_view key);
Result<std::optional<Color>> optional_color_argument(const Invocation& invocation, std::string_view key);
Result<double> number_argument(const Invocation& invocation, std::string_view key);
Result<std::optional<bool>> optional_bool_argument(const Invocation& invocation, std::string_view key);
// The label named by the member, or fallback when it is absent or null.
Result<std::string> label_argument(const Invocation& invocation, std::string_view key,
                                   const std::string& fallback);
// A string member that must be one of the names; returns its index.
Result<std::size_t> choice_argument(const Invocation& invocation, std::string_view key,
                                    std::span<const std::string_view> names);

// "<command> is not supported on this platform", with ": " and the reason when one is given.
Error unsupported_command(std::string_view command, std::string_view reason = {});
// "window `<label>` not found", "webview `<label>` not found".
Error window_not_found(std::string_view label);
Error webview_not_found(std::string_view label);

json::value size_json(PixelSize size);
json::value point_json(PixelPoint point);
json::value monitor_json(const MonitorInfo& monitor);
json::value optional_monitor_json(const std::optional<MonitorInfo>& monitor);

// Runs task on the main thread: at once when called there, else through the main loop.
void run_on_main(MainLoop& main_loop, std::function<void()> task);

} // namespace weft
