#pragma once

// The access-control list: the permission catalogue, the grant tables and the decisions over them.

#include "base/url.h"
#include "definition/config/configuration.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace weft {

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
    };
    std::variant<Local, Remote> kind;
};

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

// The list of this application, built from its catalogue.
AccessControlList build_access_control_list();

// Local for pages the shell serves itself, Remote (with the address) otherwise.
RequestOrigin classify_origin(const Url& page, const Configuration& config,
                              const std::set<std::string>& custom_schemes);

// The admitting grants, or nothing (a refusal).
std::optional<std::vector<CommandGrant>> resolve_grants(const AccessControlList& acl, std::string_view command,
                                                        std::string_view window_label,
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

} // namespace weft
