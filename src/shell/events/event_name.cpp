#include "shell/events/event_name.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace weft {

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

constexpr CodePointRange alphanumeric_ranges[] = {
#include "shell/events/alnum_table.inc"
};

// Decodes the UTF-8 sequence at bytes[at], advancing at. Returns nothing for an ill-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
bool decode_utf8(std::string_view bytes, std::size_t& at, char32_t& out) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        out = lead;
        ++at;
        return true;
    }
    int needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        out = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        out = lead & 0x0F;
        lower = lead == 0xE0 ? 0xA0 : 0x80;
        upper = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        out = lead & 0x07;
        lower = lead == 0xF0 ? 0x90 : 0x80;
        upper = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return false;
    }
    if (bytes.size() - at <= static_cast<std::size_t>(needed)) {
        return false;
    }
    for (int i = 1; i <= needed; ++i) {
        const unsigned char next = byte(at + static_cast<std::size_t>(i));
        if (next < lower || next > upper) {
            return false;
        }
        lower = 0x80;
        upper = 0xBF;
        out = (out << 6) | (next & 0x3F);
    }
    at += static_cast<std::size_t>(needed) + 1;
    return true;
}

} // namespace

bool is_alphanumeric_code_point(char32_t code_point) {
    const auto* end = std::end(alphanumeric_ranges);
    const auto* range =
        std::upper_bound(std::begin(alphanumeric_ranges), end, code_point,
                         [](char32_t value, const CodePointRange& r) { return value < r.first; });
    if (range == std::begin(alphanumeric_ranges)) {
        return false;
    }
    --range;
    return code_point <= range->last;
}

bool is_valid_event_name(std::string_view name) {
    std::size_t at = 0;
    while (at < name.size()) {
        char32_t code_point = 0;
        if (!decode_utf8(name, at, code_point)) {
            return false;
        }
        if (code_point == '-' || code_point == '/' || code_point == ':' || code_point == '_') {
            continue;
        }
        if (!is_alphanumeric_code_point(code_point)) {
            return false;
        }
    }
    return true;
}

} // namespace weft
