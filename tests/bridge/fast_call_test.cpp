// The fast road's calls, read straight into the bridge's requests with the scheme reader's checks on each
// field, and its answers, written straight from the services' replies.

#include "shell/bridge/fast_call.h"
#include "shell/bridge/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace weft {
namespace {

using ::testing::HasSubstr;

// This must stay 20 visible ASCII characters or the good calls below would stop reading: a key
// holding a control character such as \x01 is refused.
constexpr const char* key = "0123456789abcdefghij";

// The fields of one header line, with defaults that make a valid call, so a test names just what
// it changes. Designated initializers must follow the declaration order, so reordering these
// fields breaks the tests that set several.
struct Members {
    std::string cmd = "plugin:window|set_title";
    std::string type = "application/json";
    // Kept as JSON text, like token, and pasted in unquoted. That lets a case write an object, a
    // nested array, null or a number here; the other fields are quoted by header_line and can
    // become nothing but strings.
    std::string headers = "[[\"X-Extra\",\"1\"]]";
    std::string token = "\"tok\"";
    // The qualifier is needed because the member hides the constant of the same name.
    std::string key = weft::key;
    std::string address = "https://app.example/page?x#y";
    std::string callback = "11";
    std::string error = "12";
};

// The closing newline ends the header line, and whatever a test appends after it is the body.
// Tests cut this text by position: cmd must stay the first member with no comma in its default
// value, and the line must end in exactly "}\n".
std::string header_line(const Members& m = {}) {
    return "{\"cmd\":" + json_quote(m.cmd) + ",\"callback\":" + json_quote(m.callback) +
           ",\"error\":" + json_quote(m.error) + ",\"contentType\":" + json_quote(m.type) +
           ",\"headers\":" + m.headers + ",\"key\":" + json_quote(m.key) +
           ",\"address\":" + json_quote(m.address) + ",\"token\":" + m.token + "}\n";
}

// Runs both reading steps, so an error may come from either one. A raw body in the result points
// into the caller's bytes, which therefore have to outlive the request.
Result<BridgeRequest> read_call(std::string_view text, std::span<const std::uint8_t> bytes = {}) {
    FastEnvelope envelope = WEFT_TRY(read_fast_envelope(text, bytes));
    return read_fast_request(std::move(envelope), Bytes(nullptr, bytes));
}

TEST(FastCallTest, CallReadsAsTheRequestItStandsFor) {
    const std::string text = header_line() + "{\"title\":\"é\"}";
    auto envelope = read_fast_envelope(text, {});
    ASSERT_TRUE(envelope) << envelope.error().message;
    EXPECT_EQ(envelope->document_address, "https://app.example/page?x#y");
    EXPECT_EQ(envelope->document_token, "tok");
    // The envelope is moved from here, so its address and token have to be checked before this
    // line.
    auto request = read_fast_request(std::move(envelope).value(), {});
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->command, "plugin:window|set_title");
    EXPECT_EQ(request->callback, 11u);
    EXPECT_EQ(request->error, 12u);
    EXPECT_EQ(request->invoke_key, key);
    EXPECT_EQ(request->page_url.href(), "https://app.example/page?x#y");
    ASSERT_TRUE(std::holds_alternative<json::value>(request->body));
    EXPECT_EQ(std::get<json::value>(request->body).at("title").as_string(), "é");
    ASSERT_NE(request->header("X-Extra"), nullptr);

    // A command is taken as it is, whatever a URL path would make of it; bytes arrive as the raw body, and
    // a JSON body may come as the block too.
    const std::vector<std::uint8_t> bytes = {0, 1, 0xFF, '\n'};
    // As parts of a URL path these would change: ".." and "./x" are dot segments, "%2F" is an
    // escape, and "?" or "#" would end the path.
    for (std::string cmd : {"a/b %2F?#\xC3\xA9", "..", "./x"}) {
        auto raw =
            read_call(header_line({.cmd = cmd, .type = "application/octet-stream", .headers = "[]"}), bytes);
        ASSERT_TRUE(raw) << raw.error().message;
        EXPECT_EQ(raw->command, cmd);
        // The explicit length is needed because the literal starts with a NUL; without it the
        // expected string would be empty. The newline among the bytes must not be mistaken for the
        // end of a header line.
        EXPECT_EQ(std::get<Bytes>(raw->body).text(), std::string("\0\1\xFF\n", 4));
        // The raw body is the block itself, not a copy of it.
        EXPECT_EQ(std::get<Bytes>(raw->body).data(), bytes.data());
    }
    const std::string json_block = "[1,\"b\"]";
    // The text ends with the header line, which leaves the body to the block. Text after the
    // newline together with a block would be refused.
    auto json = read_call(header_line(), std::span(reinterpret_cast<const std::uint8_t*>(json_block.data()),
                                                   json_block.size()));
    ASSERT_TRUE(json) << json.error().message;
    EXPECT_EQ(std::get<json::value>(json->body), json::parse(json_block));

    // A null token is a readable call without a token, whereas a token of another type, such as
    // the number 1, is refused as malformed.
    auto tokenless = read_fast_envelope(header_line({.token = "null"}), {});
    ASSERT_TRUE(tokenless) << tokenless.error().message;
    EXPECT_FALSE(tokenless->document_token);
}

// Five of the six page headers repeat a name the call sets itself, in varying letter case, and are
// dropped. The sixth is no such name and survives.
TEST(FastCallTest, HeadersFromThePageCannotReplaceTheCallsOwn) {
    auto request = read_call(
        header_line({.headers = "[[\"weft-invoke-key\",\"forged\"],[\"ORIGIN\",\"https://evil.example\"],"
                                "[\"Content-Type\",\"text/plain\"],[\"Weft-Callback\",\"1\"],"
                                "[\"weft-error\",\"2\"],[\"Weft-Channel-Id\",\"7\"]]"}));
    // Success here also covers Content-Type: had the page's text/plain replaced the call's JSON
    // type, the request would have been refused as not implemented.
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->invoke_key, key);
    EXPECT_EQ(request->page_url.href(), "https://app.example/page?x#y");
    EXPECT_EQ(request->callback, 11u);
    EXPECT_EQ(request->error, 12u);
    ASSERT_EQ(request->headers.size(), 1u);
    EXPECT_EQ(*request->header("weft-channel-id"), "7");
}

// These refusals come from the envelope step alone, before any field's content is looked at by
// read_fast_request.
TEST(FastCallTest, MalformedCallsAreRefusedWithTheirReason) {
    const std::vector<std::uint8_t> bytes = {1};
    // The error is a part of the expected message. An empty one matches any message, for the cases
    // where just the refusal matters.
    struct Case {
        std::string text;
        bool with_bytes;
        const char* error;
    };
    const std::string good = header_line();
    // The edits rely on header_line's layout: dropping the last two characters removes "}\n" so a
    // member can be added, cutting at the first comma replaces cmd, and replacing the four
    // characters "\"11\"" with 11 turns callback into a number.
    const Case cases[] = {
        {"{}", false, "no header line"},
        {"[1]\n", false, "not an object"},
        {"{\"cmd\":\"c\"\n", false, ""},
        {good + "{}", true, "both as text and as a block"},
        {"{\"cmd\":\"c\"}\n", false, "lacks a member"},
        {good.substr(0, good.size() - 2) + ",\"extra\":1}\n", false, "unknown member \"extra\""},
        {header_line({.headers = "[[\"a\"]]"}), false, "[name, value] pair of strings"},
        {header_line({.headers = "[[\"a\",1]]"}), false, "[name, value] pair of strings"},
        {header_line({.headers = "{}"}), false, "\"headers\" must be an array"},
        {header_line({.headers = "[[[[[1]]]]]"}), false, ""},
        {header_line({.token = "1"}), false, "\"token\" must be a string or null"},
        {"{\"cmd\":1" + good.substr(good.find(',')), false, "\"cmd\" must be a string"},
        {header_line().replace(header_line().find("\"11\""), 4, "11"), false,
         "\"callback\" must be a string"},
    };
    for (const Case& c : cases) {
        // An empty span stands for a call without a block.
        auto envelope = read_fast_envelope(c.text, c.with_bytes ? std::span<const std::uint8_t>(bytes)
                                                                : std::span<const std::uint8_t>());
        ASSERT_FALSE(envelope) << c.text;
        EXPECT_THAT(envelope.error().message, HasSubstr(c.error)) << c.text;
    }
}

// Each field is checked as the scheme reader checks it, with the same text: the two roads never disagree
// on what a request may hold.
TEST(FastCallTest, FieldsAreCheckedAsTheSchemeChecksThem) {
    struct Case {
        Members members;
        std::string body;
        const char* error; // nullptr: read, or refused with the text of the JSON parser
    };
    // 600 open brackets pass the limit of 512 and are never closed, so the nesting error has to
    // come before the parser reaches the end of the text.
    const std::string deep(600, '[');
    // Callback ids are limited to 32 bits: 4294967296 is 2^32, one past the largest. A leading
    // plus is accepted, a minus or a space is not, and a character outside visible ASCII gives the
    // "must be a string" text before digits are considered.
    const Case cases[] = {
        {{.type = "bogus"}, "", "unknown content type"},
        {{.type = "text/plain"}, "", "content type text/plain is not implemented"},
        {{.type = "Application/JSON; charset=utf-8"}, "{}", nullptr},
        {{.type = "text/plain\x01"}, "not json", nullptr}, // not visible ASCII: raw bytes
        {{.key = "key\x01"}, "", "Weft invoke key header value must be a string"},
        {{.address = "not a url"}, "", "Origin header is not a valid URL"},
        {{.address = "https://h\x7f"}, "", "Origin header value must be a string"},
        {{.callback = "-12"}, "", "Weft callback header value must be a numeric string"},
        {{.callback = "4294967296"}, "", "Weft callback header value must be a numeric string"},
        {{.callback = "1\xc3\xa9"}, "", "Weft callback header value must be a string"},
        {{.callback = "+12"}, "", nullptr},
        {{.error = " 1"}, "", "Weft error header value must be a numeric string"},
        {{}, "{\"a\":", nullptr /* the parser's own text */},
        {{}, deep, "JSON nesting exceeds the limit of 512 levels"},
        // Checks run in the scheme's order: the content type before the key, the key before the address.
        {{.type = "bogus", .key = "\x01"}, "", "unknown content type"},
        {{.key = "\x01", .address = "x"}, "", "Weft invoke key header value must be a string"},
        {{.address = "x", .callback = "y"}, "", "Origin header is not a valid URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(header_line(c.members) + c.body);
        auto fast = read_call(header_line(c.members) + c.body);
        // The same members go through the scheme reader as HTTP headers. Its command comes from
        // the URI and X-Extra is not passed, so command and headers differ by construction and are
        // not compared.
        auto scheme = read_scheme_request(SchemeRequest{
            .method = "POST",
            .uri = "ipc://localhost/c",
            .headers = {{"Content-Type", c.members.type},
                        {"Weft-Invoke-Key", c.members.key},
                        {"Origin", c.members.address},
                        {"Weft-Callback", c.members.callback},
                        {"Weft-Error", c.members.error}},
            .body = c.body,
        });
        ASSERT_EQ(fast.has_value(), scheme.has_value());
        if (!fast) {
            EXPECT_EQ(fast.error().message, scheme.error().message);
            if (c.error != nullptr) {
                // Comparing with the literal as well catches a change of wording made in both
                // readers at once.
                EXPECT_EQ(fast.error().message, c.error);
            }
        } else {
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(fast->body, scheme->body);
        }
    }
    // The body limit, on the size alone (the bridge checks a block's before reading it).
    auto over = body_kind(raw_type, max_request_body_bytes + 1);
    // The limit is inclusive: 67108864 bytes, which is 64 MiB, still pass, and one more is
    // refused.
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "request body of 67108865 bytes exceeds the limit of 67108864 bytes");
    EXPECT_TRUE(body_kind(json_type, max_request_body_bytes));
}

TEST(FastCallTest, AnswersCarryTextInlineAndEverythingElseAsABlock) {
    // The two quotes make this one character longer than the inline limit, so it goes as a block.
    // Without its first quote it is exactly at the limit and stays inline; it is then no valid
    // JSON, which shows that the text is passed on unparsed.
    const std::string long_text = "\"" + std::string(fast_inline_text_limit - 1, 'a') + "\"";
    const std::string json_head = "{\"status\":200,\"ok\":true,\"type\":\"application/json\"}\n";
    const std::string raw_head = "{\"status\":200,\"ok\":true,\"type\":\"application/octet-stream\"}\n";
    // A command that fails still answers with status 200 and says so through ok; 500 is for
    // refused calls and 204 for dropped ones.
    const std::string failure_head = "{\"status\":200,\"ok\":false,\"type\":\"application/json\"}\n";
    const std::string refusal_head = "{\"status\":500,\"ok\":false,\"type\":\"text/plain\"}\n";
    struct Case {
        FastRoadReply answer;
        std::string text;
        std::string bytes;
    };
    // Refusal text that is not valid UTF-8 or holds a NUL goes as a block whatever its length. An
    // empty raw reply has no bytes, so its header line alone tells it from a dropped call.
    const Case cases[] = {
        {write_fast_reply(BridgeReply::ok_json_text("{\"a\":\"é\"}")), json_head + "{\"a\":\"é\"}", ""},
        {write_fast_reply(BridgeReply::ok_raw({'a', 0, 'b'})), raw_head, std::string("a\0b", 3)},
        {write_fast_reply(BridgeReply::ok_raw({})), raw_head, ""},
        {write_fast_reply(BridgeReply::fail_text("no")), failure_head + "\"no\"", ""},
        // A failure whose value JSON cannot carry fails with the serializer's text instead.
        {write_fast_reply(BridgeReply::fail(json::value(std::nan("")))),
         failure_head + json_quote(serialize_reply_json(json::value(std::nan(""))).error().message), ""},
        {refused_fast_reply("bad"), refusal_head + "bad", ""},
        {refused_fast_reply("bad \xFF"), refusal_head, "bad \xFF"},
        {refused_fast_reply(std::string("a\0b", 3)), refusal_head, std::string("a\0b", 3)},
        {dropped_fast_reply(), "{\"status\":204,\"ok\":false,\"type\":\"\"}\n", ""},
        // Text longer than the inline limit goes as the block.
        {write_fast_reply(BridgeReply::ok_json_text(long_text)), json_head, long_text},
        {write_fast_reply(BridgeReply::ok_json_text(long_text.substr(1))), json_head + long_text.substr(1),
         ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer.text, c.text);
        EXPECT_EQ(std::string(c.answer.bytes.begin(), c.answer.bytes.end()), c.bytes) << c.text;
    }

    // A service's bytes are moved into the answer, never copied.
    std::vector<std::uint8_t> bytes(1 << 20, 7);
    // Taken before the move, since the vector gives up its buffer there. Moving a vector keeps the
    // buffer's address, so an equal pointer proves that the megabyte was not copied.
    const std::uint8_t* data = bytes.data();
    FastRoadReply answer = write_fast_reply(BridgeReply::ok_raw(std::move(bytes)));
    EXPECT_EQ(answer.bytes.data(), data);
}

} // namespace
} // namespace weft
