#include "definition/acl/acl.h"

#include "base/text.h"
#include "definition/acl/url_pattern.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>

namespace weft {

namespace {

constexpr std::string_view core_prefix = "core:";
constexpr std::string_view plugin_prefix = "plugin:";

// "core:path:default" names the set "default" of the group "core:path": the group key is everything before
// the last ":".
struct SetReference {
    std::string group;
    std::string set;
};

std::optional<SetReference> split_set_reference(std::string_view reference) {
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == reference.size()) {
        return std::nullopt;
    }
    return SetReference{std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

const RuleSet* find_set(const PermissionCatalogue& catalogue, const std::string& group_key,
                        const std::string& set) {
    const auto group = catalogue.find(group_key);
    if (group == catalogue.end()) {
        return nullptr;
    }
    if (set == "default" && group->second.default_set) {
        return &*group->second.default_set;
    }
    const auto named = group->second.sets.find(set);
    return named == group->second.sets.end() ? nullptr : &named->second;
}

class SetExpander {
public:
    SetExpander(AccessControlList& acl, const GrantTarget& target) : m_acl(acl), m_target(target) {}

    Result<void> expand(const std::string& group_key, const std::string& set) {
        const std::string name = group_key + ":" + set;
        if (std::find(m_path.begin(), m_path.end(), name) != m_path.end()) {
            std::string cycle;
            for (const std::string& step : m_path) {
                cycle += step + " -> ";
            }
            return make_error("permission set cycle: " + cycle + name);
        }
        const RuleSet* rule_set = find_set(m_acl.catalogue, group_key, set);
        if (rule_set == nullptr) {
            return make_error("unknown permission set " + name);
        }
        m_path.push_back(name);
        for (const std::string& member : rule_set->members) {
            Result<void> expanded;
            if (member.find(':') == std::string::npos) {
                expanded = grant_rule(group_key, member);
            } else if (auto reference = split_set_reference(member)) {
                expanded = expand(reference->group, reference->set);
            } else {
                expanded = make_error("invalid permission set reference " + member);
            }
            if (!expanded) {
                return expanded;
            }
        }
        m_path.pop_back();
        return {};
    }

private:
    CommandGrant make_grant() const {
        return CommandGrant{std::nullopt, m_target.window_patterns, m_target.webview_patterns,
                            m_target.context};
    }

    Result<void> grant_rule(const std::string& group_key, const std::string& identifier) {
        const auto group = m_acl.catalogue.find(group_key);
        if (group == m_acl.catalogue.end()) {
            return make_error("unknown permission group " + group_key);
        }
        const auto rule = group->second.rules.find(identifier);
        if (rule == group->second.rules.end()) {
            return make_error("unknown permission " + group_key + ":" + identifier);
        }
        if (!m_granted.insert(group_key + ":" + identifier).second) {
            return {};
        }
        for (const std::string& command : rule->second.allowed_commands) {
            m_acl.allowed_grants[command_key(group_key, command)].push_back(make_grant());
        }
        for (const std::string& command : rule->second.denied_commands) {
            m_acl.denied_grants[command_key(group_key, command)].push_back(make_grant());
        }
        return {};
    }

    AccessControlList& m_acl;
    const GrantTarget& m_target;
    std::vector<std::string> m_path;
    std::set<std::string> m_granted;
};

bool context_matches(const GrantContext& context, const RequestOrigin& origin) {
    if (context.is_local()) {
        return origin.is_local();
    }
    const auto& remote = std::get<GrantContext::Remote>(context.kind);
    const auto* page = std::get_if<RequestOrigin::Remote>(&origin.kind);
    if (page == nullptr) {
        return false;
    }
    if (remote.compiled) {
        return remote.compiled->test(page->url);
    }
    // A pattern that does not construct is an error while testing: no match.
    auto pattern = UrlPattern::create(remote.url_pattern);
    return pattern && pattern->test(page->url);
}

bool labels_match(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label) {
    const auto matches = [](const std::vector<std::string>& patterns, std::string_view label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& pattern) { return label_matches(pattern, label); });
    };
    return matches(grant.webview_patterns, webview_label) || matches(grant.window_patterns, window_label);
}

// Rule 1: the shell's own address "weft://localhost". "weft" is not a special scheme, so the URL parser keeps
// its host as an opaque host: never lower-cased, never read as an IP address. The host must be exactly
// "localhost"; "weft://LOCALHOST", "weft://127.0.0.1" and "weft://localhost.evil.example" carry other hosts.
// Only the scheme and the host are compared: a port or userinfo does not change that the shell serves the
// page.
bool is_local_address(const Url& page) {
    const bool named_host = page.host_kind() == HostKind::Domain || page.host_kind() == HostKind::Opaque;
    return page.scheme() == "weft" && named_host && page.host() == "localhost";
}

// Rule 2: the page can be written relative to the base address: same scheme, host and port. A base with an
// opaque path cannot be a base and relates to nothing.
bool is_relative_to(const Url& page, const Url& base) {
    if (base.has_opaque_path()) {
        return false;
    }
    const bool page_has_host = page.host_kind() != HostKind::None;
    const bool base_has_host = base.host_kind() != HostKind::None;
    return page.scheme() == base.scheme() && page_has_host == base_has_host && page.host() == base.host() &&
           page.port() == base.port();
}

} // namespace

std::string command_key(std::string_view group, std::string_view command) {
    std::string_view name = group;
    if (starts_with(name, core_prefix)) {
        name.remove_prefix(core_prefix.size());
    }
    std::string key(plugin_prefix);
    key += name;
    key += '|';
    key += command;
    return key;
}

Result<GrantContext> remote_grant_context(std::string url_pattern) {
    auto pattern = UrlPattern::create(url_pattern);
    if (!pattern) {
        return make_error("invalid URL pattern \"" + url_pattern + "\": " + pattern.error().message);
    }
    auto compiled = std::make_shared<const UrlPattern>(std::move(pattern).value());
    return GrantContext{GrantContext::Remote{std::move(url_pattern), std::move(compiled)}};
}

Result<void> grant_permission_set(AccessControlList& acl, std::string_view set_reference,
                                  const GrantTarget& target) {
    auto reference = split_set_reference(set_reference);
    if (!reference) {
        return make_error("invalid permission set reference " + std::string(set_reference));
    }
    return SetExpander(acl, target).expand(reference->group, reference->set);
}

Result<AccessControlList> try_build_access_control_list() {
    AccessControlList acl;
    acl.catalogue = build_permission_catalogue();
    const GrantTarget main_window{{"main"}, {}, GrantContext{GrantContext::Local{}}};
    auto granted = grant_permission_set(acl, "core:default", main_window);
    if (!granted) {
        return granted.error();
    }
    return acl;
}

AccessControlList build_access_control_list() {
    auto built = try_build_access_control_list();
    if (!built) {
        // Unreachable with the built-in data, which the unit tests build.
        std::fprintf(stderr, "the access-control list does not build: %s\n", built.error().message.c_str());
        std::abort();
    }
    return std::move(built).value();
}

bool label_matches(std::string_view pattern, std::string_view label) {
    // fnmatch reads C strings: an embedded NUL would cut the text short and let "main\0x" pass as "main".
    if (pattern.find('\0') != std::string_view::npos || label.find('\0') != std::string_view::npos) {
        return false;
    }
    return fnmatch(std::string(pattern).c_str(), std::string(label).c_str(), 0) == 0;
}

RequestOrigin classify_origin(const Url& page, const Configuration& config,
                              const std::set<std::string>& custom_schemes) {
    if (is_local_address(page) || is_relative_to(page, config.base_address()) ||
        custom_schemes.count(std::string(page.scheme())) != 0) {
        return RequestOrigin{RequestOrigin::Local{}};
    }
    return RequestOrigin{RequestOrigin::Remote{page}};
}

std::optional<std::vector<CommandGrant>>
resolve_grants(const AccessControlList& acl, std::string_view command, std::string_view window_label,
               std::string_view webview_label, const RequestOrigin& origin) {
    const std::string key(command);
    if (const auto denied = acl.denied_grants.find(key); denied != acl.denied_grants.end()) {
        for (const CommandGrant& grant : denied->second) {
            if (context_matches(grant.context, origin)) {
                return std::nullopt;
            }
        }
    }
    const auto allowed = acl.allowed_grants.find(key);
    if (allowed == acl.allowed_grants.end()) {
        return std::nullopt;
    }
    std::vector<CommandGrant> kept;
    for (const CommandGrant& grant : allowed->second) {
        if (context_matches(grant.context, origin) && labels_match(grant, window_label, webview_label)) {
            kept.push_back(grant);
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    return kept;
}

Decision decide_request(const AccessControlList& acl, std::string_view command, std::string_view window_label,
                        std::string_view webview_label, const RequestOrigin& origin) {
    auto grants = resolve_grants(acl, command, window_label, webview_label, origin);
    const bool channel_fetch = command == channel_fetch_command;
    const bool local_app_command =
        !starts_with(command, plugin_prefix) && origin.is_local() && !acl.has_app_grants;
    if (channel_fetch || local_app_command) {
        return Decision{RequestDecision::Dispatch, grants ? std::move(*grants) : std::vector<CommandGrant>{}};
    }
    if (!grants) {
        return Decision{RequestDecision::Refuse, {}};
    }
    return Decision{RequestDecision::Dispatch, std::move(*grants)};
}

std::string acl_refusal_text(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not allowed by ACL";
    return text;
}

} // namespace weft
