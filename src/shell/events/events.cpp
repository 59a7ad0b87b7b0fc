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

class EventService final : public Service {
public:
    explicit EventService(std::shared_ptr<EventHub::State> state) : m_state(std::move(state)) {}

    std::string_view name() const override { return "event"; }

    std::optional<std::string> page_script() const override { return std::string(EventHub::page_script()); }

    Claim handle(Invocation& invocation) override {
        if (invocation.command == "listen") {
            listen(invocation);
        } else if (invocation.command == "unlisten") {
            unlisten(invocation);
        } else if (invocation.command == "emit") {
            emit(invocation);
        } else if (invocation.command == "emit_to") {
            emit_to(invocation);
        } else {
            return Claim::NotClaimed;
        }
        return Claim::Claimed;
    }

private:
    static Result<std::string> event_name_argument(const Invocation& invocation) {
        auto name = string_argument(invocation, "event");
        if (name && !is_valid_event_name(*name)) {
            return make_error(invalid_args_text(invocation.command, "event", invalid_event_name_reason));
        }
        return name;
    }

    static Result<EventTarget> target_argument(const Invocation& invocation) {
        const json::value* value = WEFT_TRY(argument(invocation, "target"));
        auto target = parse_event_target(*value);
        if (!target) {
            return make_error(invalid_args_text(invocation.command, "target", target.error().message));
        }
        return target;
    }

    static void fail(const Invocation& invocation, const Error& error) {
        invocation.answer(BridgeReply::fail_text(error.message));
    }

    void listen(Invocation& invocation) {
        auto event = event_name_argument(invocation);
        if (!event) {
            return fail(invocation, event.error());
        }
        auto target = target_argument(invocation);
        if (!target) {
            return fail(invocation, target.error());
        }
        auto handler = u32_argument(invocation, "handler");
        if (!handler) {
            return fail(invocation, handler.error());
        }
        const std::uint32_t id = next_event_id();
        std::string script = listen_script(*event, id, *target, *handler);
        m_state->main_loop.post([state = m_state, webview_label = invocation.webview_label,
                                 event = std::move(event).value(), id, target = std::move(target).value(),
                                 script = std::move(script), answer = invocation.answer]() mutable {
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

    void unlisten(Invocation& invocation) {
        auto event = event_name_argument(invocation);
        if (!event) {
            return fail(invocation, event.error());
        }
        auto id = u32_argument(invocation, "eventId");
        if (!id) {
            return fail(invocation, id.error());
        }
        m_state->remove(invocation.webview_label, *event, *id);
        invocation.answer(BridgeReply::ok_json(nullptr));
    }

    void emit(Invocation& invocation) {
        auto event = event_name_argument(invocation);
        if (!event) {
            return fail(invocation, event.error());
        }
        auto payload = optional_argument(invocation, "payload");
        if (!payload) {
            return fail(invocation, payload.error());
        }
        const json::value none;
        answer(invocation, m_state->emit(nullptr, *event, *payload != nullptr ? **payload : none));
    }

    void emit_to(Invocation& invocation) {
        auto target = target_argument(invocation);
        if (!target) {
            return fail(invocation, target.error());
        }
        auto event = event_name_argument(invocation);
        if (!event) {
            return fail(invocation, event.error());
        }
        auto payload = optional_argument(invocation, "payload");
        if (!payload) {
            return fail(invocation, payload.error());
        }
        const json::value none;
        answer(invocation, m_state->emit(&*target, *event, *payload != nullptr ? **payload : none));
    }

    static void answer(const Invocation& invocation, const Result<void>& outcome) {
        if (outcome) {
            invocation.answer(BridgeReply::ok_json(nullptr));
        } else {
            fail(invocation, outcome.error());
        }
    }

    std::shared_ptr<EventHub::State> m_state;
};

} // namespace

EventHub::EventHub(MainLoop& main_loop, WebViewDirectory& webviews)
    : m_state(std::make_shared<State>(main_loop, webviews)) {}

EventHub::~EventHub() = default;

std::unique_ptr<Service> EventHub::make_event_service() {
    return std::make_unique<EventService>(m_state);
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
