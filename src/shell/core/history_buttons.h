#pragma once

// The mouse's back and forward buttons (DOM buttons 3 and 4). The engine does not hand them to pages, so the
// backend takes them before it and the page gets a synthesized "mousedown" / "mouseup"; after a "mouseup"
// that the page did not cancel, the web view goes back or forward in its history.

#include <string>

namespace weft {

enum class HistoryButton { Back, Forward };

struct HistoryButtonEvent {
    HistoryButton button = HistoryButton::Back;
    bool pressed = true; // "mousedown"; else "mouseup"
    int click_count = 1;
    double x = 0; // in the web view, logical pixels
    double y = 0;
    double screen_x = 0;
    double screen_y = 0;
    unsigned buttons = 0; // the DOM "buttons" bits held after this event
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
};

// The DOM "buttons" bit of the button: 8 for back, 16 for forward.
unsigned history_button_bit(HistoryButton button);

// A script, built from numbers and fixed words only, that dispatches the event at the element under the
// pointer and evaluates to whether the page left it uncancelled.
std::string history_button_script(const HistoryButtonEvent& event);

} // namespace weft
