#pragma once

// The bridge requests and answers of a platform's fast road, as text the bridge's own script world writes
// and reads. A call carries the same request the world would otherwise send to the "ipc" scheme, each
// field in a member of its own; it is read straight into the bridge's request, with the checks the scheme
// reader makes on the same fields (wire.h), and answered straight from the service's reply.
//
// A call's text: one line of JSON, a line feed, then the body when it is text (a JSON body):
//   {"cmd":…,"callback":…,"error":…,"contentType":…,"headers":[[name,value],…],"key":…,"address":…,
//    "token":…|null}\n<body>
// A body that is bytes travels as the call's block instead, and the text then ends at the line feed.
// Every member is required, none other is allowed, and each has its one type. "address" is the address the
// sending document had when it started and "token" the token the shell gave it; the request is classified
// by that address. A header of the page's named like one of the fields (is_field_header) is left out.
//
// An answer's text: one line {"status":…,"ok":true|false,"type":…}, a line feed, then the body when it is
// valid UTF-8 text without NUL of a JSON or plain-text answer of at most fast_inline_text_limit bytes; any
// other body is the answer's block (a longer text is cheaper as bytes than as a message string, which the
// engine copies and checks on each of its ways). Status 200 is a service's answer (ok says whether it
// succeeded), 500 a refusal with its reason as text/plain, 204 a dropped call with no body.

#include "base/result.h"
#include "shell/bridge/service.h"
#include "shell/host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weft {

inline constexpr std::size_t fast_inline_text_limit = 64 * 1024;

// A call's members as it gave them, of the right types; their values are checked by read_fast_request.
struct FastEnvelope {
    std::string command;
    std::string callback;
    std::string error;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers; // the page's own
    std::string invoke_key;
    std::string document_address;
    std::optional<std::string> document_token; // none: the document has not had its token yet
    std::string_view body_text;                // in the call's text: valid as long as that text is
};

// Reads one call's envelope: its text and its block (empty when it came without one). The error says what
// is wrong.
Result<FastEnvelope> read_fast_envelope(std::string_view text, std::span<const std::uint8_t> bytes);

// The request a call stands for, its fields checked as the scheme reader checks them and in its order
// (content type, invoke key, address, callback, error, body). A raw body is the block itself (a view the
// request keeps alive, never copied; a raw body in the text is copied out of it); a JSON body is parsed where
// it lies.
// known_page, when given, is the envelope's address as read_page_address read it before (once per document):
// it stands for that reading.
Result<BridgeRequest> read_fast_request(FastEnvelope envelope, const Bytes& block,
                                        const Url* known_page = nullptr);

// The answer to a call from the reply a service gave (raw bytes are moved, not copied: a reply of the
// request's own body stays a view of its block).
FastRoadReply write_fast_reply(BridgeReply reply);
// The answer to a call refused for reason (status 500, text/plain).
FastRoadReply refused_fast_reply(std::string_view reason);
// The answer to a call that reaches no callback (status 204): a wrong key, or a document that is not the
// web view's.
FastRoadReply dropped_fast_reply();

} // namespace weft
