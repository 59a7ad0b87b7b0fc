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

// What a native web view does for the webview service, without a label: the web view is the one the
// service found (shell/backend.h's NativeWebView::operations()). Every method is called on the main
// thread; done callbacks may run later, on the main thread.
class WebviewOperations {
public:
    virtual ~WebviewOperations() = default;

    // The web view's place in its window's content area (its top-left corner) and its size, physical
    // pixels.
    virtual Result<PixelRect> bounds() = 0;
    virtual Result<void> set_size(SizeValue size) = 0;
    virtual Result<void> set_position(PositionValue position) = 0;
    virtual Result<void> set_auto_resize(bool on) = 0;
    virtual Result<void> set_zoom(double zoom) = 0;
    virtual Result<void> set_background_color(std::optional<Color> color) = 0;
    virtual Result<void> act(WebviewAction action) = 0;
    // Moves the web view into another window.
    virtual Result<void> reparent(NativeWindow& window) = 0;
    virtual void clear_browsing_data(std::function<void(Result<void>)> done) = 0;
    virtual void print(std::function<void(Result<PrintOutcome>)> done) = 0;
};

inline constexpr double min_webview_zoom = 0.01;
inline constexpr double max_webview_zoom = 100;

// windows and main_loop must outlive the service. The service carries the webview service's page script
// (the `print` replacement).
std::unique_ptr<Service> make_webview_service(WindowDirectory& windows, MainLoop& main_loop);

} // namespace weft
