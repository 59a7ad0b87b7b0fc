#pragma once

// WebKit custom-scheme requests as the neutral SchemeRequest / SchemeResponse, and a responder that
// finishes each request exactly once on the main thread.

#include "base/result.h"
#include "shell/host.h"

#include <webkit/webkit.h>

#include <cstddef>

namespace weft::gtk {

// The largest request body read from a page.
inline constexpr std::size_t max_scheme_body = std::size_t{64} * 1024 * 1024;

// Method, address, headers and the whole body (at most max_body bytes; a longer body is an error).
Result<SchemeRequest> read_scheme_request(WebKitURISchemeRequest* request,
                                          std::size_t max_body = max_scheme_body);

// A responder for the request. It may be called from any thread; the reply is handed to WebKit on the main
// thread, once: later calls are ignored. If every copy of it is dropped without a call, the request is
// finished with an error so that the page is never left waiting.
SchemeResponder make_scheme_responder(WebKitURISchemeRequest* request, MainLoop& main_loop);

} // namespace weft::gtk
