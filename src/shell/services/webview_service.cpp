#include "shell/services/webview_service.h"

#include "shell/bridge/page_scripts.h"

namespace weft {

namespace {

constexpr std::string_view webview_commands[] = {
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "set_webview_size",
    "set_webview_position",
    "set_webview_auto_resize",
    "set_webview_zoom",
    "set_webview_focus",
    "webview_show",
    "webview_hide",
    "webview_close",
    "set_webview_background_color",
    "clear_all_browsing_data",
    "print",
    "reparent",
    "internal_toggle_devtools",
    "create_webview",
    "create_webview_window",
};

bool is_webview_command(std::string_view command) {
    for (std::string_view name : webview_commands) {
        if (name == command) {
            return true;
        }
    }
    return false;
}

// The work of a command once its arguments are read: runs on the main thread and answers, now or later.
using Task = std::function<void(WebviewPlatform&, const Answer&)>;

void reply(const Answer& answer, Result<json::value> result) {
    answer(result ? BridgeReply::ok_json(*result) : BridgeReply::fail_text(result.error().message));
}

void reply_done(const Answer& answer, Result<void> result) {
    answer(result ? BridgeReply::ok_json(nullptr) : BridgeReply::fail_text(result.error().message));
}

class WebviewService final : public Service {
public:
    WebviewService(WebviewPlatform& platform, MainLoop& main_loop)
        : m_platform(platform), m_main_loop(main_loop) {}

    std::string_view name() const override { return "webview"; }
    std::optional<std::string> page_script() const override { return std::string(print_script()); }

    Claim handle(Invocation& invocation) override {
        if (!is_webview_command(invocation.command)) {
            return Claim::NotClaimed;
        }
        auto task = prepare(invocation);
        Answer answer = invocation.answer;
        if (!task) {
            answer(BridgeReply::fail_text(task.error().message));
            return Claim::Claimed;
        }
        WebviewPlatform* platform = &m_platform;
        run_on_main(m_main_loop,
                    [platform, answer, task = std::move(task).value()] { task(*platform, answer); });
        return Claim::Claimed;
    }

private:
    static Task done_task(std::function<Result<void>(WebviewPlatform&)> work) {
        return [work = std::move(work)](WebviewPlatform& p, const Answer& answer) {
            reply_done(answer, work(p));
        };
    }

    Result<Task> prepare(const Invocation& invocation) {
        const std::string& command = invocation.command;
        auto label_result = label_argument(invocation, "label", invocation.webview_label);
        if (!label_result) {
            return std::move(label_result).error();
        }
        std::string label = std::move(label_result).value();

        if (command == "get_all_webviews") {
            return Task([](WebviewPlatform& p, const Answer& answer) {
                json::array list;
                for (const WebviewEntry& entry : p.webviews()) {
                    list.push_back(json::object{{"label", entry.label}, {"windowLabel", entry.window_label}});
                }
                reply(answer, json::value(std::move(list)));
            });
        }
        if (command == "webview_position") {
            return Task([label](WebviewPlatform& p, const Answer& answer) {
                auto position = p.position(label);
                reply(answer, position ? Result<json::value>(point_json(*position))
                                       : Result<json::value>(position.error()));
            });
        }
        if (command == "webview_size") {
            return Task([label](WebviewPlatform& p, const Answer& answer) {
                auto size = p.size(label);
                reply(answer,
                      size ? Result<json::value>(size_json(*size)) : Result<json::value>(size.error()));
            });
        }
        if (command == "set_webview_size") {
            auto size = size_argument(invocation, "value");
            if (!size) {
                return std::move(size).error();
            }
            return done_task([label, size = *size](WebviewPlatform& p) { return p.set_size(label, size); });
        }
        if (command == "set_webview_position") {
            auto position = position_argument(invocation, "value");
            if (!position) {
                return std::move(position).error();
            }
            return done_task([label, position = *position](WebviewPlatform& p) {
                return p.set_position(label, position);
            });
        }
        if (command == "set_webview_auto_resize") {
            auto on = bool_argument(invocation, "value");
            if (!on) {
                return std::move(on).error();
            }
            return done_task([label, on = *on](WebviewPlatform& p) { return p.set_auto_resize(label, on); });
        }
        if (command == "set_webview_zoom") {
            auto zoom = number_argument(invocation, "value");
            if (!zoom) {
                return std::move(zoom).error();
            }
            if (*zoom < min_webview_zoom || *zoom > max_webview_zoom) {
                return make_error(
                    invalid_args_text(command, "value", "expected a zoom factor from 0.01 to 100"));
            }
            return done_task([label, zoom = *zoom](WebviewPlatform& p) { return p.set_zoom(label, zoom); });
        }
        if (command == "set_webview_background_color") {
            auto color = optional_color_argument(invocation, "color");
            if (!color) {
                return std::move(color).error();
            }
            return done_task(
                [label, color = *color](WebviewPlatform& p) { return p.set_background_color(label, color); });
        }
        const std::pair<std::string_view, WebviewAction> actions[] = {
            {"set_webview_focus", WebviewAction::Focus},
            {"webview_show", WebviewAction::Show},
            {"webview_hide", WebviewAction::Hide},
            {"webview_close", WebviewAction::Close},
            {"internal_toggle_devtools", WebviewAction::ToggleDevtools},
        };
        for (const auto& [name, action] : actions) {
            if (command == name) {
                return done_task(
                    [label, action = action](WebviewPlatform& p) { return p.act(label, action); });
            }
        }
        if (command == "reparent") {
            auto window = string_argument(invocation, "window");
            if (!window) {
                return std::move(window).error();
            }
            return done_task(
                [label, window = *window](WebviewPlatform& p) { return p.reparent(label, window); });
        }
        if (command == "clear_all_browsing_data" || command == "print") {
            bool print = command == "print";
            return Task([label, print](WebviewPlatform& p, const Answer& answer) {
                auto finished = [answer](Result<void> result) { reply_done(answer, std::move(result)); };
                if (print) {
                    p.print(label, finished);
                } else {
                    p.clear_browsing_data(label, finished);
                }
            });
        }
        if (command == "create_webview") {
            auto window = string_argument(invocation, "windowLabel");
            if (!window) {
                return std::move(window).error();
            }
            auto options = argument(invocation, "options");
            if (!options) {
                return std::move(options).error();
            }
            const json::object* object = (*options)->if_object();
            const json::value* new_label = object != nullptr ? object->if_contains("label") : nullptr;
            if (new_label == nullptr || !new_label->is_string()) {
                return make_error(invalid_args_text(command, "options",
                                                    "expected an object with the web view's \"label\""));
            }
            return done_task([window = *window, options = *object](WebviewPlatform& p) {
                return p.create_webview(window, options);
            });
        }
        if (command == "create_webview_window") {
            auto options = argument(invocation, "options");
            if (!options) {
                return std::move(options).error();
            }
            auto definition = window_definition_from_json(**options);
            if (!definition) {
                return make_error(invalid_args_text(command, "options", definition.error().message));
            }
            return done_task([definition = std::move(definition).value()](WebviewPlatform& p) {
                return p.create_window(definition);
            });
        }
        return make_error("Command " + command + " not found");
    }

    WebviewPlatform& m_platform;
    MainLoop& m_main_loop;
};

} // namespace

std::unique_ptr<Service> make_webview_service(WebviewPlatform& platform, MainLoop& main_loop) {
    return std::make_unique<WebviewService>(platform, main_loop);
}

} // namespace weft
