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

// Method, address and headers; the body is left unread.
SchemeRequest read_scheme_head(WebKitURISchemeRequest* request);

// Reads the body into into.body: all of it, or max_body + 1 bytes of a longer one (which the request
// reader then refuses with its size text).
//
// WebKit cannot give this process a body that holds a Blob (a Blob, a File, or a FormData with a file):
// asking for such a body ends the process. Call this only for a request that cannot carry one.
Result<void> read_scheme_body(WebKitURISchemeRequest* request, SchemeRequest& into,
                              std::size_t max_body = max_scheme_body);

// A responder for the request. It may be called from any thread; the reply is handed to WebKit on the main
// thread, once: later calls are ignored. If every copy of it is dropped without a call, the request is
// finished with an error so that the page is never left waiting.
SchemeResponder make_scheme_responder(WebKitURISchemeRequest* request, MainLoop& main_loop);

} // namespace weft::gtk
