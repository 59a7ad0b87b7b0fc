#pragma once

// What the platform-neutral shell code needs from a platform backend. The GTK backend implements these;
// nothing here includes a platform header.

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace weft {

// The web process that holds a document, as the UI names it (WebKitGTK: the page's identifier in its web
// process, which changes when the web view moves to another process). 0 where the platform has no name.
using DocumentProcess = std::uint64_t;

// What the UI itself saw of a committed document: the address it committed and the process holding it.
struct CommittedDocument {
    std::string address;
    DocumentProcess process = 0;
};

// The main thread's event loop. post() may be called from any thread; the task runs on the main thread.
class MainLoop {
public:
    virtual ~MainLoop() = default;
    virtual void post(std::function<void()> task) = 0;
    // Runs task on the main thread once delay has passed. Called on the main thread. A loop without timers
    // runs it at its next turn.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) {
        (void)delay;
        post(std::move(task));
    }
    // Runs task on the main thread once nothing more urgent waits (input, drawing, replies). Called on the
    // main thread. By default as post().
    virtual void post_when_idle(std::function<void()> task) { post(std::move(task)); }
    // The loop's clock, which post_after counts by.
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
    virtual bool on_main_thread() const = 0;
};

// Runs task on the main thread: at once when called there, else through the main loop.
void run_on_main(MainLoop& main_loop, std::function<void()> task);

// One web view as neutral code sees it. Every method is called on the main thread only.
class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    virtual const std::string& label() const = 0;
    virtual const std::string& window_label() const = 0;
    // Evaluates a script in the page's main frame; done (optional) gets the outcome. Scripts run in the order
    // they are given; one without done may run later in the same turn together with others (a backend may
    // batch them), each still in its own block with its own failure.
    virtual void evaluate_script(const std::string& script, std::function<void(Result<void>)> done) = 0;
};

// The live web views by label. Used on the main thread only.
class WebViewDirectory {
public:
    virtual ~WebViewDirectory() = default;
    virtual WebViewHost* find_webview(const std::string& label) = 0;
    virtual std::vector<WebViewHost*> all_webviews() = 0;
};

// A plain HTTP-like request and reply, as both custom schemes see them.
struct SchemeRequest {
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header whose name equals name, ignoring ASCII case.
    const std::string* header(std::string_view name) const;
};

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Finishes one scheme request. The shell calls it exactly once per request, from any thread; the backend
// hands the reply to the web view on the main thread.
using SchemeResponder = std::function<void(SchemeResponse)>;

// One request of a custom scheme as a backend hands it over: the head at once, the body only when asked for.
// Some engines cannot hand over every body (WebKitGTK ends the process when asked for one that holds a
// Blob), so the shell reads it only once the head shows the request may carry one.
struct IncomingSchemeRequest {
    SchemeRequest head; // method, address and headers; the body is empty
    // Reads the body, on the main thread before the handler returns: all of it, or max_body + 1 bytes of a
    // longer one. Null when the request has no body to read.
    std::function<Result<std::string>(std::size_t max_body)> read_body;
    SchemeResponder respond;
};

// Bytes nobody changes, shared by whoever holds a copy of the handle: bytes of its own (a string or a vector
// moved in, never copied), or a view of memory its keeper keeps alive and unchanged (a block shared with a
// web process, sealed against writing, mapped read-only). Copies of the handle share the bytes.
class Bytes {
public:
    Bytes() = default;
    Bytes(std::string owned);
    Bytes(std::vector<std::uint8_t> owned);
    Bytes(std::initializer_list<std::uint8_t> bytes) : Bytes(std::vector<std::uint8_t>(bytes)) {}
    Bytes(std::shared_ptr<const void> keeper, std::span<const std::uint8_t> view)
        : m_keeper(std::move(keeper)), m_data(view.data()), m_size(view.size()) {}

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::span<const std::uint8_t> span() const { return {m_data, m_size}; }
    const std::uint8_t* begin() const { return m_data; }
    const std::uint8_t* end() const { return m_data + m_size; }
    std::string_view text() const { return {reinterpret_cast<const char*>(m_data), m_size}; }
    // The bytes as a string to change: the string they were made from, moved out, when no other handle
    // shares it; else a copy. Leaves the handle empty.
    std::string take_string() {
        std::string taken =
            m_string != nullptr && m_keeper.use_count() == 1 ? std::move(*m_string) : std::string(text());
        *this = Bytes();
        return taken;
    }

    friend bool operator==(const Bytes& a, const Bytes& b) { return a.text() == b.text(); }

private:
    template <typename Owned>
    void own(Owned owned);

    std::shared_ptr<const void> m_keeper;
    std::string* m_string = nullptr; // the string of its own it was made from, if any
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// The answer to one call on a platform's fast bridge road (docs/bridge-fast-road.md): a text, and bytes the
// road carries as a shared block when there are any. When the bytes are a view of the call's own block, the
// road may send that block back as it is.
struct FastRoadReply {
    std::string text;
    Bytes bytes;
};

// Answers one fast-road call exactly once, from any thread; the backend hands the answer to the web view on
// the main thread.
using FastRoadResponder = std::function<void(FastRoadReply)>;

} // namespace weft
