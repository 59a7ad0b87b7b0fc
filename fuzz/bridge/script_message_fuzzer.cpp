// Parses arbitrary "ipc" script messages and answers the ones that parse.

#include "answer_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const weft::Url page = [] {
        auto url = weft::Url::parse("https://app.tarnwell.mossgate.co/?v=2");
        if (!url) {
            std::abort();
        }
        return std::move(url).value();
    }();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = weft::parse_script_message(text, page);
    if (parsed) {
        weft::fuzzing::answer_with_body(parsed.value());
    } else {
        weft::fuzzing::check_answer_script(weft::console_error_script(parsed.error().message));
    }
    return 0;
}
