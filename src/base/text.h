#pragma once

// Byte and text helpers shared by the URL parser, the asset lookup and the bridge.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weft {

// The value of an ASCII hex digit, or -1 for any other character.
int hex_digit_value(char c);

// Percent-decodes bytes as the WHATWG URL standard's "percent-decode" does: "%" followed by two hex digits
// becomes that byte; any other "%" is kept as it is.
std::string percent_decode(std::string_view input);

// Returns the input with every ill-formed UTF-8 sequence replaced by U+FFFD, following the WHATWG Encoding
// standard's UTF-8 decoder (maximal subparts replaced one by one).
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// True when every byte is a tab or in 0x20..0x7E ("visible ASCII" for header values).
bool is_visible_ascii(std::string_view value);

// Parses an unsigned 32-bit decimal number with at most one leading "+" and nothing else.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

} // namespace weft
