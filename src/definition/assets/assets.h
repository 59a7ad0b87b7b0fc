#pragma once

// Images and files that travel inside the program: the default window icon and the embedded asset table.

#include "base/result.h"
#include "definition/config/configuration.h"

#include <cstddef>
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

// The largest decompressed asset accepted, 64 MiB: a stream that would grow past it counts as one that does
// not decompress, so a hostile stream cannot exhaust memory.
inline constexpr std::size_t max_asset_size = std::size_t{64} * 1024 * 1024;

// Decompresses one Brotli stream (RFC 7932); nothing when the stream is malformed or truncated or its output
// would exceed max_size. Bytes after the end of the stream are ignored.
std::optional<std::string> brotli_decompress(std::string_view stream, std::size_t max_size = max_asset_size);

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
    std::span<const Entry> entries() const { return m_entries; }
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
// HTML assets come out as UTF-8 text; when the configuration sets a content security policy, HTML assets
// carry it (with the table's policy hashes added to "script-src") as the policy header.
Result<ServedAsset> lookup_asset(const AssetTable& table, const Configuration& config, std::string_view path);

} // namespace weft
