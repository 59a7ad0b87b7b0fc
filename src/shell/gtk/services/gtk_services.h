#pragma once

// The window, webview, image and menu services on GTK 4 + WebKitGTK 6.0 (X11 where the window system is
// reached directly). The GTK shell hands over what the services need through ShellAccess, creates one
// GtkServices, and registers its services with the bridge:
//
//   bridge.register_service(services.make_window_service());
//   bridge.register_service(services.make_webview_service());
//   ...
//   bridge.register_service(services.make_image_service());
//   bridge.register_service(services.make_menu_service());
//
// GtkServices must outlive the services it makes (the bridge holds them) and every task they post.
// Everything but the image codec runs on the main thread.

#include "base/result.h"
#include "definition/app_definition.h"
#include "shell/bridge/resources.h"
#include "shell/bridge/service.h"
#include "shell/host.h"
#include "shell/services/image_service.h"
#include "shell/services/menu_service.h"
#include "shell/services/webview_service.h"
#include "shell/services/window_service.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace weft::gtk {

// The shell's registries as the services reach them. Every callable is called on the main thread; a
// lookup of a label that names nothing (any more) returns nullptr.
struct ShellAccess {
    // The labels of the live windows.
    std::function<std::vector<std::string>()> window_labels;
    std::function<GtkWindow*(const std::string& label)> find_window;
    // The window's content area: the widget that its web view fills (below the menu bar, if any).
    std::function<GtkWidget*(const std::string& label)> find_content;
    // The live web views with the labels of their windows.
    std::function<std::vector<WebviewEntry>()> webviews;
    std::function<WebKitWebView*(const std::string& label)> find_webview;
    // Creates a window and its web view from a record, as the setup step does.
    std::function<Result<void>(const WindowDefinition& definition)> create_window;
    // The application's exit path (the Quit item of a page's menu): the exit event, the clean-up, the end.
    std::function<void()> quit;
};

// Decodes PNG, JPEG and the other formats gdk-pixbuf reads, up to max_image_pixels.
std::unique_ptr<ImageCodec> make_gdk_image_codec();

class GtkServices {
public:
    // definition, resources and main_loop must outlive this object.
    GtkServices(ShellAccess access, const AppDefinition& definition, ResourceTable& resources,
                MainLoop& main_loop);
    ~GtkServices();
    GtkServices(const GtkServices&) = delete;
    GtkServices& operator=(const GtkServices&) = delete;

    std::unique_ptr<Service> make_window_service();
    std::unique_ptr<Service> make_webview_service();
    std::unique_ptr<Service> make_image_service();
    std::unique_ptr<Service> make_menu_service();

    WindowPlatform& window_platform();
    // A window being made from a record: before it is first mapped, and once the window manager has
    // mapped it (window_platform.cpp says what each applies).
    void prepare_window(GtkWindow* window, const WindowDefinition& definition);
    void place_window(const std::string& label, const WindowDefinition& definition);
    WebviewPlatform& webview_platform();
    MenuPlatform& menu_platform();
    ImageCodec& image_codec();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace weft::gtk
