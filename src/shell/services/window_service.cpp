#include "shell/services/window_service.h"

#include "shell/bridge/page_scripts.h"
#include "shell/services/image_service.h"

#include <array>
#include <utility>

namespace weft {

namespace {

struct CursorName {
    std::string_view icon;
    std::string_view css;
};

constexpr CursorName cursor_names[] = {
    {"default", "default"},
    {"crosshair", "crosshair"},
    {"hand", "pointer"},
    {"arrow", "default"},
    {"move", "move"},
    {"text", "text"},
    {"wait", "wait"},
    {"help", "help"},
    {"progress", "progress"},
    {"notAllowed", "not-allowed"},
    {"contextMenu", "context-menu"},
    {"cell", "cell"},
    {"verticalText", "vertical-text"},
    {"alias", "alias"},
    {"copy", "copy"},
    {"noDrop", "no-drop"},
    {"grab", "grab"},
    {"grabbing", "grabbing"},
    {"allScroll", "all-scroll"},
    {"zoomIn", "zoom-in"},
    {"zoomOut", "zoom-out"},
    {"eResize", "e-resize"},
    {"nResize", "n-resize"},
    {"neResize", "ne-resize"},
    {"nwResize", "nw-resize"},
    {"sResize", "s-resize"},
    {"seResize", "se-resize"},
    {"swResize", "sw-resize"},
    {"wResize", "w-resize"},
    {"ewResize", "ew-resize"},
    {"nsResize", "ns-resize"},
    {"neswResize", "nesw-resize"},
    {"nwseResize", "nwse-resize"},
    {"colResize", "col-resize"},
    {"rowResize", "row-resize"},
};

struct StateQuery {
    std::string_view command;
    WindowState state;
};

constexpr StateQuery state_queries[] = {
    {"is_fullscreen", WindowState::Fullscreen},   {"is_minimized", WindowState::Minimized},
    {"is_maximized", WindowState::Maximized},     {"is_focused", WindowState::Focused},
    {"is_decorated", WindowState::Decorated},     {"is_resizable", WindowState::Resizable},
    {"is_maximizable", WindowState::Maximizable}, {"is_minimizable", WindowState::Minimizable},
    {"is_closable", WindowState::Closable},       {"is_visible", WindowState::Visible},
    {"is_enabled", WindowState::Enabled},         {"is_always_on_top", WindowState::AlwaysOnTop},
};

struct SwitchCommand {
    std::string_view command;
    WindowSwitch which;
};

constexpr SwitchCommand switch_commands[] = {
    {"set_resizable", WindowSwitch::Resizable},
    {"set_maximizable", WindowSwitch::Maximizable},
    {"set_minimizable", WindowSwitch::Minimizable},
    {"set_closable", WindowSwitch::Closable},
    {"set_decorations", WindowSwitch::Decorations},
    {"set_always_on_top", WindowSwitch::AlwaysOnTop},
    {"set_always_on_bottom", WindowSwitch::AlwaysOnBottom},
    {"set_visible_on_all_workspaces", WindowSwitch::VisibleOnAllWorkspaces},
    {"set_content_protected", WindowSwitch::ContentProtected},
    {"set_shadow", WindowSwitch::Shadow},
    {"set_skip_taskbar", WindowSwitch::SkipTaskbar},
    {"set_enabled", WindowSwitch::Enabled},
    {"set_focusable", WindowSwitch::Focusable},
    {"set_fullscreen", WindowSwitch::Fullscreen},
    {"set_simple_fullscreen", WindowSwitch::SimpleFullscreen},
    {"set_cursor_grab", WindowSwitch::CursorGrab},
    {"set_cursor_visible", WindowSwitch::CursorVisible},
    {"set_ignore_cursor_events", WindowSwitch::IgnoreCursorEvents},
};

struct ActionCommand {
    std::string_view command;
    WindowAction action;
};

constexpr ActionCommand action_commands[] = {
    {"center", WindowAction::Center},
    {"close", WindowAction::Close},
    {"destroy", WindowAction::Destroy},
    {"hide", WindowAction::Hide},
    {"show", WindowAction::Show},
    {"maximize", WindowAction::Maximize},
    {"unmaximize", WindowAction::Unmaximize},
    {"minimize", WindowAction::Minimize},
    {"unminimize", WindowAction::Unminimize},
    {"toggle_maximize", WindowAction::ToggleMaximize},
    {"internal_toggle_maximize", WindowAction::InternalToggleMaximize},
    {"set_focus", WindowAction::Focus},
    {"start_dragging", WindowAction::StartDragging},
};

// Commands with arguments of their own, beside the tables above.
constexpr std::string_view other_commands[] = {
    "title",
    "scale_factor",
    "inner_position",
    "outer_position",
    "inner_size",
    "outer_size",
    "current_monitor",
    "primary_monitor",
    "available_monitors",
    "monitor_from_point",
    "cursor_position",
    "theme",
    "get_all_windows",
    "activity_name",
    "scene_identifier",
    "set_title",
    "set_size",
    "set_min_size",
    "set_max_size",
    "set_size_constraints",
    "set_position",
    "set_cursor_position",
    "set_cursor_icon",
    "set_icon",
    "set_theme",
    "set_background_color",
    "set_title_bar_style",
    "set_effects",
    "request_user_attention",
    "start_resize_dragging",
    "set_badge_count",
    "set_badge_label",
    "set_overlay_icon",
    "set_progress_bar",
    "create",
};

template <typename Table>
auto find_in(const Table& table, std::string_view command) -> decltype(&table[0]) {
    for (const auto& entry : table) {
        if (entry.command == command) {
            return &entry;
        }
    }
    return nullptr;
}

bool is_window_command(std::string_view command) {
    if (find_in(state_queries, command) || find_in(switch_commands, command) ||
        find_in(action_commands, command)) {
        return true;
    }
    for (std::string_view name : other_commands) {
        if (name == command) {
            return true;
        }
    }
    return false;
}

// The work of a command once its arguments are read: runs on the main thread.
using Task = std::function<Result<json::value>(WindowPlatform&)>;

json::value null_value() {
    return json::value();
}

template <typename T, typename Shape>
Result<json::value> shaped(Result<T> result, Shape shape) {
    if (!result) {
        return std::move(result).error();
    }
    return shape(*result);
}

Result<json::value> done(Result<void> result) {
    if (!result) {
        return result.error();
    }
    return null_value();
}

json::value labels_json(const std::vector<std::string>& labels) {
    json::array list;
    for (const std::string& label : labels) {
        list.emplace_back(json::string(label));
    }
    return list;
}

constexpr std::string_view theme_names[] = {"light", "Light", "dark", "Dark"};
constexpr std::string_view title_bar_style_names[] = {"visible",     "Visible", "transparent",
                                                      "Transparent", "overlay", "Overlay"};
constexpr std::string_view attention_names[] = {"Critical", "Informational"};
constexpr std::string_view direction_names[] = {"East",  "North",     "NorthEast", "NorthWest",
                                                "South", "SouthEast", "SouthWest", "West"};
constexpr std::string_view progress_status_names[] = {"none", "normal", "indeterminate", "paused", "error"};

Result<std::optional<double>> optional_limit(const Invocation& invocation, const json::object& object,
                                             std::string_view key) {
    const json::value* member = object.if_contains(json::string_view(key.data(), key.size()));
    if (member == nullptr || member->is_null()) {
        return std::optional<double>();
    }
    auto number = parse_finite_number(*member);
    if (!number || *number < 0 || *number > max_pixel_value) {
        return make_error(
            invalid_args_text(invocation.command, "value",
                              "expected `" + std::string(key) + "` as a number from 0 to 10000000"));
    }
    return std::optional<double>(*number);
}

Result<SizeConstraints> constraints_argument(const Invocation& invocation) {
    auto value = argument(invocation, "value");
    if (!value) {
        return std::move(value).error();
    }
    const json::object* object = (*value)->if_object();
    if (object == nullptr) {
        return make_error(
            invalid_args_text(invocation.command, "value",
                              "expected {\"minWidth\", \"minHeight\", \"maxWidth\", \"maxHeight\"}"));
    }
    SizeConstraints constraints;
    std::pair<const char*, std::optional<double> SizeConstraints::*> members[] = {
        {"minWidth", &SizeConstraints::min_width},
        {"minHeight", &SizeConstraints::min_height},
        {"maxWidth", &SizeConstraints::max_width},
        {"maxHeight", &SizeConstraints::max_height},
    };
    for (auto [key, field] : members) {
        auto limit = optional_limit(invocation, *object, key);
        if (!limit) {
            return std::move(limit).error();
        }
        constraints.*field = *limit;
    }
    return constraints;
}

Result<std::optional<std::int64_t>> optional_integer_argument(const Invocation& invocation,
                                                              std::string_view key) {
    auto value = optional_argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    if (*value == nullptr) {
        return std::optional<std::int64_t>();
    }
    auto number = parse_integer(**value);
    if (!number) {
        return make_error(invalid_args_text(invocation.command, key, number.error().message));
    }
    return std::optional<std::int64_t>(*number);
}

Result<ProgressBarState> progress_argument(const Invocation& invocation) {
    auto value = argument(invocation, "value");
    if (!value) {
        return std::move(value).error();
    }
    const json::object* object = (*value)->if_object();
    if (object == nullptr) {
        return make_error(
            invalid_args_text(invocation.command, "value", "expected {\"status\", \"progress\"}"));
    }
    ProgressBarState state;
    if (const json::value* status = object->if_contains("status"); status != nullptr && !status->is_null()) {
        bool found = false;
        for (std::size_t i = 0; i < std::size(progress_status_names) && status->is_string(); ++i) {
            if (status->get_string() == progress_status_names[i]) {
                state.status = static_cast<ProgressBarState::Status>(i);
                found = true;
            }
        }
        if (!found) {
            return make_error(invalid_args_text(
                invocation.command, "value",
                "expected `status` as \"none\", \"normal\", \"indeterminate\", \"paused\" or \"error\""));
        }
    }
    if (const json::value* progress = object->if_contains("progress");
        progress != nullptr && !progress->is_null()) {
        auto number = parse_integer(*progress);
        if (!number || *number < 0 || *number > 100) {
            return make_error(invalid_args_text(invocation.command, "value",
                                                "expected `progress` as an integer from 0 to 100"));
        }
        state.progress = static_cast<std::uint64_t>(*number);
    }
    return state;
}

Result<std::vector<std::string>> effects_argument(const Invocation& invocation) {
    auto value = optional_argument(invocation, "value");
    if (!value) {
        return std::move(value).error();
    }
    std::vector<std::string> effects;
    if (*value == nullptr) {
        return effects;
    }
    const json::object* object = (*value)->if_object();
    const json::value* list = object != nullptr ? object->if_contains("effects") : nullptr;
    const json::array* names = list != nullptr ? list->if_array() : nullptr;
    if (list != nullptr && list->is_null()) {
        return effects;
    }
    if (object == nullptr || (list != nullptr && names == nullptr)) {
        return make_error(
            invalid_args_text(invocation.command, "value", "expected {\"effects\": [names]} or null"));
    }
    if (names != nullptr) {
        for (const json::value& name : *names) {
            if (!name.is_string()) {
                return make_error(invalid_args_text(invocation.command, "value",
                                                    "expected {\"effects\": [names]} or null"));
            }
            effects.emplace_back(name.get_string().data(), name.get_string().size());
        }
    }
    return effects;
}

class WindowService final : public Service {
public:
    WindowService(WindowPlatform& platform, ImageCodec& codec, ResourceTable& resources, MainLoop& main_loop)
        : m_platform(platform), m_codec(codec), m_resources(resources), m_main_loop(main_loop) {}

    std::string_view name() const override { return "window"; }
    std::optional<std::string> page_script() const override { return std::string(drag_region_script()); }

    Claim handle(Invocation& invocation) override {
        if (!is_window_command(invocation.command)) {
            return Claim::NotClaimed;
        }
        auto task = prepare(invocation);
        Answer answer = invocation.answer;
        if (!task) {
            answer(BridgeReply::fail_text(task.error().message));
            return Claim::Claimed;
        }
        WindowPlatform* platform = &m_platform;
        run_on_main(m_main_loop, [platform, answer, task = std::move(task).value()] {
            Result<json::value> result = task(*platform);
            answer(result ? BridgeReply::ok_json(*result) : BridgeReply::fail_text(result.error().message));
        });
        return Claim::Claimed;
    }

private:
    Result<Task> prepare(const Invocation& invocation) {
        const std::string& command = invocation.command;
        auto label_result = label_argument(invocation, "label", invocation.window_label);
        if (!label_result) {
            return std::move(label_result).error();
        }
        std::string label = std::move(label_result).value();

        if (const StateQuery* query = find_in(state_queries, command)) {
            WindowState state = query->state;
            return Task([label, state](WindowPlatform& p) {
                return shaped(p.state(label, state), [](bool on) { return json::value(on); });
            });
        }
        if (const SwitchCommand* entry = find_in(switch_commands, command)) {
            auto on = bool_argument(invocation, "value");
            if (!on) {
                return std::move(on).error();
            }
            WindowSwitch which = entry->which;
            return Task(
                [label, which, on = *on](WindowPlatform& p) { return done(p.set_switch(label, which, on)); });
        }
        if (const ActionCommand* entry = find_in(action_commands, command)) {
            WindowAction action = entry->action;
            return Task([label, action](WindowPlatform& p) { return done(p.act(label, action)); });
        }

        if (command == "title") {
            return Task([label](WindowPlatform& p) {
                return shaped(p.title(label),
                              [](const std::string& t) { return json::value(json::string(t)); });
            });
        }
        if (command == "scale_factor") {
            return Task([label](WindowPlatform& p) {
                return shaped(p.scale_factor(label), [](double s) { return json::value(s); });
            });
        }
        if (command == "inner_position" || command == "outer_position") {
            bool inner = command == "inner_position";
            return Task([label, inner](WindowPlatform& p) {
                return shaped(inner ? p.inner_position(label) : p.outer_position(label), point_json);
            });
        }
        if (command == "inner_size" || command == "outer_size") {
            bool inner = command == "inner_size";
            return Task([label, inner](WindowPlatform& p) {
                return shaped(inner ? p.inner_size(label) : p.outer_size(label), size_json);
            });
        }
        if (command == "current_monitor") {
            return Task([label](WindowPlatform& p) {
                return shaped(p.current_monitor(label), optional_monitor_json);
            });
        }
        if (command == "primary_monitor") {
            return Task([](WindowPlatform& p) { return shaped(p.primary_monitor(), optional_monitor_json); });
        }
        if (command == "available_monitors") {
            return Task([](WindowPlatform& p) {
                return shaped(p.available_monitors(), [](const std::vector<MonitorInfo>& monitors) {
                    json::array list;
                    for (const MonitorInfo& monitor : monitors) {
                        list.push_back(monitor_json(monitor));
                    }
                    return json::value(std::move(list));
                });
            });
        }
        if (command == "monitor_from_point") {
            auto x = number_argument(invocation, "x");
            if (!x) {
                return std::move(x).error();
            }
            auto y = number_argument(invocation, "y");
            if (!y) {
                return std::move(y).error();
            }
            return Task([x = *x, y = *y](WindowPlatform& p) -> Result<json::value> {
                auto monitors = p.available_monitors();
                if (!monitors) {
                    return std::move(monitors).error();
                }
                for (const MonitorInfo& monitor : *monitors) {
                    // A point belongs to the monitor whose bounds hold its pixel.
                    if (x >= static_cast<double>(monitor.bounds.position.x) &&
                        y >= static_cast<double>(monitor.bounds.position.y) &&
                        x < static_cast<double>(monitor.bounds.position.x + monitor.bounds.size.width) &&
                        y < static_cast<double>(monitor.bounds.position.y + monitor.bounds.size.height)) {
                        return monitor_json(monitor);
                    }
                }
                return null_value();
            });
        }
        if (command == "cursor_position") {
            return Task([](WindowPlatform& p) { return shaped(p.cursor_position(), point_json); });
        }
        if (command == "theme") {
            return Task([label](WindowPlatform& p) {
                return shaped(p.theme(label),
                              [](Theme t) { return json::value(t == Theme::Dark ? "dark" : "light"); });
            });
        }
        if (command == "get_all_windows") {
            return Task(
                [](WindowPlatform& p) -> Result<json::value> { return labels_json(p.window_labels()); });
        }
        if (command == "activity_name" || command == "scene_identifier") {
            bool activity = command == "activity_name";
            return Task([label, activity](WindowPlatform& p) {
                return shaped(activity ? p.activity_name(label) : p.scene_identifier(label),
                              [](const std::string& t) { return json::value(json::string(t)); });
            });
        }
        if (command == "set_title") {
            auto title = string_argument(invocation, "value");
            if (!title) {
                return std::move(title).error();
            }
            return Task(
                [label, title = *title](WindowPlatform& p) { return done(p.set_title(label, title)); });
        }
        if (command == "set_size") {
            auto size = size_argument(invocation, "value");
            if (!size) {
                return std::move(size).error();
            }
            return Task([label, size = *size](WindowPlatform& p) { return done(p.set_size(label, size)); });
        }
        if (command == "set_min_size" || command == "set_max_size") {
            auto size = optional_size_argument(invocation, "value");
            if (!size) {
                return std::move(size).error();
            }
            bool min = command == "set_min_size";
            return Task([label, size = *size, min](WindowPlatform& p) {
                return done(min ? p.set_min_size(label, size) : p.set_max_size(label, size));
            });
        }
        if (command == "set_size_constraints") {
            auto constraints = constraints_argument(invocation);
            if (!constraints) {
                return std::move(constraints).error();
            }
            return Task([label, constraints = *constraints](WindowPlatform& p) {
                return done(p.set_size_constraints(label, constraints));
            });
        }
        if (command == "set_position" || command == "set_cursor_position") {
            auto position = position_argument(invocation, "value");
            if (!position) {
                return std::move(position).error();
            }
            bool cursor = command == "set_cursor_position";
            return Task([label, position = *position, cursor](WindowPlatform& p) {
                return done(cursor ? p.set_cursor_position(label, position)
                                   : p.set_position(label, position));
            });
        }
        if (command == "set_cursor_icon") {
            auto icon = string_argument(invocation, "value");
            if (!icon) {
                return std::move(icon).error();
            }
            auto css = css_cursor_name(*icon);
            if (!css) {
                return make_error(
                    invalid_args_text(command, "value", "unknown cursor icon \"" + *icon + "\""));
            }
            return Task([label, css = std::string(*css)](WindowPlatform& p) {
                return done(p.set_cursor_icon(label, css));
            });
        }
        if (command == "set_icon" || command == "set_overlay_icon") {
            bool overlay = command == "set_overlay_icon";
            if (!overlay) {
                // The icon is required; a missing member fails with its own text.
                if (auto present = argument(invocation, "value"); !present) {
                    return std::move(present).error();
                }
            }
            auto icon = optional_image_argument(invocation, "value", m_codec, m_resources);
            if (!icon) {
                return std::move(icon).error();
            }
            if (!overlay && !*icon) {
                return make_error(invalid_args_text(command, "value", "expected an image"));
            }
            return Task([label, icon = *icon, overlay](WindowPlatform& p) {
                return done(overlay ? p.set_overlay_icon(label, icon.get()) : p.set_icon(label, *icon));
            });
        }
        if (command == "set_theme") {
            auto value = optional_argument(invocation, "value");
            if (!value) {
                return std::move(value).error();
            }
            std::optional<Theme> theme;
            if (*value != nullptr) {
                auto index = choice_argument(invocation, "value", theme_names);
                if (!index) {
                    return std::move(index).error();
                }
                theme = *index < 2 ? Theme::Light : Theme::Dark;
            }
            return Task([label, theme](WindowPlatform& p) { return done(p.set_theme(label, theme)); });
        }
        if (command == "set_background_color") {
            auto color = optional_color_argument(invocation, "color");
            if (!color) {
                return std::move(color).error();
            }
            return Task([label, color = *color](WindowPlatform& p) {
                return done(p.set_background_color(label, color));
            });
        }
        if (command == "set_title_bar_style") {
            auto index = choice_argument(invocation, "value", title_bar_style_names);
            if (!index) {
                return std::move(index).error();
            }
            auto style = static_cast<TitleBarStyle>(*index / 2);
            return Task(
                [label, style](WindowPlatform& p) { return done(p.set_title_bar_style(label, style)); });
        }
        if (command == "set_effects") {
            auto effects = effects_argument(invocation);
            if (!effects) {
                return std::move(effects).error();
            }
            return Task([label, effects = *effects](WindowPlatform& p) {
                return done(p.set_effects(label, effects));
            });
        }
        if (command == "request_user_attention") {
            auto value = optional_argument(invocation, "value");
            if (!value) {
                return std::move(value).error();
            }
            std::optional<AttentionType> type;
            if (*value != nullptr) {
                auto index = choice_argument(invocation, "value", attention_names);
                if (!index) {
                    return std::move(index).error();
                }
                type = static_cast<AttentionType>(*index);
            }
            return Task(
                [label, type](WindowPlatform& p) { return done(p.request_user_attention(label, type)); });
        }
        if (command == "start_resize_dragging") {
            auto index = choice_argument(invocation, "value", direction_names);
            if (!index) {
                return std::move(index).error();
            }
            auto direction = static_cast<ResizeDirection>(*index);
            return Task([label, direction](WindowPlatform& p) {
                return done(p.start_resize_dragging(label, direction));
            });
        }
        if (command == "set_badge_count") {
            auto count = optional_integer_argument(invocation, "value");
            if (!count) {
                return std::move(count).error();
            }
            return Task(
                [label, count = *count](WindowPlatform& p) { return done(p.set_badge_count(label, count)); });
        }
        if (command == "set_badge_label") {
            auto text = optional_string_argument(invocation, "value");
            if (!text) {
                return std::move(text).error();
            }
            return Task(
                [label, text = *text](WindowPlatform& p) { return done(p.set_badge_label(label, text)); });
        }
        if (command == "set_progress_bar") {
            auto state = progress_argument(invocation);
            if (!state) {
                return std::move(state).error();
            }
            return Task([label, state = *state](WindowPlatform& p) {
                return done(p.set_progress_bar(label, state));
            });
        }
        if (command == "create") {
            auto options = argument(invocation, "options");
            if (!options) {
                return std::move(options).error();
            }
            auto definition = window_definition_from_json(**options);
            if (!definition) {
                return make_error(invalid_args_text(command, "options", definition.error().message));
            }
            return Task([definition = std::move(definition).value()](WindowPlatform& p) {
                return done(p.create_window(definition));
            });
        }
        return make_error("Command " + command + " not found");
    }

    WindowPlatform& m_platform;
    ImageCodec& m_codec;
    ResourceTable& m_resources;
    MainLoop& m_main_loop;
};

} // namespace

std::optional<std::string_view> css_cursor_name(std::string_view icon) {
    for (const CursorName& entry : cursor_names) {
        if (entry.icon == icon) {
            return entry.css;
        }
    }
    return std::nullopt;
}

std::unique_ptr<Service> make_window_service(WindowPlatform& platform, ImageCodec& codec,
                                             ResourceTable& resources, MainLoop& main_loop) {
    return std::make_unique<WindowService>(platform, codec, resources, main_loop);
}

} // namespace weft
