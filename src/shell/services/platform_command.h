#pragma once

// What the services that act through a platform interface (window, webview, menu) share: the errors of
// labels and of what a platform cannot do, the JSON forms of their answers, and the one way their commands
// run: the arguments are read where the request arrives, then the work runs with the platform on the main
// thread and answers.
//
// Answers: a size is {"width", "height"} and a position {"x", "y"}, both in physical pixels; a monitor is
// {"name", "size", "position", "workArea": {"position", "size"}, "scaleFactor"}.

#include "base/json.h"
#include "base/result.h"
#include "shell/bridge/service.h"
#include "shell/host.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weft {

class NativeWindow;
class NativeWebView;
struct WindowDefinition;

struct PixelRect {
    PixelPoint position;
    PixelSize size;
    bool operator==(const PixelRect&) const = default;
    bool contains(PixelPoint point) const {
        return point.x >= position.x && point.y >= position.y && point.x < position.x + size.width &&
               point.y < position.y + size.height;
    }
};

struct MonitorInfo {
    std::optional<std::string> name;
    PixelRect bounds;
    PixelRect work_area;
    double scale_factor = 1;
    bool operator==(const MonitorInfo&) const = default;
};

// "window `<label>` not found", "webview `<label>` not found".
Error window_not_found(std::string_view label);
Error webview_not_found(std::string_view label);

// The shell's windows and web views as the services reach them: the core's registries (shell/backend.h
// has the native objects). Called on the main thread; a label that names nothing gives nullptr.
class WindowDirectory {
public:
    virtual ~WindowDirectory() = default;
    virtual std::vector<std::string> window_labels() = 0;
    virtual NativeWindow* find_window(const std::string& label) = 0;
    virtual std::vector<NativeWebView*> native_webviews() = 0;
    virtual NativeWebView* find_native_webview(const std::string& label) = 0;
    // Creates a window and its web view from a record, as the setup step does.
    virtual Result<void> create_window(const WindowDefinition& definition) = 0;
};

// The window or web view of a label, or window_not_found / webview_not_found.
Result<NativeWindow*> window_named(WindowDirectory& windows, const std::string& label);
Result<NativeWebView*> webview_named(WindowDirectory& windows, const std::string& label);

json::value size_json(PixelSize size);
json::value point_json(PixelPoint point);
json::value monitor_json(const MonitorInfo& monitor);
json::value optional_monitor_json(const std::optional<MonitorInfo>& monitor);
json::value text_json(const std::string& text);

// The work of a command once its arguments are read: runs on the main thread in the service's context
// (what it reaches: its directory of windows, the screen, ...) and answers, now or later. A context that
// commands find targets in has target(label): Result<Target*>, the window or web view of the label.
template <typename Context>
using PlatformTask = std::function<void(Context&, const Answer&)>;

// A command of a platform service: reads the arguments of the invocation, whose target is label, and
// returns the work to run.
template <typename Context>
using PlatformHandler =
    std::function<Result<PlatformTask<Context>>(const Invocation&, const std::string& label)>;

// A platform call's result as the command's answer: nothing as null, a value through shape.
inline Result<json::value> shaped(Result<void> result) {
    return null_result(std::move(result));
}

template <typename T, typename Shape>
Result<json::value> shaped(Result<T> result, Shape shape) {
    return json::value(shape(WEFT_TRY(std::move(result))));
}

// A task whose work answers at once with its result (Result<json::value>).
template <typename Context, typename Work>
PlatformTask<Context> answer_task(Work work) {
    return [work = std::move(work)](Context& context, const Answer& answer) {
        answer_with(answer, work(context));
    };
}

// A task whose work answers at once with its result, given the command's target (found by label).
template <typename Context, typename Work>
PlatformTask<Context> target_task(std::string label, Work work) {
    return answer_task<Context>(
        [label = std::move(label), work = std::move(work)](Context& context) -> Result<json::value> {
            auto* target = WEFT_TRY(context.target(label));
            return work(*target);
        });
}

// A command that asks its target: (target.*query)() shaped into JSON.
template <typename Context, typename Query, typename Shape>
PlatformHandler<Context> query_command(Query query, Shape shape) {
    return [query, shape](const Invocation&, const std::string& label) -> Result<PlatformTask<Context>> {
        return target_task<Context>(
            label, [query, shape](auto& target) { return shaped((target.*query)(), shape); });
    };
}

// A command that asks its target about one thing of the platform's own: (target.*query)(what) shaped into
// JSON.
template <typename Context, typename Query, typename What, typename Shape>
PlatformHandler<Context> query_command(Query query, What what, Shape shape) {
    return
        [query, what, shape](const Invocation&, const std::string& label) -> Result<PlatformTask<Context>> {
            return target_task<Context>(
                label, [query, what, shape](auto& target) { return shaped((target.*query)(what), shape); });
        };
}

// A command that changes its target with the member key, read by read: (target.*change)(value), answered
// with null.
template <typename Context, typename Read, typename Change>
PlatformHandler<Context> change_command(std::string_view key, Read read, Change change) {
    return [key, read, change](const Invocation& invocation,
                               const std::string& label) -> Result<PlatformTask<Context>> {
        auto value = WEFT_TRY(read(invocation, key));
        return target_task<Context>(label, [change, value = std::move(value)](auto& target) {
            return shaped((target.*change)(value));
        });
    };
}

// A command that acts on its target with no argument: (target.*act)(what), answered with null.
template <typename Context, typename Act, typename What>
PlatformHandler<Context> action_command(Act act, What what) {
    return [act, what](const Invocation&, const std::string& label) -> Result<PlatformTask<Context>> {
        return target_task<Context>(label, [act, what](auto& target) { return shaped((target.*act)(what)); });
    };
}

// A command that creates a window and its web view from the window definition in the member "options":
// the directory's create_window(definition), answered with null.
template <typename Context>
PlatformHandler<Context> create_window_command() {
    return [](const Invocation& invocation, const std::string&) -> Result<PlatformTask<Context>> {
        auto definition = WEFT_TRY(window_definition_argument(invocation, "options"));
        return answer_task<Context>([definition = std::move(definition)](Context& context) {
            return shaped(context.windows.create_window(definition));
        });
    };
}

// The commands of a service that acts through a platform context, as the service's table of handlers.
// Every command takes `label`, its target; absent or null means the requesting page's own (own_label of
// the invocation). The label is read first, then the command's arguments, where the request arrives; a
// failure answers at once, else the task runs with the context on the main thread. main_loop must outlive
// the handlers.
template <typename Context>
CommandHandlers platform_commands(std::shared_ptr<Context> context, MainLoop& main_loop,
                                  std::string Invocation::*own_label,
                                  const CommandTable<PlatformHandler<Context>>& commands) {
    return CommandHandlers(
        commands, [context, &main_loop, own_label](const PlatformHandler<Context>& handler) {
            return CommandHandler([context, &main_loop, own_label, handler](const Invocation& invocation) {
                auto prepared = [&]() -> Result<PlatformTask<Context>> {
                    std::string label = WEFT_TRY(label_argument(invocation, "label", invocation.*own_label));
                    return handler(invocation, label);
                }();
                if (!prepared) {
                    invocation.answer(BridgeReply::fail_text(prepared.error().message));
                    return;
                }
                run_on_main(main_loop, [context, answer = invocation.answer,
                                        task = std::move(prepared).value()] { task(*context, answer); });
            });
        });
}

} // namespace weft
