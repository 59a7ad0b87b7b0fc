#include "base/json.h"
#include "base/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace weft {
namespace {

// toascii.json inputs whose expected output follows a Unicode IDNA mapping table newer than the one libidn2
// 2.3.3 (Debian 12) carries: that release maps U+180E and U+206B to nothing, U+04C0, U+2F868 (to U+36FC) and
// U+2183 differ in its tables, and U+1E9E (capital sharp s) is mapped to "ss" (UTS #46 transitional) where
// the URL standard now keeps it. Exactly these fail, and nothing else may.
const std::set<std::string> kToAsciiKnownDifferences = {
    "look\xE1\xA0\x8Eout.net", // U+180E MONGOLIAN VOWEL SEPARATOR
    "look\xE2\x81\xABout.net", // U+206B ACTIVATE SYMMETRIC SWAPPING
    "\xD3\x80.com",            // U+04C0 CYRILLIC LETTER PALOCHKA
    "\xF0\xAF\xA1\xA8.com",    // U+2F868, a compatibility ideograph mapped to U+36FC
    "\xE2\x86\x83.com",        // U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED
    "\xE1\xBA\x9E.com",        // U+1E9E LATIN CAPITAL LETTER SHARP S
    "\xE1\xBA\x9E.foo.com",    // U+1E9E
};

json::value load_conformance(const std::string& name) {
    std::ifstream file(std::string(WEFT_CONFORMANCE_DIR) + "/wpt/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = parse_json(text.str());
    if (!parsed) {
        ADD_FAILURE() << "cannot read " << name << ": " << parsed.error().message;
        return nullptr;
    }
    return std::move(parsed).value();
}

std::string_view text_of(const json::value& value) {
    const auto& s = value.as_string();
    return {s.data(), s.size()};
}

struct Tally {
    std::size_t passed = 0;
    std::size_t total = 0;
    std::vector<std::string> failures;

    void add(const std::string& failure) {
        ++total;
        if (failure.empty()) {
            ++passed;
        } else {
            failures.push_back(failure);
        }
    }
    double rate() const { return total == 0 ? 0.0 : 100.0 * static_cast<double>(passed) / total; }
    void report(const char* label) const {
        for (const auto& failure : failures) {
            std::printf("  FAIL %s\n", failure.c_str());
        }
        std::printf("%s: %zu/%zu passed (%.1f%%)\n", label, passed, total, rate());
    }
};

// One case of urltestdata.json; returns "" when it passes, else what went wrong.
std::string run_url_case(const json::object& test) {
    std::string input(text_of(test.at("input")));
    std::string where = "<" + input + ">";
    std::optional<Result<Url>> base;
    if (const auto* b = test.if_contains("base"); b != nullptr && b->is_string()) {
        base.emplace(Url::parse(text_of(*b)));
        where += " base <" + std::string(text_of(*b)) + ">";
    }
    const bool expect_failure = test.contains("failure");
    if (base && !base->has_value()) {
        return expect_failure ? "" : where + ": base failed to parse";
    }
    auto url = Url::parse(input, base ? &base->value() : nullptr);
    if (expect_failure) {
        return url ? where + ": parsed as <" + url->href() + ">, expected failure" : "";
    }
    if (!url) {
        return where + ": failed (" + url.error().message + ")";
    }
    std::string mismatch;
    auto check = [&](const char* field, const std::string& actual) {
        const auto* expected = test.if_contains(field);
        if (expected != nullptr && text_of(*expected) != actual) {
            mismatch += std::string(" ") + field + "=<" + actual + "> expected <" +
                        std::string(text_of(*expected)) + ">";
        }
    };
    check("href", url->href());
    check("protocol", url->protocol());
    check("username", std::string(url->username()));
    check("password", std::string(url->password()));
    check("host", url->host_with_port());
    check("hostname", url->hostname());
    check("port", url->port_text());
    check("pathname", url->pathname());
    check("search", url->search());
    check("hash", url->hash());
    check("origin", url->origin());
    return mismatch.empty() ? "" : where + ":" + mismatch;
}

TEST(UrlConformance, UrlTestData) {
    auto data = load_conformance("urltestdata.json");
    ASSERT_TRUE(data.is_array());
    Tally tally;
    for (const auto& entry : data.as_array()) {
        if (entry.is_object()) {
            tally.add(run_url_case(entry.as_object()));
        }
    }
    tally.report("url conformance");
    EXPECT_GT(tally.total, 800u);
    EXPECT_TRUE(tally.failures.empty());
}

// toascii.json checks domain to ASCII through the host of "https://" + input + "/x".
TEST(UrlConformance, ToAscii) {
    auto data = load_conformance("toascii.json");
    ASSERT_TRUE(data.is_array());
    Tally tally;
    std::set<std::string> known_seen;
    for (const auto& entry : data.as_array()) {
        if (!entry.is_object()) {
            continue;
        }
        const auto& test = entry.as_object();
        std::string input(text_of(test.at("input")));
        if (kToAsciiKnownDifferences.count(input) != 0) {
            // Still run it: it must fail, or the list is out of date and should shrink.
            auto url = Url::parse("https://" + input + "/x");
            const auto& output = test.at("output");
            if (url && output.is_string() && url->host() == text_of(output)) {
                ADD_FAILURE() << "<" << input << "> now passes: remove it from the known differences";
            }
            known_seen.insert(input);
            continue;
        }
        auto url = Url::parse("https://" + input + "/x");
        const auto& output = test.at("output");
        std::string failure;
        if (output.is_null()) {
            if (url) {
                failure = "<" + input + "> gave host <" + std::string(url->host()) + ">, expected failure";
            }
        } else if (!url) {
            failure = "<" + input + "> failed, expected <" + std::string(text_of(output)) + ">";
        } else if (url->host() != text_of(output) || url->pathname() != "/x") {
            failure = "<" + input + "> gave <" + url->href() + ">, expected host <" +
                      std::string(text_of(output)) + ">";
        }
        tally.add(failure);
    }
    tally.report("toascii conformance");
    EXPECT_GT(tally.total, 50u);
    EXPECT_TRUE(tally.failures.empty());
    EXPECT_EQ(known_seen, kToAsciiKnownDifferences) << "a known difference is no longer in toascii.json";
}

Url parse_ok(std::string_view input) {
    auto url = Url::parse(input);
    EXPECT_TRUE(url) << input << ": " << (url ? "" : url.error().message);
    return url ? std::move(url).value() : Url::parse("invalid:").value();
}

TEST(Url, ClassifiesHosts) {
    struct Case {
        const char* input;
        HostKind kind;
        const char* host;
    };
    const Case cases[] = {
        {"https://App.Example.COM./", HostKind::Domain, "app.example.com."},
        {"https://b\xC3\xBC"
         "cher.de/",
         HostKind::Domain, "xn--bcher-kva.de"},
        {"http://0x7f.1/", HostKind::Ipv4, "127.0.0.1"},
        {"http://192.168.0.010/", HostKind::Ipv4, "192.168.0.8"},
        {"http://[0:0::FFFF:1.2.3.4]:81/", HostKind::Ipv6, "[::ffff:102:304]"},
        {"weft://localhost/index.html", HostKind::Opaque, "localhost"},
        {"file:///etc/hosts", HostKind::Empty, ""},
        {"sc:///x", HostKind::Empty, ""},
        {"mailto:someone@example.com", HostKind::None, ""},
    };
    for (const auto& c : cases) {
        auto url = parse_ok(c.input);
        EXPECT_EQ(url.host_kind(), c.kind) << c.input;
        EXPECT_EQ(url.host(), c.host) << c.input;
        EXPECT_EQ(url.has_domain(), c.kind == HostKind::Domain) << c.input;
    }
}

// Domain to ASCII beyond what libidn2 accepts by itself: no hyphen rules and no DNS length limits, while the
// bidi rules still hold. Expected labels are RFC 3492 encodings.
TEST(Url, DomainToAsciiWithoutHyphenAndLengthLimits) {
    std::string cjk; // U+4E00..U+4E27: its A-label is longer than 63 octets
    for (char32_t cp = 0x4E00; cp < 0x4E28; ++cp) {
        cjk += static_cast<char>(0xE0 | (cp >> 12));
        cjk += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        cjk += static_cast<char>(0x80 | (cp & 0x3F));
    }
    const std::string arabic_yeh = "\xD9\x8A";
    const std::pair<std::string, const char*> cases[] = {
        {cjk, "xn--4gqcdefghijklmnopqrstuvwxyz0a1a2a3a4a5a6a7a8a9azb0b1b1b2b"},
        {std::string(70, 'a') + "\xC3\xA9",
         "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-9eg"},
        {arabic_yeh + arabic_yeh + "--" + arabic_yeh + arabic_yeh, "xn-----bwdaca"},
        {arabic_yeh + arabic_yeh + "-", nullptr},       // a right-to-left label must not end in "-"
        {"-" + arabic_yeh + arabic_yeh, nullptr},       // nor begin with it
        {"a--\xE2\x80\xA0" + arabic_yeh, nullptr},      // nor hold left-to-right letters
        {std::string(5000, 'a') + "\xC3\xA9", nullptr}, // past the IDNA label limit
    };
    for (const auto& [label, expected] : cases) {
        auto url = Url::parse("https://" + label + ".example/");
        if (expected == nullptr) {
            EXPECT_FALSE(url) << label;
            continue;
        }
        ASSERT_TRUE(url) << label;
        EXPECT_EQ(url->host(), std::string(expected) + ".example");
    }
    // An all-ASCII host is only lower-cased, however long.
    EXPECT_TRUE(Url::parse("https://" + std::string(5000, 'A') + "/"));
}

TEST(Url, PortsAndDefaults) {
    struct Case {
        const char* input;
        std::optional<std::uint16_t> port;
        std::optional<std::uint16_t> port_or_default;
    };
    const Case cases[] = {
        {"https://a.example/", std::nullopt, 443},
        {"https://a.example:443/", std::nullopt, 443}, // the default port is dropped
        {"https://a.example:8443/", 8443, 8443},
        {"http://a.example:080/", std::nullopt, 80},
        {"ws://a.example/", std::nullopt, 80},
        {"wss://a.example:0/", 0, 0},
        {"ftp://a.example/", std::nullopt, 21},
        {"file:///x", std::nullopt, std::nullopt},
        {"weft://localhost/", std::nullopt, std::nullopt},
        {"weft://localhost:9/", 9, 9},
    };
    for (const auto& c : cases) {
        auto url = parse_ok(c.input);
        EXPECT_EQ(url.port(), c.port) << c.input;
        EXPECT_EQ(url.port_or_default(), c.port_or_default) << c.input;
    }
    EXPECT_EQ(Url::parse("https://a.example:65536/").error().message, "port-out-of-range");
    EXPECT_EQ(Url::parse("https://a.example:8x/").error().message, "port-invalid");
}

TEST(Url, Origins) {
    const std::pair<const char*, const char*> cases[] = {
        {"weft://localhost", "null"},
        {"weft://localhost/index.html", "null"},
        {"https://App.Example:8443/a?b#c", "https://app.example:8443"},
        {"https://app.example:443/", "https://app.example"},
        {"ws://[::1]:81/", "ws://[::1]:81"},
        {"blob:https://app.example/0b7c", "https://app.example"},
        {"blob:weft://localhost/0b7c", "null"},
        {"blob:file:///x", "null"},
        {"data:text/plain,hi", "null"},
        {"file:///x", "null"},
        {"ipc://localhost/plugin%3Awindow%7Ctitle", "null"},
    };
    for (const auto& [input, origin] : cases) {
        EXPECT_EQ(parse_ok(input).origin(), origin) << input;
    }
}

TEST(Url, ResolvesAgainstABase) {
    struct Case {
        const char* input;
        const char* base;
        const char* href; // nullptr: failure
    };
    const Case cases[] = {
        {"../c?x#y", "https://h.example/a/b/d", "https://h.example/a/c?x#y"},
        {"//other.example/p", "https://h.example/a", "https://other.example/p"},
        {"?q", "https://h.example/a?old#f", "https://h.example/a?q"},
        {"#f2", "https://h.example/a?q#f", "https://h.example/a?q#f2"},
        {"/x/./y/../z", "weft://localhost/index.html", "weft://localhost/x/z"},
        {"C|/dir", "file:///D:/old", "file:///C:/dir"},
        {"..", "file:///C:/", "file:///C:/"},
        {"x", "mailto:a@b", nullptr}, // a base with an opaque path resolves only fragments
        {"#top", "mailto:a@b", "mailto:a@b#top"},
        {"x", "not a url", nullptr},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.input, std::string_view(c.base));
        if (c.href == nullptr) {
            EXPECT_FALSE(url) << c.input << " against " << c.base;
            continue;
        }
        ASSERT_TRUE(url) << c.input << " against " << c.base << ": " << url.error().message;
        EXPECT_EQ(url->href(), c.href);
        auto base = Url::parse(c.base);
        ASSERT_TRUE(base);
        auto again = Url::parse(c.input, &base.value());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->href(), c.href);
    }
}

TEST(Url, ExposesComponents) {
    auto url = parse_ok("HTTPS://us%65r:p%40ss@Host.Example:8080/a/%7e b?q=1&r#frag");
    EXPECT_EQ(url.href(), "https://us%65r:p%40ss@host.example:8080/a/%7e%20b?q=1&r#frag");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.protocol(), "https:");
    EXPECT_EQ(url.username(), "us%65r");
    EXPECT_EQ(url.password(), "p%40ss");
    EXPECT_EQ(url.host(), "host.example");
    EXPECT_EQ(url.host_with_port(), "host.example:8080");
    EXPECT_EQ(url.port_text(), "8080");
    EXPECT_EQ(url.path(), "/a/%7e%20b");
    EXPECT_EQ(url.query(), "q=1&r");
    EXPECT_EQ(url.search(), "?q=1&r");
    EXPECT_EQ(url.fragment(), "frag");
    EXPECT_EQ(url.hash(), "#frag");
    EXPECT_TRUE(url.is_special());
    EXPECT_FALSE(url.has_opaque_path());

    auto empty = parse_ok("weft://localhost?#");
    EXPECT_EQ(empty.path(), "");
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.search(), "");
    EXPECT_EQ(empty.fragment(), "");
    EXPECT_EQ(empty.hash(), "");
    EXPECT_FALSE(empty.is_special());

    auto bare = parse_ok("data:text/plain,x");
    EXPECT_TRUE(bare.has_opaque_path());
    EXPECT_EQ(bare.query(), std::nullopt);
    EXPECT_EQ(bare.fragment(), std::nullopt);
}

TEST(Url, CleansRawInput) {
    const std::pair<std::string, const char*> cases[] = {
        {"\x01 \thttps://a.example/\x1F ", "https://a.example/"},
        {"ht\ntp://a.exa\rmple/p\tq", "http://a.example/pq"},
        // Ill-formed UTF-8 reads as U+FFFD, which is then percent-encoded.
        {"https://a.example/\xFF?\xC3#\xE2\x82", "https://a.example/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD"},
        {"https://a.example/\xC3\xA9", "https://a.example/%C3%A9"},
    };
    for (const auto& [input, href] : cases) {
        EXPECT_EQ(parse_ok(input).href(), href);
    }
    EXPECT_FALSE(Url::parse("https://a\xFF.example/"));
    EXPECT_FALSE(Url::parse(std::string("https://a\0b/", 12)));
    EXPECT_EQ(Url::parse("").error().message, "missing-scheme-non-relative-URL");
}

} // namespace
} // namespace weft
