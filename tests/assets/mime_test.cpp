#include "definition/assets/mime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace weft {
namespace {

using namespace std::string_literals;

TEST(MimeDetection, RecognisesBinaryFormatsByLeadingBytes) {
    struct Case {
        std::string bytes;
        std::string type;
    };
    const Case cases[] = {
        {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        {"GIF87a\x01\x00"s, "image/gif"},
        {"GIF89a\x01\x00"s, "image/gif"},
        {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
        {"BM\x36\x00"s, "image/bmp"},
        {"RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"\0\0\1\0\1\0\x10\x10"s, "image/vnd.microsoft.icon"},
        {"FORM\0\0\0\x10"
         "AIFFCOMM"s,
         "audio/aiff"},
        {"ID3\x04\0\0"s, "audio/mpeg"},
        {"OggS\0\x02"s, "application/ogg"},
        {"MThd\0\0\0\x06\0\x01"s, "audio/midi"},
        {"RIFF\x10\0\0\0"
         "AVI LIST"s,
         "video/avi"},
        {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
        {std::string(34, '\x07') + "LP", "application/vnd.ms-fontobject"},
        {"\0\1\0\0\0\x0E"s, "font/ttf"},
        {"OTTO\0\x0A"s, "font/otf"},
        {"ttcf\0\1"s, "font/collection"},
        {"wOFF\0\1"s, "font/woff"},
        {"wOF2\0\1"s, "font/woff2"},
        {"\x1F\x8B\x08\0"s, "application/x-gzip"},
        {"PK\x03\x04\x14\0"s, "application/zip"},
        {"Rar \x1A\x07\0\xCF"s, "application/x-rar-compressed"},
        {"%PDF-1.7\n"s, "application/pdf"},
        {"%!PS-Adobe-3.0\n"s, "application/postscript"},
        // MP4: the brand "mp4" as the major brand, or among the compatible brands.
        {"\0\0\0\x18"
         "ftypmp42\0\0\0\0isommp42"s,
         "video/mp4"},
        {"\0\0\0\x18"
         "ftypisom\0\0\0\0iso2mp41"s,
         "video/mp4"},
        // WebM: an EBML header whose DocType element says "webm".
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(detect_mime_type(c.bytes), std::optional<std::string_view>(c.type));
    }
}

TEST(MimeDetection, LeavesTextAndNearMissesUnrecognised) {
    const std::string cases[] = {
        ""s,
        "<!DOCTYPE html><html></html>"s,
        "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s,
        "body { color: red; }"s,
        "{\"json\": true}"s,
        "\xEF\xBB\xBFtext with a byte order mark"s,
        "GIF88a"s,
        "\x89PNG"s,
        "%PDF"s,
        "PK\x03"s,
        "RIFF\x10\0\0\0WEBM"s,
        std::string(34, '\0') + "L",
        // Box size not a multiple of 4, and a box without the "mp4" brand.
        "\0\0\0\x17"
        "ftypmp42\0\0\0\0isommp4"s,
        "\0\0\0\x18"
        "ftypisom\0\0\0\0iso2avc1"s,
        // EBML header of another document type, and one cut short.
        "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s,
        "\x1A\x45\xDF\xA3\x42\x82\x84web"s,
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(detect_mime_type(bytes), std::nullopt);
    }
}

TEST(MimeDetection, ExtensionRule) {
    struct Case {
        std::string name;
        std::string type;
    };
    const Case cases[] = {
        {"a.css", "text/css"},
        {"a.less", "text/css"},
        {"a.sass", "text/css"},
        {"a.styl", "text/css"},
        {"a.csv", "text/csv"},
        {"a.html", "text/html"},
        {"a.ico", "image/vnd.microsoft.icon"},
        {"a.js", "text/javascript"},
        {"a.mjs", "text/javascript"},
        {"a.json", "application/json"},
        {"a.jsonld", "application/ld+json"},
        {"a.mp4", "video/mp4"},
        {"a.bin", "application/octet-stream"},
        {"a.rtf", "application/rtf"},
        {"a.svg", "image/svg+xml"},
        {"a.txt", "text/plain"},
        // Exact comparison; anything else is "text/html".
        {"a.CSS", "text/html"},
        {"a.png", "text/html"},
        {"a.tar.gz", "text/html"},
        {"a.", "text/html"},
        {"index", "text/html"},
        // The text after the last "." (the whole name when it has none).
        {"css", "text/css"},
        {"dir.js/file", "text/html"},
        {"dir/a.min.js", "text/javascript"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mime_type_for_extension(c.name), c.type);
    }
}

TEST(MimeDetection, AssetTypeFromContentThenExtension) {
    const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
    struct Case {
        std::string name;
        std::string bytes;
        std::string type;
    };
    const Case cases[] = {
        {"logo.png", png, "image/png"},
        // Binary formats: the content decides over a binary or unknown extension.
        {"favicon.ico", png, "image/png"},
        {"photo", png, "image/png"},
        {"page", "<p>hello</p>", "text/html"},
        {"data.bin", "", "application/octet-stream"},
        // Text formats keep their extension's type whatever their first bytes look like.
        {"logo.svg", png, "image/svg+xml"},
        {"sniff.js", "GIF89a = \"not an image\";", "text/javascript"},
        {"sniff.mjs", "ID3 = 1;", "text/javascript"},
        {"theme.css", "BM{}", "text/css"},
        {"index.html", "BMW <b>cars</b>", "text/html"},
        {"notes.txt", "%PDF-1.4 is a version", "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(asset_mime_type(c.name, c.bytes), c.type);
    }
}

} // namespace
} // namespace weft
