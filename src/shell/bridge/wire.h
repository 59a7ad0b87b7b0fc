#pragma once

// The bridge's wire protocol as pure functions: reading "ipc" scheme requests and script messages, and
// writing replies and answer scripts. Nothing here touches a web view, so all of it can be fuzzed.

#include "base/json.h"
#include "base/url.h"
#include "shell/bridge/service.h"
#include "shell/host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weft {

// Limits on what a page may send. A scheme body above max_request_body_bytes is refused with
// "request body of <n> bytes exceeds the limit of 67108864 bytes" (the backend may stop reading a stream
// once it has one byte more than the limit). JSON (a JSON body or a script message) may be at most
// max_json_bytes long and nest at most max_json_depth levels; the parser's error text says which limit.
// The two content types of requests and answers.
inline constexpr std::string_view json_type = "application/json";
inline constexpr std::string_view raw_type = "application/octet-stream";

inline constexpr std::size_t max_request_body_bytes = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t max_json_bytes = std::size_t{16} * 1024 * 1024;
inline constexpr std::size_t max_json_depth = 512;
inline constexpr JsonLimits bridge_json_limits{max_json_depth, max_json_bytes};
// A script message longer than this is refused before it is read: it could not be parsed anyway.
inline constexpr std::size_t max_script_message_bytes = max_json_bytes;

// A JSON answer longer than this whose text is an object or an array goes to the page's JSON parser as a
// string literal instead of being embedded as script source.
inline constexpr std::size_t script_json_parse_threshold = 10240;

// The essence ("type/subtype", lower case) of a MIME type parsed as the WHATWG MIME Sniffing standard's
// "parse a MIME type" does; nothing when it does not parse. Parameters are checked no further than that
// algorithm checks them.
std::optional<std::string> mime_essence(std::string_view text);

// The names a request's own fields travel under as headers of the "ipc" scheme.
inline constexpr std::string_view content_type_header = "Content-Type";
inline constexpr std::string_view callback_header = "Weft-Callback";
inline constexpr std::string_view error_header = "Weft-Error";
inline constexpr std::string_view invoke_key_header = "Weft-Invoke-Key";
inline constexpr std::string_view origin_header = "Origin";

// Whether name (ASCII case ignored) is one of the fields' header names: a header of the page's by such a
// name can never stand in for the field on a road that carries the field on its own.
bool is_field_header(std::string_view name);

// The checks on a request's fields, each on the field's value as the road carried it, shared by the
// readers of every road. Each error is the text the request is refused with (status 500, text/plain on the
// scheme), the same whichever road the request took.
//
// The command key as the page named it, ill-formed UTF-8 replaced.
std::string read_command(std::string_view text);
// The content type's essence (mime_essence); raw_type when there is none (null) or when it holds a byte
// outside visible ASCII.
Result<std::string> read_content_type(const std::string* value);
// The invoke key's form: visible ASCII. Whether it is the process's key is the bridge's check.
Result<void> check_invoke_key(std::string_view key);
// The address of the document that sent the request, which classifies it.
Result<Url> read_page_address(std::string_view address);
// A callback identifier (label "callback" or "error"): an unsigned 32-bit decimal in visible ASCII.
Result<std::uint32_t> read_callback_id(std::string_view value, std::string_view label);
// How a body of this size and content type is read: refused above max_request_body_bytes
// (body_limit_text), then as raw bytes, as JSON (read_json_body), or refused for any other type.
enum class BodyKind { Raw, Json };
Result<BodyKind> body_kind(std::string_view content_type, std::size_t size);
// A JSON body: the empty text is the empty object.
Result<json::value> read_json_body(std::string_view text);

// Reads one "ipc" scheme request (the checks run in order: command, content type, invoke key, origin,
// callback, error, body; the first failure's text is the error, to be answered with status 500 and
// text/plain). The method is not looked at.
Result<BridgeRequest> read_scheme_request(SchemeRequest request);

// What a script message's text shows of its invoke key before it is parsed. The key field is looked for as
// JSON writes it: "__WEFT_INVOKE_KEY__", optional white space, ":", optional white space and the key as a
// string without escapes. Wrong: the field is there and no occurrence holds the key (the message can be
// dropped unread); Unknown: no such field (parsing tells what is wrong); Possible: an occurrence holds it
// (parsing decides). The key is compared without stopping at the first difference.
enum class KeyPrecheck { Wrong, Unknown, Possible };
KeyPrecheck precheck_message_key(std::string_view text, std::string_view invoke_key);

// Parses one message of the "ipc" script message handler; page is the address of the posting page.
Result<BridgeRequest> parse_script_message(std::string_view text, const Url& page);

// Replies of the "ipc" scheme. Each carries "Access-Control-Allow-Origin: *" and
// "Access-Control-Expose-Headers: Weft-Response".
SchemeResponse preflight_response();
SchemeResponse protocol_error_response(int status, std::string_view text);
// Why a body of this size is refused (it is over max_request_body_bytes).
std::string body_limit_text(std::size_t size);
SchemeResponse reply_response(BridgeReply reply);
// Finishes a request that gets no answer (a wrong invoke key): status 204 with no body and no
// "Weft-Response"; the transport script leaves the page's callbacks pending.
SchemeResponse dropped_response();

// A JavaScript string literal for any text, safe to splice into a script: JSON quoting, with ill-formed
// UTF-8 replaced and U+2028, U+2029 and "<" escaped.
std::string js_string_literal(std::string_view text);

// Makes JSON text safe to embed as script source: U+2028, U+2029 and "<" (which JSON text holds only
// inside strings) become escapes with the same meaning.
std::string json_as_script(std::string_view json_text);

// "window.__WEFT_INTERNALS__.runCallback(<id>, <value>)", with the value embedded as script source, or, for
// an object or array longer than script_json_parse_threshold, as JSON.parse('<escaped text>').
std::string callback_script(std::uint32_t callback, std::string_view json_text);

// The script that answers a script message: the success callback with the JSON text (raw bytes as a JSON
// array of numbers), or the failure callback with the failure's JSON value (or the error's text when that
// value cannot be serialized).
std::string reply_script(std::uint32_t callback, std::uint32_t error, const BridgeReply& reply);

// Raw bytes as a JSON array of numbers.
std::string bytes_as_json_array(std::string_view bytes);

// A script writing text as a JSON string to the page console's error output.
std::string console_error_script(std::string_view text);

} // namespace weft
