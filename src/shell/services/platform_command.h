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
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace weft {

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

json::value size_json(PixelSize size);
json::value point_json(PixelPoint point);
json::value monitor_json(const MonitorInfo& monitor);
json::value optional_monitor_json(const std::optional<MonitorInfo>& monitor);
json::value text_json(const std::string& text);

// The work of a command once its arguments are read: runs on the main thread with the platform and
// answers, now or later.
template <typename Platform>
using PlatformTask = std::function<void(Platform&, const Answer&)>;

// A command of a platform service: reads the arguments of the invocation, whose target is label, and
// returns the work to run.
template <typename Platform>
using PlatformHandler =
    std::function<Result<PlatformTask<Platform>>(const Invocation&, const std::string& label)>;

// A platform call's result as the command's answer: nothing as null, a value through shape.
inline Result<json::value> shaped(Result<void> result) {
    return null_result(std::move(result));
}

template <typename T, typename Shape>
Result<json::value> shaped(Result<T> result, Shape shape) {
    return json::value(shape(WEFT_TRY(std::move(result))));
}

// A task whose work answers at once with its result (Result<json::value>).
template <typename Platform, typename Work>
PlatformTask<Platform> answer_task(Work work) {
    return [work = std::move(work)](Platform& platform, const Answer& answer) {
        answer_with(answer, work(platform));
    };
}

// A command that asks the platform about its target: (platform.*query)(label) shaped into JSON.
template <typename Platform, typename Query, typename Shape>
PlatformHandler<Platform> query_command(Query query, Shape shape) {
    return [query, shape](const Invocation&, const std::string& label) -> Result<PlatformTask<Platform>> {
        return answer_task<Platform>(
            [label, query, shape](Platform& platform) { return shaped((platform.*query)(label), shape); });
    };
}

// A command that changes its target with the member key, read by read: (platform.*change)(label, value),
// answered with null.
template <typename Platform, typename Read, typename Change>
PlatformHandler<Platform> change_command(std::string_view key, Read read, Change change) {
    return [key, read, change](const Invocation& invocation,
                               const std::string& label) -> Result<PlatformTask<Platform>> {
        auto value = WEFT_TRY(read(invocation, key));
        return answer_task<Platform>([label, change, value = std::move(value)](Platform& platform) {
            return shaped((platform.*change)(label, value));
        });
    };
}

// A command that acts on its target with no argument: (platform.*act)(label, what), answered with null.
template <typename Platform, typename Act, typename What>
PlatformHandler<Platform> action_command(Act act, What what) {
    return [act, what](const Invocation&, const std::string& label) -> Result<PlatformTask<Platform>> {
        return answer_task<Platform>(
            [label, act, what](Platform& platform) { return shaped((platform.*act)(label, what)); });
    };
}

// A command that creates a window and its web view from the window definition in the member "options":
// platform.create_window(definition), answered with null.
template <typename Platform>
PlatformHandler<Platform> create_window_command() {
    return [](const Invocation& invocation, const std::string&) -> Result<PlatformTask<Platform>> {
        auto definition = WEFT_TRY(window_definition_argument(invocation, "options"));
        return answer_task<Platform>([definition = std::move(definition)](Platform& platform) {
            return shaped(platform.create_window(definition));
        });
    };
}

// A service whose commands act through a platform interface, as a table of handlers. Every command takes
// `label`, its target; absent or null means the requesting page's own (own_label of the invocation). The
// label is read first, then the command's arguments; a failure answers at once, else the task runs on the
// main thread.
template <typename Platform>
class PlatformService final : public Service {
public:
    using Handler = PlatformHandler<Platform>;

    PlatformService(std::string_view name, std::optional<std::string> page_script,
                    std::string Invocation::*own_label, Platform& platform, MainLoop& main_loop,
                    CommandTable<Handler> commands)
        : m_name(name), m_page_script(std::move(page_script)), m_own_label(own_label), m_platform(platform),
          m_main_loop(main_loop), m_commands(std::move(commands)) {}

    std::string_view name() const override { return m_name; }
    std::optional<std::string> page_script() const override { return m_page_script; }

    Claim handle(Invocation& invocation) override {
        const Handler* handler = m_commands.find(invocation.command);
        if (handler == nullptr) {
            return Claim::NotClaimed;
        }
        auto task = prepare(*handler, invocation);
        Answer answer = invocation.answer;
        if (!task) {
            answer(BridgeReply::fail_text(task.error().message));
            return Claim::Claimed;
        }
        Platform* platform = &m_platform;
        run_on_main(m_main_loop,
                    [platform, answer, task = std::move(task).value()] { task(*platform, answer); });
        return Claim::Claimed;
    }

private:
    Result<PlatformTask<Platform>> prepare(const Handler& handler, const Invocation& invocation) const {
        std::string label = WEFT_TRY(label_argument(invocation, "label", invocation.*m_own_label));
        return handler(invocation, label);
    }

    std::string_view m_name;
    std::optional<std::string> m_page_script;
    std::string Invocation::*m_own_label;
    Platform& m_platform;
    MainLoop& m_main_loop;
    CommandTable<Handler> m_commands;
};

} // namespace weft
