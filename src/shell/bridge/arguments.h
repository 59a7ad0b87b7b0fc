#pragma once

// Reading a command's arguments: the members of its JSON payload, by name, with the bridge's error texts.
//   "command <name> missing required key <key>"
//   "command <name> expected a value for key <key> but the IPC call used a bytes payload"
//   "command <name> has an argument with no name with a non-optional value" (an empty key)
//   "invalid args `<key>` for command `<name>`: <reason>"
// A body that is JSON but not an object has no members: every key is missing from it. An optional member
// that is absent or null reads as nothing.
//
// The forms beside plain JSON values:
//   size       {"Logical": {"width": w, "height": h}} or {"Physical": {"width": w, "height": h}}
//   position   {"Logical": {"x": x, "y": y}} or {"Physical": {"x": x, "y": y}}
//   colour     [r, g, b] or [r, g, b, a] with components 0 to 255, or "#rgb", "#rrggbb", "#rrggbbaa"
//   label      a window or web-view label; when absent or null, the requesting page's own

#include "base/json.h"
#include "base/result.h"
#include "definition/config/configuration.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace weft {

struct Invocation;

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
// A byte value: an integer from 0 to 255.
std::optional<std::uint8_t> parse_byte(const json::value& value);
// An array of byte values as bytes.
Result<std::vector<std::uint8_t>> parse_byte_array(const json::value& value);

// An array whose every item parse_item reads (an optional of the item); reason is the error otherwise.
template <typename ParseItem>
auto parse_array(const json::value& value, ParseItem parse_item, std::string_view reason)
    -> Result<std::vector<typename std::invoke_result_t<ParseItem, const json::value&>::value_type>> {
    using Item = typename std::invoke_result_t<ParseItem, const json::value&>::value_type;
    const json::array* items = value.if_array();
    if (items == nullptr) {
        return make_error(std::string(reason));
    }
    std::vector<Item> out;
    out.reserve(items->size());
    for (const json::value& item : *items) {
        auto parsed = parse_item(item);
        if (!parsed) {
            return make_error(std::string(reason));
        }
        out.push_back(std::move(*parsed));
    }
    return out;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// The member named key; a missing member fails.
Result<const json::value*> argument(const Invocation& invocation, std::string_view key);
// Absent and null members are nullptr; a raw body fails as above.
Result<const json::value*> optional_argument(const Invocation& invocation, std::string_view key);

// Typed readers; a member of the wrong form fails with invalid_args_text and a reason such as "expected a
// string".
Result<std::string> string_argument(const Invocation& invocation, std::string_view key);
Result<std::optional<std::string>> optional_string_argument(const Invocation& invocation,
                                                            std::string_view key);
Result<bool> bool_argument(const Invocation& invocation, std::string_view key);
Result<std::optional<bool>> optional_bool_argument(const Invocation& invocation, std::string_view key);
Result<std::uint32_t> u32_argument(const Invocation& invocation, std::string_view key);
Result<std::optional<std::int64_t>> optional_integer_argument(const Invocation& invocation,
                                                              std::string_view key);
Result<double> number_argument(const Invocation& invocation, std::string_view key);
Result<std::vector<std::string>> string_list_argument(const Invocation& invocation, std::string_view key);
Result<std::vector<std::uint8_t>> byte_array_argument(const Invocation& invocation, std::string_view key);
Result<SizeValue> size_argument(const Invocation& invocation, std::string_view key);
Result<std::optional<SizeValue>> optional_size_argument(const Invocation& invocation, std::string_view key);
Result<PositionValue> position_argument(const Invocation& invocation, std::string_view key);
Result<std::optional<PositionValue>> optional_position_argument(const Invocation& invocation,
                                                                std::string_view key);
Result<std::optional<Color>> optional_color_argument(const Invocation& invocation, std::string_view key);
// The label named by the member, or fallback when it is absent or null.
Result<std::string> label_argument(const Invocation& invocation, std::string_view key,
                                   const std::string& fallback);
// A string member that must be one of the names; returns its index.
Result<std::size_t> choice_argument(const Invocation& invocation, std::string_view key,
                                    std::span<const std::string_view> names);
// An optional string member that must be one of the names: its index, or nothing when absent or null.
Result<std::optional<std::size_t>> optional_choice_argument(const Invocation& invocation,
                                                            std::string_view key,
                                                            std::span<const std::string_view> names);

// A window definition in its JSON form.
Result<WindowDefinition> window_definition_argument(const Invocation& invocation, std::string_view key);

} // namespace weft
