#include "base/json.h"
#include "base/result.h"
#include "base/semver.h"
#include "base/text.h"
#include "base/z85.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace weft {
namespace {

namespace {

weft::Result<std::unique_ptr<int>> boxed(int value) {
    if (value < 0) {
        return weft::make_error("negative");
    }
    return std::make_unique<int>(value);
}

weft::Result<void> check(int value) {
    if (value > 100) {
        return weft::make_error("too large");
    }
    return {};
}

// Uses both kinds of result; the first failure is the answer and nothing after it runs.
weft::Result<int> doubled(int value, int& steps) {
    std::unique_ptr<int> box = WEFT_TRY(boxed(value)); // a move-only value comes out
    ++steps;
    WEFT_TRY(check(*box));
    ++steps;
    return *box * 2;
}

} // namespace

TEST(Result, TryPassesValuesOnAndStopsAtTheFirstError) {
    int steps = 0;
    auto good = doubled(21, steps);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 42);
    EXPECT_EQ(steps, 2);

    steps = 0;
    auto negative = doubled(-1, steps);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().message, "negative");
    EXPECT_EQ(steps, 0);

    steps = 0;
    auto large = doubled(101, steps);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().message, "too large");
    EXPECT_EQ(steps, 1);
}

TEST(Z85, EncodesTheReferenceVector) {
    // The test vector of the ZeroMQ Z85 specification.
    const std::array<std::uint8_t, 8> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    auto text = z85_encode(bytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "HelloWorld");
    auto decoded = z85_decode("HelloWorld");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(Z85, RejectsMalformedInput) {
    const std::array<std::uint8_t, 3> three = {1, 2, 3};
    EXPECT_FALSE(z85_encode(three));
    EXPECT_FALSE(z85_decode("Hello!")); // not a multiple of 5
    EXPECT_FALSE(z85_decode("Hell\"")); // '"' is not in the alphabet
    EXPECT_FALSE(z85_decode("#####"));  // above 2^32 - 1
    const std::array<std::uint8_t, 16> zeros{};
    EXPECT_EQ(z85_encode(zeros)->size(), 20u);
}

TEST(SemanticVersion, ParsesTheGrammar) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"0.1.0", true},       {"1.2.3-alpha.1+build.5", true},
        {"1.0.0-0.3.7", true}, {"1.0.0-x-y-z.--", true},
        {"1.0.0+0001", true},  {"01.1.0", false},
        {"1.1", false},        {"1.1.1.1", false},
        {"1.0.0-01", false},   {"1.0.0-", false},
        {"1.0.0+", false},     {"1.0.0-a..b", false},
        {"v1.0.0", false},     {"", false},
        {"1.0.0-é", false},    {"99999999999999999999.0.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SemanticVersion::parse(c.text).has_value(), c.valid) << c.text;
    }
    auto version = SemanticVersion::parse("0.1.0");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 0u);
    EXPECT_EQ(version->minor, 1u);
    EXPECT_EQ(version->patch, 0u);
    EXPECT_TRUE(version->pre_release.empty());
    EXPECT_EQ(version->to_string(), "0.1.0");
}

TEST(SemanticVersion, OrdersByPrecedence) {
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                               "1.1.0",       "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(*SemanticVersion::parse(ascending[i]), *SemanticVersion::parse(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
    }
    EXPECT_EQ(*SemanticVersion::parse("1.0.0+a"), *SemanticVersion::parse("1.0.0+b"));
}

TEST(Text, PercentDecodeKeepsInvalidEscapes) {
    EXPECT_EQ(percent_decode("%2Findex.html"), "/index.html");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
    EXPECT_EQ(percent_decode("a%3a%7C"), "a:|");
}

TEST(Text, Utf8LossyReplacesMaximalSubparts) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xFF", r},
        {"\xC3", r},                 // truncated
        {"\xE2\x82", r},             // truncated three-byte sequence is one maximal subpart
        {"\xED\xA0\x80", r + r + r}, // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"a\x80z", "a" + r + "z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.input), c.expected);
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

TEST(Text, ParsesUnsignedDecimalNumbers) {
    EXPECT_EQ(parse_u32_decimal("12"), 12u);
    EXPECT_EQ(parse_u32_decimal("+12"), 12u);
    EXPECT_EQ(parse_u32_decimal("4294967295"), 4294967295u);
    for (const char* bad : {"", "+", "-12", "12a", "4294967296", "++1", " 1", "0x10"}) {
        EXPECT_FALSE(parse_u32_decimal(bad)) << bad;
    }
}

TEST(Text, VisibleAscii) {
    EXPECT_TRUE(is_visible_ascii("application/json; charset=utf-8\t"));
    EXPECT_FALSE(is_visible_ascii("a\nb"));
    EXPECT_FALSE(is_visible_ascii("caf\xC3\xA9"));
    EXPECT_FALSE(is_visible_ascii(std::string("a\0b", 3)));
}

TEST(Json, BoundsDepthAndSize) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    auto parsed = parse_json(deep);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find("nesting"), std::string::npos);

    EXPECT_TRUE(parse_json("[[[1]]]", {.max_depth = 3}));
    EXPECT_FALSE(parse_json("[[[[1]]]]", {.max_depth = 3}));
    auto too_big = parse_json("[1,2,3]", {.max_depth = 8, .max_bytes = 4});
    ASSERT_FALSE(too_big);
    EXPECT_NE(too_big.error().message.find("exceeds"), std::string::npos);
}

TEST(Json, IsStrict) {
    for (const char* bad : {"", "{", "[1,]", "// c\n1", "1 2", "\"\xFF\"", "{'a':1}", "NaN"}) {
        EXPECT_FALSE(parse_json(bad)) << bad;
    }
    EXPECT_EQ(to_json(*parse_json(R"({"a":[1,"x",null,true]})")), R"({"a":[1,"x",null,true]})");
    EXPECT_EQ(json_quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")");
}

} // namespace
} // namespace weft
