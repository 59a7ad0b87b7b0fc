// The wire protocol's pure functions: reading scheme requests and script messages, writing replies and
// answer scripts.

#include "shell/bridge/wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace weft {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* key = "0123456789abcdefghij";

Headers good_headers() {
    return {{"Content-Type", "application/json"},
            {"Weft-Invoke-Key", key},
            {"Origin", "https://app.tarnwell.mossgate.co"},
            {"Weft-Callback", "1"},
            {"Weft-Error", "2"}};
}

SchemeRequest request_with(Headers headers, std::string body = "{}",
                           std::string uri = "ipc://localhost/plugin%3Awindow%7Ctitle") {
    return SchemeRequest{
        .method = "POST", .uri = std::move(uri), .headers = std::move(headers), .body = std::move(body)};
}

Headers replace(Headers headers, const std::string& name, std::optional<std::string> value) {
    Headers out;
    for (auto& [n, v] : headers) {
        if (n != name) {
            out.emplace_back(n, v);
        } else if (value) {
            out.emplace_back(n, *value);
        }
    }
    return out;
}

TEST(ReadSchemeRequest, ReadsAWellFormedRequest) {
    auto request = read_scheme_request(request_with(good_headers(), R"({"a":[1,2]})"));
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->command, "plugin:window|title");
    EXPECT_EQ(request->callback, 1u);
    EXPECT_EQ(request->error, 2u);
    EXPECT_EQ(request->invoke_key, key);
    EXPECT_EQ(request->page_url.href(), "https://app.tarnwell.mossgate.co/");
    EXPECT_EQ(std::get<json::value>(request->body), json::parse(R"({"a":[1,2]})"));
    ASSERT_NE(request->header("weft-callback"), nullptr);
}

struct HeaderCase {
    const char* name;
    std::optional<std::string> value; // nothing: the header is left out
    const char* error;                // nullptr: the request is read
};

TEST(ReadSchemeRequest, ChecksEachHeaderWithItsText) {
    const HeaderCase cases[] = {
        {"Weft-Invoke-Key", std::nullopt, "missing Weft-Invoke-Key header"},
        {"Weft-Invoke-Key", "key\x01", "Weft invoke key header value must be a string"},
        {"Origin", std::nullopt, "missing Origin header"},
        {"Origin", "https://h\x7f", "Origin header value must be a string"},
        {"Origin", "not a url", "Origin header is not a valid URL"},
        {"Origin", "null", "Origin header is not a valid URL"},
        {"Weft-Callback", std::nullopt, "missing Weft-Callback header"},
        {"Weft-Callback", "1\xc3\xa9", "Weft callback header value must be a string"},
        {"Weft-Callback", "-12", "Weft callback header value must be a numeric string"},
        {"Weft-Callback", "12a", "Weft callback header value must be a numeric string"},
        {"Weft-Callback", "", "Weft callback header value must be a numeric string"},
        {"Weft-Callback", "+", "Weft callback header value must be a numeric string"},
        {"Weft-Callback", "4294967296", "Weft callback header value must be a numeric string"},
        {"Weft-Callback", "+12", nullptr},
        {"Weft-Callback", "4294967295", nullptr},
        {"Weft-Error", std::nullopt, "missing Weft-Error header"},
        {"Weft-Error", "\x02", "Weft error header value must be a string"},
        {"Weft-Error", " 1", "Weft error header value must be a numeric string"},
        {"Content-Type", "text/plain", "content type text/plain is not implemented"},
        {"Content-Type", "multipart/form-data; boundary=x",
         "content type multipart/form-data is not implemented"},
        {"Content-Type", "bogus", "unknown content type"},
        {"Content-Type", "/json", "unknown content type"},
        {"Content-Type", "Application/JSON; charset=utf-8", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value.value_or("<absent>"));
        auto request = read_scheme_request(request_with(replace(good_headers(), c.name, c.value)));
        if (c.error == nullptr) {
            EXPECT_TRUE(request) << request.error().message;
        } else {
            ASSERT_FALSE(request);
            EXPECT_EQ(request.error().message, c.error);
        }
    }
}

TEST(ReadSchemeRequest, ReadsCallbackWithPlusSign) {
    auto request = read_scheme_request(request_with(replace(good_headers(), "Weft-Callback", "+12")));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->callback, 12u);
}

TEST(ReadSchemeRequest, ChecksRunInOrder) {
    // Without a key and an origin, the key is named first; a bad content type comes before both.
    Headers headers = {{"Weft-Callback", "x"}};
    auto request = read_scheme_request(request_with(headers));
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message, "missing Weft-Invoke-Key header");
    headers.emplace_back("Content-Type", "nonsense");
    request = read_scheme_request(request_with(headers));
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message, "unknown content type");
}

TEST(ReadSchemeRequest, ReadsBodiesByContentType) {
    // No content type, or one with a byte outside visible ASCII: raw bytes.
    for (std::optional<std::string> type :
         {std::optional<std::string>(), std::optional<std::string>("text/plain\x80")}) {
        auto request =
            read_scheme_request(request_with(replace(good_headers(), "Content-Type", type), "\x01\x02"));
        ASSERT_TRUE(request) << request.error().message;
        EXPECT_EQ(std::get<Bytes>(request->body).text(), "\x01\x02");
    }
    auto empty = read_scheme_request(request_with(good_headers(), ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(std::get<json::value>(empty->body), json::value(json::object()));

    auto broken = read_scheme_request(request_with(good_headers(), "{\"a\":"));
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().message.empty());

    std::string deep(100000, '[');
    auto nested = read_scheme_request(request_with(good_headers(), deep));
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, "JSON nesting exceeds the limit of 512 levels");

    std::string huge(max_request_body_bytes + 1, ' ');
    auto too_big =
        read_scheme_request(request_with(replace(good_headers(), "Content-Type", std::nullopt), huge));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().message, "request body of 67108865 bytes exceeds the limit of 67108864 bytes");
}

TEST(ReadSchemeRequest, DecodesTheCommandFromThePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"ipc://localhost/plugin%3A__WEFT_CHANNEL__%7Cfetch", "plugin:__WEFT_CHANNEL__|fetch"},
        {"ipc://localhost/my_command?x=1#f", "my_command"},
        {"ipc://localhost/", ""},
        {"ipc://localhost/%FF%41", "\xEF\xBF\xBD"
                                   "A"},
        {"ipc://localhost/a%2Fb", "a/b"},
    };
    for (const auto& [uri, command] : cases) {
        auto request = read_scheme_request(request_with(good_headers(), "{}", uri));
        ASSERT_TRUE(request) << uri;
        EXPECT_EQ(request->command, command) << uri;
    }
}

TEST(MimeEssence, FollowsTheParsingRules) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"application/json", "application/json"},
        {"  Text/Plain ;charset=x", "text/plain"},
        {"a/b;;;", "a/b"},
        {"a /b", std::nullopt},
        {"a/", std::nullopt},
        {"a", std::nullopt},
        {"a/b c", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, essence] : cases) {
        EXPECT_EQ(mime_essence(text), essence) << text;
    }
}

TEST(ParseScriptMessage, ReadsTheMessageObject) {
    auto page = Url::parse("https://app.tarnwell.mossgate.co/?v=2");
    ASSERT_TRUE(page);
    auto request = parse_script_message(
        R"({"cmd":"plugin:path|join","callback":7,"error":8,"payload":{"paths":["a"]},)"
        R"("options":{"headers":{"Weft-Channel-Id":"3"},"customProtocolIpcBlocked":true},"__WEFT_INVOKE_KEY__":"k"})",
        *page);
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->command, "plugin:path|join");
    EXPECT_EQ(request->callback, 7u);
    EXPECT_EQ(request->error, 8u);
    EXPECT_EQ(request->invoke_key, "k");
    EXPECT_EQ(request->page_url.href(), page->href());
    ASSERT_NE(request->header("weft-channel-id"), nullptr);
    EXPECT_EQ(*request->header("weft-channel-id"), "3");
    EXPECT_EQ(std::get<json::value>(request->body), json::parse(R"({"paths":["a"]})"));
}

TEST(ParseScriptMessage, RefusesMalformedMessages) {
    auto page = Url::parse("https://app.tarnwell.mossgate.co/");
    ASSERT_TRUE(page);
    const std::pair<std::string, const char*> cases[] = {
        {"[]", "the IPC message is not a JSON object"},
        {R"({"callback":1,"error":2,"__WEFT_INVOKE_KEY__":"k"})", "missing field `cmd`"},
        {R"({"cmd":1,"callback":1,"error":2,"__WEFT_INVOKE_KEY__":"k"})",
         "invalid type for field `cmd`: expected a string"},
        {R"({"cmd":"c","callback":-1,"error":2,"__WEFT_INVOKE_KEY__":"k"})",
         "invalid type for field `callback`: expected an unsigned 32-bit integer"},
        {R"({"cmd":"c","callback":4294967296,"error":2,"__WEFT_INVOKE_KEY__":"k"})",
         "invalid type for field `callback`: expected an unsigned 32-bit integer"},
        {R"({"cmd":"c","callback":1.5,"error":2,"__WEFT_INVOKE_KEY__":"k"})",
         "invalid type for field `callback`: expected an unsigned 32-bit integer"},
        {R"({"cmd":"c","callback":1,"__WEFT_INVOKE_KEY__":"k"})", "missing field `error`"},
        {R"({"cmd":"c","callback":1,"error":2})", "missing field `__WEFT_INVOKE_KEY__`"},
        {R"({"cmd":"c","callback":1,"error":2,"__WEFT_INVOKE_KEY__":"k","options":{"headers":{"a":1}}})",
         "invalid type for field `options.headers`: expected an object of strings"},
        {R"({"cmd":"c","callback":1,"error":2,"__WEFT_INVOKE_KEY__":"k","options":5})",
         "invalid type for field `options`: expected an object"},
        {std::string(600, '[') + std::string(600, ']'), "JSON nesting exceeds the limit of 512 levels"},
    };
    for (const auto& [text, error] : cases) {
        auto request = parse_script_message(text, *page);
        ASSERT_FALSE(request) << text;
        EXPECT_EQ(request.error().message, error) << text;
    }
    // Absent options and payload: no headers, a null body.
    auto minimal =
        parse_script_message(R"({"cmd":"c","callback":1,"error":2.0,"__WEFT_INVOKE_KEY__":"k"})", *page);
    ASSERT_TRUE(minimal) << minimal.error().message;
    EXPECT_TRUE(minimal->headers.empty());
    EXPECT_TRUE(std::get<json::value>(minimal->body).is_null());
}

std::string header_value(const SchemeResponse& response, std::string_view name) {
    for (const auto& [n, v] : response.headers) {
        if (n == name) {
            return v;
        }
    }
    return "<absent>";
}

TEST(SchemeReplies, CarryTheirHeaders) {
    struct Case {
        SchemeResponse response;
        int status;
        const char* content_type;
        const char* weft_response;
        const char* body;
    };
    const Case cases[] = {
        {reply_response(BridgeReply::ok_json(json::parse(R"({"a":1})"))), 200, "application/json", "ok",
         R"({"a":1})"},
        {reply_response(BridgeReply::ok_raw({1, 2})), 200, "application/octet-stream", "ok", "\x01\x02"},
        {reply_response(BridgeReply::fail_text("nope")), 200, "application/json", "error", "\"nope\""},
        {protocol_error_response(405, "only POST and OPTIONS are allowed"), 405, "text/plain", "<absent>",
         "only POST and OPTIONS are allowed"},
        {preflight_response(), 200, "<absent>", "<absent>", ""},
        {dropped_response(), 204, "<absent>", "<absent>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.response.status, c.status);
        EXPECT_EQ(header_value(c.response, "Content-Type"), c.content_type);
        EXPECT_EQ(header_value(c.response, "Weft-Response"), c.weft_response);
        EXPECT_EQ(c.response.body, c.body);
        EXPECT_EQ(header_value(c.response, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(header_value(c.response, "Access-Control-Expose-Headers"), "Weft-Response");
    }
    EXPECT_EQ(header_value(preflight_response(), "Access-Control-Allow-Headers"), "*");
}

TEST(Replies, ValuesJsonCannotCarryBecomeFailures) {
    json::array values;
    values.push_back(1.0);
    values.push_back(std::numeric_limits<double>::infinity());
    BridgeReply reply = BridgeReply::ok_json(values);
    ASSERT_EQ(reply.kind, BridgeReply::Kind::Failure);
    EXPECT_EQ(reply.failure, json::value("cannot serialize a number that is not finite as JSON"));

    BridgeReply bad_text = BridgeReply::fail(json::value(json::string("\xff")));
    SchemeResponse response = reply_response(bad_text);
    EXPECT_EQ(response.body, "\"cannot serialize a string that is not valid UTF-8 as JSON\"");
    EXPECT_EQ(reply_script(1, 2, bad_text), "window.__WEFT_INTERNALS__.runCallback(2, \"cannot serialize a "
                                            "string that is not valid UTF-8 as JSON\")");
}

TEST(CallbackScript, EmbedsSmallValuesAndParsesLargeStructures) {
    EXPECT_EQ(callback_script(5, "{\"a\":1}"), "window.__WEFT_INTERNALS__.runCallback(5, {\"a\":1})");

    // An array of exactly 10240 bytes goes in as it is; one byte more goes through JSON.parse.
    std::string at_limit = "[\"" + std::string(script_json_parse_threshold - 4, 'x') + "\"]";
    ASSERT_EQ(at_limit.size(), script_json_parse_threshold);
    EXPECT_EQ(callback_script(1, at_limit), "window.__WEFT_INTERNALS__.runCallback(1, " + at_limit + ")");
    std::string over = "[\"" + std::string(script_json_parse_threshold - 3, 'x') + "\"]";
    EXPECT_EQ(callback_script(1, over),
              "window.__WEFT_INTERNALS__.runCallback(1, JSON.parse('" + over + "'))");

    // Long strings are not objects or arrays: embedded as they are.
    std::string long_string = "\"" + std::string(20000, 'y') + "\"";
    EXPECT_EQ(callback_script(1, long_string),
              "window.__WEFT_INTERNALS__.runCallback(1, " + long_string + ")");
}

TEST(CallbackScript, EscapesWhatCouldEndTheLiteralOrTheScript) {
    std::string hostile = R"(["it's \\ \"q\" </script>)"
                          "\xE2\x80\xA8\xE2\x80\xA9"
                          R"("])";
    std::string padded = hostile.substr(0, hostile.size() - 1) + ",\"" + std::string(11000, 'p') + "\"]";
    for (const std::string& json_text : {hostile, padded}) {
        std::string script = callback_script(3, json_text);
        EXPECT_EQ(script.find("</"), std::string::npos);
        EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
    }
    std::string parsed = callback_script(3, padded);
    EXPECT_NE(parsed.find(R"(JSON.parse('["it\'s \\\\ \\"q\\" \u003c/script>\u2028\u2029",)"),
              std::string::npos)
        << parsed.substr(0, 120);
}

TEST(ScriptLiterals, AreSafeForAnyText) {
    EXPECT_EQ(js_string_literal("main"), "\"main\"");
    EXPECT_EQ(js_string_literal("a\"b\\c</script>\n\xE2\x80\xA8\xff"),
              "\"a\\\"b\\\\c\\u003c/script>\\n\\u2028\xEF\xBF\xBD\"");
    EXPECT_EQ(console_error_script("bad\n"), "console.error(\"bad\\n\");");
    EXPECT_EQ(bytes_as_json_array(std::string("\x00\xff\x10", 3)), "[0,255,16]");
}

} // namespace
} // namespace weft
