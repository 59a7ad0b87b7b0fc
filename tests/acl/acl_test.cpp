#include "definition/acl/acl.h"
#include "definition/acl/url_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace weft {
namespace {

Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value();
}

RequestOrigin local() {
    return RequestOrigin{RequestOrigin::Local{}};
}
RequestOrigin remote(std::string_view address) {
    return RequestOrigin{RequestOrigin::Remote{url(address)}};
}

// The allowed keys of this program, written out from the grouped list of commands.
std::set<std::string> expected_allowed_keys() {
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "weft_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                    "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    std::set<std::string> keys;
    for (const auto& [group, commands] : groups) {
        for (const std::string& command : commands) {
            keys.insert("plugin:" + group + "|" + command);
        }
    }
    return keys;
}

TEST(PermissionCatalogue, GroupsCommandsRulesAndDefaultSets) {
    struct Expected {
        const char* group;
        std::size_t commands;
        std::size_t default_members;
    };
    const Expected table[] = {{"core", 0, 9},           {"core:app", 15, 8},   {"core:event", 4, 4},
                              {"core:image", 5, 5},     {"core:menu", 22, 22}, {"core:path", 8, 8},
                              {"core:resources", 1, 1}, {"core:tray", 12, 12}, {"core:webview", 18, 4},
                              {"core:window", 78, 28},  {"log", 1, 1}};
    const PermissionCatalogue catalogue = build_permission_catalogue();
    ASSERT_EQ(catalogue.size(), std::size(table));
    std::size_t commands = 0;
    std::size_t rules = 0;
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.group);
        const auto found = catalogue.find(expected.group);
        ASSERT_NE(found, catalogue.end());
        const PermissionGroup& group = found->second;
        EXPECT_EQ(group.rules.size(), expected.commands * 2);
        EXPECT_TRUE(group.sets.empty());
        EXPECT_FALSE(group.global_scope_schema);
        ASSERT_TRUE(group.default_set);
        EXPECT_EQ(group.default_set->identifier, "default");
        EXPECT_EQ(group.default_set->description, "");
        EXPECT_EQ(group.default_set->members.size(), expected.default_members);
        for (const auto& [identifier, rule] : group.rules) {
            // "allow-set-title" allows set_title and denies nothing; "deny-set-title" the reverse.
            const bool allow = identifier.rfind("allow-", 0) == 0;
            ASSERT_TRUE(allow || identifier.rfind("deny-", 0) == 0) << identifier;
            std::string command = identifier.substr(allow ? 6 : 5);
            std::replace(command.begin(), command.end(), '-', '_');
            EXPECT_EQ(rule.identifier, identifier);
            EXPECT_EQ(rule.allowed_commands,
                      allow ? std::vector<std::string>{command} : std::vector<std::string>{});
            EXPECT_EQ(rule.denied_commands,
                      allow ? std::vector<std::string>{} : std::vector<std::string>{command});
            EXPECT_TRUE(group.rules.count((allow ? "deny-" : "allow-") + identifier.substr(allow ? 6 : 5)));
            EXPECT_FALSE(rule.description || rule.scope_allow || rule.scope_deny || rule.platforms ||
                         rule.version);
        }
        commands += expected.commands;
        rules += group.rules.size();
    }
    EXPECT_EQ(commands, 164u);
    EXPECT_EQ(rules, 328u);

    EXPECT_EQ(catalogue.at("core:window").rules.at("allow-set-title").allowed_commands,
              std::vector<std::string>{"set_title"});
    EXPECT_EQ(catalogue.at("core").default_set->members,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(catalogue.at("core:webview").default_set->members,
              (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position",
                                        "allow-webview-size", "allow-internal-toggle-devtools"}));
    EXPECT_EQ(catalogue.at("core:app").default_set->members,
              (std::vector<std::string>{"allow-version", "allow-name", "allow-weft-version",
                                        "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                        "allow-remove-listener", "allow-supports-multiple-windows"}));
}

TEST(AccessControlList, DefaultSetOfCoreYieldsTheNinetyTwoLocalMainGrants) {
    const AccessControlList acl = build_access_control_list();
    std::set<std::string> keys;
    for (const auto& [key, grants] : acl.allowed_grants) {
        keys.insert(key);
        ASSERT_EQ(grants.size(), 1u) << key;
        const CommandGrant& grant = grants.front();
        EXPECT_FALSE(grant.scope) << key;
        EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"}) << key;
        EXPECT_TRUE(grant.webview_patterns.empty()) << key;
        EXPECT_TRUE(grant.context.is_local()) << key;
    }
    EXPECT_EQ(keys, expected_allowed_keys());
    EXPECT_EQ(keys.size(), 92u);
    EXPECT_TRUE(acl.denied_grants.empty());
    EXPECT_TRUE(acl.command_scopes.empty());
    EXPECT_TRUE(acl.global_scopes.empty());
    EXPECT_FALSE(acl.has_app_grants);
    EXPECT_EQ(acl.catalogue.size(), 11u);
}

// A small catalogue for the expansion rules.
PermissionCatalogue test_catalogue() {
    auto rule = [](std::string identifier, std::vector<std::string> allowed,
                   std::vector<std::string> denied) {
        PermissionRule r;
        r.identifier = std::move(identifier);
        r.allowed_commands = std::move(allowed);
        r.denied_commands = std::move(denied);
        return std::pair<const std::string, PermissionRule>(r.identifier, r);
    };
    PermissionCatalogue catalogue;
    PermissionGroup a;
    a.rules = {rule("allow-one", {"one"}, {}), rule("deny-two", {}, {"two"})};
    a.default_set = RuleSet{"default", "", {"allow-one", "core:b:default", "core:b:extra"}};
    catalogue["core:a"] = a;
    PermissionGroup b;
    b.rules = {rule("allow-three", {"three"}, {})};
    b.default_set = RuleSet{"default", "", {"allow-three"}};
    b.sets["extra"] = RuleSet{"extra", "", {"allow-three", "core:a:denying"}};
    catalogue["core:b"] = b;
    catalogue["core:a"].sets["denying"] = RuleSet{"denying", "", {"deny-two"}};
    catalogue["core:a"].sets["cycle"] = RuleSet{"cycle", "", {"core:b:loop"}};
    catalogue["core:b"].sets["loop"] = RuleSet{"loop", "", {"allow-three", "core:a:cycle"}};
    catalogue["core:a"].sets["broken"] = RuleSet{"broken", "", {"allow-missing"}};
    return catalogue;
}

TEST(AccessControlList, SetExpansionRecursesGrantsEachRuleOnceAndRefusesCyclesAndUnknownNames) {
    AccessControlList acl;
    acl.catalogue = test_catalogue();
    const GrantTarget target{{"w*"}, {"v"}, GrantContext{GrantContext::Local{}}};
    ASSERT_TRUE(grant_permission_set(acl, "core:a:default", target));
    ASSERT_EQ(acl.allowed_grants.size(), 2u);
    EXPECT_EQ(acl.allowed_grants.at("plugin:a|one").size(), 1u);
    // allow-three is reached through two sets but granted once.
    EXPECT_EQ(acl.allowed_grants.at("plugin:b|three").size(), 1u);
    ASSERT_EQ(acl.denied_grants.size(), 1u);
    EXPECT_EQ(acl.denied_grants.at("plugin:a|two").front().window_patterns, std::vector<std::string>{"w*"});

    struct Case {
        const char* reference;
        const char* error_part;
    };
    for (const Case& c : {Case{"core:a:cycle", "cycle"}, Case{"core:a:nothing", "unknown permission set"},
                          Case{"core:z:default", "unknown permission set"},
                          Case{"core:a:broken", "allow-missing"}, Case{"default", "invalid"}}) {
        AccessControlList fresh;
        fresh.catalogue = test_catalogue();
        auto granted = grant_permission_set(fresh, c.reference, target);
        ASSERT_FALSE(granted) << c.reference;
        EXPECT_NE(granted.error().message.find(c.error_part), std::string::npos) << granted.error().message;
    }
}

TEST(AccessControlList, CommandKeys) {
    EXPECT_EQ(command_key("core:window", "title"), "plugin:window|title");
    EXPECT_EQ(command_key("log", "log"), "plugin:log|log");
    EXPECT_EQ(acl_refusal_text("plugin:window|title"), "Command plugin:window|title not allowed by ACL");
}

// ---- Origins

Configuration config_with_frontend(std::string_view address) {
    Configuration config;
    config.build.frontend_dir = FrontendLocation{FrontendLocation::WebAddress{url(address)}};
    return config;
}

enum class Class { Local, Remote };

Class classify(std::string_view address, const Configuration& config,
               const std::set<std::string>& schemes = {}) {
    return classify_origin(url(address), config, schemes).is_local() ? Class::Local : Class::Remote;
}

TEST(ClassifyOrigin, LocalAddressBaseAddressAndCustomSchemes) {
    struct Case {
        const char* address;
        Class expected;
    };
    // Base address "weft://localhost" (the front end is a folder). "weft" is not a special scheme, so its
    // host is an opaque host kept exactly as written: never lower-cased, never read as an IP address.
    const Configuration folder;
    const Case folder_cases[] = {
        {"weft://localhost", Class::Local},
        {"weft://localhost/index.html?x#y", Class::Local},
        // Rule 1 compares scheme and host only; any weft:// page is served by the shell itself.
        {"weft://localhost:8080/", Class::Local},
        {"weft://user@localhost/", Class::Local},
        {"weft://localhost.evil.example/", Class::Remote},
        {"weft://127.0.0.1/", Class::Remote},
        {"weft://LOCALHOST/", Class::Remote},
        {"weft://[::1]/", Class::Remote},
        {"weft:localhost", Class::Remote},
        {"weft:///localhost", Class::Remote},
        {"https://localhost/", Class::Remote},
        {"http://localhost/", Class::Remote},
        {"https://app.tarnwell.mossgate.co/?v=2", Class::Remote},
        {"ipc://localhost/", Class::Remote},
        {"data:text/html,<p>hello</p>", Class::Remote},
        {"about:blank", Class::Remote},
    };
    for (const Case& c : folder_cases) {
        EXPECT_EQ(classify(c.address, folder), c.expected) << c.address;
    }

    // A front end served from a web address is its base: same scheme, host and port relate to it.
    const Configuration web = config_with_frontend("http://localhost:5173/app/");
    const Case web_cases[] = {
        {"http://localhost:5173/", Class::Local},
        {"http://localhost:5173/other/page?q", Class::Local},
        {"http://user:pw@localhost:5173/", Class::Local},
        {"weft://localhost/", Class::Local},
        {"weft://LOCALHOST/", Class::Remote},
        {"http://localhost:5174/", Class::Remote},
        {"http://localhost/", Class::Remote},
        {"https://localhost:5173/", Class::Remote},
        {"http://127.0.0.1:5173/", Class::Remote},
    };
    for (const Case& c : web_cases) {
        EXPECT_EQ(classify(c.address, web), c.expected) << c.address;
    }
    // Default ports are part of the address: https://h and https://h:443 are the same address.
    EXPECT_EQ(classify("https://front.example:443/x", config_with_frontend("https://front.example/")),
              Class::Local);

    // A base that cannot be a base (an opaque path) relates to nothing, not even to itself.
    EXPECT_EQ(classify("data:text/html,x", config_with_frontend("data:text/html,x")), Class::Remote);

    // The registry of custom schemes makes its pages local; the bridge's own schemes are not in it.
    EXPECT_EQ(classify("tarnwell-test://anything/x", folder, {"tarnwell-test"}), Class::Local);
    EXPECT_EQ(classify("tarnwell-test://anything/x", folder), Class::Remote);
    EXPECT_EQ(classify("https://app.tarnwell.mossgate.co/", folder, {"tarnwell-test"}), Class::Remote);

    // A remote origin carries the page address.
    const RequestOrigin origin = classify_origin(url("https://app.tarnwell.mossgate.co/?v=2"), folder, {});
    ASSERT_FALSE(origin.is_local());
    EXPECT_EQ(std::get<RequestOrigin::Remote>(origin.kind).url.href(),
              "https://app.tarnwell.mossgate.co/?v=2");

    // An "Origin" that is not a URL never reaches classification: the bridge refuses it while parsing.
    EXPECT_FALSE(Url::parse("not a url"));
    EXPECT_FALSE(Url::parse("weft://local host/"));
}

// ---- Decisions

TEST(RequestDecision, EveryCatalogueCommandFromEachKindOfPage) {
    const AccessControlList acl = build_access_control_list();
    const Configuration config;
    const std::set<std::string> schemes = {"tarnwell-test"};
    const std::set<std::string> granted = expected_allowed_keys();

    struct Page {
        const char* name;
        const char* address;
        const char* window;
        bool grants_apply; // the 92 keys are admitted
        bool local;        // application commands bypass the list
    };
    const Page pages[] = {
        {"local page in main", "weft://localhost/index.html", "main", true, true},
        {"local page in another window", "weft://localhost/index.html", "settings", false, true},
        {"remote page in main", "https://app.tarnwell.mossgate.co/?v=2", "main", false, false},
        {"custom-scheme page in main", "tarnwell-test://app/index.html", "main", true, true},
    };

    std::vector<std::string> keys;
    for (const auto& [group, data] : acl.catalogue) {
        for (const auto& [identifier, rule] : data.rules) {
            for (const std::string& command : rule.allowed_commands) {
                keys.push_back(command_key(group, command));
            }
        }
    }
    ASSERT_EQ(keys.size(), 164u);

    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        const RequestOrigin origin = classify_origin(url(page.address), config, schemes);
        ASSERT_EQ(origin.is_local(), page.local);
        for (const std::string& key : keys) {
            const Decision decision = decide_request(acl, key, page.window, "main", origin);
            const bool admitted = page.grants_apply && granted.count(key) != 0;
            ASSERT_EQ(decision.decision, admitted ? RequestDecision::Dispatch : RequestDecision::Refuse)
                << key;
            EXPECT_EQ(decision.grants.size(), admitted ? 1u : 0u) << key;
            EXPECT_EQ(resolve_grants(acl, key, page.window, "main", origin).has_value(), admitted) << key;
        }

        struct Extra {
            const char* key;
            bool dispatched;
        };
        const Extra extras[] = {
            {"plugin:log|log", false},
            {"plugin:Window|title", false},
            {"plugin:window|title ", false},
            {"plugin:window|no_such_command", false},
            {"plugin:window", false},
            {"", page.local},
            {"app_command", page.local},
            {"Plugin:window|title", page.local},
            {"plugin:__WEFT_CHANNEL__|fetch", true},
        };
        for (const Extra& extra : extras) {
            const Decision decision = decide_request(acl, extra.key, page.window, "main", origin);
            EXPECT_EQ(decision.decision,
                      extra.dispatched ? RequestDecision::Dispatch : RequestDecision::Refuse)
                << extra.key;
            EXPECT_TRUE(decision.grants.empty()) << extra.key;
        }
    }
    EXPECT_EQ(acl_refusal_text("app_command"), "Command app_command not allowed by ACL");
}

TEST(RequestDecision, ApplicationCommandsGoThroughTheListOnceItHasApplicationGrants) {
    AccessControlList acl = build_access_control_list();
    acl.has_app_grants = true;
    EXPECT_EQ(decide_request(acl, "app_command", "main", "main", local()).decision, RequestDecision::Refuse);
    acl.allowed_grants["app_command"] = {
        CommandGrant{std::nullopt, {"main"}, {}, GrantContext{GrantContext::Local{}}}};
    const Decision admitted = decide_request(acl, "app_command", "main", "main", local());
    EXPECT_EQ(admitted.decision, RequestDecision::Dispatch);
    EXPECT_EQ(admitted.grants.size(), 1u);
    EXPECT_EQ(decide_request(acl, "app_command", "other", "main", local()).decision, RequestDecision::Refuse);
    // The channel fetch passes whatever the list says, carrying the grants that resolution found.
    acl.allowed_grants[std::string(channel_fetch_command)] = acl.allowed_grants["app_command"];
    EXPECT_EQ(decide_request(acl, channel_fetch_command, "main", "main", local()).grants.size(), 1u);
    EXPECT_EQ(decide_request(acl, channel_fetch_command, "other", "main", local()).decision,
              RequestDecision::Dispatch);
}

CommandGrant grant(std::vector<std::string> windows, std::vector<std::string> webviews,
                   GrantContext context) {
    return CommandGrant{std::nullopt, std::move(windows), std::move(webviews), std::move(context)};
}

GrantContext local_context() {
    return GrantContext{GrantContext::Local{}};
}

GrantContext remote_context(std::string pattern) {
    auto context = remote_grant_context(std::move(pattern));
    EXPECT_TRUE(context) << context.error().message;
    return context.value();
}

TEST(ResolveGrants, DeniedGrantsComeFirstAndTestTheContextOnly) {
    AccessControlList acl = build_access_control_list();
    const std::string key = "plugin:window|title";
    ASSERT_TRUE(resolve_grants(acl, key, "main", "main", local()));

    // A denied grant for another window still refuses: labels are not tested for denials.
    acl.denied_grants[key] = {grant({"other"}, {}, local_context())};
    EXPECT_FALSE(resolve_grants(acl, key, "main", "main", local()));
    EXPECT_EQ(decide_request(acl, key, "main", "main", local()).decision, RequestDecision::Refuse);

    // A denied grant for remote pages leaves local requests alone, and refuses a matching remote page.
    acl.denied_grants[key] = {grant({"main"}, {}, remote_context("https://evil.example/*"))};
    EXPECT_TRUE(resolve_grants(acl, key, "main", "main", local()));
    acl.allowed_grants[key].push_back(grant({"main"}, {}, remote_context("https://*.example/*")));
    EXPECT_TRUE(resolve_grants(acl, key, "main", "main", remote("https://good.example/")));
    EXPECT_FALSE(resolve_grants(acl, key, "main", "main", remote("https://evil.example/page")));
}

TEST(ResolveGrants, RemoteGrantsMatchTheUrlPatternAndNeverAdmitLocalPages) {
    AccessControlList acl;
    const std::string key = "plugin:window|title";
    acl.allowed_grants[key] = {grant({"main"}, {}, remote_context("https://app.example.com/*"))};

    EXPECT_TRUE(resolve_grants(acl, key, "main", "main", remote("https://app.example.com/page?q=1")));
    EXPECT_FALSE(resolve_grants(acl, key, "main", "main", remote("https://app.example.com:8443/page")));
    EXPECT_FALSE(resolve_grants(acl, key, "main", "main", remote("http://app.example.com/page")));
    EXPECT_FALSE(resolve_grants(acl, key, "main", "main", remote("https://app.example.com.evil/page")));
    EXPECT_FALSE(resolve_grants(acl, key, "other", "main", remote("https://app.example.com/page")));
    EXPECT_FALSE(resolve_grants(acl, key, "main", "main", local()));

    // An uncompiled pattern is compiled at the test; one that does not construct admits nothing.
    acl.allowed_grants[key] = {
        grant({"main"}, {}, GrantContext{GrantContext::Remote{"https://app.example.com/*", {}}})};
    EXPECT_TRUE(resolve_grants(acl, key, "main", "main", remote("https://app.example.com/x")));
    acl.allowed_grants[key] = {grant({"main"}, {}, GrantContext{GrantContext::Remote{"/relative/*", {}}})};
    EXPECT_FALSE(resolve_grants(acl, key, "main", "main", remote("https://app.example.com/relative/x")));
    EXPECT_FALSE(remote_grant_context("/relative/*"));
    EXPECT_FALSE(remote_grant_context("https://example.com/(a"));

    // A local grant never admits a remote page (also covered by the table above).
    acl.allowed_grants[key] = {grant({"main"}, {}, local_context())};
    EXPECT_FALSE(resolve_grants(acl, key, "main", "main", remote("https://app.example.com/x")));
}

TEST(ResolveGrants, KeepsPassingGrantsInTableOrderAndMatchesKeysExactly) {
    AccessControlList acl;
    const std::string key = "plugin:window|title";
    acl.allowed_grants[key] = {grant({"other"}, {"view-*"}, local_context()),
                               grant({"main"}, {}, local_context()), grant({"nomatch"}, {}, local_context()),
                               grant({"m*"}, {}, local_context())};
    acl.allowed_grants[key][3].scope = 7;

    auto grants = resolve_grants(acl, key, "main", "view-1", local());
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->size(), 3u);
    EXPECT_EQ((*grants)[0].webview_patterns, std::vector<std::string>{"view-*"});
    EXPECT_EQ((*grants)[1].window_patterns, std::vector<std::string>{"main"});
    EXPECT_EQ((*grants)[2].scope, std::optional<std::uint64_t>(7));

    grants = resolve_grants(acl, key, "main", "main", local());
    ASSERT_TRUE(grants);
    EXPECT_EQ(grants->size(), 2u);

    for (const char* other :
         {"plugin:window|Title", "plugin:window|title\n", "plugin:window|titl", "PLUGIN:window|title"}) {
        EXPECT_FALSE(resolve_grants(acl, other, "main", "main", local())) << other;
    }
    EXPECT_FALSE(
        resolve_grants(acl, std::string_view("plugin:window|title\0x", 21), "main", "main", local()));
}

TEST(LabelPatterns, ShellWildcardsOverTheWholeLabel) {
    struct Case {
        std::string pattern;
        std::string label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "", false},
        {"main*", "main-settings", true},
        {"*", "", true},
        {"*", "a/b:c_d", true},
        {"a/*", "a/b/c", true},
        {"*", ".hidden", true},
        {".*", ".hidden", true},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"[mn]ain", "nain", true},
        {"[!m]ain", "main", false},
        {"[a-z]*", "Main", false},
        {"ma\\in", "main", true},
        {"main", std::string("main\0evil", 9), false},
        {std::string("main\0*", 6), "main", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
    }
}

// ---- Lock discipline

std::vector<std::string>* lock_log = nullptr;

struct RecordingListMutex {
    void lock() { lock_log->push_back("lock list"); }
    void unlock() { lock_log->push_back("unlock list"); }
};

struct RecordingWindowLock {
    void lock() { lock_log->push_back("lock window"); }
    void unlock() { lock_log->push_back("unlock window"); }
};

TEST(GuardedAccessControlList, TakesTheListLockThenTheWindowLockAndReleasesInReverse) {
    std::vector<std::string> log;
    lock_log = &log;
    const BasicGuardedAccessControlList<RecordingListMutex> guarded(build_access_control_list());
    RecordingWindowLock window;
    const Decision decision = guarded.check(
        "plugin:window|title", window,
        [&] {
            log.push_back("read label");
            return std::string("main");
        },
        "main", local());
    EXPECT_EQ(decision.decision, RequestDecision::Dispatch);
    EXPECT_EQ(log, (std::vector<std::string>{"lock list", "lock window", "read label", "unlock window",
                                             "unlock list"}));
    log.clear();
    EXPECT_FALSE(guarded.read([](const AccessControlList& acl) { return acl.has_app_grants; }));
    EXPECT_EQ(log, (std::vector<std::string>{"lock list", "unlock list"}));
    lock_log = nullptr;

    // The shell's own instance, with a real window mutex.
    const GuardedAccessControlList shell_list(build_access_control_list());
    std::mutex window_mutex;
    const std::string label = "settings";
    EXPECT_EQ(shell_list
                  .check(
                      "plugin:window|title", window_mutex, [&] { return label; }, "main", local())
                  .decision,
              RequestDecision::Refuse);
}

} // namespace
} // namespace weft
