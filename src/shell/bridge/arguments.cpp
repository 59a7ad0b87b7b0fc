/*
 * Reads named arguments out of a command's payload and turns them into typed values or error
 * texts. A typed reader goes through parsed_argument, which finds the member and hands its value
 * to a parser; the parser knows neither command nor key and returns a bare reason, which is then
 * wrapped with both. The optional readers first check for an absent or null member and return
 * nothing for it. Parsed sizes and positions keep the unit the page used and are converted only
 * when the caller supplies a scale factor. No state is kept between calls.
 */
#include "shell/bridge/arguments.h"

#include "base/text.h"
#include "shell/bridge/service.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace weft {

namespace {

// The view borrows the characters, so it must not outlive the JSON string or be used after that
// string changes.
std::string_view text_of(const json::string& text) {
    return std::string_view(text.data(), text.size());
}

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. The value must fit in int64
// after rounding; max_pixel_value keeps parsed input far below that limit at ordinary scale
// factors.
std::int64_t round_pixels(double value) {
    return static_cast<std::int64_t>(std::llround(value));
}

// Reads one coordinate or extent and names the inner key in the error, since the outer wrapper
// knows only the argument's key. A string as width gives "`width` expected a number"; a null
// member counts as present and fails the same way.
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
    // The absolute value is tested so that positions far to the negative side are limited too. The
    // limit itself is allowed: 10000000 passes and 10000001 does not.
    if (std::fabs(*number) > max_pixel_value) {
        return make_error("`" + std::string(key) + "` is out of range");
    }
    return *number;
}

// {"Logical": {...}} or {"Physical": {...}}: the unit and the inner object.
Result<std::pair<PixelUnit, const json::object*>> unit_object(const json::value& value,
                                                              std::string_view what) {
    const json::object* outer = value.if_object();
    // Requiring exactly one member refuses an object that gives both units instead of picking one,
    // and guarantees that begin() below refers to a real member.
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
    // The inner pointer refers into the value passed in, so it is valid only while that value
    // lives unchanged.
    return std::pair{unit, inner};
}

} // namespace

// Logical values are multiplied by the scale factor, and physical ones by 1.0 so that they are
// only rounded. A logical 800 by 600 at 1.5 gives 1200 by 900.
PixelSize SizeValue::physical(double scale_factor) const {
    double scale = unit == PixelUnit::Logical ? scale_factor : 1.0;
    return PixelSize{round_pixels(width * scale), round_pixels(height * scale)};
}

std::pair<double, double> SizeValue::logical(double scale_factor) const {
    // A zero or negative factor cannot be used for the division, so the stored numbers are
    // returned as they are. The result is not rounded: a physical width of 1001 at factor 2 gives
    // 500.5.
    if (unit == PixelUnit::Logical || scale_factor <= 0) {
        return {width, height};
    }
    return {width / scale_factor, height / scale_factor};
}

// Works as for sizes, but coordinates may be negative: a logical x of -5 at 1.5 is -7.5 and rounds
// to -8.
PixelPoint PositionValue::physical(double scale_factor) const {
    double scale = unit == PixelUnit::Logical ? scale_factor : 1.0;
    return PixelPoint{round_pixels(x * scale), round_pixels(y * scale)};
}

std::pair<double, double> PositionValue::logical(double scale_factor) const {
    // The same guard as in SizeValue::logical keeps a factor of zero from producing infinite
    // coordinates.
    if (unit == PixelUnit::Logical || scale_factor <= 0) {
        return {x, y};
    }
    return {x / scale_factor, y / scale_factor};
}

// JSON numbers are stored as one of three kinds, and all are accepted here, so 3 and 3.0 read
// alike. Integers beyond 2^53 may lose their lowest digits in the conversion to double.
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
    // Only the double branch can fail this test, as a converted 64-bit integer is finite.
    if (!std::isfinite(number)) {
        return make_error("expected a finite number");
    }
    return number;
}

// Tries the integer kinds first so that large values keep full precision, then accepts a double
// without a fraction: 3.0 reads as 3, while 3.5 is refused.
Result<std::int64_t> parse_integer(const json::value& value) {
    if (value.is_int64()) {
        return value.get_int64();
    }
    // An unsigned value above the int64 maximum would turn negative in the cast, so it falls
    // through to the error.
    if (value.is_uint64() &&
        value.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.get_uint64());
    }
    if (value.is_double()) {
        // The range must be checked before the cast, because converting a double outside int64 is
        // undefined. The lower bound is inclusive since -2^63 is both an exact double and the
        // smallest int64.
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
    auto [unit, inner] = WEFT_TRY(unit_object(value, "size"));
    // Width is read first, so when both members are wrong the error names width. Neither may be
    // negative, but zero is allowed.
    double width = WEFT_TRY(pixel_number(*inner, "width", true));
    double height = WEFT_TRY(pixel_number(*inner, "height", true));
    return SizeValue{unit, width, height};
}

Result<PositionValue> parse_position_value(const json::value& value) {
    auto [unit, inner] = WEFT_TRY(unit_object(value, "position"));
    // The false argument permits negative coordinates, which are valid for a position though not
    // for a size.
    double x = WEFT_TRY(pixel_number(*inner, "x", false));
    double y = WEFT_TRY(pixel_number(*inner, "y", false));
    return PositionValue{unit, x, y};
}

// Accepts either an array of components or a hex string, and gives one shared reason for each
// failure so that the page sees the full list of forms.
Result<Color> parse_color_value(const json::value& value) {
    constexpr const char* reason =
        "expected a colour as [r, g, b], [r, g, b, a] (0 to 255) or \"#rgb\", \"#rrggbb\", \"#rrggbbaa\"";
    if (const json::array* components = value.if_array()) {
        // This check also bounds the loop below, which writes one entry of the four-element
        // channels array per component.
        if (components->size() != 3 && components->size() != 4) {
            return make_error(reason);
        }
        // Alpha starts at 255, so a colour of three components is opaque: [255, 0, 0] becomes 255,
        // 0, 0, 255.
        std::uint8_t channels[4] = {0, 0, 0, 255};
        for (std::size_t i = 0; i < components->size(); ++i) {
            auto number = parse_integer((*components)[i]);
            // The range is tested on the full integer, since the narrowing cast below would turn
            // 256 into 0. A whole double such as 128.0 passes because parse_integer accepts it.
            if (!number || *number < 0 || *number > 255) {
                return make_error(reason);
            }
            channels[i] = static_cast<std::uint8_t>(*number);
        }
        return Color{channels[0], channels[1], channels[2], channels[3]};
    }
    if (const json::string* text = value.if_string()) {
        std::string_view hex = text_of(*text);
        // The empty test must come first, as front() on an empty view is undefined.
        if (hex.empty() || hex.front() != '#') {
            return make_error(reason);
        }
        hex.remove_prefix(1);
        std::uint8_t channels[4] = {0, 0, 0, 255};
        if (hex.size() == 3) {
            for (std::size_t i = 0; i < 3; ++i) {
                int digit = hex_digit_value(hex[i]);
                if (digit < 0) {
                    return make_error(reason);
                }
                // Multiplying by 17 repeats the digit, as the short form requires: f is 15 and
                // gives 255, and 8 gives 136, the same as 88 in hex.
                channels[i] = static_cast<std::uint8_t>(digit * 17);
            }
        } else if (hex.size() == 6 || hex.size() == 8) {
            // Each pair of digits is one channel, so 6 digits leave the default alpha and 8
            // replace it. For "#ff800040" the channels are 255, 128, 0 and 64.
            for (std::size_t i = 0; i < hex.size() / 2; ++i) {
                int high = hex_digit_value(hex[2 * i]);
                int low = hex_digit_value(hex[2 * i + 1]);
                if (high < 0 || low < 0) {
                    return make_error(reason);
                }
                channels[i] = static_cast<std::uint8_t>(high * 16 + low);
            }
        } else {
            // Other lengths end here, including four digits: a short form with alpha is not
            // accepted.
            return make_error(reason);
        }
        return Color{channels[0], channels[1], channels[2], channels[3]};
    }
    return make_error(reason);
}

// One bad item fails the whole array, and the reason does not say which. An empty array is valid
// and gives no bytes.
Result<std::vector<std::uint8_t>> parse_byte_array(const json::value& value) {
    return parse_array(value, parse_byte, "expected an array of byte values");
}

// Doubles are not accepted, so 5.0 stored as a double is refused here even though parse_integer
// would take it. Both integer kinds are tested because the same small number may be stored as
// either.
std::optional<std::uint8_t> parse_byte(const json::value& value) {
    if (value.is_uint64() && value.get_uint64() <= 255) {
        return static_cast<std::uint8_t>(value.get_uint64());
    }
    if (value.is_int64() && value.get_int64() >= 0 && value.get_int64() <= 255) {
        return static_cast<std::uint8_t>(value.get_int64());
    }
    return std::nullopt;
}

// With the command set_dock_visibility, the key visible and the reason "expected a boolean", the
// text is "invalid args `visible` for command `set_dock_visibility`: expected a boolean".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key);
    text.append("` for command `");
    text.append(command);
    text.append("`: ");
    text.append(reason);
    return text;
}

namespace {

// The shared lookup behind argument and optional_argument. The returned pointer refers into the
// invocation's body, so it must not be kept longer than the invocation.
Result<const json::value*> member(const Invocation& invocation, std::string_view key, bool required) {
    if (key.empty()) {
        return make_error("command " + invocation.command +
                          " has an argument with no name with a non-optional value");
    }
    // A raw body fails even for an optional member. The test must come before std::get below,
    // which throws when the body holds another alternative.
    if (std::holds_alternative<Bytes>(invocation.body)) {
        return make_error("command " + invocation.command + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
    }
    const json::value& body = std::get<json::value>(invocation.body);
    const json::value* found = nullptr;
    // A body that is not an object leaves found as nullptr, so it is treated like an object
    // without the key.
    if (const json::object* object = body.if_object()) {
        found = object->if_contains(json::string_view(key.data(), key.size()));
    }
    if (found == nullptr && required) {
        return make_error("command " + invocation.command + " missing required key " + std::string(key));
    }
    // Null is folded into absence only for optional members. A required member that is null is
    // returned as a JSON null, and its parser then decides whether that form is acceptable.
    if (found != nullptr && found->is_null() && !required) {
        found = nullptr;
    }
    return found;
}

// The value of a form; its error is the reason alone.
template <typename Parse>
using Parsed = std::invoke_result_t<Parse, const json::value&>;
// Strips the reference and const from what value() returns, leaving a plain type that can be
// stored in std::optional.
template <typename Parse>
using ParsedValue = std::remove_cvref_t<decltype(std::declval<Parsed<Parse>>().value())>;

// Reads the member with parse, wrapping a failure of its form with invalid_args_text.
template <typename Parse>
Parsed<Parse> parsed_argument(const Invocation& invocation, std::string_view key, Parse parse) {
    // A failed lookup already names the command and key, so it is passed on as it is; only the
    // parser's bare reason is wrapped below.
    const json::value* value = WEFT_TRY(argument(invocation, key));
    auto parsed = parse(*value);
    if (!parsed) {
        return make_error(invalid_args_text(invocation.command, key, parsed.error().message));
    }
    return parsed;
}

// As parsed_argument; an absent or null member is nothing.
template <typename Parse>
auto optional_parsed_argument(const Invocation& invocation, std::string_view key, Parse parse)
    -> Result<std::optional<ParsedValue<Parse>>> {
    using Value = ParsedValue<Parse>;
    // This lookup only decides whether there is anything to parse. When there is, parsed_argument
    // finds the member again, so the wrapping of errors stays in one place.
    const json::value* value = WEFT_TRY(optional_argument(invocation, key));
    if (value == nullptr) {
        return std::optional<Value>();
    }
    return std::optional<Value>(WEFT_TRY(parsed_argument(invocation, key, parse)));
}

// Returns a copy of the text, so the result may outlive the invocation.
Result<std::string> parse_string(const json::value& value) {
    if (!value.is_string()) {
        return make_error("expected a string");
    }
    return std::string(text_of(value.get_string()));
}

Result<bool> parse_bool(const json::value& value) {
    if (!value.is_bool()) {
        return make_error("expected a boolean");
    }
    return value.get_bool();
}

// Accepts whole doubles up to 4294967295 as well as both integer kinds, so 7.0 reads as 7 while -1
// and 7.5 are refused. NaN fails the comparisons and ends in the error too.
Result<std::uint32_t> parse_u32(const json::value& number) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    if (number.is_uint64() && number.get_uint64() <= max) {
        return static_cast<std::uint32_t>(number.get_uint64());
    }
    if (number.is_int64() && number.get_int64() >= 0 &&
        static_cast<std::uint64_t>(number.get_int64()) <= max) {
        return static_cast<std::uint32_t>(number.get_int64());
    }
    if (number.is_double()) {
        double d = number.get_double();
        if (d >= 0 && d <= static_cast<double>(max) && std::floor(d) == d) {
            return static_cast<std::uint32_t>(d);
        }
    }
    return make_error("expected an unsigned 32-bit integer");
}

// Each item must be a string; ["a", 1] is refused as a whole and not shortened to the valid items.
Result<std::vector<std::string>> parse_string_list(const json::value& value) {
    return parse_array(
        value,
        [](const json::value& item) -> std::optional<std::string> {
            return item.is_string() ? std::optional<std::string>(text_of(item.get_string())) : std::nullopt;
        },
        "expected an array of strings");
}

} // namespace

// Success means the pointer is not null, so callers may dereference it, but the value it points to
// may be a JSON null.
Result<const json::value*> argument(const Invocation& invocation, std::string_view key) {
    return member(invocation, key, true);
}

Result<const json::value*> optional_argument(const Invocation& invocation, std::string_view key) {
    return member(invocation, key, false);
}

Result<std::string> string_argument(const Invocation& invocation, std::string_view key) {
    return parsed_argument(invocation, key, parse_string);
}

// Nothing is returned only for an absent or null member. One that is present with the wrong type
// still fails, so a page's mistake is not taken for an omission.
Result<std::optional<std::string>> optional_string_argument(const Invocation& invocation,
                                                            std::string_view key) {
    return optional_parsed_argument(invocation, key, parse_string);
}

Result<bool> bool_argument(const Invocation& invocation, std::string_view key) {
    return parsed_argument(invocation, key, parse_bool);
}

Result<std::optional<bool>> optional_bool_argument(const Invocation& invocation, std::string_view key) {
    return optional_parsed_argument(invocation, key, parse_bool);
}

Result<std::uint32_t> u32_argument(const Invocation& invocation, std::string_view key) {
    return parsed_argument(invocation, key, parse_u32);
}

Result<std::optional<std::int64_t>> optional_integer_argument(const Invocation& invocation,
                                                              std::string_view key) {
    return optional_parsed_argument(invocation, key, parse_integer);
}

Result<double> number_argument(const Invocation& invocation, std::string_view key) {
    return parsed_argument(invocation, key, parse_finite_number);
}

Result<std::vector<std::string>> string_list_argument(const Invocation& invocation, std::string_view key) {
    return parsed_argument(invocation, key, parse_string_list);
}

Result<std::vector<std::uint8_t>> byte_array_argument(const Invocation& invocation, std::string_view key) {
    return parsed_argument(invocation, key, parse_byte_array);
}

// The reason may name an inner key next to the argument's own: a negative width under the key size
// ends in "`width` must not be negative" after the part naming size and the command.
Result<SizeValue> size_argument(const Invocation& invocation, std::string_view key) {
    return parsed_argument(invocation, key, parse_size_value);
}

Result<std::optional<SizeValue>> optional_size_argument(const Invocation& invocation, std::string_view key) {
    return optional_parsed_argument(invocation, key, parse_size_value);
}

Result<PositionValue> position_argument(const Invocation& invocation, std::string_view key) {
    return parsed_argument(invocation, key, parse_position_value);
}

Result<std::optional<PositionValue>> optional_position_argument(const Invocation& invocation,
                                                                std::string_view key) {
    return optional_parsed_argument(invocation, key, parse_position_value);
}

Result<std::optional<Color>> optional_color_argument(const Invocation& invocation, std::string_view key) {
    return optional_parsed_argument(invocation, key, parse_color_value);
}

Result<std::string> label_argument(const Invocation& invocation, std::string_view key,
                                   const std::string& fallback) {
    // The fallback replaces only an absent or null member. An empty string counts as given and is
    // returned, and a value that is not a string is an error.
    return WEFT_TRY(optional_string_argument(invocation, key)).value_or(fallback);
}

// The index follows the order of names, so reordering the caller's list changes what a result
// means. The lambda copies only the span, which is enough because it runs before this function
// returns.
Result<std::size_t> choice_argument(const Invocation& invocation, std::string_view key,
                                    std::span<const std::string_view> names) {
    return parsed_argument(invocation, key, [names](const json::value& value) -> Result<std::size_t> {
        if (const json::string* text = value.if_string()) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                // The match is exact, including case, and the first one wins if a name occurs
                // twice.
                if (text_of(*text) == names[i]) {
                    return i;
                }
            }
        }
        // Reached by unknown names and by values that are not strings. For the names a and b the
        // reason reads: expected one of "a", "b".
        std::string reason = "expected one of";
        for (std::size_t i = 0; i < names.size(); ++i) {
            reason += i == 0 ? " \"" : ", \"";
            reason.append(names[i]);
            reason += "\"";
        }
        return make_error(std::move(reason));
    });
}

Result<std::optional<std::size_t>> optional_choice_argument(const Invocation& invocation,
                                                            std::string_view key,
                                                            std::span<const std::string_view> names) {
    // Absence is settled here and the rest left to choice_argument, which builds the list of names
    // for the error. Callers must test the optional itself, since index 0 is a valid choice and
    // differs from nothing.
    const json::value* value = WEFT_TRY(optional_argument(invocation, key));
    if (value == nullptr) {
        return std::optional<std::size_t>();
    }
    return std::optional<std::size_t>(WEFT_TRY(choice_argument(invocation, key, names)));
}

Result<WindowDefinition> window_definition_argument(const Invocation& invocation, std::string_view key) {
    // The definition's parser is used like the local ones: the message of its error becomes the
    // reason after the command and key.
    return parsed_argument(invocation, key, window_definition_from_json);
}

} // namespace weft
