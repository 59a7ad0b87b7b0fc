#pragma once

// Event names: letters and digits of any script (Unicode Alphabetic, or general category Nd, Nl or No)
// and the four characters "-", "/", ":" and "_". The empty name passes.

#include <string_view>

namespace weft {

// The argument error of the event commands for a name that fails the test.
inline constexpr std::string_view invalid_event_name_reason =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// The prefix of the error of an emission to a target whose name fails the test; the name follows it.
inline constexpr std::string_view invalid_emit_name_prefix =
    "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";

// True for a letter or digit code point in the sense above.
bool is_alphanumeric_code_point(char32_t code_point);

// True when name is well-formed UTF-8 and every code point is allowed.
bool is_valid_event_name(std::string_view name);

} // namespace weft
