#include "definition/assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace weft {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

} // namespace

std::optional<std::string> brotli_decompress(std::string_view stream, std::size_t max_size) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        throw std::bad_alloc();
    }
    std::string out;
    out.reserve(std::min(stream.size(), max_size));
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t available_in = stream.size();
    std::array<std::uint8_t, 4096> buffer;
    for (;;) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                   &available_out, &next_out, nullptr);
        std::size_t produced = buffer.size() - available_out;
        if (produced > max_size - out.size()) {
            return std::nullopt;
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), produced);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            return out;
        }
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            // An error, or the input ended before the stream did.
            return std::nullopt;
        }
    }
}

AssetTable::AssetTable(std::span<const Entry> entries, std::vector<std::string> global_hashes,
                       std::map<std::string, std::vector<std::string>> page_hashes)
    : m_entries(entries), m_global_hashes(std::move(global_hashes)), m_page_hashes(std::move(page_hashes)) {}

std::optional<std::string> AssetTable::fetch_entry(std::string_view key) const {
    for (const Entry& entry : m_entries) {
        if (entry.key == key) {
            return brotli_decompress(entry.compressed);
        }
    }
    return std::nullopt;
}

std::vector<std::string> AssetTable::policy_hashes(std::string_view key) const {
    std::vector<std::string> hashes = m_global_hashes;
    if (auto page = m_page_hashes.find(std::string(key)); page != m_page_hashes.end()) {
        hashes.insert(hashes.end(), page->second.begin(), page->second.end());
    }
    return hashes;
}

} // namespace weft
