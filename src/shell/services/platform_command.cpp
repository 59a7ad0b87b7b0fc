#include "shell/services/platform_command.h"

namespace weft {

Error window_not_found(std::string_view label) {
    return make_error("window `" + std::string(label) + "` not found");
}

Error webview_not_found(std::string_view label) {
    return make_error("webview `" + std::string(label) + "` not found");
}

json::value size_json(PixelSize size) {
    return json::object{{"width", size.width}, {"height", size.height}};
}

json::value point_json(PixelPoint point) {
    return json::object{{"x", point.x}, {"y", point.y}};
}

json::value monitor_json(const MonitorInfo& monitor) {
    json::object object;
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
