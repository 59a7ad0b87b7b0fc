#pragma once

// The bridge requests and answers of the fast road (fast_road_protocol.h), as text the bridge's own script
// world writes and reads. A call is the same request the world would otherwise send to the "ipc" scheme,
// so it is turned into that scheme request and handled exactly like one; its answer is the scheme
// response, turned back.
//
// A call's text: one line of JSON, a line feed, then the body when it is text (a JSON body):
//   {"cmd":…,"callback":…,"error":…,"contentType":…,"headers":[[name,value],…],"key":…,"address":…,
//    "token":…|null}\n<body>
// A body that is bytes travels as the call's shared block instead, and the text then ends at the line feed.
// Every member is required, none other is allowed, and each has its one type. "address" is the address the
// sending document had when it started and "token" the token the shell gave it; the request is classified
// by that address (given to the scheme reader as the "Origin").
//
// An answer's text: one line {"status":…,"ok":true|false,"type":…}, a line feed, then the body when it is
// valid UTF-8 text without NUL of a JSON or plain-text answer of at most fast_inline_text_limit bytes; any
// other body is the answer's block (a longer text is cheaper as bytes than as a message string, which the
// engine copies and checks on each of its ways).

#include "base/result.h"
#include "shell/bridge/service.h"
#include "shell/host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace weft {

inline constexpr std::size_t fast_inline_text_limit = 64 * 1024;

struct FastRequest {
    SchemeRequest request;
    std::string document_address;
    std::optional<std::string> document_token; // none: the document has not had its token yet
};

// Reads one call: its text and its block (empty when it came without one). The error says what is wrong.
Result<FastRequest> read_fast_request(std::string_view text, std::span<const std::uint8_t> bytes);

// The answer to a call from the scheme response the bridge gave it.
FastRoadReply write_fast_reply(SchemeResponse response);
// The same from the reply a service gave, without the scheme response between them (raw bytes are moved,
// not copied).
FastRoadReply write_fast_reply(BridgeReply reply);

} // namespace weft
