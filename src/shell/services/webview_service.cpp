/*
 * Answers page requests that query, change, create or print web views. The command table pairs
 * each name with a handler, which reads its arguments where the request arrives and returns a
 * task; platform_commands then runs that task on the main thread with the shared context. Tasks
 * carry labels rather than pointers and look their targets up only when they run. Apart from
 * clearing data and printing, whose answers come from a callback, tasks answer as soon as the
 * platform call returns.
 */
#include "shell/services/webview_service.h"

#include "shell/backend.h"
#include "shell/bridge/page_scripts.h"
#include "shell/services/window_service.h"

namespace weft {

namespace {

// What the webview service's commands reach: the web views (and windows) by label.
struct WebviewContext {
    WindowDirectory& windows;
    // Gives the operations object rather than the native web view, so the member pointers in the
    // command table can be called on it directly.
    Result<WebviewOperations*> target(const std::string& label) {
        return &WEFT_TRY(webview_named(windows, label))->operations();
    }
};

using Handler = PlatformHandler<WebviewContext>;
using Task = PlatformTask<WebviewContext>;
using P = WebviewOperations;

json::value webviews_json(const std::vector<NativeWebView*>& webviews) {
    json::array list;
    for (NativeWebView* webview : webviews) {
        list.push_back(json::object{{"label", webview->label()}, {"windowLabel", webview->window_label()}});
    }
    return list;
}

// Both limits are accepted: 0.01 and 100 pass, while 0 or 150 fails here, before a task is made,
// so set_zoom is not called. The message spells the limits out and must be changed along with
// min_webview_zoom and max_webview_zoom.
Result<double> zoom_argument(const Invocation& invocation, std::string_view key) {
    double zoom = WEFT_TRY(number_argument(invocation, key));
    if (zoom < min_webview_zoom || zoom > max_webview_zoom) {
        return make_error(
            invalid_args_text(invocation.command, key, "expected a zoom factor from 0.01 to 100"));
    }
    return zoom;
}

Handler action(WebviewAction what) {
    return action_command<WebviewContext>(&P::act, what);
}

// The handler keeps key as a string_view, so it must refer to text that outlives the command
// table, as the literals used here do.
template <typename Read, typename Change>
Handler change(Read read, Change method, std::string_view key = "value") {
    return change_command<WebviewContext>(key, read, method);
}

// Uses answer_task rather than target_task because no single web view is meant: the label is
// ignored, and one that names nothing does not fail the command.
Handler get_all_webviews() {
    return [](const Invocation&, const std::string&) -> Result<Task> {
        return answer_task<WebviewContext>([](WebviewContext& context) -> Result<json::value> {
            return webviews_json(context.windows.native_webviews());
        });
    };
}

// A task that works on the web view of label, answering later; a label that names none answers at once.
template <typename Work>
Task later_task(const std::string& label, Work work) {
    // The label is copied and resolved inside the task, so a web view that has gone by the time
    // the main thread runs it gives an error instead of a stale pointer. The task returns nothing,
    // so work must see to it that answer is called.
    return Task([label, work](WebviewContext& context, const Answer& answer) {
        auto webview = context.target(label);
        if (!webview) {
            answer_with(answer, Result<json::value>(webview.error()));
            return;
        }
        work(**webview, answer);
    });
}

Handler clear_all_browsing_data() {
    return [](const Invocation&, const std::string& label) -> Result<Task> {
        return later_task(label, [](WebviewOperations& webview, const Answer& answer) {
            // The callback may run after this task has returned, so it holds its own copy of
            // answer.
            webview.clear_browsing_data(
                [answer](Result<void> result) { answer_with(answer, null_result(result)); });
        });
    };
}

// Moves the web view into the window labelled by the member "window".
Handler reparent() {
    return [](const Invocation& invocation, const std::string& label) -> Result<Task> {
        std::string window_label = WEFT_TRY(string_argument(invocation, "window"));
        return answer_task<WebviewContext>(
            [label, window_label](WebviewContext& context) -> Result<json::value> {
                WebviewOperations* webview = WEFT_TRY(context.target(label));
                NativeWindow* window = WEFT_TRY(window_named(context.windows, window_label));
                return shaped(webview->reparent(*window));
            });
    };
}

// Print answers once its dialog closes; a dialog the user cancelled is no success.
Handler print() {
    return [](const Invocation&, const std::string& label) -> Result<Task> {
        return later_task(label, [](WebviewOperations& webview, const Answer& answer) {
            webview.print([answer](Result<PrintOutcome> outcome) {
                // Testing outcome first keeps a failed print from being dereferenced; its own
                // error passes through shaped unchanged. Only a cancelled dialog is rewritten, and
                // Printed becomes null.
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
        // A missing label, one such as 5, and options that are no object all end here: a null
        // object pointer leaves new_label null, so one test covers them.
        if (new_label == nullptr || !new_label->is_string()) {
            return make_error(invalid_args_text(invocation.command, "options",
                                                "expected an object with the web view's \"label\""));
        }
        // options is copied because object points into the invocation's arguments, which the task
        // may outlive.
        return answer_task<WebviewContext>(
            [window, options = *object](WebviewContext& context) -> Result<json::value> {
                NativeWindow* target = WEFT_TRY(window_named(context.windows, window));
                return shaped(target->operations().create_webview(options));
            });
    };
}

CommandTable<Handler> webview_commands() {
    return {
        {"get_all_webviews", get_all_webviews()},
        {"webview_position",
         query_command<WebviewContext>(&P::bounds,
                                       [](const PixelRect& bounds) { return point_json(bounds.position); })},
        {"webview_size", query_command<WebviewContext>(
                             &P::bounds, [](const PixelRect& bounds) { return size_json(bounds.size); })},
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
        {"reparent", reparent()},
        {"clear_all_browsing_data", clear_all_browsing_data()},
        {"print", print()},
        {"create_webview", create_webview()},
        {"create_webview_window", create_window_command<WebviewContext>()},
    };
}

} // namespace

std::unique_ptr<Service> make_webview_service(WindowDirectory& windows, MainLoop& main_loop) {
    return make_command_service("webview", std::string(print_script()),
                                platform_commands(std::make_shared<WebviewContext>(WebviewContext{windows}),
                                                  main_loop, &Invocation::webview_label, webview_commands()));
}

} // namespace weft
