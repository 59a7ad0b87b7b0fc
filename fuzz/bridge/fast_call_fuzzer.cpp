// Reads arbitrary fast-road calls and, when one reads, answers it with its body; the answer is written the
// fast road's way too. Each call whose envelope reads is also sent, field for field, through the scheme
// reader: both must take it alike or refuse it with the same text. Input: byte 0 says whether what follows
// the first NUL byte of the rest is the call's block; the text is what comes before it. Seeds are in
// corpus/fast.

#include "answer_check.h"
#include "shell/bridge/fast_call.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check_answer(const weft::FastRoadReply& answer) {
    if (answer.text.find('\n') == std::string::npos) {
        __builtin_trap();
    }
}

// The scheme request carrying the envelope's fields (the command aside, which the scheme takes from its
// address) and body.
weft::SchemeRequest scheme_request_of(const weft::FastEnvelope& envelope, std::string_view body) {
    weft::SchemeRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/c";
    request.headers = {{"Content-Type", envelope.content_type},
                       {"Weft-Invoke-Key", envelope.invoke_key},
                       {"Origin", envelope.document_address},
                       {"Weft-Callback", envelope.callback},
                       {"Weft-Error", envelope.error}};
    request.body = std::string(body);
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool with_block = (data[0] & 1) != 0;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::span<const std::uint8_t> block;
    if (with_block) {
        const std::size_t split = input.find('\0');
        if (split != std::string_view::npos) {
            block = {data + 1 + split + 1, input.size() - split - 1};
            input = input.substr(0, split);
        }
    }
    auto envelope = weft::read_fast_envelope(input, block);
    if (!envelope) {
        check_answer(weft::refused_fast_reply(envelope.error().message));
        return 0;
    }
    // No header of the page's stands in for one of the call's own fields.
    for (const auto& header : envelope->headers) {
        if (weft::is_field_header(header.first)) {
            __builtin_trap();
        }
    }
    const std::string_view body =
        block.empty() ? envelope->body_text
                      : std::string_view(reinterpret_cast<const char*>(block.data()), block.size());
    auto scheme = weft::read_scheme_request(scheme_request_of(*envelope, body));
    auto request = weft::read_fast_request(std::move(envelope).value(), weft::Bytes(nullptr, block));
    if (request.has_value() != scheme.has_value() ||
        (!request && request.error().message != scheme.error().message) ||
        (request && !(request->body == scheme->body))) {
        __builtin_trap();
    }
    if (!request) {
        check_answer(weft::refused_fast_reply(request.error().message));
        return 0;
    }
    weft::fuzzing::answer_with_body(request.value());
    check_answer(weft::write_fast_reply(weft::BridgeReply::fail_text(request->command)));
    return 0;
}
