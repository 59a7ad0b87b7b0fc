#include "shell/events/event_target.h"

#include <array>
#include <utility>

namespace weft {

namespace {

constexpr std::array<std::pair<EventTarget::Kind, std::string_view>, 6> kind_names{{
    {EventTarget::Kind::Any, "Any"},
    {EventTarget::Kind::AnyLabel, "AnyLabel"},
    {EventTarget::Kind::App, "App"},
    {EventTarget::Kind::Window, "Window"},
    {EventTarget::Kind::Webview, "Webview"},
    {EventTarget::Kind::WebviewWindow, "WebviewWindow"},
}};

constexpr std::string_view expected_text = "expected an event target: an object with `kind` (\"Any\", "
                                           "\"AnyLabel\", \"App\", \"Window\", \"Webview\" or "
                                           "\"WebviewWindow\") and, for the labelled kinds, `label`";

std::string_view view(json::string_view text) {
    return {text.data(), text.size()};
}

} // namespace

std::string_view event_target_kind_name(EventTarget::Kind kind) {
    for (const auto& [candidate, name] : kind_names) {
        if (candidate == kind) {
            return name;
        }
    }
    return "Any";
}

bool event_target_kind_has_label(EventTarget::Kind kind) {
    return kind != EventTarget::Kind::Any && kind != EventTarget::Kind::App;
}

Result<EventTarget> parse_event_target(const json::value& value) {
    const json::object* object = value.if_object();
    if (object == nullptr) {
        return make_error(std::string(expected_text));
    }
    const json::value* kind_value = object->if_contains("kind");
    if (kind_value == nullptr) {
        return make_error("missing field `kind`; " + std::string(expected_text));
    }
    if (!kind_value->is_string()) {
        return make_error("`kind` must be a string; " + std::string(expected_text));
    }
    std::optional<EventTarget::Kind> kind;
    for (const auto& [candidate, name] : kind_names) {
        if (view(kind_value->get_string()) == name) {
            kind = candidate;
        }
    }
    if (!kind) {
        return make_error("unknown event target kind; " + std::string(expected_text));
    }
    EventTarget target{*kind, {}};
    const bool wants_label = event_target_kind_has_label(*kind);
    for (const auto& member : *object) {
        const std::string_view key = view(member.key());
        if (key == "kind") {
            continue;
        }
        if (key == "label" && wants_label) {
            if (!member.value().is_string()) {
                return make_error("`label` must be a string; " + std::string(expected_text));
            }
            target.label = std::string(view(member.value().get_string()));
            continue;
        }
        if (key == "label") {
            return make_error("an event target of kind `" + std::string(event_target_kind_name(*kind)) +
                              "` has no `label`");
        }
        return make_error("unknown field in an event target; " + std::string(expected_text));
    }
    if (wants_label && !object->contains("label")) {
        return make_error("missing field `label`; " + std::string(expected_text));
    }
    return target;
}

json::value event_target_to_json(const EventTarget& target) {
    json::object object;
    const std::string_view kind = event_target_kind_name(target.kind);
    object["kind"] = json::string_view(kind.data(), kind.size());
    if (event_target_kind_has_label(target.kind)) {
        object["label"] = json::string_view(target.label.data(), target.label.size());
    }
    return object;
}

bool emission_reaches(const EventTarget& emission, const EventTarget& listener) {
    using Kind = EventTarget::Kind;
    if (emission.kind == Kind::Any || listener.kind == Kind::Any) {
        return true;
    }
    if (emission.kind == Kind::App) {
        return listener.kind == Kind::App;
    }
    if (listener.kind == Kind::App || listener.label != emission.label) {
        return false;
    }
    switch (emission.kind) {
    case Kind::AnyLabel:
        return true;
    case Kind::Window:
    case Kind::Webview:
    case Kind::WebviewWindow:
        return listener.kind == Kind::AnyLabel || listener.kind == emission.kind;
    case Kind::Any:
    case Kind::App:
        break;
    }
    return false;
}

} // namespace weft
