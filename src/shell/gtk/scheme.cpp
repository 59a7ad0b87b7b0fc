#include "shell/gtk/scheme.h"

#include "base/text.h"
#include "shell/gtk/glib_ptr.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace weft::gtk {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void finish_with(WebKitURISchemeRequest* request, SchemeResponse reply) {
    // The body moves into the stream's bytes: a large reply is not copied again.
    const auto size = static_cast<gint64>(reply.body.size());
    auto* body = new std::string(std::move(reply.body));
    auto bytes = GBytesPtr::adopt(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response =
        GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : reply.headers) {
        // A header that could split the reply is never passed on.
        if (name.empty() || !is_visible_ascii(name) || !is_visible_ascii(value)) {
            continue;
        }
        if (equals_ignoring_case(name, "Content-Type")) {
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_unanswered(WebKitURISchemeRequest* request) {
    GHandle<GError, g_error_free> error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the request was not answered"));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// One open request. Only the main thread touches the WebKit object; the last reference may go anywhere.
class PendingRequest {
public:
    PendingRequest(WebKitURISchemeRequest* request, MainLoop& main_loop)
        : m_request(GObjectPtr<WebKitURISchemeRequest>::retain(request)), m_main_loop(main_loop) {}

    ~PendingRequest() {
        if (m_finished.load()) {
            return;
        }
        // Nobody answered: finish with an error on the main thread, handing the reference over.
        m_main_loop.post([request = std::move(m_request)] { finish_unanswered(request.get()); });
    }

    // On the main thread.
    void finish(SchemeResponse reply) {
        if (m_finished.exchange(true)) {
            return;
        }
        finish_with(m_request.get(), std::move(reply));
        m_request.reset();
    }

private:
    GObjectPtr<WebKitURISchemeRequest> m_request;
    MainLoop& m_main_loop;
    std::atomic<bool> m_finished{false};
};

} // namespace

SchemeRequest read_scheme_head(WebKitURISchemeRequest* request) {
    SchemeRequest result;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    result.method = method != nullptr ? method : "GET";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    result.uri = uri != nullptr ? uri : "";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            result.headers.emplace_back(name, value);
        }
    }
    return result;
}

Result<void> read_scheme_body(WebKitURISchemeRequest* request, SchemeRequest& into, std::size_t max_body) {
    auto body = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!body) {
        return {};
    }
    // Reading stops one byte past the limit: the request reader then refuses the body with its size text.
    // The stream is read straight into the body, whose room grows geometrically.
    // The first read is small: most bodies are a few hundred bytes, and the room is zero-filled first.
    constexpr std::size_t min_read = 4 * 1024;
    std::string& out = into.body;
    while (out.size() <= max_body) {
        const std::size_t used = out.size();
        const std::size_t wanted = std::min(std::max(min_read, used), max_body + 1 - used);
        out.resize(used + wanted);
        GErrorHolder error;
        gssize read = g_input_stream_read(body.get(), out.data() + used, wanted, nullptr, error.out());
        out.resize(used + static_cast<std::size_t>(std::max<gssize>(read, 0)));
        if (read < 0) {
            return make_error("failed to read the request body: " + error.message());
        }
        if (read == 0) {
            break;
        }
    }
    return {};
}

SchemeResponder make_scheme_responder(WebKitURISchemeRequest* request, MainLoop& main_loop) {
    auto pending = std::make_shared<PendingRequest>(request, main_loop);
    return [pending, &main_loop](SchemeResponse reply) {
        // On the main thread the reply goes to WebKit at once (finishing a request inside its own handler is
        // allowed); from elsewhere it waits for the main loop.
        run_on_main(main_loop, [pending, reply = std::make_shared<SchemeResponse>(std::move(reply))] {
            pending->finish(std::move(*reply));
        });
    };
}

} // namespace weft::gtk
