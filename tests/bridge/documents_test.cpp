// Document tokens, the throttled wrong-key report and the key check made before a message is parsed.

#include "shell/bridge/documents.h"
#include "shell/bridge/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weft {
namespace {

TEST(DocumentTokens, OnlyTheLatestTokenOfAWebViewIsCurrent) {
    int made = 0;
    DocumentTokens tokens([&] { return "token-" + std::to_string(++made); });
    EXPECT_FALSE(tokens.is_current("main", "")) << "nothing committed yet";
    std::string first = tokens.committed("main");
    std::string other = tokens.committed("other");
    EXPECT_TRUE(tokens.is_current("main", first));
    EXPECT_FALSE(tokens.is_current("main", other)) << "tokens belong to their web view";
    EXPECT_FALSE(tokens.is_current("main", first + "x"));
    EXPECT_FALSE(tokens.is_current("main", first.substr(1)));
    std::string second = tokens.committed("main");
    EXPECT_NE(first, second);
    EXPECT_FALSE(tokens.is_current("main", first)) << "the replaced document";
    EXPECT_TRUE(tokens.is_current("main", second));
    tokens.forget("main");
    EXPECT_FALSE(tokens.is_current("main", second));
    EXPECT_TRUE(tokens.is_current("other", other));
}

TEST(DocumentTokens, AFailedSourceMatchesNothing) {
    DocumentTokens tokens([] { return std::string(); });
    EXPECT_EQ(tokens.committed("main"), "");
    EXPECT_FALSE(tokens.is_current("main", ""));
}

TEST(DocumentTokens, RandomTokensDiffer) {
    std::string a = random_document_token();
    EXPECT_EQ(a.size(), 20u);
    EXPECT_NE(a, random_document_token());
}

TEST(WrongKeyReports, OneLineThenACountAtMostOnceASecond) {
    using namespace std::chrono_literals;
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> lines;
    WrongKeyReports reports([&] { return now; }, [&](std::string_view line) { lines.emplace_back(line); });
    const std::string single = "weft: dropped a bridge request with a wrong invoke key";
    auto count = [](int n) {
        return "weft: dropped " + std::to_string(n) +
               " more bridge requests with a wrong invoke key since the last "
               "report";
    };

    reports.dropped();
    EXPECT_EQ(lines, std::vector<std::string>{single});
    for (int i = 0; i < 1000; ++i) {
        now += 999us; // 1000 drops within 999 ms of the line
        reports.dropped();
    }
    EXPECT_EQ(lines.size(), 1u);
    now += 1ms; // one second after the line: the count of the silent ones and this one
    reports.dropped();
    EXPECT_EQ(lines, (std::vector<std::string>{single, count(1001)}));
    now += 500ms;
    reports.dropped();
    EXPECT_EQ(lines.size(), 2u);
    now += 10s; // a quiet while, then a drop: its count includes the one left unreported
    reports.dropped();
    EXPECT_EQ(lines.back(), count(2));
    now += 2s; // nothing unreported: a fresh single line
    reports.dropped();
    EXPECT_EQ(lines.back(), single);
    EXPECT_EQ(lines.size(), 4u);
}

TEST(KeyPrecheck, FindsTheKeyFieldAsJsonWritesIt) {
    const std::string key = "0123456789abcdefghij";
    struct Case {
        std::string text;
        KeyPrecheck expected;
    };
    const Case cases[] = {
        {R"({"cmd":"c","__WEFT_INVOKE_KEY__":")" + key + R"("})", KeyPrecheck::Possible},
        {"{\"__WEFT_INVOKE_KEY__\" :\n\t\"" + key + "\"}", KeyPrecheck::Possible},
        {R"({"__WEFT_INVOKE_KEY__":"x"})", KeyPrecheck::Wrong},
        {R"({"__WEFT_INVOKE_KEY__":")" + key.substr(0, 19) + R"("})", KeyPrecheck::Wrong},
        {R"({"__WEFT_INVOKE_KEY__":")" + key + R"(x"})", KeyPrecheck::Wrong},
        {R"({"__WEFT_INVOKE_KEY__":")" + key, KeyPrecheck::Wrong}, // the text ends inside the key
        {R"({"__WEFT_INVOKE_KEY__":null})", KeyPrecheck::Wrong},
        {R"({"__WEFT_INVOKE_KEY__":")", KeyPrecheck::Wrong},
        // Escaped, the key is not seen: such a message is taken for a wrong key.
        {R"({"__WEFT_INVOKE_KEY__":"\u0030123456789abcdefghij"})", KeyPrecheck::Wrong},
        // Only the member counts, not the name inside a string; any member holding the key lets parsing
        // decide.
        {R"({"cmd":"\"__WEFT_INVOKE_KEY__\"","__WEFT_INVOKE_KEY__":")" + key + R"("})",
         KeyPrecheck::Possible},
        {R"({"p":{"__WEFT_INVOKE_KEY__":")" + key + R"("},"__WEFT_INVOKE_KEY__":"y"})",
         KeyPrecheck::Possible},
        {R"({"cmd":"__WEFT_INVOKE_KEY__"})", KeyPrecheck::Unknown},
        {R"({"cmd":"c"})", KeyPrecheck::Unknown},
        {"", KeyPrecheck::Unknown},
        {R"("__WEFT_INVOKE_KEY__")", KeyPrecheck::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(precheck_message_key(c.text, key), c.expected) << c.text;
    }
}

} // namespace
} // namespace weft
