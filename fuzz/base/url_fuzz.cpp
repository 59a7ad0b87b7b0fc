// Parses arbitrary bytes as a URL, alone and against a fixed base, and checks that a parsed URL reads back
// to itself: parsing its href gives the same href and the same components.

#include "base/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_round_trip(const weft::Url& url) {
    auto again = weft::Url::parse(url.href());
    if (!again || again->href() != url.href() || again->host_kind() != url.host_kind() ||
        again->port() != url.port() || again->has_opaque_path() != url.has_opaque_path() ||
        again->origin() != url.origin()) {
        std::abort();
    }
    // Every getter stays inside the href.
    (void)url.protocol();
    (void)url.search();
    (void)url.hash();
    (void)url.host_with_port();
    (void)url.port_or_default();
    if (url.username().size() + url.password().size() + url.host().size() + url.path().size() >
        url.href().size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto base = weft::Url::parse("https://user:pw@example.com:8080/a/b/c?q#f");
    static const auto file_base = weft::Url::parse("file:///C:/dir/file");
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto url = weft::Url::parse(input)) {
        check_round_trip(*url);
    }
    if (auto url = weft::Url::parse(input, &base.value())) {
        check_round_trip(*url);
    }
    if (auto url = weft::Url::parse(input, &file_base.value())) {
        check_round_trip(*url);
    }
    return 0;
}
