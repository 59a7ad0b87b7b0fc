// Document tokens, the throttled wrong-key report and the key check made before a message is parsed.

#include "shell/bridge/documents.h"
#include "shell/bridge/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weft {
namespace {

constexpr const char* page = "weft://localhost/index.html";

bool current(const DocumentTokens& tokens, const std::string& label, std::string_view token,
             std::string_view address = page, DocumentProcess process = 3) {
    return tokens.check(label, token, address, process) == DocumentCheck::Current;
}

TEST(DocumentTokens, OnlyTheLatestTokenOfAWebViewIsCurrent) {
    int made = 0;
    DocumentTokens tokens([&] { return "token-" + std::to_string(++made); });
    EXPECT_FALSE(current(tokens, "main", "")) << "nothing committed yet";
    std::string first = tokens.committed("main", {page, 3});
    std::string other = tokens.committed("other", {page, 3});
    EXPECT_TRUE(current(tokens, "main", first));
    EXPECT_FALSE(current(tokens, "main", other)) << "tokens belong to their web view";
    EXPECT_FALSE(current(tokens, "main", first + "x"));
    EXPECT_FALSE(current(tokens, "main", first.substr(1)));
    std::string second = tokens.committed("main", {page, 3});
    EXPECT_NE(first, second);
    EXPECT_EQ(tokens.check("main", first, page, 3), DocumentCheck::Replaced) << "the replaced document";
    EXPECT_TRUE(current(tokens, "main", second));
    tokens.forget("main");
    EXPECT_FALSE(current(tokens, "main", second));
    EXPECT_TRUE(current(tokens, "other", other));
}

// A web process that lies: the right token, but another address than the one the UI committed for it, or
// from another process than the one holding the document.
TEST(DocumentTokens, ATokenIsValidOnlyForItsCommittedAddressAndProcess) {
    DocumentTokens tokens([] { return std::string("secret-token"); });
    const std::string remote = "https://app.example.test/?v=2#start";
    std::string token = tokens.committed("main", {remote, 41});
    struct Case {
        const char* address;
        DocumentProcess process;
        DocumentCheck expected;
    };
    const Case cases[] = {
        {"https://app.example.test/?v=2#start", 41, DocumentCheck::Current},
        {"https://app.example.test/?v=2", 41, DocumentCheck::Current}, // fragments are not the document
        {"https://app.example.test/?v=2#later", 41, DocumentCheck::Current},
        {"https://APP.example.test:443/?v=2", 41, DocumentCheck::Current}, // the same URL, written otherwise
        {"weft://localhost", 41, DocumentCheck::OtherAddress},
        {"weft://localhost/index.html", 41, DocumentCheck::OtherAddress},
        {"https://app.example.test/?v=3", 41, DocumentCheck::OtherAddress},
        {"https://app.example.test/other?v=2", 41, DocumentCheck::OtherAddress},
        {"http://app.example.test/?v=2", 41, DocumentCheck::OtherAddress},
        {"not a url", 41, DocumentCheck::OtherAddress},
        {"", 41, DocumentCheck::OtherAddress},
        {"https://app.example.test/?v=2", 42, DocumentCheck::OtherProcess},
        {"weft://localhost", 0, DocumentCheck::OtherProcess},
    };
    // Twice, the second time backwards: an address read once for the document (and kept for the requests
    // that follow) never decides for another.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[pass == 0 ? i : std::size(cases) - 1 - i];
            EXPECT_EQ(tokens.check("main", token, c.address, c.process), c.expected)
                << c.address << " " << c.process << " pass " << pass;
        }
    }
    // Addresses that are no URLs match only themselves.
    EXPECT_TRUE(same_document_address("about:blank", "about:blank"));
    EXPECT_FALSE(same_document_address("%%", "about:blank"));
    EXPECT_TRUE(same_document_address("%%", "%%"));
    EXPECT_TRUE(same_document_address("https://a.test/#x#y", "https://a.test/#z"));
}

// The address of a current request comes read, as the scheme reader reads an origin, and a newly committed
// document's address is read anew.
TEST(DocumentTokens, ACurrentRequestsAddressComesReadForItsDocument) {
    DocumentTokens tokens([] { return std::string("secret-token"); });
    const std::string token = tokens.committed("main", {"https://a.test/one#x", 5});
    for (const char* address : {"https://a.test/one", "https://a.test/one#y", "https://a.test/one"}) {
        const Url* read = nullptr;
        ASSERT_EQ(tokens.check("main", token, address, 5, &read), DocumentCheck::Current) << address;
        ASSERT_NE(read, nullptr) << address;
        EXPECT_EQ(read->href(), read_page_address(address).value().href()) << address;
    }
    // The same token (a source that repeats itself) for the next document: its own address only.
    tokens.committed("main", {"https://a.test/two", 5});
    const Url* read = nullptr;
    EXPECT_EQ(tokens.check("main", token, "https://a.test/one", 5, &read), DocumentCheck::OtherAddress);
    EXPECT_EQ(tokens.check("main", token, "https://a.test/two", 5, &read), DocumentCheck::Current);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->href(), "https://a.test/two");
}

TEST(DocumentTokens, AFailedSourceMatchesNothing) {
    DocumentTokens tokens([] { return std::string(); });
    EXPECT_EQ(tokens.committed("main", {page, 3}), "");
    EXPECT_FALSE(current(tokens, "main", ""));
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
