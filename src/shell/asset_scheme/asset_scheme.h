#pragma once

// The "weft" scheme: serves the embedded assets to web views at addresses beginning "weft://localhost".
// Platform-neutral: the backend registers the scheme, runs serve_asset_request off the main thread and hands
// its reply to the web view.

#include "base/url.h"
#include "definition/assets/assets.h"
#include "definition/config/configuration.h"
#include "shell/host.h"

#include <string>
#include <string_view>

namespace weft {

inline constexpr std::string_view asset_scheme = "weft";
inline constexpr std::string_view asset_scheme_base = "weft://localhost";

// A web view's window origin, computed once from the address it is created with: "null" when that address
// has the scheme "data" or no host; otherwise scheme + "://" + host, and ":" + port when the address names a
// port other than its scheme's default.
std::string window_origin(const Url& start_address);
// The same for an address in text form; "null" when it does not parse.
std::string window_origin(std::string_view start_address);

// The requested path of a request address: the address cut at the first "?" or "#", less the
// "weft://localhost" prefix; empty when the rest is empty or the address begins otherwise.
std::string_view asset_request_path(std::string_view uri);

// Answers one request to the scheme. Success: 200 with the configuration's extra headers, then
// "Access-Control-Allow-Origin" (the window origin), "Content-Type" and, when the asset has one,
// "Content-Security-Policy"; body the asset. Failure: 500, "Content-Type" "text/plain",
// "Access-Control-Allow-Origin", body the error text. A header that is not a valid HTTP field (from the
// configuration) also gives a 500 reply, naming the header, so every request is answered.
// Pure and thread-safe: reads only its arguments.
SchemeResponse serve_asset_request(const AssetTable& table, const Configuration& config, std::string_view uri,
                                   std::string_view window_origin);

} // namespace weft
