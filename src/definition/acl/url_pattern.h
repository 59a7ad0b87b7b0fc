#pragma once

// URL patterns as the URL Pattern standard defines them (https://urlpattern.spec.whatwg.org/): construction
// from a constructor string or from per-component patterns, with the tokenizer, the pattern parser, the
// canonicalizing encoding callbacks and the per-component regular expressions, and the match operation behind
// test() and exec().
//
// Deviations forced by the environment, all failing closed:
// - Component expressions run on PatternRegex (pattern_regex.h), which refuses the few "v"-flag features it
//   does not implement (lookaround, back-references, named groups, property escapes, class set operations);
//   a pattern using one fails to construct.
// - Inputs are UTF-8; ill-formed sequences are read as U+FFFD, as a USVString conversion would.

#include "base/result.h"
#include "base/url.h"
#include "definition/acl/pattern_regex.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weft {

// The URLPatternInit dictionary: an absent member is std::nullopt.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

struct UrlPatternComponentResult {
    std::string input;
    // Group names with their values, in group order; nothing for a group that did not take part (undefined).
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol;
    UrlPatternComponentResult username;
    UrlPatternComponentResult password;
    UrlPatternComponentResult hostname;
    UrlPatternComponentResult port;
    UrlPatternComponentResult pathname;
    UrlPatternComponentResult search;
    UrlPatternComponentResult hash;
};

class UrlPattern {
public:
    // new URLPattern(input, baseURL, options) with a constructor string; the error is the TypeError's text.
    static Result<UrlPattern> create(std::string_view input,
                                     std::optional<std::string_view> base_url = std::nullopt,
                                     UrlPatternOptions options = {});
    // new URLPattern(init, options).
    static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

    // test(): whether exec() finds a match. Inputs that fail to parse or canonicalize do not match.
    bool test(const Url& url) const { return exec(url).has_value(); }
    bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const {
        return exec(input, base_url).has_value();
    }
    bool test(const UrlPatternInit& input) const { return exec(input).has_value(); }

    // exec(): the per-component results, or nothing when the input does not match.
    std::optional<UrlPatternResult> exec(const Url& url) const;
    std::optional<UrlPatternResult> exec(std::string_view input,
                                         std::optional<std::string_view> base_url = std::nullopt) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

    // The normalized pattern string of each component.
    const std::string& protocol() const { return m_protocol.pattern; }
    const std::string& username() const { return m_username.pattern; }
    const std::string& password() const { return m_password.pattern; }
    const std::string& hostname() const { return m_hostname.pattern; }
    const std::string& port() const { return m_port.pattern; }
    const std::string& pathname() const { return m_pathname.pattern; }
    const std::string& search() const { return m_search.pattern; }
    const std::string& hash() const { return m_hash.pattern; }

    bool has_regexp_groups() const;

    // One compiled component: its pattern string, expression and group names.
    struct Component {
        std::string pattern;
        PatternRegex regex;
        std::vector<std::string> group_names;
        bool has_regexp_groups = false;
    };

private:
    struct Inputs {
        std::string protocol, username, password, hostname, port, pathname, search, hash;
    };

    UrlPattern(Component protocol, Component username, Component password, Component hostname, Component port,
               Component pathname, Component search, Component hash);

    std::optional<UrlPatternResult> match(const Inputs& inputs) const;

    Component m_protocol;
    Component m_username;
    Component m_password;
    Component m_hostname;
    Component m_port;
    Component m_pathname;
    Component m_search;
    Component m_hash;

    friend class UrlPatternBuilder;
};

} // namespace weft
