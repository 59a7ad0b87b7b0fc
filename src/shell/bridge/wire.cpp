/*
 * Translates between the bridge's BridgeRequest and BridgeReply and the two roads a page can use:
 * scheme requests, whose fields travel as headers, and script messages, whose fields are members
 * of one JSON object. read_scheme_request and parse_script_message each check the fields one by
 * one and stop at the first error, whose text becomes the result. Replies go back as a
 * SchemeResponse or as script source that calls the page's callback. JSON or text spliced into a
 * script passes through append_script_safe first. No state is kept between calls, so each result
 * depends on the arguments alone.
 */
#include "shell/bridge/wire.h"

#include "base/text.h"
#include "shell/bridge/documents.h"

#include <cmath>
#include <limits>

namespace weft {

namespace {

bool is_http_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Empty text is no token, which is how mime_essence comes to refuse "/json" and "text/".
bool is_http_token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        // The ranges are spelled out rather than taken from the C locale, so a byte above 0x7F
        // fails on every system.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Changes only A to Z and copies other bytes as they are, so UTF-8 text keeps its length and stays
// well formed.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

void add_cors_headers(SchemeResponse& response) {
    // A page of another origin can read a response only with this header, and can read
    // Weft-Response, which tells a success from a failure, only when the next one exposes it.
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.headers.emplace_back("Access-Control-Expose-Headers", "Weft-Response");
}

// Only text is folded: lower must already be lower case, or nothing matches. The sizes are
// compared first, which spares the copy for most names.
bool same_ascii_lower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && ascii_lower(text) == lower;
}

// Reads one of the two callback headers: missing, or checked as the field.
Result<std::uint32_t> read_callback_header(const SchemeRequest& request, std::string_view name,
                                           std::string_view label) {
    const std::string* value = request.header(name);
    // Only an absent header counts as missing; a header that is present but empty goes on to
    // read_callback_id.
    if (value == nullptr) {
        return make_error("missing " + std::string(name) + " header");
    }
    return read_callback_id(*value, label);
}

// Accepts a number in any of the three forms the parser may store it in, as long as its value is a
// whole number from 0 to 4294967295. So 7 and 7.0 both give 7, while -1, 7.5, 4294967296 and the
// string "7" give nothing.
std::optional<std::uint32_t> json_u32(const json::value& value) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    if (value.is_uint64() && value.get_uint64() <= max) {
        return static_cast<std::uint32_t>(value.get_uint64());
    }
    if (value.is_int64() && value.get_int64() >= 0 && static_cast<std::uint64_t>(value.get_int64()) <= max) {
        return static_cast<std::uint32_t>(value.get_int64());
    }
    if (value.is_double()) {
        double d = value.get_double();
        // The range has to be tested before the cast, since converting a double outside the
        // target's range is undefined behaviour. NaN fails the first comparison.
        if (d >= 0 && d <= static_cast<double>(max) && std::floor(d) == d) {
            return static_cast<std::uint32_t>(d);
        }
    }
    return std::nullopt;
}

std::string to_std(const json::string& text) {
    return std::string(text.data(), text.size());
}

// The number of UTF-16 code units of UTF-8 text: what a script engine counts as its length.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) add nothing, so each character is counted at its lead
        // byte. A lead byte from 0xF0 up starts a four-byte character, which UTF-16 writes as a
        // surrogate pair: C3 A9 counts 1, F0 9F 98 80 counts 2.
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

// Appends text to out with U+2028, U+2029 and "<" replaced by escapes; inside_single_quotes also escapes
// what a single-quoted literal needs ("\", "'", line feeds and carriage returns).
void append_script_safe(std::string& out, std::string_view text, bool inside_single_quotes) {
    // The extra eighth is only room for some escapes; text that needs more makes the string grow
    // as usual.
    out.reserve(out.size() + text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. The bounds test lets a sequence
        // cut off at the end fall through and be copied byte by byte. After a match i moves on by
        // two here and by one in the loop.
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            i += 2;
        } else if (c == '<') {
            // Script embedded in HTML could otherwise be ended by "</script>" within a string. The
            // escape has a single backslash in both modes, so the script engine itself turns it
            // back into "<".
            out.append("\\u003c");
        } else if (inside_single_quotes && c == '\\') {
            // JSON's own escapes must outlive the script engine's reading of the literal. The two
            // characters \n become \\n, which the engine reads back as \n for JSON.parse; left
            // single, they would become a raw line feed, which JSON forbids inside a string.
            out.append("\\\\");
        } else if (inside_single_quotes && c == '\'') {
            out.append("\\'");
        } else if (inside_single_quotes && c == '\n') {
            // JSON allows raw line breaks between its tokens, but one inside a quoted script
            // literal is a syntax error.
            out.append("\\n");
        } else if (inside_single_quotes && c == '\r') {
            out.append("\\r");
        } else {
            out.push_back(c);
        }
    }
}

} // namespace

// Cuts the text at the first "/" and then at the first ";", so " Text/HTML ; charset=utf-8" gives
// "text/html". White space is dropped at both ends and before the ";" only: "text /html" and
// "text/ html" fail the token check.
std::optional<std::string> mime_essence(std::string_view text) {
    while (!text.empty() && is_http_whitespace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_http_whitespace(text.back())) {
        text.remove_suffix(1);
    }
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view type = text.substr(0, slash);
    std::string_view rest = text.substr(slash + 1);
    // Without a ";" find returns npos, and substr then takes all of the rest.
    std::string_view subtype = rest.substr(0, rest.find(';'));
    while (!subtype.empty() && is_http_whitespace(subtype.back())) {
        subtype.remove_suffix(1);
    }
    if (!is_http_token(type) || !is_http_token(subtype)) {
        return std::nullopt;
    }
    return ascii_lower(type) + "/" + ascii_lower(subtype);
}

bool is_field_header(std::string_view name) {
    for (std::string_view field :
         {content_type_header, callback_header, error_header, invoke_key_header, origin_header}) {
        // The field constants are in mixed case, so they are lowered here to meet what
        // same_ascii_lower expects.
        if (same_ascii_lower(name, ascii_lower(field))) {
            return true;
        }
    }
    return false;
}

std::string read_command(std::string_view text) {
    return utf8_lossy(text);
}

Result<std::string> read_content_type(const std::string* value) {
    if (value == nullptr || !is_visible_ascii(*value)) {
        return std::string(raw_type);
    }
    // The two usual types skip the MIME parser. Other spellings take the long way, so
    // "Application/JSON; charset=utf-8" still ends up as json_type.
    if (*value == json_type || *value == raw_type) {
        return *value; // already its own essence
    }
    auto essence = mime_essence(*value);
    if (!essence) {
        return make_error("unknown content type");
    }
    return std::move(*essence);
}

Result<void> check_invoke_key(std::string_view key) {
    if (!is_visible_ascii(key)) {
        return make_error("Weft invoke key header value must be a string");
    }
    return {};
}

Result<Url> read_page_address(std::string_view address) {
    if (!is_visible_ascii(address)) {
        return make_error("Origin header value must be a string");
    }
    auto page = Url::parse(address);
    if (!page) {
        return make_error("Origin header is not a valid URL");
    }
    return std::move(page).value();
}

// The label only names the field in the error text. A value outside visible ASCII and one that is
// no 32-bit decimal, such as "12a", are refused with different texts.
Result<std::uint32_t> read_callback_id(std::string_view value, std::string_view label) {
    if (!is_visible_ascii(value)) {
        return make_error("Weft " + std::string(label) + " header value must be a string");
    }
    auto number = parse_u32_decimal(value);
    if (!number) {
        return make_error("Weft " + std::string(label) + " header value must be a numeric string");
    }
    return *number;
}

Result<BodyKind> body_kind(std::string_view content_type, std::size_t size) {
    // The size comes first, so a body that is too large gets the limit's text whatever its type. A
    // body of exactly max_request_body_bytes is still accepted.
    if (size > max_request_body_bytes) {
        return make_error(body_limit_text(size));
    }
    // These are exact comparisons: the caller passes the lower-case essence from
    // read_content_type, not the raw header value.
    if (content_type == raw_type) {
        return BodyKind::Raw;
    }
    if (content_type == json_type) {
        return BodyKind::Json;
    }
    return make_error("content type " + std::string(content_type) + " is not implemented");
}

Result<json::value> read_json_body(std::string_view text) {
    // Only text of no bytes counts as empty; a body of mere white space goes to the parser.
    if (text.empty()) {
        return json::value(json::object());
    }
    return parse_json(text, bridge_json_limits);
}

// Takes the request by value so that its body and headers can be moved into the result instead of
// copied.
Result<BridgeRequest> read_scheme_request(SchemeRequest request) {
    // 1. The command: the path without its leading "/", percent-decoded.
    auto url = Url::parse(request.uri);
    if (!url) {
        return make_error("request URL is not a valid URL");
    }
    std::string_view path = url->path();
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    // Decoding can bring out bytes that are not UTF-8, as "%FF" does, so read_command has to run
    // after it. For the path "/a%20b" the command is "a b".
    std::string command = read_command(percent_decode(path));

    // 2. The content type.
    std::string content_type = WEFT_TRY(read_content_type(request.header(content_type_header)));

    // 3. The invoke key.
    const std::string* key = request.header(invoke_key_header);
    if (key == nullptr) {
        return make_error("missing Weft-Invoke-Key header");
    }
    WEFT_TRY(check_invoke_key(*key));
    std::string invoke_key = *key;

    // 4. The page's origin.
    const std::string* origin = request.header(origin_header);
    if (origin == nullptr) {
        return make_error("missing Origin header");
    }
    Url page = WEFT_TRY(read_page_address(*origin));

    // 5, 6. The callback identifiers.
    auto callback = WEFT_TRY(read_callback_header(request, callback_header, "callback"));
    auto error = WEFT_TRY(read_callback_header(request, error_header, "error"));

    // 7. The body.
    Body body;
    // The kind is settled from the size and type alone, before the body is moved or parsed, so a
    // refused body costs no parsing.
    if (WEFT_TRY(body_kind(content_type, request.body.size())) == BodyKind::Raw) {
        body = Bytes(std::move(request.body));
    } else {
        body = WEFT_TRY(read_json_body(request.body));
    }

    // The headers are moved out only here, after the last request.header lookup; moving them
    // earlier could leave the field lookups with nothing to find.
    return BridgeRequest{
        .command = std::move(command),
        .callback = callback,
        .error = error,
        .body = std::move(body),
        .headers = std::move(request.headers),
        .page_url = std::move(page),
        .invoke_key = std::move(invoke_key),
    };
}

// Searches the raw text for each occurrence of the quoted field name and stops at the first one
// that holds the key. An occurrence with another value does not end the search, so a message
// naming the field twice, wrong and then right, is Possible.
KeyPrecheck precheck_message_key(std::string_view text, std::string_view invoke_key) {
    constexpr std::string_view field = "\"__WEFT_INVOKE_KEY__\"";
    auto skip_space = [&](std::size_t at) {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
            ++at;
        }
        return at;
    };
    KeyPrecheck outcome = KeyPrecheck::Unknown;
    for (std::size_t at = text.find(field); at != std::string_view::npos; at = text.find(field, at + 1)) {
        std::size_t value = skip_space(at + field.size());
        if (value >= text.size() || text[value] != ':') {
            continue; // the text inside a string, not a member name
        }
        value = skip_space(value + 1);
        // From here on the field is known to be a member name, so the answer can no longer be
        // Unknown, even if a later occurrence has no colon.
        outcome = KeyPrecheck::Wrong;
        // The value needs room for the key and its two quotes: with a key of 4 characters, value +
        // 6 may not pass the end. This also keeps the read of the closing quote below within the
        // text.
        if (value + invoke_key.size() + 2 > text.size() || text[value] != '"') {
            continue;
        }
        std::string_view candidate = text.substr(value + 1, invoke_key.size());
        // The closing quote must follow directly, or a longer string that merely starts with the
        // key would match.
        if (same_secret(candidate, invoke_key) && text[value + 1 + invoke_key.size()] == '"') {
            return KeyPrecheck::Possible;
        }
    }
    return outcome;
}

// Checks cmd, callback, error, the key and options in that order, and the first fault decides the
// error's text. The key is only checked to be a string here; its value is passed on in the result.
Result<BridgeRequest> parse_script_message(std::string_view text, const Url& page) {
    json::value parsed = WEFT_TRY(parse_json(text, bridge_json_limits));
    json::object* message = parsed.if_object();
    if (message == nullptr) {
        return make_error("the IPC message is not a JSON object");
    }
    // Returns a pointer into the parsed message, null when the member is absent. The pointers are
    // good only while parsed lives, so the strings are copied into the result.
    auto field = [&](std::string_view name) {
        return message->if_contains(json::string_view(name.data(), name.size()));
    };
    auto missing = [](std::string_view name) {
        return make_error("missing field `" + std::string(name) + "`");
    };
    auto wrong = [](std::string_view name, std::string_view expected) {
        return make_error("invalid type for field `" + std::string(name) + "`: expected " +
                          std::string(expected));
    };

    const json::value* cmd = field("cmd");
    if (cmd == nullptr) {
        return missing("cmd");
    }
    if (!cmd->is_string()) {
        return wrong("cmd", "a string");
    }
    // Index 0 is the callback and index 1 the error, in both arrays; the result below relies on
    // this order.
    std::uint32_t ids[2] = {0, 0};
    const char* id_names[2] = {"callback", "error"};
    for (int i = 0; i < 2; ++i) {
        const json::value* id = field(id_names[i]);
        if (id == nullptr) {
            return missing(id_names[i]);
        }
        auto number = json_u32(*id);
        if (!number) {
            return wrong(id_names[i], "an unsigned 32-bit integer");
        }
        ids[i] = *number;
    }
    const json::value* key = field("__WEFT_INVOKE_KEY__");
    if (key == nullptr) {
        return missing("__WEFT_INVOKE_KEY__");
    }
    if (!key->is_string()) {
        return wrong("__WEFT_INVOKE_KEY__", "a string");
    }

    std::vector<std::pair<std::string, std::string>> headers;
    const json::value* options = field("options");
    // Absent and null are treated alike, for options and for its headers: the request simply has
    // no headers.
    if (options != nullptr && !options->is_null()) {
        const json::object* options_object = options->if_object();
        if (options_object == nullptr) {
            return wrong("options", "an object");
        }
        const json::value* header_map = options_object->if_contains("headers");
        if (header_map != nullptr && !header_map->is_null()) {
            const json::object* header_object = header_map->if_object();
            if (header_object == nullptr) {
                return wrong("options.headers", "an object of strings");
            }
            for (const auto& entry : *header_object) {
                // A single value that is not a string refuses the whole message; the header is not
                // skipped.
                if (!entry.value().is_string()) {
                    return wrong("options.headers", "an object of strings");
                }
                headers.emplace_back(std::string(entry.key().data(), entry.key().size()),
                                     to_std(entry.value().get_string()));
            }
        }
    }

    // A message without a payload has the body null, unlike an empty JSON body on the scheme,
    // which read_json_body turns into {}.
    json::value payload;
    if (json::value* found = field("payload")) {
        // Moving the payload out avoids copying what may be megabytes. It empties that member
        // alone, so cmd and key can still be read below.
        payload = std::move(*found);
    }

    return BridgeRequest{
        .command = to_std(cmd->get_string()),
        .callback = ids[0],
        .error = ids[1],
        .body = std::move(payload),
        .headers = std::move(headers),
        .page_url = page,
        .invoke_key = to_std(key->get_string()),
    };
}

SchemeResponse preflight_response() {
    SchemeResponse response;
    response.status = 200;
    add_cors_headers(response);
    // The page's requests carry headers of their own, such as Weft-Callback, which a browser sends
    // across origins only if the preflight allows them.
    response.headers.emplace_back("Access-Control-Allow-Headers", "*");
    return response;
}

std::string body_limit_text(std::size_t size) {
    return "request body of " + std::to_string(size) + " bytes exceeds the limit of " +
           std::to_string(max_request_body_bytes) + " bytes";
}

SchemeResponse protocol_error_response(int status, std::string_view text) {
    SchemeResponse response;
    response.status = status;
    add_cors_headers(response);
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = std::string(text);
    return response;
}

SchemeResponse dropped_response() {
    SchemeResponse response;
    response.status = 204;
    // With these headers the page's script can see the 204 across origins; without them its fetch
    // would fail as a network error.
    add_cors_headers(response);
    return response;
}

// A command's failure is also sent with status 200: Weft-Response tells the outcome.
SchemeResponse reply_response(BridgeReply reply) {
    SchemeResponse response;
    response.status = 200;
    add_cors_headers(response);
    if (reply.kind == BridgeReply::Kind::Success) {
        response.headers.emplace_back("Weft-Response", "ok");
        if (auto* text = std::get_if<std::string>(&reply.success)) {
            response.headers.emplace_back("Content-Type", std::string(json_type));
            response.body = std::move(*text);
        } else {
            const Bytes& bytes = std::get<Bytes>(reply.success);
            response.headers.emplace_back("Content-Type", std::string(raw_type));
            // The bytes are copied, since a Bytes may be only a view of a block held elsewhere;
            // JSON text is moved instead.
            response.body.assign(bytes.text());
        }
    } else {
        response.headers.emplace_back("Weft-Response", "error");
        response.headers.emplace_back("Content-Type", std::string(json_type));
        auto text = serialize_reply_json(reply.failure);
        // A failure that cannot be serialized is replaced by its error message as a JSON string,
        // so the body still matches its content type.
        response.body = text ? std::move(text).value() : json_quote(text.error().message);
    }
    return response;
}

std::string json_as_script(std::string_view json_text) {
    std::string out;
    append_script_safe(out, json_text, false);
    // Quotes and backslashes stay as they are, because they are JSON's own syntax and mean the
    // same in script source.
    return out;
}

std::string js_string_literal(std::string_view text) {
    return json_as_script(json_quote(utf8_lossy(text)));
}

std::string callback_script(std::uint32_t callback, std::string_view json_text) {
    std::string script = "window.__WEFT_INTERNALS__.runCallback(" + std::to_string(callback) + ", ";
    // Only the first character is looked at, so text with leading white space is embedded as
    // source whatever its length, as are strings and numbers.
    bool structured = !json_text.empty() && (json_text.front() == '{' || json_text.front() == '[');
    if (json_text.size() > script_json_parse_threshold && structured) {
        // Escaped into a string of its own, so that its length can be checked before anything is
        // added to the script. The object {"a":"it's"} would go in as JSON.parse('{"a":"it\'s"}').
        std::string escaped;
        append_script_safe(escaped, json_text, true);
        // A script engine's strings stop short of 2^30 - 2 code units; past that the text goes in as it is.
        constexpr std::size_t max_script_string = 1073741822;
        // Counts the escaped form, which is never shorter than the string the engine makes of it,
        // so the check errs on the side of embedding.
        if (utf16_length(escaped) < max_script_string) {
            script.append("JSON.parse('");
            script.append(escaped);
            script.append("')");
        } else {
            append_script_safe(script, json_text, false);
        }
    } else {
        append_script_safe(script, json_text, false);
    }
    script.push_back(')');
    return script;
}

std::string bytes_as_json_array(std::string_view bytes) {
    std::string out;
    // A byte takes at most three digits and a comma, and the brackets take two more, so the string
    // never has to grow.
    out.reserve(bytes.size() * 4 + 2);
    out.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            out.push_back(',');
        }
        // Where char is signed, byte 0xFF would be -1 and come out as 4294967295 without the inner
        // cast. The bytes 00 FF give [0,255].
        out.append(std::to_string(static_cast<unsigned>(static_cast<unsigned char>(bytes[i]))));
    }
    out.push_back(']');
    return out;
}

// Runs exactly one of the two callbacks, so the other identifier goes unused.
std::string reply_script(std::uint32_t callback, std::uint32_t error, const BridgeReply& reply) {
    if (reply.kind == BridgeReply::Kind::Success) {
        if (const auto* text = std::get_if<std::string>(&reply.success)) {
            return callback_script(callback, *text);
        }
        // The array's text counts against the JSON.parse threshold, not the number of bytes: 6000
        // zero bytes make 12001 characters and go through JSON.parse.
        return callback_script(callback, bytes_as_json_array(std::get<Bytes>(reply.success).text()));
    }
    auto text = serialize_reply_json(reply.failure);
    return callback_script(error, text ? text.value() : json_quote(text.error().message));
}

std::string console_error_script(std::string_view text) {
    // The literal brings its own quotes, and its escaping keeps quotes or line breaks in the text
    // from ending it early.
    return "console.error(" + js_string_literal(text) + ");";
}

} // namespace weft
