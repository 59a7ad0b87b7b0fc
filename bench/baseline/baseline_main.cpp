// bench-baseline: the floor the benchmarks compare Tarnwell with. A minimal program written directly on
// WebKitGTK 6.0 with no shell logic: one window, one web view, and
//   "weft" scheme  serves the files of the pages directory (so bench pages have the same origin as in
//                  Tarnwell),
//   "ipc" scheme   echoes the body of every POST with its Content-Type (OPTIONS gets an empty CORS reply);
//                  "ipc://localhost/data/<id>" answers a stored channel message instead,
//   "ipc" handler  a bare script message handler: {"cmd":"channel","channel":…,"count":n,"size":s}
//                  sends n messages of s bytes to the page by script, large ones by store and fetch, the
//                  way the bridge does.
// and, by --road, the road the bench page's calls take (the page learns it from its address):
//   scheme     fetch POST to the "ipc" scheme (the default)
//   post       a bare script message handler "post" in the page's world; each answer is a script
//              evaluated in the page (JSON only)
//   reply      a reply-capable script message handler "reply" in the isolated world "bench", answered
//              through its reply (JSON only); the world script is bench_world.js from the pages directory
//   extension  the shell's web-process extension in the world "bench", carrying bytes as Tarnwell's page
//              transport does (extension_world_script and extension_page_script below): a byte body goes
//              into a block the extension keeps for the page's world and only its number crosses to the
//              isolated world; an answer's bytes stay in a kept block until the page's world takes them;
//              JSON text longer than 64 KiB crosses the user message as a block of UTF-8. Channels take
//              the bare "ipc" handler on this road too: the shell's extension carries no pushes (the
//              shell's own channels go by script and fetch).
//
// Usage: bench-baseline [--pages=DIR] [--trust-cert=PEM] [--trust-host=HOST] [--road=ROAD] URL
//
// BENCH_BASELINE_REPLY=sync makes replies complete their reads without a main-loop turn per 8 KiB chunk
// (an experiment on large replies; the default is the plain memory stream).

// The fast road's protocol header (object names shared with the extension). It moves with the extension's
// sources: this is the one line to change when it does.
#include "shell/gtk/fast_road.h"
#include "shell/gtk/fast_road_protocol.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    std::string pages = ".";
    std::string cert;
    std::string host = "localhost";
    std::string url;
    std::string road = "scheme";
};

std::map<std::uint32_t, GBytes*> channel_store;
std::uint32_t next_data_id = 0;
bool sync_replies = false;

// The extension road's script in the isolated world "bench". Calls come from the page's world as
// "bench-block-up" {id, text, bytes: a block number or null} and go to the extension with keep set, so an
// answer's bytes stay in a block for the page's world; "bench-block-down" {id, text, bytes, error,
// textInBlock} carries the answer back. A text longer than 64 KiB goes as a block of UTF-8 (the extension
// copies it into a memory file), as Tarnwell's bridge world sends it.
constexpr const char* extension_world_script = R"js((function () {
  'use strict';
  const road = window.__ROAD__;
  const inlineLength = 65536;
  const encoder = new TextEncoder();
  document.addEventListener('bench-block-up', (event) => {
    const call = event.detail;
    const textInBlock = call.bytes === null && call.text.length > inlineLength;
    const text = textInBlock ? '' : call.text;
    const bytes = textInBlock ? encoder.encode(call.text) : call.bytes;
    road.call(text, bytes, (error, answerText, answerBytes) => {
      document.dispatchEvent(new CustomEvent('bench-block-down', { detail: {
        id: call.id, text: answerText, bytes: answerBytes, error: error, textInBlock: textInBlock } }));
    }, true);
  });
})();
)js";

// The extension road's script in the page's world, run before the page's own: it takes the extension's
// block object, as Tarnwell's page transport does, and turns the bench page's "bench-up" calls into
// "bench-block-up" (a Uint8Array put into a block: one copy, and only the number crosses) and the world's
// answers back (a kept block taken: one copy, into this world's own array).
constexpr const char* extension_page_script = R"js((function () {
  'use strict';
  const blocks = window.__BLOCKS__;
  delete window.__BLOCKS__;
  const decoder = new TextDecoder();
  document.addEventListener('bench-up', (event) => {
    const call = event.detail;
    let bytes = call.bytes;
    if (bytes instanceof Uint8Array) {
      const block = blocks.put(bytes);
      if (block !== null) { bytes = block; }
    }
    document.dispatchEvent(new CustomEvent('bench-block-up', { detail: { id: call.id, text: call.text, bytes: bytes } }));
  });
  document.addEventListener('bench-block-down', (event) => {
    const answer = event.detail;
    let text = answer.text;
    let bytes = typeof answer.bytes === 'number' ? blocks.take(answer.bytes) : null;
    if (answer.textInBlock && bytes !== null) {
      text = decoder.decode(bytes);
      bytes = null;
    }
    document.dispatchEvent(new CustomEvent('bench-down', { detail: {
      id: answer.id, text: text, bytes: bytes, error: answer.error } }));
  });
})();
)js";

// A script with the extension's object names put in for __ROAD__ and __BLOCKS__.
std::string with_object_names(std::string script) {
    for (auto [token, name] :
         {std::pair{std::string_view("__ROAD__"), weft::fast_road::script_object},
          std::pair{std::string_view("__BLOCKS__"), weft::fast_road::page_blocks_object}}) {
        for (auto at = script.find(token); at != std::string::npos; at = script.find(token, at)) {
            script.replace(at, token.size(), name);
        }
    }
    return script;
}

// A memory stream whose asynchronous reads complete at once, without a trip through the main loop.
// WebKit reads replies 8 KiB at a time; with a plain memory stream every chunk costs one main-loop turn.
// Each completion starts the next read from inside the callback, so at most max_sync_depth reads nest
// before one goes through the main loop again (which bounds the stack).
struct SyncStream {
    GMemoryInputStream parent;
};
struct SyncStreamClass {
    GMemoryInputStreamClass parent_class;
};
G_DEFINE_TYPE(SyncStream, sync_stream, G_TYPE_MEMORY_INPUT_STREAM)

constexpr int max_sync_depth = 32;
int sync_depth = 0;

void sync_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer data) {
    GError* error = nullptr;
    gssize read = G_INPUT_STREAM_GET_CLASS(stream)->read_fn(stream, buffer, count, cancellable, &error);
    const bool now = sync_depth < max_sync_depth;
    // With a callback of its own the task completes from the main loop; without, the callback runs here.
    GTask* task = now ? g_task_new(stream, cancellable, nullptr, nullptr)
                      : g_task_new(stream, cancellable, callback, data);
    if (read < 0) {
        g_task_return_error(task, error);
    } else {
        g_task_return_int(task, read);
    }
    if (now) {
        ++sync_depth;
        callback(G_OBJECT(stream), G_ASYNC_RESULT(task), data);
        --sync_depth;
    }
    g_object_unref(task);
}

gssize sync_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

void sync_stream_class_init(SyncStreamClass* klass) {
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    input->read_async = sync_stream_read_async;
    input->read_finish = sync_stream_read_finish;
}
void sync_stream_init(SyncStream*) {}

GInputStream* reply_stream(GBytes* bytes) {
    if (!sync_replies) {
        return g_memory_input_stream_new_from_bytes(bytes);
    }
    auto* stream = G_MEMORY_INPUT_STREAM(g_object_new(sync_stream_get_type(), nullptr));
    g_memory_input_stream_add_bytes(stream, bytes);
    return G_INPUT_STREAM(stream);
}

void finish(WebKitURISchemeRequest* request, GBytes* body, const char* content_type, bool preflight) {
    GInputStream* stream = reply_stream(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    if (preflight) {
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    }
    if (content_type != nullptr) {
        webkit_uri_scheme_response_set_content_type(response, content_type);
        soup_message_headers_append(headers, "Content-Type", content_type);
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_error(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The whole request body. The buffer starts small and doubles, so a small call costs a small allocation.
GBytes* read_body(WebKitURISchemeRequest* request) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) {
        return g_bytes_new(nullptr, 0);
    }
    GByteArray* buffer = g_byte_array_sized_new(4096);
    for (;;) {
        gsize used = buffer->len;
        gsize room = std::max<gsize>(4096, used);
        g_byte_array_set_size(buffer, static_cast<guint>(used + room));
        gssize read = g_input_stream_read(body, buffer->data + used, room, nullptr, nullptr);
        g_byte_array_set_size(buffer, static_cast<guint>(used + (read > 0 ? read : 0)));
        if (read <= 0) {
            break;
        }
    }
    g_object_unref(body);
    return g_byte_array_free_to_bytes(buffer);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
    std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    if (method == "OPTIONS") {
        GBytes* empty = g_bytes_new(nullptr, 0);
        finish(request, empty, nullptr, true);
        g_bytes_unref(empty);
        return;
    }
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with("/data/")) {
        auto id = static_cast<std::uint32_t>(std::strtoul(std::string(path.substr(6)).c_str(), nullptr, 10));
        auto found = channel_store.find(id);
        if (found == channel_store.end()) {
            finish_error(request, "data not found");
            return;
        }
        GBytes* data = found->second;
        channel_store.erase(found);
        finish(request, data, "application/octet-stream", false);
        g_bytes_unref(data);
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
    GBytes* body = read_body(request);
    finish(request, body, type != nullptr ? type : "application/octet-stream", false);
    g_bytes_unref(body);
}

const char* mime_for(std::string_view path) {
    if (path.ends_with(".html")) {
        return "text/html";
    }
    if (path.ends_with(".js")) {
        return "text/javascript";
    }
    return "application/octet-stream";
}

void on_weft_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* options = static_cast<const Options*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    if (path.find("..") != std::string_view::npos) {
        finish_error(request, "bad path");
        return;
    }
    std::string file = options->pages + std::string(path);
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
        finish_error(request, "not found");
        return;
    }
    GBytes* bytes = g_bytes_new_take(contents, length);
    finish(request, bytes, mime_for(path), false);
    g_bytes_unref(bytes);
}

void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// {"cmd":"channel","channel":<id>,"count":<n>,"size":<bytes>}: n messages to the page's channel function,
// inline below 1 KiB and by store and fetch from 1 KiB up, then the end.
void on_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    if (!jsc_value_is_string(value)) {
        return;
    }
    gchar* text = jsc_value_to_string(value);
    JSCContext* context = jsc_value_get_context(value);
    JSCValue* message = jsc_value_new_from_json(context, text);
    g_free(text);
    auto number = [&](const char* name) {
        JSCValue* member = jsc_value_object_get_property(message, name);
        double result = jsc_value_to_double(member);
        g_object_unref(member);
        return static_cast<std::uint64_t>(result);
    };
    std::uint64_t channel = number("channel");
    std::uint64_t count = number("count");
    std::size_t size = number("size");
    g_object_unref(message);

    std::string head = "window.__benchChannel(" + std::to_string(channel) + ", ";
    if (size < 1024) {
        std::string inline_message = "\"" + std::string(size, 'x') + "\"";
        for (std::uint64_t i = 0; i < count; ++i) {
            evaluate(view, head + "{message: " + inline_message + ", index: " + std::to_string(i) + "})");
        }
    } else {
        for (std::uint64_t i = 0; i < count; ++i) {
            auto* bytes = static_cast<guint8*>(g_malloc(size));
            std::memset(bytes, 'x', size);
            std::uint32_t id = next_data_id++;
            channel_store[id] = g_bytes_new_take(bytes, size);
            evaluate(view, "window.__benchFetch(" + std::to_string(channel) + ", " + std::to_string(id) +
                               ", " + std::to_string(i) + ")");
        }
    }
    evaluate(view, head + "{end: true, index: " + std::to_string(count) + "})");
}

// The post road: "<id>:<JSON text>" answered by evaluating __benchAnswer(id, <JSON text>) in the page.
void on_post_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    gchar* text = jsc_value_to_string(value);
    std::string_view message(text);
    const auto colon = message.find(':');
    if (colon != std::string_view::npos) {
        std::string script = "window.__benchAnswer(";
        script.append(message.substr(0, colon));
        script += ", ";
        script.append(message.substr(colon + 1));
        script += ")";
        evaluate(view, script);
    }
    g_free(text);
}

// The reply road: the text back as the reply's value.
gboolean on_reply_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer) {
    gchar* text = jsc_value_to_string(value);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

// The extension road: calls echo their text and block.
void on_fast_call(weft::gtk::FastCall call, weft::gtk::FastAnswer answer) {
    answer.reply(call.text, call.bytes.bytes());
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--pages=")) {
            options.pages = arg.substr(8);
        } else if (arg.starts_with("--trust-cert=")) {
            options.cert = arg.substr(13);
        } else if (arg.starts_with("--road=")) {
            options.road = arg.substr(7);
        } else if (arg.starts_with("--trust-host=")) {
            options.host = arg.substr(13);
        } else {
            options.url = arg;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    if (options.url.empty()) {
        std::fprintf(
            stderr,
            "usage: bench-baseline [--pages=DIR] [--trust-cert=PEM] [--trust-host=HOST] [--road=ROAD] URL\n");
        return 2;
    }
    const char* reply_mode = std::getenv("BENCH_BASELINE_REPLY");
    sync_replies = reply_mode != nullptr && std::string_view(reply_mode) == "sync";

    gtk_init();

    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"weft", "ipc"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(context, "weft", on_weft_request, &options, nullptr);
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);

    WebKitNetworkSession* session = webkit_network_session_get_default();
    if (!options.cert.empty()) {
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(options.cert.c_str(), nullptr);
        if (certificate != nullptr) {
            webkit_network_session_allow_tls_certificate_for_host(session, certificate, options.host.c_str());
            g_object_unref(certificate);
        }
    }

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(manager, "ipc", nullptr);
    if (options.road == "post") {
        webkit_user_content_manager_register_script_message_handler(manager, "post", nullptr);
    } else if (options.road == "reply") {
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "reply", "bench");
    } else if (options.road == "extension") {
        if (auto enabled = weft::gtk::enable_fast_road(context, "bench", weft::gtk::FastRoadSwitch::On);
            !enabled) {
            std::fprintf(stderr, "bench-baseline: %s\n", enabled.error().message.c_str());
            return 1;
        }
    } else if (options.road != "scheme") {
        std::fprintf(stderr, "bench-baseline: unknown road %s\n", options.road.c_str());
        return 2;
    }
    auto add_script = [manager](const char* source, const char* world) {
        // world null: the page's own world.
        WebKitUserScript* script =
            world == nullptr
                ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                   nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    if (options.road == "extension") {
        add_script(with_object_names(extension_page_script).c_str(), nullptr);
        add_script(with_object_names(extension_world_script).c_str(), "bench");
    } else if (options.road == "reply") {
        gchar* source = nullptr;
        const std::string path = options.pages + "/bench_world.js";
        if (!g_file_get_contents(path.c_str(), &source, nullptr, nullptr)) {
            std::fprintf(stderr, "bench-baseline: cannot read %s\n", path.c_str());
            return 1;
        }
        add_script(source, "bench");
        g_free(source);
    }

    auto* view = static_cast<WebKitWebView*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                          "network-session", session, "user-content-manager",
                                                          manager, nullptr));
    g_signal_connect(manager, "script-message-received::ipc", G_CALLBACK(on_message), view);
    if (options.road == "post") {
        g_signal_connect(manager, "script-message-received::post", G_CALLBACK(on_post_message), view);
    } else if (options.road == "reply") {
        g_signal_connect(manager, "script-message-with-reply-received::reply", G_CALLBACK(on_reply_message),
                         nullptr);
    } else if (options.road == "extension") {
        weft::gtk::attach_fast_road(view, [](weft::gtk::FastCall call, weft::gtk::FastAnswer answer) {
            on_fast_call(std::move(call), std::move(answer));
        });
    }

    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "bench-baseline");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    bool open = true;
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](bool* flag) { *flag = false; }), &open);
    webkit_web_view_load_uri(view, options.url.c_str());
    gtk_window_present(GTK_WINDOW(window));

    while (open) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return 0;
}
