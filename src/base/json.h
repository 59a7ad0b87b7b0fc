#pragma once

// JSON values are Boost.JSON values. Every parse of outside input goes through parse_json, which bounds
// the nesting depth and the input size and reports failures as values.

#include "base/result.h"

#include <boost/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace weft {

namespace json = boost::json;

struct JsonLimits {
    std::size_t max_depth = 512;
    std::size_t max_bytes = std::size_t{256} * 1024 * 1024;
};

// Parses one JSON text (RFC 8259). Trailing content, comments and invalid UTF-8 are errors.
Result<json::value> parse_json(std::string_view text, JsonLimits limits = {});

// Serializes a value as compact JSON text.
std::string to_json(const json::value& value);

// A JSON string literal for the given UTF-8 text (quotes included).
std::string json_quote(std::string_view text);

} // namespace weft
