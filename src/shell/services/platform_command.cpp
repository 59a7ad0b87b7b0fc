/*
 * Turns failed label lookups into errors that name the label, and geometry and monitor values into
 * the JSON that pages receive. The named lookups wrap the directory's nullptr answer in a Result,
 * so that task code can pass a failure on with WEFT_TRY instead of testing pointers. The monitor
 * form is built from the size and point forms, so a change to either changes the monitor answer
 * too.
 */
#include "shell/services/platform_command.h"

#include "shell/backend.h"

namespace weft {

Error window_not_found(std::string_view label) {
    return make_error("window `" + std::string(label) + "` not found");
}

Error webview_not_found(std::string_view label) {
    return make_error("webview `" + std::string(label) + "` not found");
}

Result<NativeWindow*> window_named(WindowDirectory& windows, const std::string& label) {
    NativeWindow* window = windows.find_window(label);
    if (window == nullptr) {
        return window_not_found(label);
    }
    return window;
}

Result<NativeWebView*> webview_named(WindowDirectory& windows, const std::string& label) {
    NativeWebView* webview = windows.find_native_webview(label);
    if (webview == nullptr) {
        return webview_not_found(label);
    }
    return webview;
}

json::value size_json(PixelSize size) {
    return json::object{{"width", size.width}, {"height", size.height}};
}

json::value point_json(PixelPoint point) {
    return json::object{{"x", point.x}, {"y", point.y}};
}

json::value monitor_json(const MonitorInfo& monitor) {
    json::object object;
    // An unnamed monitor still gets the member, as null, so a page can rely on the key being
    // there.
    object["name"] = monitor.name ? json::value(json::string(*monitor.name)) : json::value();
    object["size"] = size_json(monitor.bounds.size);
    object["position"] = point_json(monitor.bounds.position);
    object["workArea"] = json::object{{"position", point_json(monitor.work_area.position)},
                                      {"size", size_json(monitor.work_area.size)}};
    object["scaleFactor"] = monitor.scale_factor;
    return object;
}

json::value optional_monitor_json(const std::optional<MonitorInfo>& monitor) {
    return monitor ? monitor_json(*monitor) : json::value();
}

json::value text_json(const std::string& text) {
    return json::value(json::string(text));
}

} // namespace weft
