#include "base/json.h"

#include <boost/json/src.hpp>

namespace weft {

Result<json::value> parse_json(std::string_view text, JsonLimits limits) {
    if (text.size() > limits.max_bytes) {
        return make_error("JSON body of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                          std::to_string(limits.max_bytes) + " bytes");
    }
    json::parse_options options;
    options.max_depth = limits.max_depth;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;
    boost::system::error_code ec;
    json::value value = json::parse(json::string_view(text.data(), text.size()), ec, {}, options);
    if (ec) {
        if (ec == json::error::too_deep) {
            return make_error("JSON nesting exceeds the limit of " + std::to_string(limits.max_depth) +
                              " levels");
        }
        return make_error(ec.message());
    }
    return value;
}

std::string to_json(const json::value& value) {
    return json::serialize(value);
}

std::string json_quote(std::string_view text) {
    return json::serialize(json::value(json::string_view(text.data(), text.size())));
}

} // namespace weft
