#include "definition/acl/acl.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

namespace {

// The program's list plus remote, wildcard and denied grants, so that every branch of resolution runs.
weft::AccessControlList make_list() {
    weft::AccessControlList acl = weft::build_access_control_list();
    auto remote = weft::remote_grant_context("https://{*.}?example.com/:page/*");
    auto denied = weft::remote_grant_context("https://evil.example.com/*");
    if (!remote || !denied) {
        std::abort();
    }
    acl.allowed_grants["plugin:window|set_title"].push_back(
        weft::CommandGrant{std::nullopt, {"m*", "[a-z]?"}, {"view-*"}, remote.value()});
    acl.allowed_grants["plugin:window|set_title"].push_back(
        weft::CommandGrant{std::nullopt, {}, {"*"}, weft::GrantContext{weft::GrantContext::Remote{"(", {}}}});
    acl.denied_grants["plugin:window|set_title"].push_back(
        weft::CommandGrant{std::nullopt, {}, {}, denied.value()});
    return acl;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const weft::AccessControlList acl = make_list();
    static const weft::Configuration folder;
    static const weft::Configuration web = [] {
        weft::Configuration config;
        config.build.frontend_dir = weft::FrontendLocation{
            weft::FrontendLocation::WebAddress{weft::Url::parse("http://localhost:5173/").value()}};
        return config;
    }();
    static const std::set<std::string> schemes = {"tarnwell-test"};

    FuzzedDataProvider provider(data, size);
    const std::string command = provider.ConsumeRandomLengthString(256);
    const std::string window = provider.ConsumeRandomLengthString(64);
    const std::string webview = provider.ConsumeRandomLengthString(64);
    const bool use_web_front_end = provider.ConsumeBool();
    const std::string address = provider.ConsumeRemainingBytesAsString();

    weft::RequestOrigin origin{weft::RequestOrigin::Local{}};
    if (auto page = weft::Url::parse(address)) {
        origin = weft::classify_origin(page.value(), use_web_front_end ? web : folder, schemes);
        // The remote web application's own pages are never local.
        if (origin.is_local() && page->scheme() == "https") {
            std::abort();
        }
    }

    const auto grants = weft::resolve_grants(acl, command, window, webview, origin);
    const weft::Decision decision = weft::decide_request(acl, command, window, webview, origin);
    if (grants && grants->empty()) {
        std::abort();
    }
    if (grants && decision.decision != weft::RequestDecision::Dispatch) {
        std::abort();
    }
    const bool bypass = command == weft::channel_fetch_command ||
                        (command.rfind("plugin:", 0) != 0 && origin.is_local() && !acl.has_app_grants);
    if (!grants && !bypass && decision.decision != weft::RequestDecision::Refuse) {
        std::abort();
    }
    // The built-in grants are local only: a remote page reaches nothing but the added set_title grant.
    if (!origin.is_local() && grants && command != "plugin:window|set_title") {
        std::abort();
    }
    (void)weft::acl_refusal_text(command);
    return 0;
}
