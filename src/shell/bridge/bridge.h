#pragma once

// The page bridge as the platform backend sees it: the scripts injected into every page, the "ipc"
// custom scheme and the "ipc" script message handler.
//
// Threads: every member is called on the main thread. Answers may come from any thread; script answers
// and channel messages go back through MainLoop::post, where the web view is looked up again by label (it
// may be gone: then the answer is dropped). The definition, main loop, directory and run time must outlive
// the bridge and every task it posts.

#include "definition/app_definition.h"
#include "shell/bridge/documents.h"
#include "shell/host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

class AsyncRuntime;
class ChannelDataStore;
class ResourceTable;
class Service;
struct BridgeRequest;
struct BridgeReply;

// One post of the bridge world to the "ipc" script message handler: the texts the page's side sent, in
// order, with the address their document had when it started and the token the shell gave that document.
struct ScriptMessages {
    std::string document_address;
    std::string document_token;
    std::vector<std::string> texts;
};

enum class RequestOutcome {
    Taken,   // the request will be answered exactly once
    Dropped, // a wrong invoke key: no answer will come
};

class Bridge {
public:
    Bridge(const AppDefinition& definition, std::string invoke_key, MainLoop& main_loop,
           WebViewDirectory& webviews, AsyncRuntime& runtime);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Told the web view and command key of every request the access-control list refuses (on the main
    // thread, before the refusal is answered).
    using RefusalWatcher = std::function<void(const std::string& webview_label, const std::string& command)>;
    void on_refusal(RefusalWatcher watcher);

    // Registers a service; dispatch finds services by name, in registration order. The shell registers
    // path, event, window, webview, app, resources, image, menu and "__WEFT_CHANNEL__", in that order.
    void register_service(std::unique_ptr<Service> service);

    // The scripts to register with a new web view, in order, each to run at document start in the main
    // frame only: first bridge_world_script() in the bridge world (bridge_world_name), then these in the
    // page's world.
    std::string bridge_world_script() const;
    std::vector<std::string> page_scripts(const WindowDefinition& window,
                                          std::string_view webview_label) const;

    // A document was committed in the web view with this label, at the address and in the process the UI
    // saw: from now on only its messages are taken. Returns its token, which document_token_script hands to
    // the document's bridge world.
    std::string document_committed(const std::string& webview_label, CommittedDocument document);
    // The web view with this label is gone.
    void webview_gone(const std::string& webview_label);

    // A request to the "ipc" scheme from the web view with this label (empty: not a web view of the
    // shell's). Every check is made here: the method, the invoke key, the body (read only for a POST that
    // carries the invoke key: WebKit cannot hand over a body that holds a Blob, and only the transport
    // script, which never sends one, holds the key), the request's form and the access-control list.
    // Called on the main thread; request.respond is called exactly once, possibly later and from another
    // thread.
    void handle_scheme_request(const std::string& webview_label, IncomingSchemeRequest request);
    // The same for a request whose body is already at hand.
    void handle_scheme_request(const std::string& webview_label, SchemeRequest request,
                               SchemeResponder respond);

    // A call on the platform's fast road (fast_call.h) from the web view with this label: the same request
    // the bridge world would send to the "ipc" scheme, read straight into the bridge's request with the
    // scheme reader's checks on its fields, then checked and dispatched alike. A call from a document that is
    // not the web view's committed one (another token, address or process: process is the one the call came
    // from) is answered as a dropped request. block (the call's bytes) may become a raw body as it is, kept
    // as long as the request or its reply holds it; answer is called exactly once, possibly later and from
    // another thread.
    void handle_fast_call(const std::string& webview_label, DocumentProcess process, std::string_view text,
                          Bytes block, FastRoadResponder answer);

    // Messages posted to the "ipc" script message handler in the web view with this label by process, each
    // handled in turn. Unanswered when they come from a document that is not the web view's committed
    // document (another token, address or process);
    // a text longer than max_script_message_bytes is refused unread; the others are classified by the address
    // of the document that sent them.
    void handle_script_messages(const std::string& webview_label, DocumentProcess process,
                                const ScriptMessages& messages);

    // Whether key is the process's invoke key (compared without stopping at the first difference).
    bool is_invoke_key(std::string_view key) const;

    // Checks a request (invoke key, then the access-control list) and dispatches it. deliver runs exactly
    // once, from any thread, unless the request is dropped. Called on the main thread.
    RequestOutcome process_request(BridgeRequest request, WebViewHost& webview,
                                   std::function<void(BridgeReply)> deliver);

    // Releases every resource that pages hold (at exit): each service's cleanup, in registration order,
    // then the resource table (the application's resources, then each window's, then each web view's).
    void cleanup_resources();

    // The stores the built-in services share with the bridge.
    ResourceTable& resources();
    ChannelDataStore& channel_data();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace weft
