#include "shell/events/events.h"

#include "shell/bridge/service.h"
#include "shell/events/event_name.h"
#include "shell/events/event_scripts.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace weft::events_embedded {
extern const std::string_view event_page_script;
} // namespace weft::events_embedded

namespace weft {

namespace {

std::atomic<std::uint32_t> g_next_event_id{0};

constexpr std::string_view webview_gone_text = "failed to acquire webview reference";

json::value label_payload(std::string_view label) {
    return json::object{{"label", json::string_view(label.data(), label.size())}};
}

json::value size_json(PhysicalSize size) {
    return json::object{{"width", size.width}, {"height", size.height}};
}

} // namespace

std::uint32_t next_event_id() {
    return g_next_event_id.fetch_add(1, std::memory_order_relaxed);
}

struct EventHub::State {
    State(MainLoop& loop, WebViewDirectory& directory) : main_loop(loop), webviews(directory) {}

    using Listeners = std::map<std::uint32_t, EventTarget>;
    using ListenersByEvent = std::map<std::string, Listeners, std::less<>>;

    MainLoop& main_loop;
    WebViewDirectory& webviews;
    mutable std::mutex mutex;
    // web-view label -> event name -> event id -> the listener's target
    std::map<std::string, ListenersByEvent, std::less<>> registry;

    void add(const std::string& webview, const std::string& event, std::uint32_t id,
             const EventTarget& target) {
        std::lock_guard lock(mutex);
        registry[webview][event][id] = target;
    }

    void remove(std::string_view webview, std::string_view event, std::uint32_t id) {
        std::lock_guard lock(mutex);
        auto by_webview = registry.find(webview);
        if (by_webview == registry.end()) {
            return;
        }
        auto by_event = by_webview->second.find(event);
        if (by_event == by_webview->second.end()) {
            return;
        }
        by_event->second.erase(id);
        if (by_event->second.empty()) {
            by_webview->second.erase(by_event);
        }
        if (by_webview->second.empty()) {
            registry.erase(by_webview);
        }
    }

    void forget(std::string_view webview) {
        std::lock_guard lock(mutex);
        auto found = registry.find(webview);
        if (found != registry.end()) {
            registry.erase(found);
        }
    }

    // Emits to everyone when target is null.
    Result<void> emit(const EventTarget* target, std::string_view event, const json::value& payload) {
        std::string payload_json = WEFT_TRY(serialize_reply_json(payload));
        if (target != nullptr && target->kind == EventTarget::Kind::Any) {
            target = nullptr;
        }
        std::vector<std::pair<std::string, std::vector<std::uint32_t>>> batches;
        {
            std::lock_guard lock(mutex);
            for (const auto& [webview, by_event] : registry) {
                auto listeners = by_event.find(event);
                if (listeners == by_event.end()) {
                    continue;
                }
                std::vector<std::uint32_t> ids;
                for (const auto& [id, listener_target] : listeners->second) {
                    if (target == nullptr || emission_reaches(*target, listener_target)) {
                        ids.push_back(id);
                    }
                }
                if (!ids.empty()) {
                    batches.emplace_back(webview, std::move(ids));
                }
            }
        }
        if (batches.empty()) {
            return {};
        }
        std::vector<std::pair<std::string, std::string>> scripts;
        scripts.reserve(batches.size());
        for (const auto& [webview, ids] : batches) {
            scripts.emplace_back(webview, delivery_script(delivery_arguments_json(event, payload_json, ids)));
        }
        main_loop.post([directory = &webviews, scripts = std::move(scripts)] {
            for (const auto& [label, script] : scripts) {
                // A web view that is gone, or a failed evaluation, only loses its own delivery.
                if (WebViewHost* webview = directory->find_webview(label)) {
                    webview->evaluate_script(script, [](Result<void>) {});
                }
            }
        });
        return {};
    }
};

namespace {

using State = EventHub::State;

Result<std::string> event_name_argument(const Invocation& invocation) {
    auto name = string_argument(invocation, "event");
    if (name && !is_valid_event_name(*name)) {
        return make_error(invalid_args_text(invocation.command, "event", invalid_event_name_reason));
    }
    return name;
}

Result<EventTarget> target_argument(const Invocation& invocation) {
    const json::value* value = WEFT_TRY(argument(invocation, "target"));
    auto target = parse_event_target(*value);
    if (!target) {
        return make_error(invalid_args_text(invocation.command, "target", target.error().message));
    }
    return target;
}

// The payload member, null when absent.
Result<json::value> payload_argument(const Invocation& invocation) {
    const json::value* payload = WEFT_TRY(optional_argument(invocation, "payload"));
    return payload != nullptr ? *payload : json::value();
}

// Adds the listener in the page first, then in the registry; answers its event id once both have it.
void listen(const std::shared_ptr<State>& state, const Invocation& invocation) {
    auto read = [&]() -> Result<std::tuple<std::string, EventTarget, std::uint32_t>> {
        std::string event = WEFT_TRY(event_name_argument(invocation));
        EventTarget target = WEFT_TRY(target_argument(invocation));
        std::uint32_t handler = WEFT_TRY(u32_argument(invocation, "handler"));
        return std::tuple{std::move(event), std::move(target), handler};
    }();
    if (!read) {
        invocation.answer(BridgeReply::fail_text(read.error().message));
        return;
    }
    auto [event, target, handler] = std::move(read).value();
    const std::uint32_t id = next_event_id();
    std::string script = listen_script(event, id, target, handler);
    state->main_loop.post([state, webview_label = invocation.webview_label, event = std::move(event), id,
                           target = std::move(target), script = std::move(script),
                           answer = invocation.answer]() mutable {
        WebViewHost* webview = state->webviews.find_webview(webview_label);
        if (webview == nullptr) {
            answer(BridgeReply::fail_text(webview_gone_text));
            return;
        }
        webview->evaluate_script(script, [state, webview_label, event = std::move(event), id,
                                          target = std::move(target), answer](Result<void> outcome) {
            if (!outcome) {
                answer(BridgeReply::fail_text(outcome.error().message));
                return;
            }
            state->add(webview_label, event, id, target);
            answer(BridgeReply::ok_json(json::value(id)));
        });
    });
}

Result<json::value> unlisten(State& state, const Invocation& invocation) {
    std::string event = WEFT_TRY(event_name_argument(invocation));
    std::uint32_t id = WEFT_TRY(u32_argument(invocation, "eventId"));
    state.remove(invocation.webview_label, event, id);
    return json::value();
}

Result<json::value> emit(State& state, const Invocation& invocation) {
    std::string event = WEFT_TRY(event_name_argument(invocation));
    json::value payload = WEFT_TRY(payload_argument(invocation));
    return null_result(state.emit(nullptr, event, payload));
}

Result<json::value> emit_to(State& state, const Invocation& invocation) {
    EventTarget target = WEFT_TRY(target_argument(invocation));
    std::string event = WEFT_TRY(event_name_argument(invocation));
    json::value payload = WEFT_TRY(payload_argument(invocation));
    return null_result(state.emit(&target, event, payload));
}

CommandHandlers event_commands(const std::shared_ptr<State>& state) {
    auto answering_with = [state](Result<json::value> (*work)(State&, const Invocation&)) {
        return answering([state, work](const Invocation& invocation) { return work(*state, invocation); });
    };
    return {
        {"listen", [state](const Invocation& invocation) { listen(state, invocation); }},
        {"unlisten", answering_with(unlisten)},
        {"emit", answering_with(emit)},
        {"emit_to", answering_with(emit_to)},
    };
}

} // namespace

EventHub::EventHub(MainLoop& main_loop, WebViewDirectory& webviews)
    : m_state(std::make_shared<State>(main_loop, webviews)) {}

EventHub::~EventHub() = default;

std::unique_ptr<Service> EventHub::make_event_service() {
    return make_command_service("event", std::string(page_script()), event_commands(m_state));
}

std::string_view EventHub::page_script() {
    return events_embedded::event_page_script;
}

Result<void> EventHub::emit(std::string_view event, const json::value& payload) {
    return m_state->emit(nullptr, event, payload);
}

Result<void> EventHub::emit_to(const EventTarget& target, std::string_view event,
                               const json::value& payload) {
    if (!is_valid_event_name(event)) {
        std::string text(invalid_emit_name_prefix);
        text.append(event);
        return make_error(std::move(text));
    }
    return m_state->emit(&target, event, payload);
}

bool EventHub::has_close_listener(std::string_view window_label) const {
    const EventTarget window = EventTarget::window(std::string(window_label));
    std::lock_guard lock(m_state->mutex);
    for (const auto& [webview, by_event] : m_state->registry) {
        auto listeners = by_event.find(close_requested_event);
        if (listeners == by_event.end()) {
            continue;
        }
        for (const auto& [id, target] : listeners->second) {
            if (emission_reaches(window, target)) {
                return true;
            }
        }
    }
    return false;
}

void EventHub::forget_webview(std::string_view webview_label) {
    m_state->forget(webview_label);
}

namespace {

// The shell's own events carry payloads that always serialize; an emission can only fail on a value that
// is not finite, which the backend never reports.
void raise(const Result<void>& outcome) {
    static_cast<void>(outcome);
}

} // namespace

void EventHub::window_created(std::string_view window_label) {
    raise(emit(window_created_event, label_payload(window_label)));
}

void EventHub::webview_created(std::string_view webview_label) {
    raise(emit(webview_created_event, label_payload(webview_label)));
}

void EventHub::window_resized(std::string_view window_label, PhysicalSize size) {
    raise(emit_to(EventTarget::window(std::string(window_label)), resize_event, size_json(size)));
}

void EventHub::window_moved(std::string_view window_label, PhysicalPosition position) {
    raise(emit_to(EventTarget::window(std::string(window_label)), move_event,
                  json::object{{"x", position.x}, {"y", position.y}}));
}

void EventHub::window_focused(std::string_view window_label) {
    raise(emit_to(EventTarget::window(std::string(window_label)), focus_event));
}

void EventHub::window_blurred(std::string_view window_label) {
    raise(emit_to(EventTarget::window(std::string(window_label)), blur_event));
}

void EventHub::scale_changed(std::string_view window_label, double scale_factor, PhysicalSize size) {
    raise(emit_to(EventTarget::window(std::string(window_label)), scale_change_event,
                  json::object{{"scaleFactor", scale_factor}, {"size", size_json(size)}}));
}

void EventHub::theme_changed(std::string_view window_label, Theme theme) {
    raise(emit_to(EventTarget::window(std::string(window_label)), theme_changed_event,
                  json::value(theme == Theme::Dark ? "dark" : "light")));
}

CloseAction EventHub::close_requested(std::string_view window_label) {
    if (!has_close_listener(window_label)) {
        return CloseAction::Close;
    }
    raise(emit_to(EventTarget::window(std::string(window_label)), close_requested_event));
    return CloseAction::Hold;
}

void EventHub::window_destroyed(std::string_view window_label) {
    raise(emit_to(EventTarget::window(std::string(window_label)), destroyed_event));
}

} // namespace weft
