/*
 * Builds the JavaScript text that replays a back or forward button event in a page, formatting
 * each field as a number, a boolean or a fixed word.
 */
#include "shell/core/history_buttons.h"

#include <charconv>
#include <cmath>

namespace weft {

namespace {

// A JavaScript number literal for a finite value (0 otherwise).
std::string js_number(double value) {
    // std::to_chars would write "inf" or "nan" here, which JavaScript reads as undeclared names.
    if (!std::isfinite(value)) {
        return "0";
    }
    // The shortest form of a double that reads back the same needs at most 24 characters. No
    // terminator is written, so the string is cut at end.
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

const char* js_bool(bool value) {
    return value ? "true" : "false";
}

} // namespace

unsigned history_button_bit(HistoryButton button) {
    return button == HistoryButton::Back ? 8u : 16u;
}

std::string history_button_script(const HistoryButtonEvent& event) {
    // The DOM's button is an index while its buttons is a mask: back is 3 here but 1 << 3 = 8 in
    // history_button_bit.
    int dom_button = event.button == HistoryButton::Back ? 3 : 4;
    return "(function () {\n  var x = " + js_number(event.x) + ", y = " + js_number(event.y) + ";\n" +
           "  var event = new MouseEvent(\"" + (event.pressed ? "mousedown" : "mouseup") + "\", {" +
           "bubbles: true, cancelable: true, composed: true, view: window, detail: " +
           std::to_string(event.click_count) + ", screenX: " + js_number(event.screen_x) +
           ", screenY: " + js_number(event.screen_y) +
           ", clientX: x, clientY: y, ctrlKey: " + js_bool(event.ctrl) +
           ", shiftKey: " + js_bool(event.shift) + ", altKey: " + js_bool(event.alt) +
           ", metaKey: " + js_bool(event.meta) + ", button: " + std::to_string(dom_button) +
           ", buttons: " + std::to_string(event.buttons) + "});\n" +
           "  Object.defineProperties(event, {x: {value: x}, y: {value: y}, layerX: {value: x}, "
           "layerY: {value: y}, pageX: {value: x}, pageY: {value: y}});\n"
           "  var target = document.elementFromPoint(x, y) || document.documentElement;\n"
           "  return target ? target.dispatchEvent(event) : true;\n"
           "})()";
}

} // namespace weft
