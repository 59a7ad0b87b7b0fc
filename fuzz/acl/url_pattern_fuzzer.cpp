#include "definition/acl/pattern_regex.h"
#include "definition/acl/url_pattern.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string pattern_text = provider.ConsumeRandomLengthString(512);
    const std::string regex_text = provider.ConsumeRandomLengthString(256);
    const bool ignore_case = provider.ConsumeBool();
    const std::string input = provider.ConsumeRemainingBytesAsString();

    if (auto regex = weft::PatternRegex::compile(regex_text, ignore_case)) {
        if (auto groups = regex->exec(input); groups && groups->size() != regex->group_count()) {
            std::abort();
        }
    }

    auto pattern = weft::UrlPattern::create(pattern_text, std::nullopt, weft::UrlPatternOptions{ignore_case});
    if (!pattern) {
        pattern = weft::UrlPattern::create(pattern_text, std::string_view("https://example.com/base/"));
    }
    if (pattern) {
        const bool tested = pattern->test(input);
        if (tested != pattern->exec(input).has_value()) {
            std::abort();
        }
        // A pattern's normalized pattern strings construct again.
        weft::UrlPatternInit init{pattern->protocol(), pattern->username(), pattern->password(),
                                  pattern->hostname(), pattern->port(),     pattern->pathname(),
                                  pattern->search(),   pattern->hash(),     std::nullopt};
        (void)weft::UrlPattern::create(init);
        (void)pattern->exec(weft::UrlPatternInit{std::nullopt, std::nullopt, std::nullopt, input, input,
                                                 input, input, input, std::nullopt});
    }
    return 0;
}
