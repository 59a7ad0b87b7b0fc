#pragma once

// The scripts the event service evaluates in pages. Every value that comes from a page or from the shell
// travels as one JSON text inside one string literal that the page hands to JSON.parse, so no input can
// reach the script's own syntax, and object keys such as "__proto__" arrive as plain members.

#include "base/json.h"
#include "base/result.h"
#include "shell/events/event_target.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace weft {

// The page-side listener table: event name -> event id -> {target, handlerId}.
inline constexpr std::string_view listeners_object_global = "__internal_unstable_listeners_object_id__";
// The page-side delivery function, defined by the core script: (event object, event ids).
inline constexpr std::string_view listeners_function_global = "__internal_unstable_listeners_function_id__";

// A JavaScript string literal holding text: a JSON string with U+2028 and U+2029 escaped as well (older
// engines do not accept them raw in string literals). Ill-formed UTF-8 becomes U+FFFD.
std::string script_string_literal(std::string_view text);

// Defines the listener table on the window when it is missing, the event's entry in it when that is
// missing, and the record {target, handlerId} under the event id as a redefinable property.
std::string listen_script(std::string_view event, std::uint32_t event_id, const EventTarget& target,
                          std::uint32_t handler_id);

// The JSON text of the delivery arguments: [{"event": <name>, "payload": <payload>}, [<ids>...]], from the
// payload's JSON text.
std::string delivery_arguments_json(std::string_view event, std::string_view payload_json,
                                    std::span<const std::uint32_t> event_ids);

// Calls the delivery function, when the page has one, with arguments made by delivery_arguments_json.
std::string delivery_script(std::string_view arguments_json);

} // namespace weft
