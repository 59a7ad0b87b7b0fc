#include "base/text.h"
#include "shell/asset_scheme/asset_scheme.h"

#include <cstdlib>

namespace weft_fuzz {
extern const std::span<const weft::AssetTable::Entry> fixture_asset_entries;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const weft::AssetTable table(weft_fuzz::fixture_asset_entries);
    static const weft::Configuration config;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The fixture has "/index.html", the last fallback: every path resolves.
    auto asset = weft::lookup_asset(table, config, input);
    if (!asset || !weft::is_valid_utf8(asset->mime_type)) {
        std::abort();
    }
    weft::SchemeResponse response = weft::serve_asset_request(
        table, config, std::string(weft::asset_scheme_base) + std::string(input), "null");
    if (response.status != 200) {
        std::abort();
    }
    (void)weft::window_origin(input);
    return 0;
}
