#include "base/url.h"

#include "base/text.h"

#include <idn2.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace weft {

namespace {

constexpr int kEof = -1;

bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

int hex_value(int c) {
    if (is_ascii_digit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// ---- Special schemes -------------------------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

// ---- Percent-encoding ------------------------------------------------------------------------------------

struct EncodeSet {
    std::array<bool, 256> bits{};
    bool contains(unsigned char c) const { return bits[c]; }
};

constexpr EncodeSet make_c0_control_set() {
    EncodeSet set;
    for (int i = 0; i < 256; ++i) {
        set.bits[static_cast<std::size_t>(i)] = i < 0x20 || i > 0x7E;
    }
    return set;
}

constexpr EncodeSet extend(EncodeSet set, std::string_view extra) {
    for (char c : extra) {
        set.bits[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

constexpr EncodeSet kC0ControlSet = make_c0_control_set();
constexpr EncodeSet kFragmentSet = extend(kC0ControlSet, " \"<>`");
constexpr EncodeSet kQuerySet = extend(kC0ControlSet, " \"#<>");
constexpr EncodeSet kSpecialQuerySet = extend(kQuerySet, "'");
constexpr EncodeSet kPathSet = extend(kQuerySet, "?^`{}");
constexpr EncodeSet kUserinfoSet = extend(kPathSet, "/:;=@[\\]|");

void append_encoded(std::string& out, unsigned char c, const EncodeSet& set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (set.contains(c)) {
        out.push_back('%');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

// ---- UTF-8 and UTF-32 ------------------------------------------------------------------------------------

// Decodes well-formed UTF-8.
std::u32string utf8_to_utf32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t cp = length == 1   ? byte
                      : length == 2 ? (byte & 0x1F)
                      : length == 3 ? (byte & 0x0F)
                                    : (byte & 0x07);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char32_t cp : text) {
        append_utf8(out, cp);
    }
    return out;
}

bool is_ascii(std::u32string_view text) {
    for (char32_t cp : text) {
        if (cp >= 0x80) {
            return false;
        }
    }
    return true;
}

// ---- Punycode (RFC 3492) ---------------------------------------------------------------------------------

namespace punycode {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTmin = 1;
constexpr std::uint32_t kTmax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMaxInt = 0xFFFFFFFFu;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
        delta /= kBase - kTmin;
        k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) {
        return kTmin;
    }
    if (k >= bias + kTmax) {
        return kTmax;
    }
    return k - bias;
}

char encode_digit(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::optional<std::string> encode(std::u32string_view input) {
    std::string out;
    for (char32_t cp : input) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        }
    }
    const auto basic = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic;
    if (basic > 0) {
        out.push_back('-');
    }
    std::uint32_t n = kInitialN;
    std::uint32_t delta = 0;
    std::uint32_t bias = kInitialBias;
    while (handled < input.size()) {
        std::uint32_t m = kMaxInt;
        for (char32_t cp : input) {
            if (cp >= n && cp < m) {
                m = cp;
            }
        }
        if (m - n > (kMaxInt - delta) / (handled + 1)) {
            return std::nullopt;
        }
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t cp : input) {
            if (cp < n && ++delta == 0) {
                return std::nullopt;
            }
            if (cp == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = kBase;; k += kBase) {
                    std::uint32_t t = threshold(k, bias);
                    if (q < t) {
                        break;
                    }
                    out.push_back(encode_digit(t + (q - t) % (kBase - t)));
                    q = (q - t) / (kBase - t);
                }
                out.push_back(encode_digit(q));
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

std::optional<std::u32string> decode(std::string_view input) {
    std::u32string out;
    std::size_t in = 0;
    if (auto delimiter = input.rfind('-'); delimiter != std::string_view::npos && delimiter > 0) {
        for (std::size_t i = 0; i < delimiter; ++i) {
            if (static_cast<unsigned char>(input[i]) >= 0x80) {
                return std::nullopt;
            }
            out.push_back(static_cast<unsigned char>(input[i]));
        }
        in = delimiter + 1;
    }
    std::uint32_t n = kInitialN;
    std::uint32_t i = 0;
    std::uint32_t bias = kInitialBias;
    while (in < input.size()) {
        std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= input.size()) {
                return std::nullopt;
            }
            int c = static_cast<unsigned char>(input[in++]);
            std::uint32_t digit = 0;
            if (is_ascii_digit(c)) {
                digit = static_cast<std::uint32_t>(c - '0' + 26);
            } else if (is_ascii_alpha(c)) {
                digit = static_cast<std::uint32_t>((c | 0x20) - 'a');
            } else {
                return std::nullopt;
            }
            if (digit > (kMaxInt - i) / w) {
                return std::nullopt;
            }
            i += digit * w;
            std::uint32_t t = threshold(k, bias);
            if (digit < t) {
                break;
            }
            if (w > kMaxInt / (kBase - t)) {
                return std::nullopt;
            }
            w *= kBase - t;
        }
        const auto length = static_cast<std::uint32_t>(out.size() + 1);
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > kMaxInt - n) {
            return std::nullopt;
        }
        n += i / length;
        i %= length;
        if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
            return std::nullopt;
        }
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

} // namespace punycode

// ---- Domain to ASCII (UTS #46 via libidn2) ---------------------------------------------------------------
//
// The URL standard asks for UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off,
// CheckBidi and CheckJoiners on, and nontransitional processing. libidn2 maps and checks labels by UTS #46
// and then also by IDNA2008, which is stricter: it refuses hyphens in the places CheckHyphens guards, labels
// longer than 63 octets, and code points that UTS #46 allows but IDNA2008 excludes (most symbols, such as
// U+2665). Each label goes to libidn2 as it is first; a label refused only for one of those reasons is
// processed again in parts: libidn2 maps it with the IDNA2008 checks off, the bidi and joiner rules are then
// checked on a stand-in label that keeps the checked properties, and the Punycode is written here.

namespace idna {

constexpr int kLookupFlags = IDN2_NONTRANSITIONAL;
constexpr int kMapFlags = IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP;
constexpr int kCheckFlags = IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP;

// Punycode takes quadratic time in the label length, so a label that needs IDNA processing is refused past
// this many bytes (DNS allows 63). All-ASCII domains without "xn--" labels are not limited.
constexpr std::size_t kMaxIdnaLabelBytes = 4096;

struct Lookup {
    int rc = IDN2_OK;
    std::string out;
};

Lookup lookup(std::string_view utf8, int flags) {
    if (utf8.find('\0') != std::string_view::npos) {
        return {IDN2_ENCODING_ERROR, {}};
    }
    std::string text(utf8);
    std::uint8_t* out = nullptr;
    Lookup result;
    result.rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(text.c_str()), &out, flags);
    if (out != nullptr) {
        if (result.rc == IDN2_OK) {
            result.out = reinterpret_cast<const char*>(out);
        }
        idn2_free(out);
    }
    return result;
}

bool is_length_error(int rc) {
    return rc == IDN2_PUNYCODE_BIG_OUTPUT || rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN;
}

// Errors of the IDNA2008 layer (or of length limits) that UTS #46 with the URL standard's options does not
// have; a label refused for one of them gets the second, piecewise processing.
bool needs_second_pass(int rc) {
    return is_length_error(rc) || rc == IDN2_DISALLOWED || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_2HYPHEN ||
           rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE || rc == IDN2_ALABEL_ROUNDTRIP_FAILED;
}

std::optional<std::string> label_to_ascii(std::string_view label, bool nested);

// An ASCII label beginning with "xn--": its Punycode must decode to a label that is valid as it stands.
bool is_valid_a_label(const std::string& label, bool nested) {
    if (nested || label.size() > kMaxIdnaLabelBytes) {
        return false;
    }
    auto decoded = punycode::decode(std::string_view(label).substr(4));
    if (!decoded || decoded->empty() || is_ascii(*decoded)) {
        return false;
    }
    auto again = label_to_ascii(utf32_to_utf8(*decoded), true);
    return again && *again == label;
}

bool append_lookup_output(const std::string& out, std::u32string& mapped) {
    if (out.find('.') != std::string::npos) {
        return false; // a mapping that yields a label separator: disallowed since Unicode 15.1
    }
    if (starts_with(out, "xn--")) {
        auto decoded = punycode::decode(std::string_view(out).substr(4));
        if (!decoded) {
            return false;
        }
        mapped += *decoded;
    } else {
        for (char c : out) {
            mapped.push_back(static_cast<unsigned char>(c));
        }
    }
    return true;
}

bool is_leading_combining(char32_t cp) {
    std::string text;
    append_utf8(text, cp);
    return lookup(text, kMapFlags).rc == IDN2_LEADING_COMBINING;
}

// Maps one piece of a label (UTS #46 mapping and NFC). A piece too long for libidn2 is split in two, never in
// front of a combining mark.
bool map_piece(std::u32string_view piece, std::u32string& mapped) {
    auto result = lookup(utf32_to_utf8(piece), kMapFlags);
    if (result.rc == IDN2_OK) {
        return append_lookup_output(result.out, mapped);
    }
    if (!is_length_error(result.rc) || piece.size() < 2) {
        return false;
    }
    std::size_t cut = piece.size() / 2;
    while (cut > 1 && is_leading_combining(piece[cut])) {
        --cut;
    }
    return map_piece(piece.substr(0, cut), mapped) && map_piece(piece.substr(cut), mapped);
}

// Maps a label piecewise: an ASCII code point never composes with the one before it, so the label is cut in
// front of each ASCII code point; pieces without non-ASCII code points are mapped here.
bool map_label(std::u32string_view label, std::u32string& mapped) {
    std::size_t i = 0;
    while (i < label.size()) {
        if (label[i] < 0x80 && (i + 1 == label.size() || label[i + 1] < 0x80)) {
            char32_t cp = label[i];
            mapped.push_back(cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < label.size() && label[end] >= 0x80) {
            ++end;
        }
        if (!map_piece(label.substr(i, end - i), mapped)) {
            return false;
        }
        i = end;
    }
    return true;
}

// Stand-ins by bidi class for the code points that UTS #46 keeps but libidn2's IDNA2008 layer excludes:
// {first, last, stand-in}, sorted. Every excluded code point in a range has the stand-in's bidi class (R and
// AL as U+05D0, AN as U+0661, EN as "0", ES as "+", CS as ",", ET as "$", L as U+4E00; Unicode 15.1 bidi
// classes); an excluded code point outside every range is of class ON and stands as U+02B9.
struct StandIn {
    char32_t first;
    char32_t last;
    char32_t stand_in;
};

constexpr StandIn kExcludedStandIns[] = {
    {0xA2, 0xA5, 0x24},         {0xB0, 0xB1, 0x24},         {0x482, 0x589, 0x4E00},
    {0x58F, 0x58F, 0x24},       {0x5BE, 0x5C6, 0x5D0},      {0x608, 0x608, 0x5D0},
    {0x609, 0x60A, 0x24},       {0x60B, 0x60B, 0x5D0},      {0x60C, 0x60C, 0x2C},
    {0x60D, 0x60D, 0x5D0},      {0x61B, 0x640, 0x5D0},      {0x66A, 0x66A, 0x24},
    {0x66B, 0x66C, 0x661},      {0x66D, 0x6D4, 0x5D0},      {0x700, 0x70D, 0x5D0},
    {0x7FA, 0x85E, 0x5D0},      {0x964, 0x970, 0x4E00},     {0x9F2, 0x9F3, 0x24},
    {0x9F4, 0x9FA, 0x4E00},     {0x9FB, 0x9FB, 0x24},       {0x9FD, 0xAF0, 0x4E00},
    {0xAF1, 0xAF1, 0x24},       {0xB70, 0xBF2, 0x4E00},     {0xBF9, 0xBF9, 0x24},
    {0xC77, 0xC77, 0x4E00},     {0xC7F, 0xDF4, 0x4E00},     {0xE3F, 0xE3F, 0x24},
    {0xE4F, 0xF38, 0x4E00},     {0xF85, 0x137C, 0x4E00},    {0x166D, 0x166E, 0x4E00},
    {0x16EB, 0x17DA, 0x4E00},   {0x17DB, 0x17DB, 0x24},     {0x19DA, 0x19DA, 0x4E00},
    {0x1A1E, 0x1CD3, 0x4E00},   {0x2030, 0x2034, 0x24},     {0x2044, 0x2044, 0x2C},
    {0x207B, 0x208B, 0x2B},     {0x20A0, 0x20BF, 0x24},     {0x212E, 0x212E, 0x24},
    {0x214F, 0x214F, 0x4E00},   {0x2180, 0x2188, 0x4E00},   {0x2212, 0x2212, 0x2B},
    {0x2213, 0x2213, 0x24},     {0x2336, 0x237A, 0x4E00},   {0x2395, 0x2395, 0x4E00},
    {0x26AC, 0x26AC, 0x4E00},   {0x2800, 0x28FF, 0x4E00},   {0x2D70, 0x2D70, 0x4E00},
    {0x3021, 0x3029, 0x4E00},   {0x3031, 0x3035, 0x4E00},   {0x303B, 0x303B, 0x4E00},
    {0x3131, 0x3191, 0x4E00},   {0x3200, 0x33C6, 0x4E00},   {0xA4FE, 0xA4FF, 0x4E00},
    {0xA6E6, 0xA6F7, 0x4E00},   {0xA789, 0xA78A, 0x4E00},   {0xA830, 0xA837, 0x4E00},
    {0xA838, 0xA839, 0x24},     {0xA8CE, 0xD7FB, 0x4E00},   {0xFBB2, 0xFCF4, 0x5D0},
    {0xFE71, 0xFE7F, 0x5D0},    {0xFFA1, 0xFFDC, 0x4E00},   {0xFFE0, 0xFFE1, 0x24},
    {0xFFE5, 0xFFE6, 0x24},     {0x10100, 0x10100, 0x4E00}, {0x10102, 0x1013F, 0x4E00},
    {0x1018D, 0x1018E, 0x4E00}, {0x101D0, 0x101FC, 0x4E00}, {0x102E1, 0x102FB, 0x30},
    {0x10320, 0x1056F, 0x4E00}, {0x10857, 0x1091B, 0x5D0},  {0x1093F, 0x10AF6, 0x5D0},
    {0x10B58, 0x10CFF, 0x5D0},  {0x10E60, 0x10E7E, 0x661},  {0x10F1D, 0x10F59, 0x5D0},
    {0x11047, 0x1104D, 0x4E00}, {0x110BB, 0x11643, 0x4E00}, {0x1173A, 0x11FD4, 0x4E00},
    {0x11FDD, 0x11FE0, 0x24},   {0x11FFF, 0x16E9A, 0x4E00}, {0x1BC9C, 0x1D1E8, 0x4E00},
    {0x1D2E0, 0x1D2F3, 0x4E00}, {0x1D360, 0x1D6C1, 0x4E00}, {0x1D6FB, 0x1D6FB, 0x4E00},
    {0x1D735, 0x1D735, 0x4E00}, {0x1D76F, 0x1D76F, 0x4E00}, {0x1D7A9, 0x1D7A9, 0x4E00},
    {0x1D800, 0x1E14F, 0x4E00}, {0x1E2FF, 0x1E2FF, 0x24},   {0x1E8C7, 0x1ED3D, 0x5D0},
    {0x1F12A, 0x1F12A, 0x4E00}, {0x1F150, 0x1F248, 0x4E00}};

// True for a code point that UTS #46 keeps but IDNA2008 excludes (symbols, punctuation, CONTEXTO).
bool is_idna2008_excluded(char32_t cp) {
    std::string text;
    append_utf8(text, cp);
    int rc = lookup(text, kCheckFlags).rc;
    return rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE;
}

char32_t excluded_stand_in(char32_t cp) {
    std::size_t low = 0;
    std::size_t high = std::size(kExcludedStandIns);
    while (low < high) {
        std::size_t mid = (low + high) / 2;
        if (kExcludedStandIns[mid].last < cp) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low < std::size(kExcludedStandIns) && kExcludedStandIns[low].first <= cp) {
        return kExcludedStandIns[low].stand_in;
    }
    return 0x02B9;
}

// Checks a mapped label by the bidi and joiner rules through libidn2, on a stand-in label: hyphens become
// U+002B (same bidi class), code points that only IDNA2008 excludes become a valid code point of the same
// bidi class, and runs of ASCII letters or digits shrink to their last code point, which keeps every
// property these rules read.
bool passes_label_checks(std::u32string_view mapped) {
    std::u32string shadow;
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        char32_t cp = mapped[i];
        if (cp == '-') {
            shadow.push_back('+');
        } else if (cp < 0x80) {
            if (i + 1 < mapped.size() && mapped[i + 1] < 0x80) {
                auto next = static_cast<int>(mapped[i + 1]);
                auto current = static_cast<int>(cp);
                if ((is_ascii_alpha(current) && is_ascii_alpha(next)) ||
                    (is_ascii_digit(current) && is_ascii_digit(next))) {
                    continue;
                }
            }
            shadow.push_back(cp);
        } else if (is_idna2008_excluded(cp)) {
            shadow.push_back(excluded_stand_in(cp));
        } else {
            shadow.push_back(cp);
        }
    }
    int rc = lookup(utf32_to_utf8(shadow), kCheckFlags).rc;
    return rc == IDN2_OK || is_length_error(rc);
}

std::optional<std::string> second_pass(std::string_view label, bool nested) {
    std::u32string input = utf8_to_utf32(label);
    // Hyphens are handed to libidn2 as U+002B so that its hyphen checks stay silent; the code points that
    // map to either are mapped here first so that the two can be told apart afterwards.
    std::vector<bool> hyphens;
    for (char32_t& cp : input) {
        switch (cp) {
        case 0xFE63:
        case 0xFF0D:
            cp = '-';
            break;
        case 0x207A:
        case 0x208A:
        case 0xFB29:
        case 0xFE62:
        case 0xFF0B:
            cp = '+';
            break;
        default:
            break;
        }
        if (cp == '-' || cp == '+') {
            hyphens.push_back(cp == '-');
            cp = '+';
        }
    }
    // libidn2 maps without the IDNA2008 checks only in transitional mode, which changes the four deviation
    // code points; they travel as Yi syllables (valid, inert under NFC, never a mapping target) instead.
    constexpr std::array<char32_t, 4> deviations = {0x00DF, 0x03C2, 0x200C, 0x200D};
    std::array<char32_t, 4> stand_ins{};
    char32_t next_stand_in = 0xA000;
    for (std::size_t d = 0; d < deviations.size(); ++d) {
        while (input.find(next_stand_in) != std::u32string::npos) {
            ++next_stand_in;
        }
        stand_ins[d] = next_stand_in++;
        for (char32_t& cp : input) {
            if (cp == deviations[d]) {
                cp = stand_ins[d];
            }
        }
    }

    std::u32string mapped;
    if (!map_label(input, mapped)) {
        return std::nullopt;
    }
    std::size_t plus = 0;
    for (char32_t& cp : mapped) {
        if (cp == '+') {
            if (plus >= hyphens.size()) {
                return std::nullopt;
            }
            if (hyphens[plus++]) {
                cp = '-';
            }
        } else if (cp == '-') {
            return std::nullopt;
        } else {
            for (std::size_t d = 0; d < deviations.size(); ++d) {
                if (cp == stand_ins[d]) {
                    cp = deviations[d];
                }
            }
        }
    }
    if (plus != hyphens.size()) {
        return std::nullopt;
    }

    if (is_ascii(mapped)) {
        std::string ascii(mapped.begin(), mapped.end());
        if (starts_with(ascii, "xn--") && !is_valid_a_label(ascii, nested)) {
            return std::nullopt;
        }
        return ascii;
    }
    if (mapped.starts_with(U"xn--") || !passes_label_checks(mapped)) {
        return std::nullopt;
    }
    auto encoded = punycode::encode(mapped);
    if (!encoded) {
        return std::nullopt;
    }
    return "xn--" + *encoded;
}

std::optional<std::string> label_to_ascii(std::string_view label, bool nested) {
    if (is_ascii(label)) {
        std::string ascii(label);
        for (char& c : ascii) {
            c = ascii_lower(c);
        }
        if (starts_with(ascii, "xn--") && !is_valid_a_label(ascii, nested)) {
            return std::nullopt;
        }
        return ascii;
    }
    if (label.size() > kMaxIdnaLabelBytes) {
        return std::nullopt;
    }
    auto result = lookup(label, kLookupFlags);
    if (result.rc == IDN2_OK) {
        if (result.out.find('.') != std::string::npos) {
            return std::nullopt;
        }
        return std::move(result.out);
    }
    if (!needs_second_pass(result.rc)) {
        return std::nullopt;
    }
    return second_pass(label, nested);
}

// The length of the label separator (U+002E, U+3002, U+FF0E, U+FF61) at the start of text, or 0.
std::size_t separator_length(std::string_view text) {
    if (!text.empty() && text[0] == '.') {
        return 1;
    }
    if (text.starts_with("\xE3\x80\x82") || text.starts_with("\xEF\xBC\x8E") ||
        text.starts_with("\xEF\xBD\xA1")) {
        return 3;
    }
    return 0;
}

// domain is well-formed UTF-8. An all-ASCII domain is only lower-cased, as the URL standard's tests expect.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    if (is_ascii(domain)) {
        out.assign(domain);
        for (char& c : out) {
            c = ascii_lower(c);
        }
        return out;
    }
    if (domain.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    out.reserve(domain.size() * 2);
    std::size_t begin = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t separator = i < domain.size() ? separator_length(domain.substr(i)) : 0;
        if (i < domain.size() && separator == 0) {
            ++i;
            continue;
        }
        std::string_view label = domain.substr(begin, i - begin);
        if (!label.empty()) {
            auto ascii = label_to_ascii(label, false);
            if (!ascii) {
                return std::nullopt;
            }
            out += *ascii;
        }
        if (i >= domain.size()) {
            break;
        }
        out.push_back('.');
        i += separator;
        begin = i;
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

} // namespace idna

// ---- Hosts -----------------------------------------------------------------------------------------------

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The URL standard's IPv4 number parser. Values saturate far above 2^32, which is enough for every check.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char ch : input) {
        int c = static_cast<unsigned char>(ch);
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        if (value > kCap) {
            value = kCap;
        }
    }
    return value;
}

bool ends_in_a_number(std::string_view input) {
    if (input.empty()) {
        return false;
    }
    if (input.back() == '.') {
        input.remove_suffix(1);
    }
    std::string_view last = input.substr(input.rfind('.') + 1);
    if (last.empty()) {
        return false;
    }
    bool digits = true;
    for (char c : last) {
        digits = digits && is_ascii_digit(c);
    }
    return digits || parse_ipv4_number(last).has_value();
}

const char* parse_ipv4(std::string_view input, std::uint32_t& address) {
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
    }
    std::size_t begin = 0;
    while (true) {
        std::size_t dot = input.find('.', begin);
        std::string_view part = input.substr(begin, dot == std::string_view::npos ? dot : dot - begin);
        if (count == 4) {
            return "IPv4-too-many-parts";
        }
        auto number = parse_ipv4_number(part);
        if (!number) {
            return "IPv4-non-numeric-part";
        }
        numbers[count++] = *number;
        if (dot == std::string_view::npos) {
            break;
        }
        begin = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return "IPv4-out-of-range-part";
        }
    }
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
        return "IPv4-out-of-range-part";
    }
    std::uint64_t value = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        value += numbers[i] << (8 * (3 - i));
    }
    address = static_cast<std::uint32_t>(value);
    return nullptr;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i > 0) {
            out.push_back('.');
        }
    }
}

const char* parse_ipv6(std::string_view input, std::array<std::uint16_t, 8>& address) {
    address = {};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
    };
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return "IPv6-invalid-compression";
        }
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) {
            return "IPv6-too-many-pieces";
        }
        if (at(p) == ':') {
            if (compress) {
                return "IPv6-multiple-compression";
            }
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) {
                return "IPv4-in-IPv6-invalid-code-point";
            }
            p -= length;
            if (piece > 6) {
                return "IPv4-in-IPv6-too-many-pieces";
            }
            int numbers_seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return "IPv4-in-IPv6-invalid-code-point";
                    }
                }
                if (!is_ascii_digit(at(p))) {
                    return "IPv4-in-IPv6-invalid-code-point";
                }
                while (is_ascii_digit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return "IPv4-in-IPv6-invalid-code-point";
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) {
                        return "IPv4-in-IPv6-out-of-range-part";
                    }
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return "IPv4-in-IPv6-too-few-parts";
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEof) {
                return "IPv6-invalid-code-point";
            }
        } else if (at(p) != kEof) {
            return "IPv6-invalid-code-point";
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return "IPv6-too-few-pieces";
    }
    return nullptr;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t end = i;
        while (end < 8 && address[end] == 0) {
            ++end;
        }
        if (end - i > best) {
            best = end - i;
            compress = i;
        }
        i = end == i ? i + 1 : end;
    }
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) {
            continue;
        }
        ignore_zero = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        char digits[8];
        auto end = std::to_chars(digits, digits + sizeof digits, address[i], 16).ptr;
        out.append(digits, end);
        if (i != 7) {
            out.push_back(':');
        }
    }
}

struct Host {
    std::string text; // serialized
    HostKind kind = HostKind::None;
};

const char* parse_opaque_host(std::string_view input, Host& host) {
    host.text.clear();
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return "host-invalid-code-point";
        }
        append_encoded(host.text, static_cast<unsigned char>(c), kC0ControlSet);
    }
    host.kind = host.text.empty() ? HostKind::Empty : HostKind::Opaque;
    return nullptr;
}

// The URL standard's host parser.
const char* parse_host(std::string_view input, bool is_opaque, Host& host) {
    host.text.clear();
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return "IPv6-unclosed";
        }
        std::array<std::uint16_t, 8> address{};
        if (const char* error = parse_ipv6(input.substr(1, input.size() - 2), address)) {
            return error;
        }
        host.text.push_back('[');
        serialize_ipv6(address, host.text);
        host.text.push_back(']');
        host.kind = HostKind::Ipv6;
        return nullptr;
    }
    if (is_opaque) {
        return parse_opaque_host(input, host);
    }
    std::string decoded;
    std::string_view domain = input;
    if (domain.find('%') != std::string_view::npos) {
        decoded = percent_decode(domain);
        domain = decoded;
    }
    std::string lossy;
    if (!is_ascii(domain) && !is_valid_utf8(domain)) {
        lossy = utf8_lossy(domain);
        domain = lossy;
    }
    auto ascii = idna::domain_to_ascii(domain);
    if (!ascii) {
        return "domain-to-ASCII";
    }
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return "domain-invalid-code-point";
        }
    }
    if (ends_in_a_number(*ascii)) {
        std::uint32_t address = 0;
        if (const char* error = parse_ipv4(*ascii, address)) {
            return error;
        }
        serialize_ipv4(address, host.text);
        host.kind = HostKind::Ipv4;
        return nullptr;
    }
    host.text = std::move(*ascii);
    host.kind = HostKind::Domain;
    return nullptr;
}

// ---- Path helpers ----------------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool starts_with_windows_drive_letter(std::string_view s) {
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// The first segment of a serialized (non-opaque) path.
std::string_view first_segment(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

} // namespace

// ---- The basic URL parser --------------------------------------------------------------------------------

class UrlBuilder {
public:
    explicit UrlBuilder(const Url* base) : m_base(base) {}

    Result<Url> run(std::string_view input);

private:
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    void set_scheme(std::string_view scheme) {
        m_scheme.assign(scheme);
        m_special = is_special_scheme(m_scheme);
    }
    void copy_authority_from_base() {
        m_username.assign(m_base->username());
        m_password.assign(m_base->password());
        m_host.text.assign(m_base->host());
        m_host.kind = m_base->host_kind();
        m_port = m_base->port();
    }
    void copy_query_from_base() {
        auto query = m_base->query();
        m_has_query = query.has_value();
        m_query.assign(query.value_or(std::string_view{}));
    }
    void shorten_path() {
        if (m_scheme == "file" && m_path.size() == 3 && m_path[0] == '/' &&
            is_ascii_alpha(static_cast<unsigned char>(m_path[1])) && m_path[2] == ':') {
            return;
        }
        if (!m_path.empty()) {
            m_path.resize(m_path.rfind('/'));
        }
    }
    void begin_query() {
        m_has_query = true;
        m_query.clear();
    }
    void begin_fragment() {
        m_has_fragment = true;
        m_fragment.clear();
    }
    Url build() const;

    const Url* m_base;
    std::string m_scheme;
    bool m_special = false;
    std::string m_username;
    std::string m_password;
    Host m_host;
    std::optional<std::uint16_t> m_port;
    std::string m_path; // serialized: "/" before each segment, or the opaque path
    bool m_opaque_path = false;
    std::string m_query;
    bool m_has_query = false;
    std::string m_fragment;
    bool m_has_fragment = false;
};

Result<Url> UrlBuilder::run(std::string_view in) {
    State state = State::SchemeStart;
    std::string buffer;
    std::size_t buffer_begin = 0;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(in.size());
    auto remaining_starts_with = [&](std::ptrdiff_t p, char c) { return p + 1 < n && in[p + 1] == c; };
    auto fail = [](const char* name) { return Result<Url>(make_error(name)); };

    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer.push_back(ascii_lower(static_cast<char>(c)));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;

        case State::Scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer.push_back(ascii_lower(static_cast<char>(c)));
            } else if (c == ':') {
                set_scheme(buffer);
                buffer.clear();
                if (m_scheme == "file") {
                    state = State::File;
                } else if (m_special && m_base != nullptr && m_base->scheme() == m_scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (m_special) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with(p, '/')) {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    m_opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                buffer.clear();
                state = State::NoScheme;
                p = -1;
            }
            break;

        case State::NoScheme:
            if (m_base == nullptr || (m_base->has_opaque_path() && c != '#')) {
                return fail("missing-scheme-non-relative-URL");
            }
            if (m_base->has_opaque_path()) {
                set_scheme(m_base->scheme());
                m_path.assign(m_base->path());
                m_opaque_path = true;
                copy_query_from_base();
                begin_fragment();
                state = State::Fragment;
            } else if (m_base->scheme() != "file") {
                state = State::Relative;
                --p;
            } else {
                state = State::File;
                --p;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with(p, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
                buffer_begin = static_cast<std::size_t>(p) + 1;
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::Relative:
            set_scheme(m_base->scheme());
            if (c == '/' || (m_special && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                copy_authority_from_base();
                m_path.assign(m_base->path());
                copy_query_from_base();
                if (c == '?') {
                    begin_query();
                    state = State::Query;
                } else if (c == '#') {
                    begin_fragment();
                    state = State::Fragment;
                } else if (c != kEof) {
                    m_has_query = false;
                    m_query.clear();
                    shorten_path();
                    state = State::Path;
                    --p;
                }
            }
            break;

        case State::RelativeSlash:
            if (m_special && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
                buffer_begin = static_cast<std::size_t>(p) + 1;
            } else {
                copy_authority_from_base();
                state = State::Path;
                --p;
            }
            break;

        case State::SpecialAuthoritySlashes:
            if (c == '/' && remaining_starts_with(p, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::SpecialAuthorityIgnoreSlashes;
                --p;
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                buffer_begin = static_cast<std::size_t>(p);
                --p;
            }
            break;

        case State::Authority:
            // The authority and the host are read in place: buffer_begin is where they start in the input.
            if (c == '@') {
                std::string& target = password_token_seen ? m_password : m_username;
                if (at_sign_seen) {
                    target += "%40";
                }
                at_sign_seen = true;
                for (char ch : in.substr(buffer_begin, static_cast<std::size_t>(p) - buffer_begin)) {
                    if (ch == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? m_password : m_username,
                                   static_cast<unsigned char>(ch), kUserinfoSet);
                }
                buffer_begin = static_cast<std::size_t>(p) + 1;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (m_special && c == '\\')) {
                if (at_sign_seen && static_cast<std::size_t>(p) == buffer_begin) {
                    return fail("host-missing");
                }
                p = static_cast<std::ptrdiff_t>(buffer_begin) - 1;
                state = State::Host;
            }
            break;

        case State::Host:
            if ((c == ':' && !inside_brackets) || c == kEof || c == '/' || c == '?' || c == '#' ||
                (m_special && c == '\\')) {
                std::string_view host = in.substr(buffer_begin, static_cast<std::size_t>(p) - buffer_begin);
                const bool port_follows = c == ':';
                if (host.empty() && (port_follows || m_special)) {
                    return fail("host-missing");
                }
                if (const char* error = parse_host(host, !m_special, m_host)) {
                    return fail(error);
                }
                if (port_follows) {
                    state = State::Port;
                } else {
                    state = State::PathStart;
                    --p;
                }
            } else if (c == '[') {
                inside_brackets = true;
            } else if (c == ']') {
                inside_brackets = false;
            }
            break;

        case State::Port:
            if (is_ascii_digit(c)) {
                buffer.push_back(static_cast<char>(c));
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (m_special && c == '\\')) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (char digit : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                        if (port > 65535) {
                            return fail("port-out-of-range");
                        }
                    }
                    if (default_port(m_scheme) == port) {
                        m_port.reset();
                    } else {
                        m_port = static_cast<std::uint16_t>(port);
                    }
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return fail("port-invalid");
            }
            break;

        case State::File:
            set_scheme("file");
            m_host = Host{{}, HostKind::Empty};
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (m_base != nullptr && m_base->scheme() == "file") {
                m_host.text.assign(m_base->host());
                m_host.kind = m_base->host_kind();
                m_path.assign(m_base->path());
                copy_query_from_base();
                if (c == '?') {
                    begin_query();
                    state = State::Query;
                } else if (c == '#') {
                    begin_fragment();
                    state = State::Fragment;
                } else if (c != kEof) {
                    m_has_query = false;
                    m_query.clear();
                    if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
                        shorten_path();
                    } else {
                        m_path.clear();
                    }
                    state = State::Path;
                    --p;
                }
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (m_base != nullptr && m_base->scheme() == "file") {
                    m_host.text.assign(m_base->host());
                    m_host.kind = m_base->host_kind();
                    std::string_view base_first = first_segment(m_base->path());
                    if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p))) &&
                        is_windows_drive_letter(base_first) && base_first[1] == ':') {
                        m_path.push_back('/');
                        m_path += base_first;
                    }
                }
                state = State::Path;
                --p;
            }
            break;

        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    state = State::Path; // the buffer becomes the first path segment
                } else if (buffer.empty()) {
                    m_host = Host{{}, HostKind::Empty};
                    state = State::PathStart;
                } else {
                    if (const char* error = parse_host(buffer, false, m_host)) {
                        return fail(error);
                    }
                    if (m_host.text == "localhost") {
                        m_host = Host{{}, HostKind::Empty};
                    }
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer.push_back(static_cast<char>(c));
            }
            break;

        case State::PathStart:
            if (m_special) {
                state = State::Path;
                if (c != '/' && c != '\\') {
                    --p;
                }
            } else if (c == '?') {
                begin_query();
                state = State::Query;
            } else if (c == '#') {
                begin_fragment();
                state = State::Fragment;
            } else if (c != kEof) {
                state = State::Path;
                if (c != '/') {
                    --p;
                }
            }
            break;

        case State::Path: {
            const bool slash = c == '/' || (m_special && c == '\\');
            if (c == kEof || slash || c == '?' || c == '#') {
                if (is_double_dot_segment(buffer)) {
                    shorten_path();
                    if (!slash) {
                        m_path.push_back('/');
                    }
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash) {
                        m_path.push_back('/');
                    }
                } else {
                    if (m_scheme == "file" && m_path.empty() && is_windows_drive_letter(buffer)) {
                        buffer[1] = ':';
                    }
                    m_path.push_back('/');
                    m_path += buffer;
                }
                buffer.clear();
                if (c == '?') {
                    begin_query();
                    state = State::Query;
                } else if (c == '#') {
                    begin_fragment();
                    state = State::Fragment;
                }
            } else {
                append_encoded(buffer, static_cast<unsigned char>(c), kPathSet);
            }
            break;
        }

        case State::OpaquePath:
            if (c == '?') {
                begin_query();
                state = State::Query;
            } else if (c == '#') {
                begin_fragment();
                state = State::Fragment;
            } else if (c == ' ') {
                // A space just before the query or fragment is encoded so that it survives reparsing.
                if (remaining_starts_with(p, '?') || remaining_starts_with(p, '#')) {
                    m_path += "%20";
                } else {
                    m_path.push_back(' ');
                }
            } else if (c != kEof) {
                append_encoded(m_path, static_cast<unsigned char>(c), kC0ControlSet);
            }
            break;

        case State::Query:
            if (c == '#') {
                begin_fragment();
                state = State::Fragment;
            } else if (c != kEof) {
                append_encoded(m_query, static_cast<unsigned char>(c),
                               m_special ? kSpecialQuerySet : kQuerySet);
            }
            break;

        case State::Fragment:
            if (c != kEof) {
                append_encoded(m_fragment, static_cast<unsigned char>(c), kFragmentSet);
            }
            break;
        }
        if (p >= n) {
            break;
        }
    }
    return build();
}

Url UrlBuilder::build() const {
    Url url;
    std::string& href = url.m_href;
    href.reserve(m_scheme.size() + m_username.size() + m_password.size() + m_host.text.size() +
                 m_path.size() + m_query.size() + m_fragment.size() + 16);
    href += m_scheme;
    url.m_scheme_end = href.size();
    href.push_back(':');
    if (m_host.kind != HostKind::None) {
        href += "//";
        url.m_username_begin = href.size();
        if (!m_username.empty() || !m_password.empty()) {
            href += m_username;
            url.m_username_end = href.size();
            if (!m_password.empty()) {
                href.push_back(':');
                url.m_password_begin = href.size();
                href += m_password;
            } else {
                url.m_password_begin = href.size();
            }
            url.m_password_end = href.size();
            href.push_back('@');
        } else {
            url.m_username_end = url.m_password_begin = url.m_password_end = href.size();
        }
        url.m_host_begin = href.size();
        href += m_host.text;
        url.m_host_end = href.size();
        if (m_port) {
            href.push_back(':');
            href += std::to_string(*m_port);
        }
    } else {
        url.m_username_begin = url.m_username_end = href.size();
        url.m_password_begin = url.m_password_end = href.size();
        url.m_host_begin = url.m_host_end = href.size();
        if (!m_opaque_path && m_path.size() > 1 && m_path[0] == '/' && m_path[1] == '/') {
            href += "/."; // keeps an empty first segment from reading as an authority
        }
    }
    url.m_path_begin = href.size();
    href += m_path;
    url.m_path_end = href.size();
    if (m_has_query) {
        href.push_back('?');
        url.m_query_begin = href.size();
        href += m_query;
        url.m_query_end = href.size();
    }
    if (m_has_fragment) {
        href.push_back('#');
        url.m_fragment_begin = href.size();
        href += m_fragment;
    }
    url.m_host_kind = m_host.kind;
    url.m_port = m_port;
    url.m_opaque_path = m_opaque_path;
    return url;
}

// ---- Url -------------------------------------------------------------------------------------------------

Result<Url> Url::parse(std::string_view input, const Url* base) {
    std::string storage;
    if (!is_valid_utf8(input)) {
        storage = utf8_lossy(input);
        input = storage;
    }
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
        input.remove_prefix(1);
    }
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
        input.remove_suffix(1);
    }
    if (input.find_first_of("\t\n\r") != std::string_view::npos) {
        std::string cleaned;
        cleaned.reserve(input.size());
        for (char c : input) {
            if (c != '\t' && c != '\n' && c != '\r') {
                cleaned.push_back(c);
            }
        }
        storage = std::move(cleaned);
        input = storage;
    }
    return UrlBuilder(base).run(input);
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
    auto parsed_base = parse(base);
    if (!parsed_base) {
        return make_error("invalid base URL: " + parsed_base.error().message);
    }
    return parse(input, &parsed_base.value());
}

std::string_view Url::scheme() const {
    return std::string_view(m_href).substr(0, m_scheme_end);
}

std::string_view Url::username() const {
    return std::string_view(m_href).substr(m_username_begin, m_username_end - m_username_begin);
}

std::string_view Url::password() const {
    return std::string_view(m_href).substr(m_password_begin, m_password_end - m_password_begin);
}

std::string_view Url::host() const {
    return std::string_view(m_href).substr(m_host_begin, m_host_end - m_host_begin);
}

std::optional<std::uint16_t> Url::port_or_default() const {
    if (m_port) {
        return m_port;
    }
    return default_port(scheme());
}

std::string_view Url::path() const {
    return std::string_view(m_href).substr(m_path_begin, m_path_end - m_path_begin);
}

std::optional<std::string_view> Url::query() const {
    if (m_query_begin == std::string::npos) {
        return std::nullopt;
    }
    return std::string_view(m_href).substr(m_query_begin, m_query_end - m_query_begin);
}

std::optional<std::string_view> Url::fragment() const {
    if (m_fragment_begin == std::string::npos) {
        return std::nullopt;
    }
    return std::string_view(m_href).substr(m_fragment_begin);
}

bool Url::is_special() const {
    return is_special_scheme(scheme());
}

std::string Url::protocol() const {
    return m_href.substr(0, m_scheme_end + 1);
}

std::string Url::search() const {
    auto q = query();
    if (!q || q->empty()) {
        return {};
    }
    return "?" + std::string(*q);
}

std::string Url::hash() const {
    auto f = fragment();
    if (!f || f->empty()) {
        return {};
    }
    return "#" + std::string(*f);
}

std::string Url::host_with_port() const {
    std::string out(host());
    if (m_port) {
        out.push_back(':');
        out += std::to_string(*m_port);
    }
    return out;
}

std::string Url::port_text() const {
    return m_port ? std::to_string(*m_port) : std::string();
}

std::string Url::origin() const {
    std::string_view s = scheme();
    if (s == "blob") {
        auto inner = parse(path());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
        std::string out;
        out.reserve(s.size() + 3 + (m_host_end - m_host_begin) + 6);
        out += s;
        out += "://";
        out += host();
        if (m_port) {
            out.push_back(':');
            out += std::to_string(*m_port);
        }
        return out;
    }
    return "null";
}

} // namespace weft
