#pragma once

// Images and files that travel inside the program: the default window icon and the embedded asset table.

#include "base/result.h"
#include "definition/config/configuration.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

// Raw 8-bit straight-alpha RGBA pixels, rows top to bottom.
struct RgbaImage {
    std::span<const std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The embedded assets: keys are paths beginning with "/", values are Brotli-compressed bytes.
class AssetTable {
public:
    struct Entry {
        std::string_view key;
        std::string_view compressed;
    };
    AssetTable(std::span<const Entry> entries, std::vector<std::string> global_hashes = {},
               std::map<std::string, std::vector<std::string>> page_hashes = {});

    // The decompressed bytes of the entry whose key equals key exactly; nothing when there is no such
    // entry or its stored bytes do not decompress.
    std::optional<std::string> fetch_entry(std::string_view key) const;
    // The global policy hashes followed by the key's own.
    std::vector<std::string> policy_hashes(std::string_view key) const;
    // Called once during the shell's setup; does nothing.
    void setup() const {}

private:
    std::span<const Entry> m_entries;
    std::vector<std::string> m_global_hashes;
    std::map<std::string, std::vector<std::string>> m_page_hashes;
};

struct ServedAsset {
    std::string bytes;
    std::string mime_type;
    std::optional<std::string> policy_header;
};

// Resolves a requested path to an asset by the fallback chain, or fails with "asset not found: " + name.
Result<ServedAsset> lookup_asset(const AssetTable& table, const Configuration& config, std::string_view path);

} // namespace weft
