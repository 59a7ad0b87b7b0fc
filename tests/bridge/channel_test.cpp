// Channels: the argument form, inline delivery below the size limits, store-and-fetch above them, and the
// end message.

#include "fakes.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/wire.h"

#include <gtest/gtest.h>

namespace weft {
namespace {

using testing::FakeDirectory;
using testing::FakeMainLoop;
using testing::FakeWebView;

// Parsing has two distinct failures: text that doesn't begin with the exact, case-sensitive prefix
// is an invalid string, while a bad number after the prefix is an invalid ID.
TEST(ChannelArgument, ParsesTheChannelForm) {
    // Each case expects either a number or an error text, and the variant's active alternative
    // says which. The top of the range is 4294967295, the largest 32-bit value; one more must be
    // refused, not wrapped to 0. A leading plus is accepted, but only with digits after it.
    const std::pair<const char*, std::variant<std::uint32_t, const char*>> cases[] = {
        {"__CHANNEL__:5", 5u},
        {"__CHANNEL__:+5", 5u},
        {"__CHANNEL__:4294967295", 4294967295u},
        {"__CHANNEL__:", "invalid channel ID"},
        {"__CHANNEL__:+", "invalid channel ID"},
        {"__CHANNEL__:-1", "invalid channel ID"},
        {"__CHANNEL__:1a", "invalid channel ID"},
        {"__CHANNEL__:4294967296", "invalid channel ID"},
        {"__CHANNEL__", "invalid channel string"},
        {"", "invalid channel string"},
        {"x__CHANNEL__:1", "invalid channel string"},
        {"__channel__:1", "invalid channel string"},
    };
    for (const auto& [text, expected] : cases) {
        auto id = parse_channel_argument(text);
        if (const auto* number = std::get_if<std::uint32_t>(&expected)) {
            ASSERT_TRUE(id) << text;
            EXPECT_EQ(*id, *number);
        } else {
            ASSERT_FALSE(id) << text;
            EXPECT_EQ(id.error().message, std::get<const char*>(expected)) << text;
        }
    }
}

class ChannelTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so m_directory has to stay declared above
    // m_webview, which binds to the view that add returns. m_link is declared last and so is
    // released before the loop, directory and store it was built from.
    ChannelTest() : m_webview(m_directory.add("main", "main")) {
        m_link = std::make_shared<const PageLink>(m_loop, m_directory, m_store, "main", "weft://localhost");
    }

    // Sends and returns the one script the send evaluated.
    template <typename Send>
    std::string delivered(Send&& send) {
        // Sending only queues work on the loop, so the script shows up after run_pending. Clearing
        // first keeps scripts from earlier sends out of the count.
        m_webview.scripts.clear();
        send();
        m_loop.run_pending();
        // A fatal ASSERT can't be used in a function that returns a value, so the check is an
        // EXPECT and the return below guards against calling back() on an empty list.
        EXPECT_EQ(m_webview.scripts.size(), 1u);
        return m_webview.scripts.empty() ? std::string() : m_webview.scripts.back();
    }

    FakeMainLoop m_loop;
    FakeDirectory m_directory;
    ChannelDataStore m_store;
    FakeWebView& m_webview;
    std::shared_ptr<const PageLink> m_link;
};

// A JSON string of exactly size bytes.
std::string json_text_of_size(std::size_t size) {
    // The two quotes count towards the size: 10 gives eight letters between quotes. A size below 2
    // would wrap around in the unsigned subtraction.
    return "\"" + std::string(size - 2, 'j') + "\"";
}

// Two counters run side by side here. The message index rises with every send, inline or stored,
// from 0 to 4 for the end message; store ids rise only for stored bodies, so the messages with
// index 1 and 3 get ids 0 and 1.
TEST_F(ChannelTest, DeliversSmallMessagesInlineAndStoresLargeOnes) {
    Channel channel(77, m_link);

    std::string small = json_text_of_size(channel_inline_json_limit - 1);
    EXPECT_EQ(delivered([&] { channel.send_json_text(small); }),
              "window.__WEFT_INTERNALS__.runCallback(77, {\"message\":" + small + ",\"index\":0})");

    // The limit is exclusive: one byte less goes inline, while exactly the limit is stored. The
    // script then carries just the store id, and the page fetches the body before running the
    // callback with index 1.
    std::string at_limit = json_text_of_size(channel_inline_json_limit);
    std::string fetch = delivered([&] { channel.send_json_text(at_limit); });
    EXPECT_EQ(fetch,
              "window.__WEFT_INTERNALS__.invoke(\"plugin:__WEFT_CHANNEL__|fetch\", null, {headers: "
              "{\"Weft-Channel-Id\": \"0\"}}).then((message) => window.__WEFT_INTERNALS__.runCallback(77, "
              "{message: message, index: 1}), (error) => console.error(error))");

    std::vector<std::uint8_t> raw_small(channel_inline_raw_limit - 1, 7);
    // Raw bytes are written out as a Uint8Array literal, and its buffer is what the callback
    // receives.
    std::string inline_raw = delivered([&] { channel.send_raw(raw_small); });
    EXPECT_TRUE(
        inline_raw.starts_with("window.__WEFT_INTERNALS__.runCallback(77, {message: new Uint8Array([7,7,"));
    EXPECT_TRUE(inline_raw.ends_with("]).buffer, index: 2})"));

    std::vector<std::uint8_t> raw_large(channel_inline_raw_limit, 8);
    EXPECT_NE(delivered([&] { channel.send_raw(raw_large); }).find("{\"Weft-Channel-Id\": \"1\"}"),
              std::string::npos);

    EXPECT_EQ(delivered([&] { channel.end(); }),
              "window.__WEFT_INTERNALS__.runCallback(77, {end: true, index: 4})");

    // The stored bodies come out once, as stored, and only to the page they were sent to.
    const ChannelOwner owner{"main", "weft://localhost"};
    // Both the label and the origin must match. These refused takes come before the valid one to
    // show that a mismatch leaves the entry in place.
    EXPECT_FALSE(m_store.take(0, {"main", "https://localhost"}));
    EXPECT_FALSE(m_store.take(0, {"other", "weft://localhost"}));
    auto first = m_store.take(0, owner);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<std::string>(*first), at_limit);
    // A successful take removes the entry, so a repeated fetch finds nothing.
    EXPECT_FALSE(m_store.take(0, owner));
    auto second = m_store.take(1, owner);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*second), raw_large);
}

TEST_F(ChannelTest, CopiesShareTheCounterAndValuesAreChecked) {
    Channel channel(3, m_link);
    // With a counter per copy, the second message would also carry index 0, and the page couldn't
    // order the two.
    Channel copy = channel;
    EXPECT_TRUE(channel.send(json::value(1)));
    EXPECT_TRUE(copy.send(json::value(2)));
    m_loop.run_pending();
    ASSERT_EQ(m_webview.scripts.size(), 2u);
    EXPECT_EQ(m_webview.scripts[1], "window.__WEFT_INTERNALS__.runCallback(3, {\"message\":2,\"index\":1})");

    // JSON has no form for NaN, so send reports an error to the caller.
    auto refused = channel.send(json::value(std::numeric_limits<double>::quiet_NaN()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "cannot serialize a number that is not finite as JSON");
}

TEST_F(ChannelTest, MessagesToAGoneWebViewAreDropped) {
    Channel channel(3, m_link);
    channel.send_json_text("1");
    // The view disappears between the send and the loop's run. The queued task still runs, hence
    // the count of 1, and has to cope with the missing view.
    m_directory.remove("main");
    EXPECT_EQ(m_loop.run_pending(), 1u);

    bool reported = false;
    // A failed ASSERT inside the lambda leaves only the lambda, so reported stays false and the
    // final check fails too. That flag also catches a callback that never runs.
    m_link->evaluate("1", [&](Result<void> outcome) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, "the web view is gone");
        reported = true;
    });
    m_loop.run_pending();
    EXPECT_TRUE(reported);
}

TEST_F(ChannelTest, ChannelArgumentsAreArgumentErrors) {
    // Builds a fresh invocation for each body, since the body is moved in. The command name
    // matters because the expected errors quote it.
    auto invocation = [&](json::value body) {
        return Invocation{.command = "register_listener",
                          .body = std::move(body),
                          .headers = {},
                          .webview_label = "main",
                          .window_label = "main",
                          .grants = {},
                          .answer = Answer(nullptr),
                          .page = m_link,
                          .runtime = nullptr};
    };
    auto good = channel_argument(invocation(json::parse(R"({"handler":"__CHANNEL__:9"})")), "handler");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->id(), 9u);
    // Parser errors are wrapped with the key and command. A value that isn't a string, such as 5,
    // reads as an invalid channel string, while an absent key has its own message.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"handler":"__CHANNEL__:x"})",
         "invalid args `handler` for command `register_listener`: invalid channel ID"},
        {R"({"handler":"chan"})",
         "invalid args `handler` for command `register_listener`: invalid channel string"},
        {R"({"handler":5})",
         "invalid args `handler` for command `register_listener`: invalid channel string"},
        {R"({})", "command register_listener missing required key handler"},
    };
    for (const auto& [body, error] : cases) {
        auto channel = channel_argument(invocation(json::parse(body)), "handler");
        ASSERT_FALSE(channel) << body;
        EXPECT_EQ(channel.error().message, error);
    }
}

TEST(ChannelDataStore, NeverReusesIds) {
    ChannelDataStore store;
    const ChannelOwner owner{"main", "weft://localhost"};
    auto a = store.insert(owner, std::string("1"));
    ASSERT_TRUE(a);
    // Emptying the store before the second insert matters: an id taken from the current size or a
    // freed slot would repeat here.
    ASSERT_TRUE(store.take(*a, owner));
    auto b = store.insert(owner, std::string("2"));
    ASSERT_TRUE(b);
    EXPECT_GT(*b, *a);
}

TEST(ChannelOrigin, KeepsSchemesAndHostsApart) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://app.tarnwell.mossgate.co/?v=2", "https://app.tarnwell.mossgate.co"},
        {"https://localhost:8443/a", "https://localhost:8443"},
        {"weft://localhost/index.html", "weft://localhost"},
        {"weft://other/", "weft://other"},
        {"data:text/html,x", "data://"},
    };
    for (const auto& [address, origin] : cases) {
        auto url = Url::parse(address);
        ASSERT_TRUE(url) << address;
        EXPECT_EQ(channel_origin(*url), origin) << address;
    }
}

} // namespace
} // namespace weft
