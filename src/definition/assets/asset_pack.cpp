// Build-time tool: compresses every file under a front-end directory with Brotli (RFC 7932) and writes a C++
// source that defines the asset table's entries.
//
//   weft_asset_pack <dist dir> <namespace> <symbol> <output .cpp>
//
// The output defines `const std::span<const weft::AssetTable::Entry> <namespace>::<symbol>`, keyed by
// "/" + the file's path relative to the directory, entries sorted by key byte by byte.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Asset {
    std::string key;
    std::string compressed;
};

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool compress(const std::string& input, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) {
        return false;
    }
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                               reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return false;
    }
    out.resize(size);
    return true;
}

// A C++ string literal holding bytes exactly: printable ASCII as itself, everything else (and the characters
// that need care inside a literal) as three-digit octal escapes, which never swallow a following digit.
std::string literal(std::string_view bytes, std::size_t line_bytes, std::string_view indent) {
    std::string out = "\"";
    std::size_t on_line = 0;
    for (unsigned char c : bytes) {
        if (line_bytes != 0 && on_line == line_bytes) {
            out += "\"\n";
            out += indent;
            out += "\"";
            on_line = 0;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out.push_back(static_cast<char>(c));
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
        ++on_line;
    }
    out += "\"";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <dist dir> <namespace> <symbol> <output .cpp>\n", argv[0]);
        return 2;
    }
    const fs::path dist = argv[1];
    const std::string ns = argv[2];
    const std::string symbol = argv[3];
    const fs::path output = argv[4];

    std::error_code error;
    if (!fs::is_directory(dist, error)) {
        std::fprintf(stderr, "weft_asset_pack: not a directory: %s\n", dist.c_str());
        return 1;
    }

    std::vector<Asset> assets;
    for (fs::recursive_directory_iterator it(dist, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) {
            continue;
        }
        Asset asset;
        asset.key = "/" + it->path().lexically_relative(dist).generic_string();
        std::string content;
        if (!read_file(it->path(), content) || !compress(content, asset.compressed)) {
            std::fprintf(stderr, "weft_asset_pack: cannot read or compress %s\n", it->path().c_str());
            return 1;
        }
        assets.push_back(std::move(asset));
    }
    if (error) {
        std::fprintf(stderr, "weft_asset_pack: cannot list %s: %s\n", dist.c_str(), error.message().c_str());
        return 1;
    }
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

    std::ostringstream out;
    out << "// Generated at build time by weft_asset_pack from " << literal(dist.generic_string(), 0, "")
        << ". Do not edit.\n\n"
        << "#include \"definition/assets/assets.h\"\n\n"
        << "namespace " << ns << " {\n\n";
    if (!assets.empty()) {
        out << "namespace {\n\n";
        for (std::size_t i = 0; i < assets.size(); ++i) {
            out << "constexpr char asset_" << i << "[] =\n    " << literal(assets[i].compressed, 48, "    ")
                << ";\n\n";
        }
        out << "constexpr weft::AssetTable::Entry entries[] = {\n";
        for (std::size_t i = 0; i < assets.size(); ++i) {
            out << "    {" << literal(assets[i].key, 0, "") << ", {asset_" << i << ", "
                << assets[i].compressed.size() << "}},\n";
        }
        out << "};\n\n} // namespace\n\n";
    }
    out << "extern const std::span<const weft::AssetTable::Entry> " << symbol << ";\n"
        << "const std::span<const weft::AssetTable::Entry> " << symbol
        << (assets.empty() ? "{}" : "{entries}") << ";\n\n} // namespace " << ns << "\n";

    // Rewrite only on change, so an unchanged table does not rebuild its dependents.
    const std::string text = out.str();
    std::string previous;
    if (read_file(output, previous) && previous == text) {
        return 0;
    }
    fs::path temporary = output;
    temporary += ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            std::fprintf(stderr, "weft_asset_pack: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    fs::rename(temporary, output, error);
    if (error) {
        std::fprintf(stderr, "weft_asset_pack: cannot write %s: %s\n", output.c_str(),
                     error.message().c_str());
        return 1;
    }
    return 0;
}
