#include "definition/assets/mime.h"

#include <array>
#include <cstdint>

namespace weft {

namespace {

struct Pattern {
    std::string_view bytes;
    std::string_view mask; // empty: every byte must match exactly
    std::string_view type;
};

using namespace std::string_view_literals;

// The WHATWG MIME Sniffing standard's tables (section 7), in its order within each table. Icons are given
// the registered type that the extension rule also uses.
constexpr std::array patterns = {
    // Image types.
    Pattern{"\x00\x00\x01\x00"sv, {}, "image/vnd.microsoft.icon"},
    Pattern{"\x00\x00\x02\x00"sv, {}, "image/vnd.microsoft.icon"},
    Pattern{"BM"sv, {}, "image/bmp"},
    Pattern{"GIF87a"sv, {}, "image/gif"},
    Pattern{"GIF89a"sv, {}, "image/gif"},
    Pattern{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
            "image/webp"},
    Pattern{"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    Pattern{"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    // Audio and video types.
    Pattern{"FORM\x00\x00\x00\x00"
            "AIFF"sv,
            "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    Pattern{"ID3"sv, {}, "audio/mpeg"},
    Pattern{"OggS\x00"sv, {}, "application/ogg"},
    Pattern{"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    Pattern{"RIFF\x00\x00\x00\x00"
            "AVI "sv,
            "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    Pattern{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    // Font types.
    Pattern{"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
            "application/vnd.ms-fontobject"},
    Pattern{"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    Pattern{"OTTO"sv, {}, "font/otf"},
    Pattern{"ttcf"sv, {}, "font/collection"},
    Pattern{"wOFF"sv, {}, "font/woff"},
    Pattern{"wOF2"sv, {}, "font/woff2"},
    // Archive types.
    Pattern{"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    Pattern{"PK\x03\x04"sv, {}, "application/zip"},
    Pattern{"Rar \x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    // Binary documents from the unknown-type table.
    Pattern{"%PDF-"sv, {}, "application/pdf"},
    Pattern{"%!PS-Adobe-"sv, {}, "application/postscript"},
};

bool matches(const Pattern& pattern, std::string_view bytes) {
    if (bytes.size() < pattern.bytes.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.bytes.size(); ++i) {
        unsigned char mask = pattern.mask.empty() ? 0xFF : static_cast<unsigned char>(pattern.mask[i]);
        if ((static_cast<unsigned char>(bytes[i]) & mask) != static_cast<unsigned char>(pattern.bytes[i])) {
            return false;
        }
    }
    return true;
}

// The standard's "matches the signature for MP4".
bool is_mp4(std::string_view bytes) {
    if (bytes.size() < 12) {
        return false;
    }
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    std::uint32_t box_size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (bytes.size() < box_size || box_size % 4 != 0) {
        return false;
    }
    if (bytes.substr(4, 4) != "ftyp") {
        return false;
    }
    if (bytes.substr(8, 3) == "mp4") {
        return true;
    }
    for (std::size_t read = 16; read < box_size; read += 4) {
        if (bytes.substr(read, 3) == "mp4") {
            return true;
        }
    }
    return false;
}

// The standard's "parse a vint": the length in bytes of the variable-length integer at index.
std::size_t vint_size(std::string_view bytes, std::size_t index) {
    unsigned mask = 128;
    std::size_t size = 1;
    while (size < 8 && size < bytes.size()) {
        if ((static_cast<unsigned char>(bytes[index]) & mask) != 0) {
            break;
        }
        mask >>= 1;
        ++size;
    }
    return size;
}

// The standard's "matches the signature for WebM".
bool is_webm(std::string_view bytes) {
    if (bytes.size() < 4 || bytes.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) {
        return false;
    }
    for (std::size_t iter = 4; iter < bytes.size() && iter < 38; ++iter) {
        if (iter + 1 < bytes.size() && bytes[iter] == '\x42' && bytes[iter + 1] == '\x82') {
            iter += 2;
            if (iter >= bytes.size()) {
                break;
            }
            iter += vint_size(bytes, iter);
            if (iter + 4 >= bytes.size()) {
                break;
            }
            if (bytes.substr(iter, 4) == "webm") {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::optional<std::string_view> detect_mime_type(std::string_view bytes) {
    for (const Pattern& pattern : patterns) {
        if (matches(pattern, bytes)) {
            return pattern.type;
        }
    }
    if (is_mp4(bytes)) {
        return "video/mp4";
    }
    if (is_webm(bytes)) {
        return "video/webm";
    }
    return std::nullopt;
}

std::string_view mime_type_for_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
    struct Rule {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array<Rule, 16> rules = {{
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    }};
    for (const Rule& rule : rules) {
        if (rule.extension == extension) {
            return rule.type;
        }
    }
    return "text/html";
}

std::string_view asset_mime_type(std::string_view name, std::string_view bytes) {
    std::string_view by_extension = mime_type_for_extension(name);
    bool textual = by_extension.starts_with("text/") || by_extension == "image/svg+xml" ||
                   by_extension == "application/json" || by_extension == "application/ld+json";
    // The catch-all "text/html" is not a statement about the file: let the detector look first.
    bool named_text = textual && !(by_extension == "text/html" && !name.ends_with(".html"));
    if (!named_text) {
        if (auto detected = detect_mime_type(bytes); detected && *detected != "text/plain") {
            return *detected;
        }
    }
    return by_extension;
}

} // namespace weft
