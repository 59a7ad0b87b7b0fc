#pragma once

// Checks shared by the bridge fuzzers: an answer script made from page input never holds what could end
// the script or a literal early.

#include "shell/bridge/wire.h"

#include <string_view>

namespace weft::fuzzing {

inline void check_answer_script(std::string_view script) {
    if (script.find("</") != std::string_view::npos ||
        script.find("\xE2\x80\xA8") != std::string_view::npos ||
        script.find("\xE2\x80\xA9") != std::string_view::npos) {
        __builtin_trap();
    }
}

// Answers a request by echoing its body, both ways the bridge answers.
inline void answer_with_body(const BridgeRequest& request) {
    BridgeReply reply = std::holds_alternative<json::value>(request.body)
                            ? BridgeReply::ok_json(std::get<json::value>(request.body))
                            : BridgeReply::ok_raw(std::get<Bytes>(request.body));
    check_answer_script(reply_script(request.callback, request.error, reply));
    (void)reply_response(reply);
    check_answer_script(
        reply_script(request.callback, request.error, BridgeReply::fail_text(request.command)));
}

} // namespace weft::fuzzing
