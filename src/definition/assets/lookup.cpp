#include "base/text.h"
#include "definition/assets/assets.h"
#include "definition/assets/mime.h"

#include <array>
#include <utility>

namespace weft {

namespace {

using Directive = std::pair<std::string, std::vector<std::string>>;

bool is_ascii_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// A serialized policy split into directives: ";" between directives, ASCII whitespace between tokens.
std::vector<Directive> parse_policy(std::string_view text) {
    std::vector<Directive> directives;
    while (!text.empty()) {
        std::size_t end = text.find(';');
        std::string_view part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        std::vector<std::string> tokens;
        std::size_t i = 0;
        while (i < part.size()) {
            while (i < part.size() && is_ascii_whitespace(part[i])) {
                ++i;
            }
            std::size_t start = i;
            while (i < part.size() && !is_ascii_whitespace(part[i])) {
                ++i;
            }
            if (i > start) {
                tokens.emplace_back(part.substr(start, i - start));
            }
        }
        if (!tokens.empty()) {
            std::string name = std::move(tokens.front());
            tokens.erase(tokens.begin());
            directives.emplace_back(std::move(name), std::move(tokens));
        }
    }
    return directives;
}

Directive* find_directive(std::vector<Directive>& directives, std::string_view name) {
    for (Directive& directive : directives) {
        if (equals_ignoring_ascii_case(directive.first, name)) {
            return &directive;
        }
    }
    return nullptr;
}

// The configured policy with the page's source hashes allowed for scripts. When the policy has no
// "script-src", scripts fall back to "default-src": the hashes then go into a "script-src" that starts as a
// copy of it. A policy with neither leaves scripts unrestricted, and adding hashes would only restrict them.
std::string policy_header(const ContentSecurityPolicy& policy, const std::vector<std::string>& hashes) {
    std::vector<Directive> directives;
    if (const auto* text = std::get_if<std::string>(&policy)) {
        directives = parse_policy(*text);
    } else {
        for (const auto& [name, sources] : std::get<1>(policy)) {
            directives.emplace_back(name, sources);
        }
    }
    if (!hashes.empty()) {
        Directive* scripts = find_directive(directives, "script-src");
        if (scripts == nullptr) {
            if (const Directive* fallback = find_directive(directives, "default-src")) {
                directives.emplace_back("script-src", fallback->second);
                scripts = &directives.back();
            }
        }
        if (scripts != nullptr) {
            scripts->second.insert(scripts->second.end(), hashes.begin(), hashes.end());
        }
    }
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) {
            out += "; ";
        }
        out += name;
        for (const std::string& source : sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

// A name that does not begin with "/" gets one in front; one that still does (the request had two) is kept.
std::string asset_key(std::string_view name) {
    return name.starts_with('/') ? std::string(name) : "/" + std::string(name);
}

} // namespace

Result<ServedAsset> lookup_asset(const AssetTable& table, const Configuration& config,
                                 std::string_view path) {
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::string name = utf8_lossy(percent_decode(path));
    if (name.empty()) {
        name = "index.html";
    } else if (name.front() == '/') {
        name.erase(0, 1);
    }

    const std::array<std::string, 4> keys = {asset_key(name), asset_key(name + ".html"),
                                             asset_key(name + "/index.html"), asset_key("index.html")};
    const std::string* found_key = nullptr;
    std::optional<std::string> bytes;
    for (const std::string& key : keys) {
        bytes = table.fetch_entry(key);
        if (bytes) {
            found_key = &key;
            break;
        }
    }
    if (!bytes) {
        return make_error("asset not found: " + name);
    }

    ServedAsset asset;
    if (found_key->ends_with(".html")) {
        asset.bytes = utf8_lossy(*bytes);
        if (const auto& policy = config.app.security.content_security_policy) {
            asset.policy_header = policy_header(*policy, table.policy_hashes(*found_key));
        }
    } else {
        asset.bytes = std::move(*bytes);
    }
    asset.mime_type = asset_mime_type(name, asset.bytes);
    return asset;
}

} // namespace weft
