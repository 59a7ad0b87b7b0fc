#include "definition/acl/url_pattern.h"

#include "base/text.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>

// The algorithms below follow the URL Pattern standard step by step and keep its names. Where the standard
// throws a TypeError, the code throws PatternError; the public entry points catch it and return the message
// as an error value (construction) or report no match (matching).

namespace weft {

namespace {

struct PatternError {
    std::string message;
};

[[noreturn]] void type_error(std::string message) {
    throw PatternError{std::move(message)};
}

// ---------------------------------------------------------------------------------------------------------------
// Code points

std::u32string to_code_points(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        char32_t code_point = lead;
        std::size_t length = 1;
        if (lead >= 0xF0) {
            code_point = lead & 0x07;
            length = 4;
        } else if (lead >= 0xE0) {
            code_point = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xC0) {
            code_point = lead & 0x1F;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < valid.size(); ++k) {
            code_point = (code_point << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        }
        out.push_back(code_point);
        i += length;
    }
    return out;
}

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::optional<std::string> usv(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return utf8_lossy(*text);
}

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// IdentifierStart and IdentifierPart of ECMAScript.
bool is_valid_name_code_point(char32_t c, bool first) {
    if (c < 0x80) {
        return is_ascii_alpha(c) || c == '$' || c == '_' || (!first && is_ascii_digit(c));
    }
    const auto code_point = static_cast<UChar32>(c);
    if (first) {
        return u_hasBinaryProperty(code_point, UCHAR_ID_START) != 0;
    }
    return c == 0x200C || c == 0x200D || u_hasBinaryProperty(code_point, UCHAR_ID_CONTINUE) != 0;
}

// The first code point of a UTF-8 text, or 0 for an empty one.
char32_t first_code_point(std::string_view text) {
    const std::u32string code_points = to_code_points(text.substr(0, std::min<std::size_t>(text.size(), 4)));
    return code_points.empty() ? 0 : code_points.front();
}

// ---------------------------------------------------------------------------------------------------------------
// Special schemes and percent-encoding (WHATWG URL)

constexpr std::array<std::pair<std::string_view, int>, 6> special_schemes{
    {{"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

bool is_special_scheme(std::string_view scheme) {
    for (const auto& [name, port] : special_schemes) {
        if (name == scheme) {
            return true;
        }
    }
    return false;
}

std::optional<int> default_port(std::string_view scheme) {
    for (const auto& [name, port] : special_schemes) {
        if (name == scheme && port >= 0) {
            return port;
        }
    }
    return std::nullopt;
}

bool in_c0_control_set(unsigned char c) {
    return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) {
    return in_query_set(c) || c == '\'';
}
bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

void append_percent_encoded(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0x0F]);
}

std::string percent_encode(std::string_view text, bool (*in_set)(unsigned char)) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c)) {
            append_percent_encoded(out, c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// The URL parser removes every ASCII tab or newline from its input first.
std::string without_tab_or_newline(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Encoding callbacks. Each one stands for a run of the basic URL parser with a state override on the dummy
// URL "https://dummy.invalid/"; where a state override cannot be expressed through a whole-URL parse, the
// state's own steps are followed here.

using EncodingCallback = std::function<std::string(std::string_view)>;

std::string canonicalize_protocol(std::string_view value) {
    if (value.empty()) {
        return {};
    }
    auto parsed = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!parsed) {
        type_error("invalid protocol \"" + std::string(value) + "\"");
    }
    return std::string(parsed->scheme());
}

std::string canonicalize_username(std::string_view value) {
    return percent_encode(value, in_userinfo_set);
}

std::string canonicalize_password(std::string_view value) {
    return percent_encode(value, in_userinfo_set);
}

// The hostname state with a state override on a special URL: the host ends at "/", "?", "#" or "\"; a ":"
// outside brackets fails; the host is then parsed as a special URL's host.
std::string canonicalize_hostname(std::string_view value) {
    if (value.empty()) {
        return {};
    }
    const std::string input = without_tab_or_newline(value);
    std::string buffer;
    bool inside_brackets = false;
    for (char c : input) {
        if (c == ':' && !inside_brackets) {
            type_error("invalid hostname \"" + std::string(value) + "\"");
        }
        if (c == '/' || c == '?' || c == '#' || c == '\\') {
            break;
        }
        if (c == '[') {
            inside_brackets = true;
        } else if (c == ']') {
            inside_brackets = false;
        }
        buffer.push_back(c);
    }
    // "@" is a forbidden host code point; it must not reach the whole-URL parse below as a userinfo
    // delimiter.
    if (buffer.empty() || buffer.find('@') != std::string::npos) {
        type_error("invalid hostname \"" + std::string(value) + "\"");
    }
    auto parsed = Url::parse("https://" + buffer + "/");
    if (!parsed) {
        type_error("invalid hostname \"" + std::string(value) + "\"");
    }
    return std::string(parsed->host());
}

std::string canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        if (!is_ascii_hex_digit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
            type_error("invalid IPv6 hostname \"" + std::string(value) + "\"");
        }
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return result;
}

// The port state with a state override: the leading digits make the port, anything after them is ignored;
// no digit at all fails, as does a number above 65535. The default port of the given scheme becomes the
// empty string; without a scheme no port is a default one (so a pattern's fixed "443" stays "443").
std::string canonicalize_port(std::string_view value,
                              std::optional<std::string_view> protocol = std::nullopt) {
    if (value.empty()) {
        return {};
    }
    const std::string input = without_tab_or_newline(value);
    std::uint32_t port = 0;
    std::size_t digits = 0;
    while (digits < input.size() && input[digits] >= '0' && input[digits] <= '9') {
        port = port * 10 + static_cast<std::uint32_t>(input[digits] - '0');
        if (port > 65535) {
            type_error("invalid port \"" + std::string(value) + "\"");
        }
        ++digits;
    }
    if (digits == 0) {
        type_error("invalid port \"" + std::string(value) + "\"");
    }
    const auto scheme_default = protocol ? default_port(*protocol) : std::nullopt;
    if (scheme_default && static_cast<std::uint32_t>(*scheme_default) == port) {
        return {};
    }
    return std::to_string(port);
}

// The path start state with a state override on a special URL whose path is empty. With a state override
// "?" and "#" belong to the path; they and the characters a whole-URL parse would trim are encoded before
// the parse, which leaves existing percent-encodings as they are.
std::string canonicalize_pathname(std::string_view value) {
    if (value.empty()) {
        return {};
    }
    const bool leading_slash = value.front() == '/';
    std::string modified = leading_slash ? std::string() : std::string("/-");
    modified += value;
    std::string prepared = "https://dummy.invalid";
    for (char ch : modified) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '?' || c == '#' || (c <= 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            append_percent_encoded(prepared, c);
        } else {
            prepared.push_back(ch);
        }
    }
    auto parsed = Url::parse(prepared);
    if (!parsed) {
        type_error("invalid pathname \"" + std::string(value) + "\"");
    }
    std::string result(parsed->path());
    if (!leading_slash) {
        result = result.size() >= 2 ? result.substr(2) : std::string();
    }
    return result;
}

// The opaque path state with a state override: "?" or "#" ends the path, a space before either is encoded.
std::string canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) {
        return {};
    }
    const std::string input = without_tab_or_newline(value);
    std::string result;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c == '?' || c == '#') {
            break;
        }
        if (c == ' ') {
            const char next = i + 1 < input.size() ? input[i + 1] : '\0';
            if (next == '?' || next == '#') {
                result += "%20";
            } else {
                result.push_back(' ');
            }
        } else if (in_c0_control_set(c)) {
            append_percent_encoded(result, c);
        } else {
            result.push_back(input[i]);
        }
    }
    return result;
}

std::string canonicalize_search(std::string_view value) {
    return percent_encode(without_tab_or_newline(value), in_special_query_set);
}

std::string canonicalize_hash(std::string_view value) {
    return percent_encode(without_tab_or_newline(value), in_fragment_set);
}

// ---------------------------------------------------------------------------------------------------------------
// Tokenizer

enum class TokenType {
    Open,
    Close,
    Regexp,
    Name,
    Char,
    EscapedChar,
    OtherModifier,
    Asterisk,
    End,
    InvalidChar
};
enum class TokenizePolicy { Strict, Lenient };

struct Token {
    TokenType type = TokenType::InvalidChar;
    std::size_t index = 0; // code point position in the input
    std::string value;     // UTF-8
};

class Tokenizer {
public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy) : m_input(input), m_policy(policy) {}

    std::vector<Token> run() {
        const std::size_t length = m_input.size();
        while (m_index < length) {
            seek_and_get_next_code_point(m_index);
            if (m_code_point == '*') {
                add_token_with_default_position_and_length(TokenType::Asterisk);
                continue;
            }
            if (m_code_point == '+' || m_code_point == '?') {
                add_token_with_default_position_and_length(TokenType::OtherModifier);
                continue;
            }
            if (m_code_point == '\\') {
                if (m_index == length - 1) {
                    process_tokenizing_error(m_next_index, m_index);
                    continue;
                }
                const std::size_t escaped_index = m_next_index;
                get_next_code_point();
                add_token_with_default_length(TokenType::EscapedChar, m_next_index, escaped_index);
                continue;
            }
            if (m_code_point == '{') {
                add_token_with_default_position_and_length(TokenType::Open);
                continue;
            }
            if (m_code_point == '}') {
                add_token_with_default_position_and_length(TokenType::Close);
                continue;
            }
            if (m_code_point == ':') {
                tokenize_name();
                continue;
            }
            if (m_code_point == '(') {
                tokenize_regexp();
                continue;
            }
            add_token_with_default_position_and_length(TokenType::Char);
        }
        add_token_with_default_length(TokenType::End, m_index, m_index);
        return std::move(m_tokens);
    }

private:
    void tokenize_name() {
        std::size_t name_position = m_next_index;
        const std::size_t name_start = name_position;
        while (name_position < m_input.size()) {
            seek_and_get_next_code_point(name_position);
            if (!is_valid_name_code_point(m_code_point, name_position == name_start)) {
                break;
            }
            name_position = m_next_index;
        }
        if (name_position <= name_start) {
            process_tokenizing_error(name_start, m_index);
            return;
        }
        add_token_with_default_length(TokenType::Name, name_position, name_start);
    }

    void tokenize_regexp() {
        const std::size_t length = m_input.size();
        std::size_t depth = 1;
        std::size_t regexp_position = m_next_index;
        const std::size_t regexp_start = regexp_position;
        bool error = false;
        while (regexp_position < length) {
            seek_and_get_next_code_point(regexp_position);
            if (m_code_point > 0x7F) {
                process_tokenizing_error(regexp_start, m_index);
                error = true;
                break;
            }
            if (regexp_position == regexp_start && m_code_point == '?') {
                process_tokenizing_error(regexp_start, m_index);
                error = true;
                break;
            }
            if (m_code_point == '\\') {
                if (regexp_position == length - 1) {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                get_next_code_point();
                if (m_code_point > 0x7F) {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                regexp_position = m_next_index;
                continue;
            }
            if (m_code_point == ')') {
                --depth;
                if (depth == 0) {
                    regexp_position = m_next_index;
                    break;
                }
            } else if (m_code_point == '(') {
                ++depth;
                if (regexp_position == length - 1) {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                const std::size_t temporary_position = m_next_index;
                get_next_code_point();
                if (m_code_point != '?') {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                m_next_index = temporary_position;
            }
            regexp_position = m_next_index;
        }
        if (error) {
            return;
        }
        if (depth != 0) {
            process_tokenizing_error(regexp_start, m_index);
            return;
        }
        const std::size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) {
            process_tokenizing_error(regexp_start, m_index);
            return;
        }
        add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    }

    void get_next_code_point() {
        m_code_point = m_input[m_next_index];
        ++m_next_index;
    }

    void seek_and_get_next_code_point(std::size_t index) {
        m_next_index = index;
        get_next_code_point();
    }

    void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                   std::size_t value_length) {
        m_tokens.push_back(Token{type, m_index, to_utf8(m_input.substr(value_position, value_length))});
        m_index = next_position;
    }

    void add_token_with_default_length(TokenType type, std::size_t next_position,
                                       std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }

    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, m_next_index, m_index);
    }

    void process_tokenizing_error(std::size_t next_position, std::size_t value_position) {
        if (m_policy == TokenizePolicy::Strict) {
            type_error("invalid pattern at position " + std::to_string(value_position));
        }
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    }

    std::u32string_view m_input;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::size_t m_next_index = 0;
    char32_t m_code_point = 0;
};

std::vector<Token> tokenize(std::u32string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

// ---------------------------------------------------------------------------------------------------------------
// Parts and the pattern parser

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::string value;
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    std::string_view delimiter;
    std::string_view prefix;
    bool ignore_case = false;
};

constexpr Options default_options{"", "", false};
constexpr Options hostname_options{".", "", false};
constexpr Options pathname_options{"/", "/", false};

constexpr std::string_view full_wildcard_regexp_value = ".*";

std::string escape_regexp_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        switch (c) {
        case '.':
        case '+':
        case '*':
        case '?':
        case '^':
        case '$':
        case '{':
        case '}':
        case '(':
        case ')':
        case '[':
        case ']':
        case '|':
        case '/':
        case '\\':
            result.push_back('\\');
            break;
        default:
            break;
        }
        result.push_back(c);
    }
    return result;
}

std::string escape_pattern_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        switch (c) {
        case '+':
        case '*':
        case '?':
        case ':':
        case '{':
        case '}':
        case '(':
        case ')':
        case '\\':
            result.push_back('\\');
            break;
        default:
            break;
        }
        result.push_back(c);
    }
    return result;
}

std::string generate_segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

std::string_view modifier_to_string(Modifier modifier) {
    switch (modifier) {
    case Modifier::ZeroOrMore:
        return "*";
    case Modifier::Optional:
        return "?";
    case Modifier::OneOrMore:
        return "+";
    case Modifier::None:
        break;
    }
    return "";
}

class PatternParser {
public:
    PatternParser(std::string_view input, const Options& options, EncodingCallback encoding_callback)
        : m_options(options), m_encoding_callback(std::move(encoding_callback)),
          m_segment_wildcard_regexp(generate_segment_wildcard_regexp(options)),
          m_tokens(tokenize(to_code_points(input), TokenizePolicy::Strict)) {}

    std::vector<Part> parse() {
        while (m_index < m_tokens.size()) {
            const Token* char_token = try_consume_token(TokenType::Char);
            const Token* name_token = try_consume_token(TokenType::Name);
            const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
            if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
                std::string prefix = char_token != nullptr ? char_token->value : std::string();
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending_fixed_value += prefix;
                    prefix.clear();
                }
                maybe_add_part_from_pending_fixed_value();
                const Token* modifier_token = try_consume_modifier_token();
                add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token);
                continue;
            }
            const Token* fixed_token = char_token;
            if (fixed_token == nullptr) {
                fixed_token = try_consume_token(TokenType::EscapedChar);
            }
            if (fixed_token != nullptr) {
                m_pending_fixed_value += fixed_token->value;
                continue;
            }
            if (try_consume_token(TokenType::Open) != nullptr) {
                std::string prefix = consume_text();
                name_token = try_consume_token(TokenType::Name);
                regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
                std::string suffix = consume_text();
                consume_required_token(TokenType::Close);
                const Token* modifier_token = try_consume_modifier_token();
                add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token);
                continue;
            }
            maybe_add_part_from_pending_fixed_value();
            consume_required_token(TokenType::End);
        }
        return std::move(m_parts);
    }

private:
    const Token* try_consume_token(TokenType type) {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type) {
            return nullptr;
        }
        return &m_tokens[m_index++];
    }

    const Token* try_consume_modifier_token() {
        if (const Token* token = try_consume_token(TokenType::OtherModifier)) {
            return token;
        }
        return try_consume_token(TokenType::Asterisk);
    }

    const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
        const Token* token = try_consume_token(TokenType::Regexp);
        if (name_token == nullptr && token == nullptr) {
            token = try_consume_token(TokenType::Asterisk);
        }
        return token;
    }

    void consume_required_token(TokenType type) {
        if (try_consume_token(type) == nullptr) {
            type_error("unexpected token in pattern");
        }
    }

    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume_token(TokenType::Char);
            if (token == nullptr) {
                token = try_consume_token(TokenType::EscapedChar);
            }
            if (token == nullptr) {
                break;
            }
            result += token->value;
        }
        return result;
    }

    void maybe_add_part_from_pending_fixed_value() {
        if (m_pending_fixed_value.empty()) {
            return;
        }
        std::string encoded_value = m_encoding_callback(m_pending_fixed_value);
        m_pending_fixed_value.clear();
        m_parts.push_back(Part{PartType::FixedText, std::move(encoded_value), Modifier::None, {}, {}, {}});
    }

    bool is_duplicate_name(std::string_view name) const {
        for (const Part& part : m_parts) {
            if (part.name == name) {
                return true;
            }
        }
        return false;
    }

    void add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard_token,
                  const std::string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token != nullptr) {
            if (modifier_token->value == "?") {
                modifier = Modifier::Optional;
            } else if (modifier_token->value == "*") {
                modifier = Modifier::ZeroOrMore;
            } else if (modifier_token->value == "+") {
                modifier = Modifier::OneOrMore;
            }
        }
        if (name_token == nullptr && regexp_or_wildcard_token == nullptr && modifier == Modifier::None) {
            m_pending_fixed_value += prefix;
            return;
        }
        maybe_add_part_from_pending_fixed_value();
        if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
            if (prefix.empty()) {
                return;
            }
            m_parts.push_back(Part{PartType::FixedText, m_encoding_callback(prefix), modifier, {}, {}, {}});
            return;
        }
        std::string regexp_value;
        if (regexp_or_wildcard_token == nullptr) {
            regexp_value = m_segment_wildcard_regexp;
        } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
            regexp_value = full_wildcard_regexp_value;
        } else {
            regexp_value = regexp_or_wildcard_token->value;
        }
        PartType type = PartType::Regexp;
        if (regexp_value == m_segment_wildcard_regexp) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == full_wildcard_regexp_value) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token != nullptr) {
            name = name_token->value;
        } else if (regexp_or_wildcard_token != nullptr) {
            name = std::to_string(m_next_numeric_name);
            ++m_next_numeric_name;
        }
        if (is_duplicate_name(name)) {
            type_error("duplicate group name \"" + name + "\"");
        }
        std::string encoded_prefix = m_encoding_callback(prefix);
        std::string encoded_suffix = m_encoding_callback(suffix);
        m_parts.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                               std::move(encoded_prefix), std::move(encoded_suffix)});
    }

    Options m_options;
    EncodingCallback m_encoding_callback;
    std::string m_segment_wildcard_regexp;
    std::vector<Token> m_tokens;
    std::vector<Part> m_parts;
    std::string m_pending_fixed_value;
    std::size_t m_index = 0;
    std::size_t m_next_numeric_name = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Part lists to regular expressions and pattern strings

std::pair<std::string, std::vector<std::string>>
generate_regular_expression_and_name_list(const std::vector<Part>& parts, const Options& options) {
    std::string result = "^";
    std::vector<std::string> names;
    for (const Part& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                result += "(?:";
                result += escape_regexp_string(part.value);
                result += ")";
                result += modifier_to_string(part.modifier);
            }
            continue;
        }
        names.push_back(part.name);
        std::string regexp_value = part.value;
        if (part.type == PartType::SegmentWildcard) {
            regexp_value = generate_segment_wildcard_regexp(options);
        } else if (part.type == PartType::FullWildcard) {
            regexp_value = full_wildcard_regexp_value;
        }
        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
                result += "(" + regexp_value + ")";
                result += modifier_to_string(part.modifier);
            } else {
                result += "((?:" + regexp_value + ")";
                result += modifier_to_string(part.modifier);
                result += ")";
            }
            continue;
        }
        if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
            result += "(?:" + escape_regexp_string(part.prefix) + "(" + regexp_value + ")" +
                      escape_regexp_string(part.suffix) + ")";
            result += modifier_to_string(part.modifier);
            continue;
        }
        result += "(?:" + escape_regexp_string(part.prefix);
        result += "((?:" + regexp_value + ")(?:";
        result += escape_regexp_string(part.suffix);
        result += escape_regexp_string(part.prefix);
        result += "(?:" + regexp_value + "))*)";
        result += escape_regexp_string(part.suffix);
        result += ")";
        if (part.modifier == Modifier::ZeroOrMore) {
            result += "?";
        }
    }
    result += "$";
    return {std::move(result), std::move(names)};
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous_part = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next_part = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_pattern_string(part.value);
                continue;
            }
            result += "{" + escape_pattern_string(part.value) + "}";
            result += modifier_to_string(part.modifier);
            continue;
        }
        const bool custom_name =
            !part.name.empty() && !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next_part != nullptr && next_part->prefix.empty() &&
            next_part->suffix.empty()) {
            if (next_part->type == PartType::FixedText) {
                needs_grouping = is_valid_name_code_point(first_code_point(next_part->value), false);
            } else {
                needs_grouping = !next_part->name.empty() &&
                                 is_ascii_digit(static_cast<unsigned char>(next_part->name[0]));
            }
        }
        if (!needs_grouping && part.prefix.empty() && previous_part != nullptr &&
            previous_part->type == PartType::FixedText && !previous_part->value.empty() &&
            !options.prefix.empty() && previous_part->value.back() == options.prefix.front()) {
            needs_grouping = true;
        }
        if (needs_grouping) {
            result += "{";
        }
        result += escape_pattern_string(part.prefix);
        if (custom_name) {
            result += ":" + part.name;
        }
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += "(" + generate_segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            if (!custom_name &&
                (previous_part == nullptr || previous_part->type == PartType::FixedText ||
                 previous_part->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(";
                result += full_wildcard_regexp_value;
                result += ")";
            }
        }
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) {
            result += "}";
        }
        result += modifier_to_string(part.modifier);
    }
    return result;
}

UrlPattern::Component compile_component(std::string_view input, const EncodingCallback& encoding_callback,
                                        const Options& options) {
    std::vector<Part> parts = PatternParser(input, options, encoding_callback).parse();
    auto [regular_expression_string, name_list] = generate_regular_expression_and_name_list(parts, options);
    auto regex = PatternRegex::compile(regular_expression_string, options.ignore_case);
    if (!regex) {
        type_error(regex.error().message);
    }
    UrlPattern::Component component;
    component.pattern = generate_pattern_string(parts, options);
    component.regex = std::move(regex).value();
    component.group_names = std::move(name_list);
    for (const Part& part : parts) {
        if (part.type == PartType::Regexp) {
            component.has_regexp_groups = true;
        }
    }
    return component;
}

bool protocol_component_matches_special_scheme(const UrlPattern::Component& protocol_component) {
    for (const auto& [scheme, port] : special_schemes) {
        if (protocol_component.regex.exec(scheme)) {
            return true;
        }
    }
    return false;
}

bool hostname_pattern_is_ipv6_address(std::string_view input) {
    if (input.size() < 2) {
        return false;
    }
    return input[0] == '[' || (input[0] == '{' && input[1] == '[') || (input[0] == '\\' && input[1] == '[');
}

// ---------------------------------------------------------------------------------------------------------------
// Constructor string parsing

enum class ParserState {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
};

class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::string_view input)
        : m_input(to_code_points(input)), m_tokens(tokenize(m_input, TokenizePolicy::Lenient)) {}

    UrlPatternInit parse() {
        while (m_token_index < m_tokens.size()) {
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::End) {
                if (m_state == ParserState::Init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(ParserState::Hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(ParserState::Search, 1);
                    } else {
                        change_state(ParserState::Pathname, 0);
                    }
                    m_token_index += m_token_increment;
                    continue;
                }
                if (m_state == ParserState::Authority) {
                    rewind_and_set_state(ParserState::Hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                change_state(ParserState::Done, 0);
                break;
            }
            if (is_group_open()) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (is_group_close()) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            switch (m_state) {
            case ParserState::Init:
                if (is_protocol_suffix()) {
                    rewind_and_set_state(ParserState::Protocol);
                }
                break;
            case ParserState::Protocol:
                if (is_protocol_suffix()) {
                    compute_protocol_matches_special_scheme_flag();
                    ParserState next_state = ParserState::Pathname;
                    std::size_t skip = 1;
                    if (next_is_authority_slashes()) {
                        next_state = ParserState::Authority;
                        skip = 3;
                    } else if (m_protocol_matches_special_scheme) {
                        next_state = ParserState::Authority;
                    }
                    change_state(next_state, skip);
                }
                break;
            case ParserState::Authority:
                if (is_identity_terminator()) {
                    rewind_and_set_state(ParserState::Username);
                } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                    rewind_and_set_state(ParserState::Hostname);
                }
                break;
            case ParserState::Username:
                if (is_password_prefix()) {
                    change_state(ParserState::Password, 1);
                } else if (is_identity_terminator()) {
                    change_state(ParserState::Hostname, 1);
                }
                break;
            case ParserState::Password:
                if (is_identity_terminator()) {
                    change_state(ParserState::Hostname, 1);
                }
                break;
            case ParserState::Hostname:
                if (is_ipv6_open()) {
                    ++m_hostname_ipv6_bracket_depth;
                } else if (is_ipv6_close()) {
                    --m_hostname_ipv6_bracket_depth;
                } else if (is_port_prefix() && m_hostname_ipv6_bracket_depth == 0) {
                    change_state(ParserState::Port, 1);
                } else if (is_pathname_start()) {
                    change_state(ParserState::Pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(ParserState::Search, 1);
                } else if (is_hash_prefix()) {
                    change_state(ParserState::Hash, 1);
                }
                break;
            case ParserState::Port:
                if (is_pathname_start()) {
                    change_state(ParserState::Pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(ParserState::Search, 1);
                } else if (is_hash_prefix()) {
                    change_state(ParserState::Hash, 1);
                }
                break;
            case ParserState::Pathname:
                if (is_search_prefix()) {
                    change_state(ParserState::Search, 1);
                } else if (is_hash_prefix()) {
                    change_state(ParserState::Hash, 1);
                }
                break;
            case ParserState::Search:
                if (is_hash_prefix()) {
                    change_state(ParserState::Hash, 1);
                }
                break;
            case ParserState::Hash:
            case ParserState::Done:
                break;
            }
            m_token_index += m_token_increment;
        }
        if (m_result.hostname && !m_result.port) {
            m_result.port = std::string();
        }
        return std::move(m_result);
    }

private:
    std::optional<std::string>* component(ParserState state) {
        switch (state) {
        case ParserState::Protocol:
            return &m_result.protocol;
        case ParserState::Username:
            return &m_result.username;
        case ParserState::Password:
            return &m_result.password;
        case ParserState::Hostname:
            return &m_result.hostname;
        case ParserState::Port:
            return &m_result.port;
        case ParserState::Pathname:
            return &m_result.pathname;
        case ParserState::Search:
            return &m_result.search;
        case ParserState::Hash:
            return &m_result.hash;
        case ParserState::Init:
        case ParserState::Authority:
        case ParserState::Done:
            break;
        }
        return nullptr;
    }

    static bool one_of(ParserState state, std::initializer_list<ParserState> states) {
        for (ParserState s : states) {
            if (s == state) {
                return true;
            }
        }
        return false;
    }

    void change_state(ParserState new_state, std::size_t skip) {
        if (auto* field = component(m_state)) {
            *field = make_component_string();
        }
        if (m_state != ParserState::Init && new_state != ParserState::Done) {
            using S = ParserState;
            if (one_of(m_state, {S::Protocol, S::Authority, S::Username, S::Password}) &&
                one_of(new_state, {S::Port, S::Pathname, S::Search, S::Hash}) && !m_result.hostname) {
                m_result.hostname = std::string();
            }
            if (one_of(m_state,
                       {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port}) &&
                one_of(new_state, {S::Search, S::Hash}) && !m_result.pathname) {
                m_result.pathname = m_protocol_matches_special_scheme ? std::string("/") : std::string();
            }
            if (one_of(m_state, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port,
                                 S::Pathname}) &&
                new_state == S::Hash && !m_result.search) {
                m_result.search = std::string();
            }
        }
        m_state = new_state;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }

    void rewind_and_set_state(ParserState state) {
        rewind();
        m_state = state;
    }

    const Token& get_safe_token(std::size_t index) const {
        if (index < m_tokens.size()) {
            return m_tokens[index];
        }
        return m_tokens.back();
    }

    bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
        const Token& token = get_safe_token(index);
        if (token.value != value) {
            return false;
        }
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ":"); }

    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, "/") &&
               is_non_special_pattern_char(m_token_index + 2, "/");
    }

    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, "@"); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, "/"); }

    bool is_search_prefix() const {
        if (is_non_special_pattern_char(m_token_index, "?")) {
            return true;
        }
        if (m_tokens[m_token_index].value != "?") {
            return false;
        }
        if (m_token_index == 0) {
            return true;
        }
        const Token& previous_token = get_safe_token(m_token_index - 1);
        return previous_token.type != TokenType::Name && previous_token.type != TokenType::Regexp &&
               previous_token.type != TokenType::Close && previous_token.type != TokenType::Asterisk;
    }

    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, "#"); }
    bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::Open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, "["); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, "]"); }

    std::string make_component_string() const {
        const Token& token = m_tokens[m_token_index];
        const std::size_t start = get_safe_token(m_component_start).index;
        const std::size_t end = token.index;
        if (end <= start) {
            return {};
        }
        return to_utf8(std::u32string_view(m_input).substr(start, end - start));
    }

    void compute_protocol_matches_special_scheme_flag() {
        const std::string protocol_string = make_component_string();
        const UrlPattern::Component protocol_component =
            compile_component(protocol_string, canonicalize_protocol, default_options);
        if (protocol_component_matches_special_scheme(protocol_component)) {
            m_protocol_matches_special_scheme = true;
        }
    }

    std::u32string m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    std::size_t m_token_increment = 1;
    std::size_t m_group_depth = 0;
    std::ptrdiff_t m_hostname_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    ParserState m_state = ParserState::Init;
};

// ---------------------------------------------------------------------------------------------------------------
// URLPatternInit processing

enum class InitType { Pattern, Url };

std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::Pattern) {
        return std::string(input);
    }
    return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) {
        return false;
    }
    if (input[0] == '/') {
        return true;
    }
    if (type == InitType::Url) {
        return false;
    }
    if (input.size() < 2) {
        return false;
    }
    return (input[0] == '\\' && input[1] == '/') || (input[0] == '{' && input[1] == '/');
}

UrlPatternInit process_url_pattern_init(const UrlPatternInit& init, InitType type) {
    UrlPatternInit result;
    if (type == InitType::Url) {
        result.protocol = result.username = result.password = result.hostname = result.port =
            result.pathname = result.search = result.hash = std::string();
    }
    std::optional<Url> base_url;
    if (init.base_url) {
        auto parsed = Url::parse(*init.base_url);
        if (!parsed) {
            type_error("invalid base URL \"" + *init.base_url + "\"");
        }
        base_url.emplace(std::move(parsed).value());
        const Url& base = *base_url;
        if (!init.protocol) {
            result.protocol = process_base_url_string(base.scheme(), type);
        }
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
            result.username = process_base_url_string(base.username(), type);
        }
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
            !init.password) {
            result.password = process_base_url_string(base.password(), type);
        }
        if (!init.protocol && !init.hostname) {
            result.hostname = process_base_url_string(base.host(), type);
        }
        if (!init.protocol && !init.hostname && !init.port) {
            result.port = base.port() ? std::to_string(*base.port()) : std::string();
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
            result.pathname = process_base_url_string(base.path(), type);
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
            result.search = process_base_url_string(base.query().value_or(""), type);
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
            result.hash = process_base_url_string(base.fragment().value_or(""), type);
        }
    }
    if (init.protocol) {
        std::string_view stripped = *init.protocol;
        if (!stripped.empty() && stripped.back() == ':') {
            stripped.remove_suffix(1);
        }
        result.protocol = type == InitType::Pattern ? std::string(stripped) : canonicalize_protocol(stripped);
    }
    if (init.username) {
        result.username = type == InitType::Pattern ? *init.username : canonicalize_username(*init.username);
    }
    if (init.password) {
        result.password = type == InitType::Pattern ? *init.password : canonicalize_password(*init.password);
    }
    if (init.hostname) {
        result.hostname = type == InitType::Pattern ? *init.hostname : canonicalize_hostname(*init.hostname);
    }
    if (init.port) {
        result.port = type == InitType::Pattern
                          ? *init.port
                          : canonicalize_port(*init.port, std::string_view(result.protocol.value_or("")));
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            const std::string base_url_path = process_base_url_string(base_url->path(), type);
            const std::size_t slash_index = base_url_path.rfind('/');
            if (slash_index != std::string::npos) {
                pathname = base_url_path.substr(0, slash_index + 1) + pathname;
            }
        }
        if (type == InitType::Url) {
            const std::string protocol = result.protocol.value_or("");
            pathname = is_special_scheme(protocol) || protocol.empty()
                           ? canonicalize_pathname(pathname)
                           : canonicalize_opaque_pathname(pathname);
        }
        result.pathname = std::move(pathname);
    }
    if (init.search) {
        std::string_view stripped = *init.search;
        if (!stripped.empty() && stripped.front() == '?') {
            stripped.remove_prefix(1);
        }
        result.search = type == InitType::Pattern ? std::string(stripped) : canonicalize_search(stripped);
    }
    if (init.hash) {
        std::string_view stripped = *init.hash;
        if (!stripped.empty() && stripped.front() == '#') {
            stripped.remove_prefix(1);
        }
        result.hash = type == InitType::Pattern ? std::string(stripped) : canonicalize_hash(stripped);
    }
    return result;
}

UrlPatternInit to_usv(const UrlPatternInit& init) {
    return UrlPatternInit{usv(init.protocol), usv(init.username), usv(init.password),
                          usv(init.hostname), usv(init.port),     usv(init.pathname),
                          usv(init.search),   usv(init.hash),     usv(init.base_url)};
}

UrlPatternComponentResult create_component_match_result(const UrlPattern::Component& component,
                                                        const std::string& input,
                                                        std::vector<std::optional<std::string>> groups) {
    UrlPatternComponentResult result;
    result.input = input;
    for (std::size_t index = 0; index < groups.size() && index < component.group_names.size(); ++index) {
        result.groups.emplace_back(component.group_names[index], std::move(groups[index]));
    }
    return result;
}

} // namespace

class UrlPatternBuilder {
public:
    static UrlPattern create(const UrlPatternInit& init, UrlPatternOptions options) {
        UrlPatternInit processed = process_url_pattern_init(init, InitType::Pattern);
        for (auto* field :
             {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
              &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
            if (!*field) {
                *field = std::string("*");
            }
        }
        if (is_special_scheme(*processed.protocol)) {
            const auto port = default_port(*processed.protocol);
            if (port && *processed.port == std::to_string(*port)) {
                processed.port = std::string();
            }
        }
        auto protocol = compile_component(*processed.protocol, canonicalize_protocol, default_options);
        auto username = compile_component(*processed.username, canonicalize_username, default_options);
        auto password = compile_component(*processed.password, canonicalize_password, default_options);
        auto hostname =
            hostname_pattern_is_ipv6_address(*processed.hostname)
                ? compile_component(*processed.hostname, canonicalize_ipv6_hostname, hostname_options)
                : compile_component(*processed.hostname, canonicalize_hostname, hostname_options);
        auto port = compile_component(
            *processed.port, [](std::string_view value) { return canonicalize_port(value); },
            default_options);
        Options compile_options = default_options;
        compile_options.ignore_case = options.ignore_case;
        UrlPattern::Component pathname;
        if (protocol_component_matches_special_scheme(protocol)) {
            Options path_compile_options = pathname_options;
            path_compile_options.ignore_case = options.ignore_case;
            pathname = compile_component(*processed.pathname, canonicalize_pathname, path_compile_options);
        } else {
            pathname = compile_component(*processed.pathname, canonicalize_opaque_pathname, compile_options);
        }
        auto search = compile_component(*processed.search, canonicalize_search, compile_options);
        auto hash = compile_component(*processed.hash, canonicalize_hash, compile_options);
        return UrlPattern(std::move(protocol), std::move(username), std::move(password), std::move(hostname),
                          std::move(port), std::move(pathname), std::move(search), std::move(hash));
    }
};

UrlPattern::UrlPattern(Component protocol, Component username, Component password, Component hostname,
                       Component port, Component pathname, Component search, Component hash)
    : m_protocol(std::move(protocol)), m_username(std::move(username)), m_password(std::move(password)),
      m_hostname(std::move(hostname)), m_port(std::move(port)), m_pathname(std::move(pathname)),
      m_search(std::move(search)), m_hash(std::move(hash)) {}

Result<UrlPattern> UrlPattern::create(std::string_view input, std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
    try {
        UrlPatternInit init = ConstructorStringParser(input).parse();
        if (!base_url && !init.protocol) {
            type_error("a relative pattern needs a base URL");
        }
        if (base_url) {
            init.base_url = utf8_lossy(*base_url);
        }
        return UrlPatternBuilder::create(init, options);
    } catch (const PatternError& error) {
        return make_error(error.message);
    }
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
    try {
        return UrlPatternBuilder::create(to_usv(init), options);
    } catch (const PatternError& error) {
        return make_error(error.message);
    }
}

bool UrlPattern::has_regexp_groups() const {
    return m_protocol.has_regexp_groups || m_username.has_regexp_groups || m_password.has_regexp_groups ||
           m_hostname.has_regexp_groups || m_port.has_regexp_groups || m_pathname.has_regexp_groups ||
           m_search.has_regexp_groups || m_hash.has_regexp_groups;
}

std::optional<UrlPatternResult> UrlPattern::match(const Inputs& inputs) const {
    const std::pair<const Component*, const std::string*> components[] = {
        {&m_protocol, &inputs.protocol}, {&m_username, &inputs.username}, {&m_password, &inputs.password},
        {&m_hostname, &inputs.hostname}, {&m_port, &inputs.port},         {&m_pathname, &inputs.pathname},
        {&m_search, &inputs.search},     {&m_hash, &inputs.hash}};
    std::vector<std::optional<std::string>> groups[8];
    for (std::size_t i = 0; i < 8; ++i) {
        auto exec_result = components[i].first->regex.exec(*components[i].second);
        if (!exec_result) {
            return std::nullopt;
        }
        groups[i] = std::move(*exec_result);
    }
    UrlPatternResult result;
    UrlPatternComponentResult* targets[] = {&result.protocol, &result.username, &result.password,
                                            &result.hostname, &result.port,     &result.pathname,
                                            &result.search,   &result.hash};
    for (std::size_t i = 0; i < 8; ++i) {
        *targets[i] =
            create_component_match_result(*components[i].first, *components[i].second, std::move(groups[i]));
    }
    return result;
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
    Inputs inputs;
    inputs.protocol = url.scheme();
    inputs.username = url.username();
    inputs.password = url.password();
    inputs.hostname = url.host();
    inputs.port = url.port_text();
    inputs.pathname = url.path();
    inputs.search = url.query().value_or("");
    inputs.hash = url.fragment().value_or("");
    return match(inputs);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
    if (base_url) {
        auto base = Url::parse(*base_url);
        if (!base) {
            return std::nullopt;
        }
        auto url = Url::parse(input, &base.value());
        if (!url) {
            return std::nullopt;
        }
        return exec(url.value());
    }
    auto url = Url::parse(input);
    if (!url) {
        return std::nullopt;
    }
    return exec(url.value());
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    UrlPatternInit applied;
    try {
        applied = process_url_pattern_init(to_usv(input), InitType::Url);
    } catch (const PatternError&) {
        return std::nullopt;
    }
    Inputs inputs;
    inputs.protocol = applied.protocol.value_or("");
    inputs.username = applied.username.value_or("");
    inputs.password = applied.password.value_or("");
    inputs.hostname = applied.hostname.value_or("");
    inputs.port = applied.port.value_or("");
    inputs.pathname = applied.pathname.value_or("");
    inputs.search = applied.search.value_or("");
    inputs.hash = applied.hash.value_or("");
    return match(inputs);
}

} // namespace weft
