// The fast road's calls, read into the scheme requests the bridge already handles, and its answers, written
// from the scheme responses.

#include "shell/bridge/fast_call.h"
#include "shell/bridge/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weft {
namespace {

using ::testing::HasSubstr;

constexpr const char* key = "0123456789abcdefghij";

std::string header_line(std::string cmd = "plugin:window|set_title", std::string type = "application/json",
                        std::string headers = "[[\"X-Extra\",\"1\"]]", std::string token = "\"tok\"") {
    return "{\"cmd\":" + json_quote(cmd) +
           ",\"callback\":\"11\",\"error\":\"12\",\"contentType\":" + json_quote(type) +
           ",\"headers\":" + headers + ",\"key\":\"" + key +
           "\",\"address\":\"https://app.example/page?x#y\",\"token\":" + token + "}\n";
}

TEST(FastCallTest, CallReadsAsTheSchemeRequestItStandsFor) {
    auto fast = read_fast_request(header_line() + "{\"title\":\"é\"}", {});
    ASSERT_TRUE(fast) << fast.error().message;
    EXPECT_EQ(fast->document_address, "https://app.example/page?x#y");
    EXPECT_EQ(fast->document_token, "tok");
    auto request = read_scheme_request(fast->request);
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->command, "plugin:window|set_title");
    EXPECT_EQ(request->callback, 11u);
    EXPECT_EQ(request->error, 12u);
    EXPECT_EQ(request->invoke_key, key);
    EXPECT_EQ(request->page_url.href(), "https://app.example/page?x#y");
    ASSERT_TRUE(std::holds_alternative<json::value>(request->body));
    EXPECT_EQ(std::get<json::value>(request->body).at("title").as_string(), "é");
    ASSERT_NE(request->header("X-Extra"), nullptr);

    // Commands that need escaping in a URL path come through unchanged; bytes arrive as the raw body.
    const std::vector<std::uint8_t> bytes = {0, 1, 0xFF, '\n'};
    fast =
        read_fast_request(header_line("a/b %2F?#\xC3\xA9", "application/octet-stream", "[]", "null"), bytes);
    ASSERT_TRUE(fast) << fast.error().message;
    EXPECT_FALSE(fast->document_token);
    request = read_scheme_request(fast->request);
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->command, "a/b %2F?#\xC3\xA9");
    EXPECT_EQ(std::get<std::string>(request->body), std::string("\0\1\xFF\n", 4));
}

TEST(FastCallTest, HeadersFromThePageCannotReplaceTheCallsOwn) {
    auto fast = read_fast_request(
        header_line(
            "c", "application/json",
            "[[\"weft-invoke-key\",\"forged\"],[\"ORIGIN\",\"https://evil.example\"],[\"Content-Type\","
            "\"text/plain\"],[\"Weft-Callback\",\"1\"]]"),
        {});
    ASSERT_TRUE(fast) << fast.error().message;
    auto request = read_scheme_request(fast->request);
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->invoke_key, key);
    EXPECT_EQ(request->page_url.href(), "https://app.example/page?x#y");
    EXPECT_EQ(request->callback, 11u);
    EXPECT_EQ(fast->request.headers.size(), 5u);
}

TEST(FastCallTest, MalformedCallsAreRefusedWithTheirReason) {
    const std::vector<std::uint8_t> bytes = {1};
    struct Case {
        std::string text;
        bool with_bytes;
        const char* error;
    };
    const std::string good = header_line();
    const Case cases[] = {
        {"{}", false, "no header line"},
        {"[1]\n", false, "not an object"},
        {"{\"cmd\":\"c\"\n", false, ""},
        {good + "{}", true, "both as text and as a block"},
        {"{\"cmd\":\"c\"}\n", false, "lacks a member"},
        {good.substr(0, good.size() - 2) + ",\"extra\":1}\n", false, "unknown member \"extra\""},
        {header_line("c", "application/json", "[[\"a\"]]"), false, "[name, value] pair of strings"},
        {header_line("c", "application/json", "[[\"a\",1]]"), false, "[name, value] pair of strings"},
        {header_line("c", "application/json", "{}"), false, "\"headers\" must be an array"},
        {header_line("c", "application/json", "[]", "1"), false, "\"token\" must be a string or null"},
        {header_line("c", "application/json", "[[[[[1]]]]]"), false, ""},
    };
    for (const Case& c : cases) {
        auto fast = read_fast_request(c.text, c.with_bytes ? std::span<const std::uint8_t>(bytes)
                                                           : std::span<const std::uint8_t>());
        ASSERT_FALSE(fast) << c.text;
        EXPECT_THAT(fast.error().message, HasSubstr(c.error)) << c.text;
    }
}

TEST(FastCallTest, AnswersCarryTextInlineAndEverythingElseAsABlock) {
    const std::string long_text = "\"" + std::string(fast_inline_text_limit - 1, 'a') + "\"";
    struct Case {
        SchemeResponse response;
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {reply_response(BridgeReply::ok_json_text("{\"a\":\"é\"}")),
         "{\"status\":200,\"ok\":true,\"type\":\"application/json\"}\n{\"a\":\"é\"}", ""},
        {reply_response(BridgeReply::ok_raw({'a', 0, 'b'})),
         "{\"status\":200,\"ok\":true,\"type\":\"application/octet-stream\"}\n", std::string("a\0b", 3)},
        {reply_response(BridgeReply::fail_text("no")),
         "{\"status\":200,\"ok\":false,\"type\":\"application/json\"}\n\"no\"", ""},
        {protocol_error_response(500, "bad \xFF"), "{\"status\":500,\"ok\":false,\"type\":\"text/plain\"}\n",
         "bad \xFF"},
        {dropped_response(), "{\"status\":204,\"ok\":false,\"type\":\"\"}\n", ""},
        // Text longer than the inline limit goes as the block.
        {reply_response(BridgeReply::ok_json_text(long_text)),
         "{\"status\":200,\"ok\":true,\"type\":\"application/json\"}\n", long_text},
    };
    for (const Case& c : cases) {
        FastRoadReply parts = write_fast_reply(c.response);
        EXPECT_EQ(parts.text, c.text);
        EXPECT_EQ(std::string(parts.bytes.begin(), parts.bytes.end()), c.bytes) << c.text;
    }
    // A service's reply gives the same answer as its scheme response.
    for (BridgeReply reply : {BridgeReply::ok_raw({'a', 0, 'b'}), BridgeReply::ok_raw({}),
                              BridgeReply::ok_json_text("[1]"), BridgeReply::fail_text("no")}) {
        FastRoadReply direct = write_fast_reply(reply);
        FastRoadReply through_scheme = write_fast_reply(reply_response(reply));
        EXPECT_EQ(direct.text, through_scheme.text);
        EXPECT_EQ(direct.bytes, through_scheme.bytes) << direct.text;
    }
}

} // namespace
} // namespace weft
