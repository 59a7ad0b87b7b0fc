// Reads arbitrary "ipc" scheme requests. Input: the request URI on the first line, then "Name: value"
// header lines up to an empty line, then the body.

#include "answer_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    weft::SchemeRequest request;
    request.method = "POST";
    std::size_t line_end = input.find('\n');
    request.uri = std::string(input.substr(0, line_end));
    input = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
    while (!input.empty()) {
        line_end = input.find('\n');
        std::string_view line = input.substr(0, line_end);
        input = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
        if (line.empty()) {
            break;
        }
        std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) {
            request.headers.emplace_back(std::string(line), std::string());
        } else {
            request.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(line.substr(colon + 2)));
        }
    }
    request.body = std::string(input);

    auto parsed = weft::read_scheme_request(request);
    if (parsed) {
        weft::fuzzing::answer_with_body(parsed.value());
    } else {
        (void)weft::protocol_error_response(500, parsed.error().message);
    }
    return 0;
}
