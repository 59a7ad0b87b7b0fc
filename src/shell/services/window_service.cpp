/*
 * Turns the window commands a page sends into calls on WindowOperations and Screen.
 * window_commands maps each command name to a Handler, built by a small set of factory functions
 * so that many names share one virtual method. The handlers written out here work in two steps:
 * they read and check the arguments from the Invocation, then return a Task that makes the call on
 * a WindowContext, so a bad argument fails before a task exists. The *_argument functions turn
 * JSON into typed values, partly by position in the name tables, and the *_json functions shape
 * the answers. make_window_service joins the table to one shared context, the main loop and the
 * page script.
 */
#include "shell/services/window_service.h"

#include "shell/backend.h"
#include "shell/bridge/page_scripts.h"
#include "shell/services/image_service.h"

#include <array>
#include <utility>

namespace weft {

namespace {

// Both members are views of string literals, so an entry, and a view taken from it, stays valid
// for the whole run.
struct CursorName {
    // The name a page sends, compared exactly and with regard to case.
    std::string_view icon;
    // The name handed on to WindowOperations::set_cursor_icon.
    std::string_view css;
};

// Several icons may share one CSS name ("default" and "arrow" both give "default"), but an icon
// name should stand here once, because the search stops at the first match.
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

// Order matters: theme_argument takes indexes 0 and 1 as light and the rest as dark, so a further
// spelling of light has to go before "dark" and the bound there has to move with it.
constexpr std::string_view theme_names[] = {"light", "Light", "dark", "Dark"};
// Two spellings for each style, side by side, because title_bar_style_argument halves the index.
// The pairs must follow the order of TitleBarStyle's values.
constexpr std::string_view title_bar_style_names[] = {"visible",     "Visible", "transparent",
                                                      "Transparent", "overlay", "Overlay"};
// In the order of AttentionType, since the index is cast to it.
constexpr std::string_view attention_names[] = {"Critical", "Informational"};
// In the order of ResizeDirection, since the index is cast to it; "South" is index 4 in both.
constexpr std::string_view direction_names[] = {"East",  "North",     "NorthEast", "NorthWest",
                                                "South", "SouthEast", "SouthWest", "West"};
// In the order of ProgressBarState::Status, since progress_argument casts the index; "paused" is
// index 3 and so Status::Paused.
constexpr std::string_view progress_status_names[] = {"none", "normal", "indeterminate", "paused", "error"};

// Reads one limit out of the constraints object. There are three outcomes: absent or null is a
// success without a limit, a number from 0 to max_pixel_value is the limit, and anything else is
// an error that names the member.
Result<std::optional<double>> optional_limit(const Invocation& invocation, const json::object& object,
                                             std::string_view key) {
    // The key goes in as pointer and length, so it needs no terminating zero.
    const json::value* member = object.if_contains(json::string_view(key.data(), key.size()));
    if (member == nullptr || member->is_null()) {
        // A success holding an empty optional, which the caller stores as "no limit"; it is not a
        // failure.
        return std::optional<double>();
    }
    auto number = parse_finite_number(*member);
    // The empty result is tested first, so the comparisons read a number only when there is one.
    // Both ends are allowed: 0 passes, -1 does not.
    if (!number || *number < 0 || *number > max_pixel_value) {
        // The text spells out the upper bound, so it has to be kept in step with max_pixel_value.
        return make_error(
            invalid_args_text(invocation.command, "value",
                              "expected `" + std::string(key) + "` as a number from 0 to 10000000"));
    }
    return std::optional<double>(*number);
}

// The argument must be an object, but each member may be left out: {"minWidth": 400, "maxWidth":
// null} gives min_width 400 and three empty limits, and {} gives four empty ones. Other members
// are ignored, and the unit keeps its default, logical pixels.
Result<SizeConstraints> constraints_argument(const Invocation& invocation, std::string_view key) {
    const json::value* value = WEFT_TRY(argument(invocation, key));
    const json::object* object = value->if_object();
    if (object == nullptr) {
        return make_error(invalid_args_text(
            invocation.command, key, "expected {\"minWidth\", \"minHeight\", \"maxWidth\", \"maxHeight\"}"));
    }
    SizeConstraints constraints;
    // Pairs each JSON name with the field it fills, so that one loop reads all four; a new limit
    // needs a row here as well as a field.
    std::pair<const char*, std::optional<double> SizeConstraints::*> members[] = {
        {"minWidth", &SizeConstraints::min_width},
        {"minHeight", &SizeConstraints::min_height},
        {"maxWidth", &SizeConstraints::max_width},
        {"maxHeight", &SizeConstraints::max_height},
    };
    for (auto [name, field] : members) {
        // The first bad member ends the function with its error, and the limits read so far are
        // dropped.
        constraints.*field = WEFT_TRY(optional_limit(invocation, *object, name));
    }
    return constraints;
}

// Both members are optional and an absent or null one stays empty in the state, so {} is valid and
// the window can tell "not given" from a value such as 0.
Result<ProgressBarState> progress_argument(const Invocation& invocation, std::string_view key) {
    const json::value* value = WEFT_TRY(argument(invocation, key));
    const json::object* object = value->if_object();
    if (object == nullptr) {
        return make_error(invalid_args_text(invocation.command, key, "expected {\"status\", \"progress\"}"));
    }
    ProgressBarState state;
    if (const json::value* status = object->if_contains("status"); status != nullptr && !status->is_null()) {
        bool found = false;
        // The string test belongs to the loop's condition: for a status of another type the loop
        // never runs, found stays false and the error below covers that case too.
        for (std::size_t i = 0; i < std::size(progress_status_names) && status->is_string(); ++i) {
            if (status->get_string() == progress_status_names[i]) {
                // The index is the enum's value, which holds only while progress_status_names
                // keeps the order of Status.
                state.status = static_cast<ProgressBarState::Status>(i);
                found = true;
            }
        }
        if (!found) {
            return make_error(invalid_args_text(
                invocation.command, key,
                "expected `status` as \"none\", \"normal\", \"indeterminate\", \"paused\" or \"error\""));
        }
    }
    if (const json::value* progress = object->if_contains("progress");
        progress != nullptr && !progress->is_null()) {
        auto number = parse_integer(*progress);
        // The range is checked on the signed number, before the cast below, so a negative value is
        // refused instead of wrapping to a huge unsigned one. 0 and 100 are both allowed.
        if (!number || *number < 0 || *number > 100) {
            return make_error(invalid_args_text(invocation.command, key,
                                                "expected `progress` as an integer from 0 to 100"));
        }
        state.progress = static_cast<std::uint64_t>(*number);
    }
    return state;
}

// Gives an empty list when there is no value, when the object has no "effects" member and when
// that member is null. The names themselves are not checked against a list here, only that each is
// a string; other members of the object are ignored.
Result<std::vector<std::string>> effects_argument(const Invocation& invocation, std::string_view key) {
    const json::value* value = WEFT_TRY(optional_argument(invocation, key));
    std::vector<std::string> effects;
    if (value == nullptr) {
        return effects;
    }
    const json::object* object = value->if_object();
    // Each of these pointers is null when the step before it found nothing, so the tests below can
    // tell the cases apart: no object, no member, or a member that is not an array.
    const json::value* list = object != nullptr ? object->if_contains("effects") : nullptr;
    const json::array* names = list != nullptr ? list->if_array() : nullptr;
    // Has to come before the next test: a JSON null is not an array, so names is null for it and
    // it would be refused there.
    if (list != nullptr && list->is_null()) {
        return effects;
    }
    // An object without "effects" passes, since list is null then, and ends as an empty list. A
    // value that is not an object, or an "effects" such as "blur" that is not an array, fails.
    if (object == nullptr || (list != nullptr && names == nullptr)) {
        return make_error(
            invalid_args_text(invocation.command, key, "expected {\"effects\": [names]} or null"));
    }
    if (names != nullptr) {
        for (const json::value& name : *names) {
            // One name of the wrong type fails the whole argument; the names collected before it
            // are not used.
            if (!name.is_string()) {
                return make_error(
                    invalid_args_text(invocation.command, key, "expected {\"effects\": [names]} or null"));
            }
            effects.emplace_back(name.get_string().data(), name.get_string().size());
        }
    }
    return effects;
}

// Translates while reading, so the window gets the CSS name: "hand" becomes "pointer". A CSS name
// that is not also an icon name is refused, as "pointer" itself is.
Result<std::string> cursor_argument(const Invocation& invocation, std::string_view key) {
    std::string icon = WEFT_TRY(string_argument(invocation, key));
    auto css = css_cursor_name(icon);
    if (!css) {
        return make_error(invalid_args_text(invocation.command, key, "unknown cursor icon \"" + icon + "\""));
    }
    return std::string(*css);
}

// No choice gives an empty optional, which set_theme takes as the system's theme. Otherwise the
// index decides: "Light" is 1 and gives Theme::Light, "dark" is 2 and gives Theme::Dark.
Result<std::optional<Theme>> theme_argument(const Invocation& invocation, std::string_view key) {
    auto index = WEFT_TRY(optional_choice_argument(invocation, key, theme_names));
    if (!index) {
        return std::optional<Theme>();
    }
    return std::optional<Theme>(*index < 2 ? Theme::Light : Theme::Dark);
}

// Halving the index folds the two spellings into one style: "transparent" (2) and "Transparent"
// (3) both give 1, "Overlay" (5) gives 2.
Result<TitleBarStyle> title_bar_style_argument(const Invocation& invocation, std::string_view key) {
    return static_cast<TitleBarStyle>(WEFT_TRY(choice_argument(invocation, key, title_bar_style_names)) / 2);
}

// No choice gives an empty optional, which asks the window to stop drawing attention.
Result<std::optional<AttentionType>> attention_argument(const Invocation& invocation, std::string_view key) {
    auto index = WEFT_TRY(optional_choice_argument(invocation, key, attention_names));
    if (!index) {
        return std::optional<AttentionType>();
    }
    return std::optional<AttentionType>(static_cast<AttentionType>(*index));
}

// Unlike the theme, a direction is required. The index is cast directly: "SouthWest" is 6, the
// value of ResizeDirection::SouthWest.
Result<ResizeDirection> direction_argument(const Invocation& invocation, std::string_view key) {
    return static_cast<ResizeDirection>(WEFT_TRY(choice_argument(invocation, key, direction_names)));
}

// What the window service's commands reach: the windows by label, and the screen.
struct WindowContext {
    // Both members are references, so the context owns neither the directory nor the screen.
    WindowDirectory& windows;
    Screen& screen;
    // Looks the window up by label at each call and passes on window_named's error when that
    // fails. The pointer is borrowed from the window, so use it at once and do not keep it for a
    // later task.
    Result<WindowOperations*> target(const std::string& label) {
        return &WEFT_TRY(window_named(windows, label))->operations();
    }
};

using Handler = PlatformHandler<WindowContext>;
using Task = PlatformTask<WindowContext>;
using W = WindowOperations;

// A named function so that state_query can hand it to query_command as the answer's shape.
json::value bool_json(bool on) {
    return json::value(on);
}

// All the is_ commands go through the one method WindowOperations::state; only the state bound
// here differs. A new one needs a WindowState value and a row in window_commands.
Handler state_query(WindowState state) {
    return query_command<WindowContext>(&W::state, state, bool_json);
}

// set_min_size and set_max_size: a size as one pair of the content area's limits; null removes both.
Handler size_limit_command(SizeLimits which) {
    // The lambda keeps which by value, because the handler is stored in the table and runs long
    // after this function has returned.
    return [which](const Invocation& invocation, const std::string& label) -> Result<Task> {
        auto size = WEFT_TRY(optional_size_argument(invocation, "value"));
        // Starts with every limit empty. A null size leaves it so, and set_size_limits then
        // replaces the chosen pair with nothing, which removes it.
        SizeConstraints limits;
        if (size) {
            // The size may come in either unit, so its unit travels with the numbers; without this
            // line physical sizes would be taken as logical.
            limits.unit = size->unit;
            // Picks the pair of fields to fill by reference. For set_max_size with 800 by 600,
            // max_width becomes 800 and max_height 600, while the minimum pair stays empty; the
            // window does not look at that pair, so its present minimum is kept.
            auto& width = which == SizeLimits::Minimum ? limits.min_width : limits.max_width;
            auto& height = which == SizeLimits::Minimum ? limits.min_height : limits.max_height;
            width = size->width;
            height = size->height;
        }
        // The task is returned and runs after this handler, so it holds its own copies of which
        // and limits.
        return target_task<WindowContext>(label, [which, limits](WindowOperations& window) {
            return shaped(window.set_size_limits(which, limits));
        });
    };
}

// set_size_constraints: all four limits at once, logical pixels.
Handler size_constraints_command() {
    return [](const Invocation& invocation, const std::string& label) -> Result<Task> {
        SizeConstraints limits = WEFT_TRY(constraints_argument(invocation, "value"));
        // With SizeLimits::All a member left out is a limit removed, not one kept: {"minWidth":
        // 400} sets the minimum width and clears the other three.
        return target_task<WindowContext>(label, [limits](WindowOperations& window) {
            return shaped(window.set_size_limits(SizeLimits::All, limits));
        });
    };
}

// One handler for every on/off setting. The boolean is required and read before the task is made,
// so a wrong type never reaches set_switch.
Handler switch_command(WindowSwitch which) {
    return [which](const Invocation& invocation, const std::string& label) -> Result<Task> {
        bool on = WEFT_TRY(bool_argument(invocation, "value"));
        return target_task<WindowContext>(
            label, [which, on](WindowOperations& window) { return shaped(window.set_switch(which, on)); });
    };
}

// Binds the action to the one method WindowOperations::act; these commands take no value beside
// the label.
Handler action(WindowAction what) {
    return action_command<WindowContext>(&W::act, what);
}

// For a method without parameters, such as scale_factor. shape turns the method's result into the
// JSON answer.
template <typename Query, typename Shape>
Handler query(Query method, Shape shape) {
    return query_command<WindowContext>(method, shape);
}

// For a method that serves several commands and is told which by a value: inner_size and
// outer_size both call size, with Frame::Content and Frame::Outer.
template <typename Query, typename What, typename Shape>
Handler query(Query method, What what, Shape shape) {
    return query_command<WindowContext>(method, what, shape);
}

// Joins an argument reader to the method that takes what it reads, so the reader's result must
// suit the method's parameter: theme_argument yields std::optional<Theme>, which is what set_theme
// takes. key is the member read; set_background_color is the one command in the table that gives
// another, "color".
template <typename Read, typename Change>
Handler change(Read read, Change method, std::string_view key = "value") {
    return change_command<WindowContext>(key, read, method);
}

// A query of the screen, the same whichever window asks.
template <typename Work>
Handler screen_query(Work work) {
    // The invocation and the label are left unnamed because work needs only the context; this
    // handler picks no window.
    return [work](const Invocation&, const std::string&) -> Result<Task> {
        return answer_task<WindowContext>(work);
    };
}

json::value number_json(double number) {
    return json::value(number);
}

// Answers in the lower-case spelling, which theme_argument accepts back.
json::value theme_json(Theme theme) {
    return json::value(theme == Theme::Dark ? "dark" : "light");
}

// Keeps the screen's order, and answers an empty array, not null, when there are no monitors.
json::value monitors_json(const std::vector<MonitorInfo>& monitors) {
    json::array list;
    for (const MonitorInfo& monitor : monitors) {
        list.push_back(monitor_json(monitor));
    }
    return list;
}

// Keeps the directory's order; no windows gives an empty array.
json::value labels_json(const std::vector<std::string>& labels) {
    json::array list;
    for (const std::string& label : labels) {
        list.emplace_back(json::string(label));
    }
    return list;
}

// Reads the point first and asks for the monitors only when the task runs, so the answer follows
// the screen as it is then. The point is compared with the bounds as it stands, in physical
// pixels, without any scaling.
Handler monitor_from_point() {
    return [](const Invocation& invocation, const std::string&) -> Result<Task> {
        double x = WEFT_TRY(number_argument(invocation, "x"));
        double y = WEFT_TRY(number_argument(invocation, "y"));
        return answer_task<WindowContext>([x, y](WindowContext& context) -> Result<json::value> {
            // The left and top edges count as inside, the right and bottom ones as outside, so
            // neighbours never share a point: with one monitor over x 0 to 1920 and the next
            // starting at 1920, x = 1919.5 is on the first and x = 1920 on the second. The bounds
            // are converted to double so that a fractional point is not cut off.
            for (const MonitorInfo& monitor : WEFT_TRY(context.screen.available_monitors())) {
                // A point belongs to the monitor whose bounds hold its pixel.
                if (x >= static_cast<double>(monitor.bounds.position.x) &&
                    y >= static_cast<double>(monitor.bounds.position.y) &&
                    x < static_cast<double>(monitor.bounds.position.x + monitor.bounds.size.width) &&
                    y < static_cast<double>(monitor.bounds.position.y + monitor.bounds.size.height)) {
                    // The first match wins, which decides the answer when monitors overlap, as
                    // mirrored ones do.
                    return monitor_json(monitor);
                }
            }
            // A point outside every monitor is answered with null; it is not an error.
            return json::value();
        });
    };
}

// set_icon takes a required image; set_overlay_icon an image or null.
enum class IconRequired { Yes, No };

// codec and resources are captured by reference and used at every call, so both must live as long
// as the handler. The image is read in the handler, before the task, so a bad image fails without
// touching the window.
Handler icon_command(ImageCodec& codec, ResourceTable& resources, IconRequired required) {
    return [&codec, &resources, required](const Invocation& invocation,
                                          const std::string& label) -> Result<Task> {
        if (required == IconRequired::Yes) {
            // A missing member fails with its own text.
            WEFT_TRY(argument(invocation, "value"));
        }
        auto icon = WEFT_TRY(optional_image_argument(invocation, "value", codec, resources));
        if (required == IconRequired::No) {
            // The task captures the smart pointer, not the raw one, which keeps the image alive
            // until the call. A null pointer is passed on and means no overlay.
            return target_task<WindowContext>(label, [icon](WindowOperations& window) {
                return shaped(window.set_overlay_icon(icon.get()));
            });
        }
        // A value can be present and still give no image. It has to be refused here, because the
        // task below dereferences icon.
        if (!icon) {
            return make_error(invalid_args_text(invocation.command, "value", "expected an image"));
        }
        return target_task<WindowContext>(
            label, [icon](WindowOperations& window) { return shaped(window.set_icon(*icon)); });
    };
}

// The keys are the names pages send and errors repeat, so renaming one breaks its callers. codec
// and resources are needed only by the two icon commands.
CommandTable<Handler> window_commands(ImageCodec& codec, ResourceTable& resources) {
    using P = WindowOperations;
    // Each row names a command and the factory that builds its handler. For set_title, change
    // reads "value" with string_argument and hands the string to WindowOperations::set_title. A
    // new command usually needs only a row, with a reader or shape where none fits.
    return {
        {"is_fullscreen", state_query(WindowState::Fullscreen)},
        {"is_minimized", state_query(WindowState::Minimized)},
        {"is_maximized", state_query(WindowState::Maximized)},
        {"is_focused", state_query(WindowState::Focused)},
        {"is_decorated", state_query(WindowState::Decorated)},
        {"is_resizable", state_query(WindowState::Resizable)},
        {"is_maximizable", state_query(WindowState::Maximizable)},
        {"is_minimizable", state_query(WindowState::Minimizable)},
        {"is_closable", state_query(WindowState::Closable)},
        {"is_visible", state_query(WindowState::Visible)},
        {"is_enabled", state_query(WindowState::Enabled)},
        {"is_always_on_top", state_query(WindowState::AlwaysOnTop)},

        {"set_resizable", switch_command(WindowSwitch::Resizable)},
        {"set_maximizable", switch_command(WindowSwitch::Maximizable)},
        {"set_minimizable", switch_command(WindowSwitch::Minimizable)},
        {"set_closable", switch_command(WindowSwitch::Closable)},
        {"set_decorations", switch_command(WindowSwitch::Decorations)},
        {"set_always_on_top", switch_command(WindowSwitch::AlwaysOnTop)},
        {"set_always_on_bottom", switch_command(WindowSwitch::AlwaysOnBottom)},
        {"set_visible_on_all_workspaces", switch_command(WindowSwitch::VisibleOnAllWorkspaces)},
        {"set_content_protected", switch_command(WindowSwitch::ContentProtected)},
        {"set_shadow", switch_command(WindowSwitch::Shadow)},
        {"set_skip_taskbar", switch_command(WindowSwitch::SkipTaskbar)},
        {"set_enabled", switch_command(WindowSwitch::Enabled)},
        {"set_focusable", switch_command(WindowSwitch::Focusable)},
        {"set_fullscreen", switch_command(WindowSwitch::Fullscreen)},
        {"set_simple_fullscreen", switch_command(WindowSwitch::SimpleFullscreen)},
        {"set_cursor_grab", switch_command(WindowSwitch::CursorGrab)},
        {"set_cursor_visible", switch_command(WindowSwitch::CursorVisible)},
        {"set_ignore_cursor_events", switch_command(WindowSwitch::IgnoreCursorEvents)},

        {"center", action(WindowAction::Center)},
        {"close", action(WindowAction::Close)},
        {"destroy", action(WindowAction::Destroy)},
        {"hide", action(WindowAction::Hide)},
        {"show", action(WindowAction::Show)},
        {"maximize", action(WindowAction::Maximize)},
        {"unmaximize", action(WindowAction::Unmaximize)},
        {"minimize", action(WindowAction::Minimize)},
        {"unminimize", action(WindowAction::Unminimize)},
        {"toggle_maximize", action(WindowAction::ToggleMaximize)},
        {"internal_toggle_maximize", action(WindowAction::InternalToggleMaximize)},
        {"set_focus", action(WindowAction::Focus)},
        {"start_dragging", action(WindowAction::StartDragging)},

        {"title", query(&P::text, WindowText::Title, text_json)},
        {"scale_factor", query(&P::scale_factor, number_json)},
        {"inner_position", query(&P::position, Frame::Content, point_json)},
        {"outer_position", query(&P::position, Frame::Outer, point_json)},
        {"inner_size", query(&P::size, Frame::Content, size_json)},
        {"outer_size", query(&P::size, Frame::Outer, size_json)},
        {"current_monitor", query(&P::current_monitor, optional_monitor_json)},
        {"theme", query(&P::theme, theme_json)},
        {"activity_name", query(&P::text, WindowText::ActivityName, text_json)},
        {"scene_identifier", query(&P::text, WindowText::SceneIdentifier, text_json)},
        {"primary_monitor", screen_query([](WindowContext& context) {
             // Asks the screen, not a window, unlike current_monitor, which is a query of the
             // window itself.
             return shaped(context.screen.primary_monitor(), optional_monitor_json);
         })},
        {"available_monitors", screen_query([](WindowContext& context) {
             return shaped(context.screen.available_monitors(), monitors_json);
         })},
        {"cursor_position", screen_query([](WindowContext& context) {
             return shaped(context.screen.cursor_position(), point_json);
         })},
        {"get_all_windows", screen_query([](WindowContext& context) -> Result<json::value> {
             // The labels come from the directory and not from the screen. The lambda states its
             // return type because labels_json gives a plain json::value, while the other queries
             // get a Result from shaped.
             return labels_json(context.windows.window_labels());
         })},
        {"monitor_from_point", monitor_from_point()},

        {"set_title", change(string_argument, &P::set_title)},
        {"set_size", change(size_argument, &P::set_size)},
        {"set_min_size", size_limit_command(SizeLimits::Minimum)},
        {"set_max_size", size_limit_command(SizeLimits::Maximum)},
        {"set_size_constraints", size_constraints_command()},
        {"set_position", change(position_argument, &P::set_position)},
        {"set_cursor_position", change(position_argument, &P::set_cursor_position)},
        {"set_cursor_icon", change(cursor_argument, &P::set_cursor_icon)},
        {"set_theme", change(theme_argument, &P::set_theme)},
        {"set_background_color", change(optional_color_argument, &P::set_background_color, "color")},
        {"set_title_bar_style", change(title_bar_style_argument, &P::set_title_bar_style)},
        {"set_effects", change(effects_argument, &P::set_effects)},
        {"request_user_attention", change(attention_argument, &P::request_user_attention)},
        {"start_resize_dragging", change(direction_argument, &P::start_resize_dragging)},
        {"set_badge_count", change(optional_integer_argument, &P::set_badge_count)},
        {"set_badge_label", change(optional_string_argument, &P::set_badge_label)},
        {"set_progress_bar", change(progress_argument, &P::set_progress_bar)},
        {"set_icon", icon_command(codec, resources, IconRequired::Yes)},
        {"set_overlay_icon", icon_command(codec, resources, IconRequired::No)},
        {"create", create_window_command<WindowContext>()},
    };
}

} // namespace

// The names must equal the keys in window_commands, so that an error names the command the page
// sent.
std::string_view window_text_command(WindowText which) {
    switch (which) {
    case WindowText::Title:
        return "title";
    case WindowText::ActivityName:
        return "activity_name";
    case WindowText::SceneIdentifier:
        return "scene_identifier";
    }
    // The switch covers every named value; this return gives the function a result for any other
    // value of the enum's type.
    return "title";
}

// A linear search with exact comparison. The returned view is of a literal in cursor_names, so
// callers may keep it; an unknown name gives nothing and leaves the error text to the caller.
std::optional<std::string_view> css_cursor_name(std::string_view icon) {
    for (const CursorName& entry : cursor_names) {
        if (entry.icon == icon) {
            return entry.css;
        }
    }
    return std::nullopt;
}

// The context is shared and on the heap because the service goes on using it after this function
// returns, yet it holds only references to windows and screen. The handler table is built once,
// here, and platform_commands joins it to the context and the main loop.
std::unique_ptr<Service> make_window_service(WindowDirectory& windows, Screen& screen, ImageCodec& codec,
                                             ResourceTable& resources, MainLoop& main_loop) {
    return make_command_service(
        "window", std::string(drag_region_script()),
        platform_commands(std::make_shared<WindowContext>(WindowContext{windows, screen}), main_loop,
                          &Invocation::window_label, window_commands(codec, resources)));
}

} // namespace weft
