#pragma once

// The page bridge as the platform backend sees it: the scripts injected into every page, the "ipc"
// custom scheme and the "ipc" script message handler.

#include "definition/app_definition.h"
#include "shell/host.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

class AsyncRuntime;
class Service;

class Bridge {
public:
    Bridge(const AppDefinition& definition, std::string invoke_key, MainLoop& main_loop,
           WebViewDirectory& webviews, AsyncRuntime& runtime);
    ~Bridge();

    // Registers a service; dispatch finds services by name, in registration order.
    void register_service(std::unique_ptr<Service> service);

    // The scripts to register with a new web view, in order, each to run at document start in the main
    // frame only.
    std::vector<std::string> page_scripts(const WindowDefinition& window, std::string_view webview_label) const;

    // A request to the "ipc" scheme from the web view with this label. Called on the main thread;
    // respond is called exactly once, possibly later and from another thread.
    void handle_scheme_request(const std::string& webview_label, SchemeRequest request, SchemeResponder respond);

    // A message posted to the "ipc" script message handler by the page at page_url.
    void handle_script_message(const std::string& webview_label, std::string_view page_url, std::string_view text);

    // Releases every resource that pages hold (at exit).
    void cleanup_resources();

    const std::set<std::string>& custom_schemes() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace weft
