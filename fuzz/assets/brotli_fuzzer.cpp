#include "definition/assets/assets.h"
#include "definition/assets/mime.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stored(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t bound = std::size_t{1} << 20;
    if (auto bytes = weft::brotli_decompress(stored, bound)) {
        if (bytes->size() > bound) {
            std::abort();
        }
        (void)weft::detect_mime_type(*bytes);
    }
    const weft::AssetTable::Entry entries[] = {{"/index.html", stored}};
    (void)weft::lookup_asset(weft::AssetTable(entries), weft::Configuration{}, "/");
    return 0;
}
