#pragma once

// The service "webview": queries and changes of the shell's web views.
//
// Commands take `label` (string), the web view they act on; absent or null means the requesting one.
//
//   get_all_webviews            -> array of {"label", "windowLabel"}
//   webview_position            -> {"x", "y"}: the web view's top-left corner in its window's content area,
//                                  physical pixels
//   webview_size                -> {"width", "height"}, physical pixels
//   set_webview_size            value (size)                                -> null
//   set_webview_position        value (position)                            -> null
//   set_webview_auto_resize     value (boolean)                             -> null
//   set_webview_zoom            value (number, 0.01 to 100; 1 is the page's own size)  -> null
//   set_webview_focus, webview_show, webview_hide, webview_close            -> null
//   set_webview_background_color  color (colour or null)                    -> null
//   clear_all_browsing_data     (the web view's website data: cookies, storage, caches)  -> null
//   print                       (the print dialog for the page; answered once it closes)  -> null, or the
//                               failure "print cancelled" when the user cancels the dialog
//   reparent                    window (the label of the window to move the web view to)  -> null
//   internal_toggle_devtools                                                -> null
//   create_webview              windowLabel (string), options (object with at least "label")  -> null
//   create_webview_window       options (a window definition in its JSON form)            -> null
//
// What the platform cannot do fails with "<command> is not supported on this platform". Platform calls run
// on the main thread.

#include "base/result.h"
#include "definition/config/configuration.h"
#include "shell/bridge/service.h"
#include "shell/host.h"
#include "shell/services/platform_command.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weft {

struct WebviewEntry {
    std::string label;
    std::string window_label;
    bool operator==(const WebviewEntry&) const = default;
};

enum class WebviewAction { Focus, Show, Hide, Close, ToggleDevtools };

// How the print dialog closed: the page was sent to print, or the user cancelled the dialog (answered as a
// failure, "print cancelled").
enum class PrintOutcome { Printed, Cancelled };

// What the backend does for the webview service. Every method is called on the main thread; done callbacks
// may run later, on the main thread. A label that names no web view fails with webview_not_found.
class WebviewPlatform {
public:
    virtual ~WebviewPlatform() = default;

    virtual std::vector<WebviewEntry> webviews() = 0;
    virtual Result<PixelPoint> position(const std::string& label) = 0;
    virtual Result<PixelSize> size(const std::string& label) = 0;
    virtual Result<void> set_size(const std::string& label, SizeValue size) = 0;
    virtual Result<void> set_position(const std::string& label, PositionValue position) = 0;
    virtual Result<void> set_auto_resize(const std::string& label, bool on) = 0;
    virtual Result<void> set_zoom(const std::string& label, double zoom) = 0;
    virtual Result<void> set_background_color(const std::string& label, std::optional<Color> color) = 0;
    virtual Result<void> act(const std::string& label, WebviewAction action) = 0;
    virtual Result<void> reparent(const std::string& label, const std::string& window_label) = 0;
    virtual void clear_browsing_data(const std::string& label, std::function<void(Result<void>)> done) = 0;
    virtual void print(const std::string& label, std::function<void(Result<PrintOutcome>)> done) = 0;
    virtual Result<void> create_webview(const std::string& window_label, const json::object& options) = 0;
    // Creates a window and its web view from a record (as the setup step does).
    virtual Result<void> create_window(const WindowDefinition& definition) = 0;
};

inline constexpr double min_webview_zoom = 0.01;
inline constexpr double max_webview_zoom = 100;

// platform and main_loop must outlive the service. The service carries the webview service's page script
// (the `print` replacement).
std::unique_ptr<Service> make_webview_service(WebviewPlatform& platform, MainLoop& main_loop);

} // namespace weft
