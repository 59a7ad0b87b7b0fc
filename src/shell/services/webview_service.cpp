#include "shell/services/webview_service.h"

#include "shell/bridge/page_scripts.h"

namespace weft {

namespace {

using Handler = PlatformHandler<WebviewPlatform>;
using Task = PlatformTask<WebviewPlatform>;
using P = WebviewPlatform;

json::value webviews_json(const std::vector<WebviewEntry>& entries) {
    json::array list;
    for (const WebviewEntry& entry : entries) {
        list.push_back(json::object{{"label", entry.label}, {"windowLabel", entry.window_label}});
    }
    return list;
}

Result<double> zoom_argument(const Invocation& invocation, std::string_view key) {
    double zoom = WEFT_TRY(number_argument(invocation, key));
    if (zoom < min_webview_zoom || zoom > max_webview_zoom) {
        return make_error(
            invalid_args_text(invocation.command, key, "expected a zoom factor from 0.01 to 100"));
    }
    return zoom;
}

Handler action(WebviewAction what) {
    return action_command<P>(&P::act, what);
}

template <typename Read, typename Change>
Handler change(Read read, Change method, std::string_view key = "value") {
    return change_command<P>(key, read, method);
}

Handler get_all_webviews() {
    return [](const Invocation&, const std::string&) -> Result<Task> {
        return answer_task<P>([](P& p) -> Result<json::value> { return webviews_json(p.webviews()); });
    };
}

Handler clear_all_browsing_data() {
    return [](const Invocation&, const std::string& label) -> Result<Task> {
        return Task([label](P& p, const Answer& answer) {
            p.clear_browsing_data(
                label, [answer](Result<void> result) { answer_with(answer, null_result(result)); });
        });
    };
}

// Print answers once its dialog closes; a dialog the user cancelled is no success.
Handler print() {
    return [](const Invocation&, const std::string& label) -> Result<Task> {
        return Task([label](P& p, const Answer& answer) {
            p.print(label, [answer](Result<PrintOutcome> outcome) {
                if (outcome && *outcome == PrintOutcome::Cancelled) {
                    outcome = make_error("print cancelled");
                }
                answer_with(answer, shaped(std::move(outcome), [](PrintOutcome) { return json::value(); }));
            });
        });
    };
}

Handler create_webview() {
    return [](const Invocation& invocation, const std::string&) -> Result<Task> {
        std::string window = WEFT_TRY(string_argument(invocation, "windowLabel"));
        const json::value* options = WEFT_TRY(argument(invocation, "options"));
        const json::object* object = options->if_object();
        const json::value* new_label = object != nullptr ? object->if_contains("label") : nullptr;
        if (new_label == nullptr || !new_label->is_string()) {
            return make_error(invalid_args_text(invocation.command, "options",
                                                "expected an object with the web view's \"label\""));
        }
        return answer_task<P>(
            [window, options = *object](P& p) { return shaped(p.create_webview(window, options)); });
    };
}

CommandTable<Handler> webview_commands() {
    return {
        {"get_all_webviews", get_all_webviews()},
        {"webview_position", query_command<P>(&P::position, point_json)},
        {"webview_size", query_command<P>(&P::size, size_json)},
        {"set_webview_size", change(size_argument, &P::set_size)},
        {"set_webview_position", change(position_argument, &P::set_position)},
        {"set_webview_auto_resize", change(bool_argument, &P::set_auto_resize)},
        {"set_webview_zoom", change(zoom_argument, &P::set_zoom)},
        {"set_webview_background_color", change(optional_color_argument, &P::set_background_color, "color")},
        {"set_webview_focus", action(WebviewAction::Focus)},
        {"webview_show", action(WebviewAction::Show)},
        {"webview_hide", action(WebviewAction::Hide)},
        {"webview_close", action(WebviewAction::Close)},
        {"internal_toggle_devtools", action(WebviewAction::ToggleDevtools)},
        {"reparent", change(string_argument, &P::reparent, "window")},
        {"clear_all_browsing_data", clear_all_browsing_data()},
        {"print", print()},
        {"create_webview", create_webview()},
        {"create_webview_window", create_window_command<P>()},
    };
}

} // namespace

std::unique_ptr<Service> make_webview_service(WebviewPlatform& platform, MainLoop& main_loop) {
    return std::make_unique<PlatformService<WebviewPlatform>>("webview", std::string(print_script()),
                                                              &Invocation::webview_label, platform, main_loop,
                                                              webview_commands());
}

} // namespace weft
