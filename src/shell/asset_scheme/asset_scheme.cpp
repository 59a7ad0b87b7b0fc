#include "shell/asset_scheme/asset_scheme.h"

#include "base/text.h"

namespace weft {

namespace {

// An HTTP field name is a token (RFC 9110, section 5.1).
bool is_header_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        bool alpha_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alpha_or_digit && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool is_header(const std::pair<std::string, std::string>& header) {
    return is_header_name(header.first) && is_visible_ascii(header.second);
}

SchemeResponse failure(std::string message, std::string_view window_origin) {
    SchemeResponse response;
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    if (is_visible_ascii(window_origin)) {
        response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));
    }
    response.body = std::move(message);
    return response;
}

} // namespace

std::string window_origin(const Url& start_address) {
    if (start_address.scheme() == "data" || start_address.host_kind() == HostKind::None ||
        start_address.host().empty()) {
        return "null";
    }
    std::string origin = std::string(start_address.scheme()) + "://" + std::string(start_address.host());
    if (auto port = start_address.port()) {
        origin += ":" + std::to_string(*port);
    }
    return origin;
}

std::string window_origin(std::string_view start_address) {
    auto url = Url::parse(start_address);
    return url ? window_origin(*url) : "null";
}

std::string_view asset_request_path(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    if (uri.size() > asset_scheme_base.size() && uri.starts_with(asset_scheme_base)) {
        return uri.substr(asset_scheme_base.size());
    }
    return {};
}

SchemeResponse serve_asset_request(const AssetTable& table, const Configuration& config, std::string_view uri,
                                   std::string_view window_origin) {
    auto asset = lookup_asset(table, config, asset_request_path(uri));
    if (!asset) {
        return failure(asset.error().message, window_origin);
    }
    SchemeResponse response;
    response.status = 200;
    if (const auto& extra = config.app.security.extra_headers) {
        for (const auto& [name, value] : *extra) {
            response.headers.emplace_back(name, value);
        }
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));
    response.headers.emplace_back("Content-Type", std::move(asset->mime_type));
    if (asset->policy_header) {
        response.headers.emplace_back("Content-Security-Policy", std::move(*asset->policy_header));
    }
    for (const auto& header : response.headers) {
        if (!is_header(header)) {
            return failure("invalid response header: " + utf8_lossy(header.first), window_origin);
        }
    }
    response.body = std::move(asset->bytes);
    return response;
}

} // namespace weft
