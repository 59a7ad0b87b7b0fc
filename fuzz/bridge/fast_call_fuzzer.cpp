// Reads arbitrary fast-road calls and, when one reads, the scheme request it stands for, answered with its
// body; the answer is written the fast road's way too. Input: byte 0 says whether what follows the first NUL
// byte of the rest is the call's block; the text is what comes before it. Seeds are in corpus/fast.

#include "answer_check.h"
#include "shell/bridge/fast_call.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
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
    auto fast = weft::read_fast_request(input, block);
    if (!fast) {
        return 0;
    }
    // The call's own headers are there exactly once, whatever headers the page added.
    for (std::string_view name :
         {"Content-Type", "Weft-Callback", "Weft-Error", "Weft-Invoke-Key", "Origin"}) {
        int count = 0;
        for (const auto& header : fast->request.headers) {
            count += same_name(header.first, name) ? 1 : 0;
        }
        if (count != 1) {
            __builtin_trap();
        }
    }
    auto request = weft::read_scheme_request(fast->request);
    if (!request) {
        return 0;
    }
    weft::fuzzing::answer_with_body(request.value());
    auto reply = weft::write_fast_reply(weft::reply_response(weft::BridgeReply::fail_text(request->command)));
    if (reply.text.find('\n') == std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
