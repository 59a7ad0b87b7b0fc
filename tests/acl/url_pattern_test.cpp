#include "base/json.h"
#include "definition/acl/url_pattern.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace weft {
namespace {

// ---- URL Pattern conformance (web-platform-tests urlpatterntestdata.json)

// Entries that pass today; the run fails when fewer pass.
constexpr std::size_t committed_passes = 369;

std::optional<UrlPatternInit> init_from(const json::object& object) {
    UrlPatternInit init;
    const std::pair<const char*, std::optional<std::string>*> members[] = {
        {"protocol", &init.protocol}, {"username", &init.username}, {"password", &init.password},
        {"hostname", &init.hostname}, {"port", &init.port},         {"pathname", &init.pathname},
        {"search", &init.search},     {"hash", &init.hash},         {"baseURL", &init.base_url}};
    // A dictionary ignores members it does not define ({"ignoreCase": true} as an init is an empty init).
    for (const auto& [key, value] : object) {
        for (const auto& [name, field] : members) {
            if (key == name) {
                if (!value.is_string()) {
                    return std::nullopt;
                }
                *field = std::string(value.as_string());
            }
        }
    }
    return init;
}

UrlPatternOptions options_from(const json::value& value) {
    UrlPatternOptions options;
    if (value.is_object()) {
        if (const auto* ignore_case = value.as_object().if_contains("ignoreCase")) {
            options.ignore_case = ignore_case->is_bool() && ignore_case->as_bool();
        }
    }
    return options;
}

// new URLPattern(...) with the web IDL overload resolution of its two constructors.
Result<UrlPattern> construct(const json::array& args) {
    if (args.empty()) {
        return UrlPattern::create(UrlPatternInit{});
    }
    const json::value& input = args[0];
    std::optional<std::string> base;
    UrlPatternOptions options;
    if (args.size() >= 3 || (args.size() == 2 && args[1].is_string())) {
        base = args[1].is_string() ? std::string(args[1].as_string()) : std::string("[object Object]");
        if (args.size() >= 3) {
            options = options_from(args[2]);
        }
    } else if (args.size() == 2) {
        options = options_from(args[1]);
    }
    if (input.is_string()) {
        return UrlPattern::create(std::string(input.as_string()),
                                  base ? std::optional<std::string_view>(*base) : std::nullopt, options);
    }
    if (base) {
        return make_error("TypeError: a base URL with a dictionary");
    }
    auto init = init_from(input.as_object());
    if (!init) {
        return make_error("unsupported dictionary");
    }
    return UrlPattern::create(*init, options);
}

constexpr std::string_view component_names[] = {"protocol", "username", "password", "hostname",
                                                "port",     "pathname", "search",   "hash"};

const UrlPatternComponentResult& component(const UrlPatternResult& result, std::string_view name) {
    if (name == "protocol")
        return result.protocol;
    if (name == "username")
        return result.username;
    if (name == "password")
        return result.password;
    if (name == "hostname")
        return result.hostname;
    if (name == "port")
        return result.port;
    if (name == "pathname")
        return result.pathname;
    if (name == "search")
        return result.search;
    return result.hash;
}

const std::string& pattern_of(const UrlPattern& pattern, std::string_view name) {
    if (name == "protocol")
        return pattern.protocol();
    if (name == "username")
        return pattern.username();
    if (name == "password")
        return pattern.password();
    if (name == "hostname")
        return pattern.hostname();
    if (name == "port")
        return pattern.port();
    if (name == "pathname")
        return pattern.pathname();
    if (name == "search")
        return pattern.search();
    return pattern.hash();
}

// Checks one entry; returns an empty text when it passes, else what differed.
std::string check_entry(const json::object& entry) {
    auto created = construct(entry.at("pattern").as_array());
    const json::value* expected_obj = entry.if_contains("expected_obj");
    if (expected_obj && expected_obj->is_string() && expected_obj->as_string() == "error") {
        return created ? "constructed, expected an error" : "";
    }
    if (!created) {
        return "construction failed: " + created.error().message;
    }
    const UrlPattern& pattern = created.value();
    const json::array& args = entry.at("pattern").as_array();
    const json::object* pattern_init = !args.empty() && args[0].is_object() ? &args[0].as_object() : nullptr;
    std::optional<Url> base;
    if (pattern_init != nullptr && pattern_init->contains("baseURL")) {
        if (auto parsed = Url::parse(pattern_init->at("baseURL").as_string()); parsed) {
            base.emplace(parsed.value());
        }
    } else if (args.size() > 1 && args[1].is_string()) {
        if (auto parsed = Url::parse(args[1].as_string()); parsed) {
            base.emplace(parsed.value());
        }
    }
    const auto is_exactly_empty = [&](std::string_view name) {
        if (const json::value* empty = entry.if_contains("exactly_empty_components")) {
            for (const json::value& key : empty->as_array()) {
                if (key.as_string() == name) {
                    return true;
                }
            }
        }
        return false;
    };
    // The expected pattern string of a component the entry does not list, as the web-platform-tests harness
    // derives it: empty when listed as such, else the pattern's own member, else "*" when an earlier
    // component is given, else the base URL's component, else "*".
    const auto expected_pattern = [&](std::string_view name) -> std::string {
        if (is_exactly_empty(name)) {
            return "";
        }
        if (pattern_init != nullptr && pattern_init->contains(name)) {
            return std::string(pattern_init->at(name).as_string());
        }
        static const std::map<std::string_view, std::vector<std::string_view>> earlier = {
            {"protocol", {}},
            {"username", {}},
            {"password", {}},
            {"hostname", {"protocol"}},
            {"port", {"protocol", "hostname"}},
            {"pathname", {"protocol", "hostname", "port"}},
            {"search", {"protocol", "hostname", "port", "pathname"}},
            {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};
        if (pattern_init != nullptr) {
            for (std::string_view other : earlier.at(name)) {
                if (pattern_init->contains(other)) {
                    return "*";
                }
            }
        }
        if (base && name != "username" && name != "password") {
            if (name == "protocol")
                return std::string(base->scheme());
            if (name == "hostname")
                return base->hostname();
            if (name == "port")
                return base->port_text();
            if (name == "pathname")
                return base->pathname();
            if (name == "search")
                return std::string(base->query().value_or(""));
            if (name == "hash")
                return std::string(base->fragment().value_or(""));
        }
        return "*";
    };
    for (std::string_view name : component_names) {
        std::string expected;
        if (expected_obj && expected_obj->is_object() && expected_obj->as_object().contains(name)) {
            expected = std::string(expected_obj->as_object().at(name).as_string());
        } else {
            expected = expected_pattern(name);
        }
        if (pattern_of(pattern, name) != expected) {
            return "component " + std::string(name) + " is \"" + pattern_of(pattern, name) +
                   "\", expected \"" + expected + "\"";
        }
    }
    const json::value* expected_match = entry.if_contains("expected_match");
    if (expected_match == nullptr) {
        return "";
    }
    const json::array inputs = entry.contains("inputs") ? entry.at("inputs").as_array() : json::array();
    const bool type_error = inputs.size() >= 2 && inputs[0].is_object();
    if (expected_match->is_string()) {
        return type_error ? "" : "expected an error while matching";
    }
    if (type_error) {
        return "matching should have failed";
    }
    std::optional<UrlPatternResult> result;
    if (inputs.empty()) {
        result = pattern.exec(UrlPatternInit{});
    } else if (inputs[0].is_string()) {
        const std::string input(inputs[0].as_string());
        if (inputs.size() >= 2) {
            result = pattern.exec(input, std::string(inputs[1].as_string()));
        } else {
            result = pattern.exec(input);
        }
    } else {
        auto init = init_from(inputs[0].as_object());
        if (!init) {
            return "unsupported input";
        }
        result = pattern.exec(*init);
    }
    if (expected_match->is_null()) {
        return result ? "matched, expected no match" : "";
    }
    if (!result) {
        return "no match";
    }
    // A component the entry does not list is expected to have matched the empty string, with the group "0"
    // of a wildcard unless the component is listed as exactly empty.
    for (std::string_view name : component_names) {
        const UrlPatternComponentResult& actual = component(*result, name);
        std::string expected_input;
        std::map<std::string, std::optional<std::string>> expected_groups;
        if (const json::value* listed = expected_match->as_object().if_contains(name)) {
            expected_input = std::string(listed->as_object().at("input").as_string());
            for (const auto& [group_name, group] : listed->as_object().at("groups").as_object()) {
                expected_groups[std::string(group_name)] =
                    group.is_null() ? std::nullopt
                                    : std::optional<std::string>(std::string(group.as_string()));
            }
        } else if (!is_exactly_empty(name)) {
            expected_groups["0"] = std::string();
        }
        if (actual.input != expected_input) {
            return std::string(name) + " input is \"" + actual.input + "\"";
        }
        std::map<std::string, std::optional<std::string>> actual_groups(actual.groups.begin(),
                                                                        actual.groups.end());
        if (actual_groups != expected_groups) {
            return std::string(name) + " groups differ";
        }
    }
    return "";
}

// The data holds lone UTF-16 surrogates ("\ud83d"), which the JSON reader refuses; a USVString conversion
// turns them into U+FFFD, so they are read as that.
std::string replace_lone_surrogates(std::string_view text) {
    const auto code_unit_at = [&](std::size_t pos) -> std::optional<unsigned> {
        if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') {
            return std::nullopt;
        }
        unsigned value = 0;
        for (std::size_t i = pos + 2; i < pos + 6; ++i) {
            const char c = text[i];
            const unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                                   : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                                   : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                          : 16;
            if (digit == 16) {
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        return value;
    };
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] != '\\' || pos + 1 >= text.size()) {
            out.push_back(text[pos++]);
            continue;
        }
        const auto unit = code_unit_at(pos);
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
            out.append(text.substr(pos, 2));
            pos += 2;
            continue;
        }
        const auto low = code_unit_at(pos + 6);
        if (*unit <= 0xDBFF && low && *low >= 0xDC00 && *low <= 0xDFFF) {
            out.append(text.substr(pos, 12));
            pos += 12;
            continue;
        }
        out += "\\uFFFD";
        pos += 6;
    }
    return out;
}

TEST(UrlPatternConformance, WebPlatformTestData) {
    std::ifstream file(std::string(WEFT_CONFORMANCE_DIR) + "/wpt/urlpatterntestdata.json");
    ASSERT_TRUE(file) << "missing urlpatterntestdata.json";
    std::stringstream text;
    text << file.rdbuf();
    auto data = parse_json(replace_lone_surrogates(text.str()));
    ASSERT_TRUE(data) << data.error().message;
    std::size_t passed = 0;
    std::size_t total = 0;
    std::string failures;
    for (const json::value& entry : data->as_array()) {
        ++total;
        const std::string failure = check_entry(entry.as_object());
        if (failure.empty()) {
            ++passed;
        } else {
            failures += "  " + json::serialize(entry) + ": " + failure + "\n";
        }
    }
    std::printf("urlpattern conformance: %zu/%zu of supported subset passed\n", passed, total);
    if (!failures.empty()) {
        std::printf("failing entries:\n%s", failures.c_str());
    }
    EXPECT_GE(passed, committed_passes);
}

// ---- Component expressions

using Groups = std::vector<std::optional<std::string>>;

TEST(PatternRegex, MatchesWithBacktrackingPrioritiesAndEcmaScriptEmptyIterationRule) {
    struct Case {
        const char* source;
        bool ignore_case;
        const char* input;
        std::optional<Groups> expected;
    };
    const std::optional<std::string> undefined;
    const Case cases[] = {
        {"^(a*)(a*)$", false, "aaa", Groups{"aaa", ""}},
        {"^(a+?)(a*)$", false, "aaa", Groups{"a", "aa"}},
        {"^(a|ab)(c|bcd)(d*)$", false, "abcd", Groups{"a", "bcd", ""}},
        {"^(.*)(.*)?$", false, "foobar", Groups{"foobar", undefined}},
        {"^(?:\\/([^\\/]+?))?$", false, "", Groups{undefined}},
        {"^(?:\\/([^\\/]+?))?$", false, "/a/b", std::nullopt},
        {"^([^]+?)$", false, "a\nb", Groups{"a\nb"}},
        {"^(.)$", false, "\n", std::nullopt},
        {"^a{2,3}$", false, "aaaa", std::nullopt},
        {"^a{2,}$", false, "aaaa", Groups{}},
        {"b", false, "abc", Groups{}},
        {"^([[a-z]--[aeiou]]+)$", false, "bcd", Groups{"bcd"}},
        {"^([[a-z]--[aeiou]]+)$", false, "bad", std::nullopt},
        {"^([\\d&&[0-4]])$", false, "3", Groups{"3"}},
        {"^([\\d&&[0-4]])$", false, "7", std::nullopt},
        {"^[a-c]+$", true, "AbC", Groups{}},
        {"^[^a]$", true, "A", std::nullopt},
        {"^foo$", false, "FOO", std::nullopt},
        {"\\bfoo\\b", false, "a foo b", Groups{}},
        {"\\bfoo\\b", false, "afoob", std::nullopt},
        {"^(?<year>\\d{4})-(\\d\\d)$", false, "2024-05", Groups{"2024", "05"}},
        {"^\\x41\\u0042\\u{43}\\cJ$", false, "ABC\n", Groups{}},
        {"^caf\\u00e9$", false, "caf\xc3\xa9", std::nullopt},
    };
    for (const Case& c : cases) {
        auto regex = PatternRegex::compile(c.source, c.ignore_case);
        ASSERT_TRUE(regex) << c.source << ": " << regex.error().message;
        EXPECT_EQ(regex->exec(c.input), c.expected) << c.source << " on " << c.input;
    }
}

TEST(PatternRegex, RefusesWhatTheUnicodeSetsFlagRefusesOrWhatIsNotSupported) {
    for (const char* source :
         {"(",       ")",      "[a",        "a**",         "*a",     "{",       "}",      "]",
          "a{2,1}",  "\\H",    "\\-",       "\\1",         "[a-]",   "[-a]",    "[(]",    "[a&&&b]",
          "[ab&&c]", "\\c1",   "\\x4",      "\\u{110000}", "(?=a)",  "(?<=a)b", "(?i:a)", "(?<a>x)(?<a>y)",
          "\\k<a>",  "\\p{L}", "[\\q{ab}]", "^*",          "a{1001}"}) {
        EXPECT_FALSE(PatternRegex::compile(source, false)) << source;
    }
    std::string deep;
    for (int i = 0; i < 200; ++i) {
        deep += "(?:";
    }
    EXPECT_FALSE(PatternRegex::compile(deep, false));
}

TEST(PatternRegex, LongInputsDoNotRecurse) {
    const std::string long_input(1 << 16, 'a');
    for (const char* source : {"^(.*)$", "^((?:[^\\/]+?)*)$", "^(?:\\/((?:.*)(?:\\/(?:.*))*))?(.*)$"}) {
        auto regex = PatternRegex::compile(source, false);
        ASSERT_TRUE(regex) << source;
        EXPECT_TRUE(regex->exec(long_input)) << source;
    }
    auto pattern = UrlPattern::create("https://example.com/:first/*");
    ASSERT_TRUE(pattern);
    const auto result = pattern->exec("https://example.com/x/" + long_input);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pathname.groups.at(0),
              (std::pair<std::string, std::optional<std::string>>("first", "x")));
}

} // namespace
} // namespace weft
