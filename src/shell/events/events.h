#pragma once

// Page events: the shell-side listener registry, the event service ("plugin:event|listen", "unlisten",
// "emit", "emit_to"), emission to pages and the shell's own window events.
//
// Shell events and their payloads:
//   "weft://window-created"   {"label": <window label>}    to everyone
//   "weft://webview-created"  {"label": <web-view label>}  to everyone
//   "weft://resize"           {"width", "height"}           to Window{label}, content area, physical px
//   "weft://move"             {"x", "y"}                    to Window{label}, top-left corner, physical px
//   "weft://focus", "weft://blur", "weft://close-requested", "weft://destroyed"
//                             null                          to Window{label}
//   "weft://scale-change"     {"scaleFactor", "size": {"width", "height"}}  to Window{label}
//   "weft://theme-changed"    "light" or "dark"             to Window{label}
// An emission to Window{label} reaches listeners on Any, AnyLabel{label} and Window{label}.
//
// Threads: every member may be called from any thread. Scripts are evaluated in pages on the main thread,
// through MainLoop::post; a web view is looked up by label when the task runs, since it may be gone.

#include "base/json.h"
#include "base/result.h"
#include "definition/config/configuration.h" // Theme
#include "shell/events/event_target.h"
#include "shell/host.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace weft {

class Service;

inline constexpr std::string_view window_created_event = "weft://window-created";
inline constexpr std::string_view webview_created_event = "weft://webview-created";
inline constexpr std::string_view resize_event = "weft://resize";
inline constexpr std::string_view move_event = "weft://move";
inline constexpr std::string_view close_requested_event = "weft://close-requested";
inline constexpr std::string_view destroyed_event = "weft://destroyed";
inline constexpr std::string_view focus_event = "weft://focus";
inline constexpr std::string_view blur_event = "weft://blur";
inline constexpr std::string_view scale_change_event = "weft://scale-change";
inline constexpr std::string_view theme_changed_event = "weft://theme-changed";

// Takes the next value of the process-wide event-id counter (from 0, shared by every listener).
std::uint32_t next_event_id();

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// What to do with a window whose close was requested.
enum class CloseAction {
    Hold,  // a page listens for "weft://close-requested": the event was raised, keep the window open
    Close, // nobody listens: close and destroy the window (then call window_destroyed)
};

class EventHub {
public:
    // Both must outlive the hub and every task it posts.
    EventHub(MainLoop& main_loop, WebViewDirectory& webviews);
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // The page service named "event". It shares the hub's registry and may outlive the hub.
    std::unique_ptr<Service> make_event_service();

    // The event service's page script (defines __WEFT_EVENT_PLUGIN_INTERNALS__.unregisterListener).
    static std::string_view page_script();

    // Emits to every listener. Fails only when the payload cannot be written as JSON (a number that is not
    // finite, a text that is not UTF-8); nothing is delivered then.
    Result<void> emit(std::string_view event, const json::value& payload = nullptr);

    // Emits to the listeners that an emission to target reaches. Fails, delivering nothing, when the name
    // fails the event-name test ("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
    // name) or the payload cannot be written as JSON.
    Result<void> emit_to(const EventTarget& target, std::string_view event,
                         const json::value& payload = nullptr);

    // Whether some page listens for "weft://close-requested" with a target that an emission to
    // Window{window_label} reaches.
    bool has_close_listener(std::string_view window_label) const;

    // Drops every listener of a web view (when it is destroyed).
    void forget_webview(std::string_view webview_label);

    // Window occurrences, raised by the platform backend.
    void window_created(std::string_view window_label);
    void webview_created(std::string_view webview_label);
    void window_resized(std::string_view window_label, PhysicalSize size);
    void window_moved(std::string_view window_label, PhysicalPosition position);
    void window_focused(std::string_view window_label);
    void window_blurred(std::string_view window_label);
    void scale_changed(std::string_view window_label, double scale_factor, PhysicalSize size);
    void theme_changed(std::string_view window_label, Theme theme);
    // On a close request: raises "weft://close-requested" and answers Hold when has_close_listener,
    // otherwise answers Close and raises nothing.
    CloseAction close_requested(std::string_view window_label);
    void window_destroyed(std::string_view window_label);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace weft
