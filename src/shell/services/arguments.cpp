#include "shell/services/arguments.h"

#include <cmath>
#include <limits>

namespace weft {

namespace {

std::string_view text_of(const json::string& text) {
    return std::string_view(text.data(), text.size());
}

std::int64_t round_pixels(double value) {
    return static_cast<std::int64_t>(std::llround(value));
}

Result<double> pixel_number(const json::object& object, std::string_view key, bool non_negative) {
    const json::value* member = object.if_contains(json::string_view(key.data(), key.size()));
    if (member == nullptr) {
        return make_error("missing `" + std::string(key) + "`");
    }
    auto number = parse_finite_number(*member);
    if (!number) {
        return make_error("`" + std::string(key) + "` " + number.error().message);
    }
    if (non_negative && *number < 0) {
        return make_error("`" + std::string(key) + "` must not be negative");
    }
    if (std::fabs(*number) > max_pixel_value) {
        return make_error("`" + std::string(key) + "` is out of range");
    }
    return *number;
}

// {"Logical": {...}} or {"Physical": {...}}: the unit and the inner object.
Result<std::pair<PixelUnit, const json::object*>> unit_object(const json::value& value,
                                                              std::string_view what) {
    const json::object* outer = value.if_object();
    if (outer == nullptr || outer->size() != 1) {
        return make_error("expected a " + std::string(what) +
                          " as {\"Logical\": {...}} or {\"Physical\": {...}}");
    }
    const auto& member = *outer->begin();
    PixelUnit unit;
    if (member.key() == "Logical") {
        unit = PixelUnit::Logical;
    } else if (member.key() == "Physical") {
        unit = PixelUnit::Physical;
    } else {
        return make_error("expected a " + std::string(what) +
                          " as {\"Logical\": {...}} or {\"Physical\": {...}}");
    }
    const json::object* inner = member.value().if_object();
    if (inner == nullptr) {
        return make_error("expected an object inside the " + std::string(what));
    }
    return std::pair{unit, inner};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

template <typename T>
Result<T> wrap(const Invocation& invocation, std::string_view key, Result<T> parsed) {
    if (!parsed) {
        return make_error(invalid_args_text(invocation.command, key, parsed.error().message));
    }
    return parsed;
}

} // namespace

PixelSize SizeValue::physical(double scale_factor) const {
    double scale = unit == PixelUnit::Logical ? scale_factor : 1.0;
    return PixelSize{round_pixels(width * scale), round_pixels(height * scale)};
}

std::pair<double, double> SizeValue::logical(double scale_factor) const {
    if (unit == PixelUnit::Logical || scale_factor <= 0) {
        return {width, height};
    }
    return {width / scale_factor, height / scale_factor};
}

PixelPoint PositionValue::physical(double scale_factor) const {
    double scale = unit == PixelUnit::Logical ? scale_factor : 1.0;
    return PixelPoint{round_pixels(x * scale), round_pixels(y * scale)};
}

std::pair<double, double> PositionValue::logical(double scale_factor) const {
    if (unit == PixelUnit::Logical || scale_factor <= 0) {
        return {x, y};
    }
    return {x / scale_factor, y / scale_factor};
}

Result<double> parse_finite_number(const json::value& value) {
    double number = 0;
    if (value.is_int64()) {
        number = static_cast<double>(value.get_int64());
    } else if (value.is_uint64()) {
        number = static_cast<double>(value.get_uint64());
    } else if (value.is_double()) {
        number = value.get_double();
    } else {
        return make_error("expected a number");
    }
    if (!std::isfinite(number)) {
        return make_error("expected a finite number");
    }
    return number;
}

Result<std::int64_t> parse_integer(const json::value& value) {
    if (value.is_int64()) {
        return value.get_int64();
    }
    if (value.is_uint64() &&
        value.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.get_uint64());
    }
    if (value.is_double()) {
        double d = value.get_double();
        // 2^63 is the first double beyond int64.
        if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
    }
    return make_error("expected an integer");
}

Result<SizeValue> parse_size_value(const json::value& value) {
    auto outer = unit_object(value, "size");
    if (!outer) {
        return std::move(outer).error();
    }
    auto [unit, inner] = *outer;
    auto width = pixel_number(*inner, "width", true);
    if (!width) {
        return std::move(width).error();
    }
    auto height = pixel_number(*inner, "height", true);
    if (!height) {
        return std::move(height).error();
    }
    return SizeValue{unit, *width, *height};
}

Result<PositionValue> parse_position_value(const json::value& value) {
    auto outer = unit_object(value, "position");
    if (!outer) {
        return std::move(outer).error();
    }
    auto [unit, inner] = *outer;
    auto x = pixel_number(*inner, "x", false);
    if (!x) {
        return std::move(x).error();
    }
    auto y = pixel_number(*inner, "y", false);
    if (!y) {
        return std::move(y).error();
    }
    return PositionValue{unit, *x, *y};
}

Result<Color> parse_color_value(const json::value& value) {
    constexpr const char* reason =
        "expected a colour as [r, g, b], [r, g, b, a] (0 to 255) or \"#rgb\", \"#rrggbb\", \"#rrggbbaa\"";
    if (const json::array* components = value.if_array()) {
        if (components->size() != 3 && components->size() != 4) {
            return make_error(reason);
        }
        std::uint8_t channels[4] = {0, 0, 0, 255};
        for (std::size_t i = 0; i < components->size(); ++i) {
            auto number = parse_integer((*components)[i]);
            if (!number || *number < 0 || *number > 255) {
                return make_error(reason);
            }
            channels[i] = static_cast<std::uint8_t>(*number);
        }
        return Color{channels[0], channels[1], channels[2], channels[3]};
    }
    if (const json::string* text = value.if_string()) {
        std::string_view hex = text_of(*text);
        if (hex.empty() || hex.front() != '#') {
            return make_error(reason);
        }
        hex.remove_prefix(1);
        std::uint8_t channels[4] = {0, 0, 0, 255};
        if (hex.size() == 3) {
            for (std::size_t i = 0; i < 3; ++i) {
                int digit = hex_digit(hex[i]);
                if (digit < 0) {
                    return make_error(reason);
                }
                channels[i] = static_cast<std::uint8_t>(digit * 17);
            }
        } else if (hex.size() == 6 || hex.size() == 8) {
            for (std::size_t i = 0; i < hex.size() / 2; ++i) {
                int high = hex_digit(hex[2 * i]);
                int low = hex_digit(hex[2 * i + 1]);
                if (high < 0 || low < 0) {
                    return make_error(reason);
                }
                channels[i] = static_cast<std::uint8_t>(high * 16 + low);
            }
        } else {
            return make_error(reason);
        }
        return Color{channels[0], channels[1], channels[2], channels[3]};
    }
    return make_error(reason);
}

Result<SizeValue> size_argument(const Invocation& invocation, std::string_view key) {
    auto value = argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    return wrap(invocation, key, parse_size_value(**value));
}

Result<std::optional<SizeValue>> optional_size_argument(const Invocation& invocation, std::string_view key) {
    auto value = optional_argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    if (*value == nullptr) {
        return std::optional<SizeValue>();
    }
    auto size = wrap(invocation, key, parse_size_value(**value));
    if (!size) {
        return std::move(size).error();
    }
    return std::optional<SizeValue>(*size);
}

Result<PositionValue> position_argument(const Invocation& invocation, std::string_view key) {
    auto value = argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    return wrap(invocation, key, parse_position_value(**value));
}

Result<std::optional<PositionValue>> optional_position_argument(const Invocation& invocation,
                                                                std::string_view key) {
    auto value = optional_argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    if (*value == nullptr) {
        return std::optional<PositionValue>();
    }
    auto position = wrap(invocation, key, parse_position_value(**value));
    if (!position) {
        return std::move(position).error();
    }
    return std::optional<PositionValue>(*position);
}

Result<std::optional<Color>> optional_color_argument(const Invocation& invocation, std::string_view key) {
    auto value = optional_argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    if (*value == nullptr) {
        return std::optional<Color>();
    }
    auto color = wrap(invocation, key, parse_color_value(**value));
    if (!color) {
        return std::move(color).error();
    }
    return std::optional<Color>(*color);
}

Result<double> number_argument(const Invocation& invocation, std::string_view key) {
    auto value = argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    return wrap(invocation, key, parse_finite_number(**value));
}

Result<std::optional<bool>> optional_bool_argument(const Invocation& invocation, std::string_view key) {
    auto value = optional_argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    if (*value == nullptr) {
        return std::optional<bool>();
    }
    if (!(*value)->is_bool()) {
        return make_error(invalid_args_text(invocation.command, key, "expected a boolean"));
    }
    return std::optional<bool>((*value)->get_bool());
}

Result<std::string> label_argument(const Invocation& invocation, std::string_view key,
                                   const std::string& fallback) {
    auto label = optional_string_argument(invocation, key);
    if (!label) {
        return std::move(label).error();
    }
    return label->value_or(fallback);
}

Result<std::size_t> choice_argument(const Invocation& invocation, std::string_view key,
                                    std::span<const std::string_view> names) {
    auto value = argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    if (const json::string* text = (*value)->if_string()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (text_of(*text) == names[i]) {
                return i;
            }
        }
    }
    std::string reason = "expected one of";
    for (std::size_t i = 0; i < names.size(); ++i) {
        reason += i == 0 ? " \"" : ", \"";
        reason.append(names[i]);
        reason += "\"";
    }
    return make_error(invalid_args_text(invocation.command, key, reason));
}

Error unsupported_command(std::string_view command, std::string_view reason) {
    std::string text = std::string(command) + " is not supported on this platform";
    if (!reason.empty()) {
        text += ": ";
        text.append(reason);
    }
    return make_error(std::move(text));
}

Error window_not_found(std::string_view label) {
    return make_error("window `" + std::string(label) + "` not found");
}

Error webview_not_found(std::string_view label) {
    return make_error("webview `" + std::string(label) + "` not found");
}

json::value size_json(PixelSize size) {
    return json::object{{"width", size.width}, {"height", size.height}};
}

json::value point_json(PixelPoint point) {
    return json::object{{"x", point.x}, {"y", point.y}};
}

json::value monitor_json(const MonitorInfo& monitor) {
    json::object object;
    object["name"] = monitor.name ? json::value(json::string(*monitor.name)) : json::value();
    object["size"] = size_json(monitor.bounds.size);
    object["position"] = point_json(monitor.bounds.position);
    object["workArea"] = json::object{{"position", point_json(monitor.work_area.position)},
                                      {"size", size_json(monitor.work_area.size)}};
    object["scaleFactor"] = monitor.scale_factor;
    return object;
}

json::value optional_monitor_json(const std::optional<MonitorInfo>& monitor) {
    return monitor ? monitor_json(*monitor) : json::value();
}

void run_on_main(MainLoop& main_loop, std::function<void()> task) {
    if (main_loop.on_main_thread()) {
        task();
    } else {
        main_loop.post(std::move(task));
    }
}

} // namespace weft
