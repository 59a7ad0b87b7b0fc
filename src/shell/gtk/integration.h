#pragma once

// The platform-neutral modules as the GTK shell plugs them in: the page bridge and its services, page
// events, the application menu and the local asset scheme.

#include "base/result.h"
#include "definition/app_definition.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <string_view>

namespace weft {
class EventHub;
}

namespace weft::gtk {

struct ShellAccess;
class GtkServices;
class Shell;
class ShellWebView;
class ShellWindow;

class ShellIntegration {
public:
    explicit ShellIntegration(Shell& shell);
    ~ShellIntegration();
    ShellIntegration(const ShellIntegration&) = delete;
    ShellIntegration& operator=(const ShellIntegration&) = delete;

    // Makes the page bridge and registers its services in order (path, event, window, webview, app,
    // resources, image, menu, channel). Before the event loop.
    Result<void> initialise();
    // Builds the default application menu and installs it. On the application's startup.
    Result<void> install_menu(GtkApplication* application);
    // Registers the "ipc" and "weft" schemes with the web context (once per context).
    void register_schemes(WebKitWebContext* context);
    // Adds the bridge's scripts and the "ipc" message handler to a new web view's content manager.
    void prepare_content(WebKitUserContentManager* manager, const WindowDefinition& window,
                         const std::string& webview_label);
    // A new document was committed in the web view: it gets its token for the bridge's message road.
    void document_committed(ShellWebView& webview);
    // Gives a new window its menu bar and key routing; returns the (floating) widget to place above the
    // content, or nullptr.
    GtkWidget* attach_window(ShellWindow& window);

    // Page events; null before initialise().
    EventHub* events();
    // The services' GTK side; null before initialise().
    GtkServices* services();

    // What pages held through a window and its web view goes with them.
    void window_destroyed(const std::string& window_label, const std::string& webview_label);

    // The release of every resource that pages hold (after the exit event).
    void exit_and_clean_up();

    struct State;

private:
    ShellAccess shell_access();

    Shell& m_shell;
    std::unique_ptr<State> m_state;
};

} // namespace weft::gtk
