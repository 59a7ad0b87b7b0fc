#pragma once

// Event targets: whom an emission is meant for, and whom a listener wants to hear from.
//
// JSON form: {"kind": "Any" | "App"} or {"kind": "AnyLabel" | "Window" | "Webview" | "WebviewWindow",
// "label": <text>}. Parsing is strict: no other members, no label on the kinds without one.

#include "base/json.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace weft {

struct EventTarget {
    enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };

    Kind kind = Kind::Any;
    std::string label; // empty for Any and App

    static EventTarget any() { return {Kind::Any, {}}; }
    static EventTarget app() { return {Kind::App, {}}; }
    static EventTarget any_label(std::string label) { return {Kind::AnyLabel, std::move(label)}; }
    static EventTarget window(std::string label) { return {Kind::Window, std::move(label)}; }
    static EventTarget webview(std::string label) { return {Kind::Webview, std::move(label)}; }
    static EventTarget webview_window(std::string label) { return {Kind::WebviewWindow, std::move(label)}; }

    bool operator==(const EventTarget&) const = default;
};

// "Any", "AnyLabel", ...
std::string_view event_target_kind_name(EventTarget::Kind kind);
bool event_target_kind_has_label(EventTarget::Kind kind);

// Reads the JSON form; the error text says what is wrong with the value (it becomes the reason of an
// argument error).
Result<EventTarget> parse_event_target(const json::value& value);

json::value event_target_to_json(const EventTarget& target);

// Whether an emission to `emission` reaches a listener registered with `listener`. An emission to Any
// reaches everyone; a listener on Any hears every emission; otherwise:
//   App           -> App
//   AnyLabel L    -> AnyLabel L, Window L, Webview L, WebviewWindow L
//   Window L      -> AnyLabel L, Window L
//   Webview L     -> AnyLabel L, Webview L
//   WebviewWindow L -> AnyLabel L, WebviewWindow L
// with labels compared byte for byte.
bool emission_reaches(const EventTarget& emission, const EventTarget& listener);

} // namespace weft
