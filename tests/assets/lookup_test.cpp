#include "definition/assets/assets.h"
#include "definition/assets/tarnwell_assets.h"
#include "test_tables.h"

#include <gtest/gtest.h>

namespace weft {
namespace {

using test::fixture_file;
using test::TestTable;

const std::string replacement = "\xEF\xBF\xBD";

TEST(AssetLookup, ResolvesPathsOfTheFixtureDist) {
    const AssetTable table(weft_test::fixture_asset_entries);
    const Configuration config;
    struct Case {
        std::string path;
        std::string file;
        std::string mime_type;
    };
    const Case cases[] = {
        {"", "index.html", "text/html"},
        {"/", "index.html", "text/html"},
        {"/index.html", "index.html", "text/html"},
        {"/index.html/", "index.html", "text/html"},
        {"/index", "index.html", "text/html"},
        {"/about", "index.html", "text/html"},
        {"/a/b/c", "index.html", "text/html"},
        {"%2Findex.html", "index.html", "text/html"},
        {"//index.html", "index.html", "text/html"},
        {"%", "index.html", "text/html"},
        {"/%zz%4", "index.html", "text/html"},
        {"/%FF%C0%80", "index.html", "text/html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "index.html", "text/html"},
        {"/STYLE.CSS", "index.html", "text/html"},
        {"/docs", "docs/index.html", "text/html"},
        {"/docs/", "docs/index.html", "text/html"},
        {"/docs/guide", "docs/guide.html", "text/html"},
        {"/docs/guide.html", "docs/guide.html", "text/html"},
        {"/style.css", "style.css", "text/css"},
        {"/st%79le.css", "style.css", "text/css"},
        {"/app.js", "app.js", "text/javascript"},
        {"/sniff.js", "sniff.js", "text/javascript"},
        {"/image.png", "image.png", "image/png"},
        {"/logo.svg", "logo.svg", "image/svg+xml"},
        // The type follows the requested name, not the fallback that was served.
        {"/missing.css", "index.html", "text/css"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto asset = lookup_asset(table, config, c.path);
        ASSERT_TRUE(asset.has_value()) << asset.error().message;
        EXPECT_EQ(asset->bytes, fixture_file(c.file));
        EXPECT_EQ(asset->mime_type, c.mime_type);
        EXPECT_FALSE(asset->policy_header.has_value());
    }
}

TEST(AssetLookup, FailsWithTheNormalisedName) {
    const TestTable without_index({{"/style.css", "body {}"}});
    const TestTable corrupt_index({}, {{"/index.html", "not a brotli stream"}});
    const Configuration config;
    struct Case {
        const TestTable* table;
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {&without_index, "", "asset not found: index.html"},
        {&without_index, "/", "asset not found: index.html"},
        {&without_index, "/about", "asset not found: about"},
        {&without_index, "/a/b/", "asset not found: a/b"},
        {&without_index, "%2F", "asset not found: "},
        {&without_index, "//x", "asset not found: /x"},
        {&without_index, "%", "asset not found: %"},
        {&without_index, "/%FFx%E2%82", "asset not found: " + replacement + "x" + replacement},
        {&corrupt_index, "/", "asset not found: index.html"},
        {&corrupt_index, "/index.html", "asset not found: index.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto asset = lookup_asset(c.table->table(), config, c.path);
        ASSERT_FALSE(asset.has_value());
        EXPECT_EQ(asset.error().message, c.error);
    }
    EXPECT_TRUE(lookup_asset(without_index.table(), config, "/style.css").has_value());
}

TEST(AssetLookup, CorruptEntryCountsAsMissingAndTheChainGoesOn) {
    const TestTable table({{"/index.html", "home"}}, {{"/page.html", "not a brotli stream"}});
    auto asset = lookup_asset(table.table(), Configuration{}, "/page");
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, "home");
}

TEST(AssetLookup, HtmlBecomesUtf8TextOtherAssetsStayExact) {
    const TestTable table({{"/bad.html", "a\xFF"
                                         "b"},
                           {"/raw.bin", "a\xFF"
                                        "b"}});
    struct Case {
        std::string path;
        std::string bytes;
        std::string mime_type;
    };
    const Case cases[] = {
        {"/bad.html", "a" + replacement + "b", "text/html"},
        {"/bad", "a" + replacement + "b", "text/html"},
        {"/raw.bin",
         "a\xFF"
         "b",
         "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto asset = lookup_asset(table.table(), Configuration{}, c.path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->bytes, c.bytes);
        EXPECT_EQ(asset->mime_type, c.mime_type);
    }
}

TEST(AssetLookup, ConfiguredPolicyGoesWithHtmlAssetsAndTheirHashes) {
    const TestTable files({{"/index.html", "<p>"}, {"/style.css", "p {}"}, {"/other.html", "<p>"}});
    const AssetTable table = files.table({"'sha256-g'"}, {{"/index.html", {"'sha256-p'"}}});
    using Map = std::map<std::string, std::vector<std::string>>;
    struct Case {
        ContentSecurityPolicy policy;
        std::string path;
        std::optional<std::string> header;
    };
    const Case cases[] = {
        {"default-src 'self'", "/", "default-src 'self'; script-src 'self' 'sha256-g' 'sha256-p'"},
        {"default-src 'self'", "/other.html", "default-src 'self'; script-src 'self' 'sha256-g'"},
        {" default-src 'self' ;script-src  'self' https://cdn.example ", "/",
         "default-src 'self'; script-src 'self' https://cdn.example 'sha256-g' 'sha256-p'"},
        {"img-src *", "/", "img-src *"},
        {Map{{"default-src", {"'self'"}}, {"img-src", {"data:"}}}, "/",
         "default-src 'self'; img-src data:; script-src 'self' 'sha256-g' 'sha256-p'"},
        {"default-src 'self'", "/style.css", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Configuration config;
        config.app.security.content_security_policy = c.policy;
        auto asset = lookup_asset(table, config, c.path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->policy_header, c.header);
    }
}

TEST(AssetTable, FetchEntryMatchesKeysExactlyAndRejectsBadStreams) {
    const std::string page = "<!DOCTYPE html>";
    const std::string stream = test::brotli_compress(page);
    const TestTable files({{"/index.html", page}, {"/empty.txt", ""}},
                          {{"/corrupt", "\xff\xff\xff\xff"},
                           {"/nothing", ""},
                           {"/truncated", stream.substr(0, stream.size() - 1)},
                           {"/trailing", stream + "junk"}});
    const AssetTable table = files.table();
    struct Case {
        std::string key;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"/index.html", page},          {"index.html", std::nullopt}, {"/INDEX.HTML", std::nullopt},
        {"/index.html/", std::nullopt}, {"/empty.txt", ""},           {"/corrupt", std::nullopt},
        {"/nothing", std::nullopt},     {"/truncated", std::nullopt}, {"/trailing", page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(table.fetch_entry(c.key), c.bytes);
    }
}

TEST(AssetTable, DecompressionIsBoundedInSize) {
    // Larger than the decoder's 4096-byte buffers, and barely compressible.
    std::string content;
    std::uint32_t state = 1;
    for (int i = 0; i < 100000; ++i) {
        state = state * 1103515245 + 12345;
        content.push_back(static_cast<char>(state >> 24));
    }
    const std::string stream = test::brotli_compress(content);
    EXPECT_EQ(brotli_decompress(stream, content.size()), content);
    EXPECT_EQ(brotli_decompress(stream, content.size() - 1), std::nullopt);
    // A small stream that expands a lot stops at the bound too.
    const std::string bomb = test::brotli_compress(std::string(std::size_t{8} << 20, 'a'));
    EXPECT_LT(bomb.size(), 1024u);
    EXPECT_EQ(brotli_decompress(bomb, std::size_t{1} << 20), std::nullopt);
}

TEST(AssetTable, PolicyHashesAreTheGlobalOnesThenThePages) {
    const AssetTable table({}, {"'sha256-g'"}, {{"/index.html", {"'sha256-p'"}}});
    EXPECT_EQ(table.policy_hashes("/index.html"), (std::vector<std::string>{"'sha256-g'", "'sha256-p'"}));
    EXPECT_EQ(table.policy_hashes("/other.html"), (std::vector<std::string>{"'sha256-g'"}));
    EXPECT_TRUE(AssetTable({}).policy_hashes("/index.html").empty());
}

TEST(EmbeddedAssets, EveryPathServesThePlaceholderPage) {
    const AssetTable table = tarnwell::embedded_assets();
    ASSERT_EQ(table.entries().size(), 1u);
    EXPECT_EQ(table.entries()[0].key, "/index.html");
    EXPECT_TRUE(table.policy_hashes("/index.html").empty());

    std::ifstream in(std::string(WEFT_SOURCE_DIR) + "/dist/index.html", std::ios::binary);
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
    for (const char* path : {"", "/", "/index.html", "/about", "/a/b/c"}) {
        SCOPED_TRACE(path);
        auto asset = lookup_asset(table, Configuration{}, path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->bytes, page);
        EXPECT_EQ(asset->mime_type, "text/html");
        EXPECT_FALSE(asset->policy_header.has_value());
    }
}

} // namespace
} // namespace weft
