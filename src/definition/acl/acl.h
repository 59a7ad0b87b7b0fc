#pragma once

// The access-control list: the permission catalogue, the grant tables and the decisions over them.

#include "base/url.h"
#include "definition/config/configuration.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace weft {

class UrlPattern;

struct RuleSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct PermissionRule {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<json::value>> scope_allow;
    std::optional<std::vector<json::value>> scope_deny;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;
};

struct PermissionGroup {
    std::optional<RuleSet> default_set;
    std::map<std::string, PermissionRule> rules;
    std::map<std::string, RuleSet> sets;
    std::optional<json::value> global_scope_schema;
};

using PermissionCatalogue = std::map<std::string, PermissionGroup>;

struct GrantContext {
    struct Local {};
    struct Remote {
        std::string url_pattern;
        // The pattern compiled once (remote_grant_context); when absent, it is compiled at each test.
        std::shared_ptr<const UrlPattern> compiled;
    };
    std::variant<Local, Remote> kind;
    bool is_local() const { return std::holds_alternative<Local>(kind); }
};

// A Remote context whose URL pattern (a URL Pattern constructor string) is compiled now; an error for a
// pattern that does not construct.
Result<GrantContext> remote_grant_context(std::string url_pattern);

struct CommandGrant {
    std::optional<std::uint64_t> scope;
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    GrantContext context;
};

struct ScopeRecord {
    std::vector<json::value> allow;
    std::vector<json::value> deny;
};

struct RequestOrigin {
    struct Local {};
    struct Remote {
        Url url;
    };
    std::variant<Local, Remote> kind;
    bool is_local() const { return std::holds_alternative<Local>(kind); }
};

struct AccessControlList {
    PermissionCatalogue catalogue;
    std::map<std::string, std::vector<CommandGrant>> allowed_grants;
    std::map<std::string, std::vector<CommandGrant>> denied_grants;
    std::map<std::uint64_t, ScopeRecord> command_scopes;
    std::map<std::string, ScopeRecord> global_scopes;
    bool has_app_grants = false;
};

// The catalogue of this application: eleven groups, 164 commands, 328 rules and their default sets.
PermissionCatalogue build_permission_catalogue();

// The command key of a command of a group: "plugin:" + the group key without "core:" + "|" + the command.
std::string command_key(std::string_view group, std::string_view command);

// What a permission set is granted to.
struct GrantTarget {
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    GrantContext context;
};

// Grants a set of the catalogue ("group:set", e.g. "core:default") to the target: set references expand
// recursively, each allow rule reached adds one grant to allowed_grants under its command key and each deny
// rule one to denied_grants. A rule reached twice is granted once. Fails on an unknown group, set or rule
// and on a cycle of set references.
Result<void> grant_permission_set(AccessControlList& acl, std::string_view set_reference,
                                  const GrantTarget& target);

// The list of this application: its catalogue, with the default set of "core" granted to windows matching
// "main" for local pages. The built-in data always builds; try_build_access_control_list reports a failure
// as a value for callers that want to treat it as a definition-build error.
Result<AccessControlList> try_build_access_control_list();
AccessControlList build_access_control_list();

// Shell-style wildcard matching of window and web-view labels (POSIX fnmatch without flags): "*", "?" and
// bracket expressions, the whole label, case-sensitive, "/" and a leading "." ordinary. A pattern or label
// holding a NUL byte matches nothing.
bool label_matches(std::string_view pattern, std::string_view label);

// Local for pages the shell serves itself, Remote (with the address) otherwise.
RequestOrigin classify_origin(const Url& page, const Configuration& config,
                              const std::set<std::string>& custom_schemes);

// The admitting grants, or nothing (a refusal).
std::optional<std::vector<CommandGrant>>
resolve_grants(const AccessControlList& acl, std::string_view command, std::string_view window_label,
               std::string_view webview_label, const RequestOrigin& origin);

enum class RequestDecision { Dispatch, Refuse };

struct Decision {
    RequestDecision decision;
    std::vector<CommandGrant> grants; // admitting grants when dispatched through the list
};

// Applies the request rules: the channel fetch always goes on, application commands from local pages go
// on while the list has no application grants, everything else needs grants.
Decision decide_request(const AccessControlList& acl, std::string_view command, std::string_view window_label,
                        std::string_view webview_label, const RequestOrigin& origin);

// "Command " + command + " not allowed by ACL"
std::string acl_refusal_text(std::string_view command);

// The channel data fetch, which the list never refuses.
inline constexpr std::string_view channel_fetch_command = "plugin:__WEFT_CHANNEL__|fetch";

// The list behind its one lock, as the bridge consults it.
//
// check() takes the list's lock, then the requesting window's lock (window_lock, any BasicLockable), reads
// the window's label with read_label() while holding both, applies decide_request, and releases the window's
// lock before the list's. Every check therefore takes the two locks in the same order, so checks from
// several threads cannot deadlock against each other; code that holds a window's lock must not call check().
// The list is read-only; the lock only serializes the checks. Mutex is a template parameter so that tests
// can observe the order; the shell uses GuardedAccessControlList.
template <typename Mutex>
class BasicGuardedAccessControlList {
public:
    explicit BasicGuardedAccessControlList(AccessControlList list) : m_list(std::move(list)) {}

    template <typename WindowLock, typename ReadLabel>
    Decision check(std::string_view command, WindowLock& window_lock, ReadLabel&& read_label,
                   std::string_view webview_label, const RequestOrigin& origin) const {
        std::lock_guard<Mutex> list_guard(m_mutex);
        std::lock_guard<WindowLock> window_guard(window_lock);
        const std::string window_label(read_label());
        return decide_request(m_list, command, window_label, webview_label, origin);
    }

    // Runs f on the list under the list's lock and returns its result.
    template <typename F>
    auto read(F&& f) const {
        std::lock_guard<Mutex> list_guard(m_mutex);
        return f(static_cast<const AccessControlList&>(m_list));
    }

private:
    mutable Mutex m_mutex;
    AccessControlList m_list;
};

using GuardedAccessControlList = BasicGuardedAccessControlList<std::mutex>;

} // namespace weft
