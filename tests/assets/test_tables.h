#pragma once

// Asset tables made in a test: entries compressed at run time, or stored as given to model corrupt data.

#include "definition/assets/assets.h"

#include <brotli/encode.h>

#include <deque>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace weft::test {

// A file of the fixture dist, read from the source tree.
inline std::string fixture_file(const std::string& relative) {
    std::ifstream in(std::string(WEFT_SOURCE_DIR) + "/tests/assets/fixture-dist/" + relative,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string brotli_compress(const std::string& input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                          reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

using Files = std::initializer_list<std::pair<std::string, std::string>>;

// Owns the bytes its entries view; neither copied nor moved.
class TestTable {
public:
    // files: key and content, stored compressed; stored: key and bytes, stored as they are.
    explicit TestTable(Files files, Files stored = {}) {
        for (const auto& [key, content] : files) {
            m_storage.emplace_back(key, brotli_compress(content));
        }
        for (const auto& [key, bytes] : stored) {
            m_storage.emplace_back(key, bytes);
        }
        for (const auto& [key, bytes] : m_storage) {
            m_entries.push_back(AssetTable::Entry{key, bytes});
        }
    }
    TestTable(const TestTable&) = delete;
    TestTable& operator=(const TestTable&) = delete;

    AssetTable table(std::vector<std::string> global_hashes = {},
                     std::map<std::string, std::vector<std::string>> page_hashes = {}) const {
        return AssetTable(m_entries, std::move(global_hashes), std::move(page_hashes));
    }

private:
    std::deque<std::pair<std::string, std::string>> m_storage;
    std::vector<AssetTable::Entry> m_entries;
};

} // namespace weft::test

namespace weft_test {
// The fixture dist (tests/assets/fixture-dist), compressed at build time.
extern const std::span<const weft::AssetTable::Entry> fixture_asset_entries;
} // namespace weft_test
