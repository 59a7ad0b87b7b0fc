#include "shell/events/event_scripts.h"

#include "base/text.h"

namespace weft {

namespace {

// Runs `body` with `args` bound to the parsed JSON text.
std::string call_with_arguments(std::string_view body, std::string_view arguments_json) {
    std::string script = "(function (args) {\n";
    script.append(body);
    script.append("})(JSON.parse(");
    script.append(script_string_literal(arguments_json));
    script.append("));\n");
    return script;
}

} // namespace

std::string script_string_literal(std::string_view text) {
    const std::string quoted = is_valid_utf8(text) ? json_quote(text) : json_quote(utf8_lossy(text));
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\xE2' && i + 2 < quoted.size() && quoted[i + 1] == '\x80' &&
            (quoted[i + 2] == '\xA8' || quoted[i + 2] == '\xA9')) {
            out.append(quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            i += 2;
            continue;
        }
        out.push_back(quoted[i]);
    }
    return out;
}

std::string listen_script(std::string_view event, std::uint32_t event_id, const EventTarget& target,
                          std::uint32_t handler_id) {
    json::array arguments;
    arguments.emplace_back(json::string_view(event.data(), event.size()));
    arguments.emplace_back(event_id);
    arguments.emplace_back(json::object{{"target", event_target_to_json(target)}, {"handlerId", handler_id}});

    std::string body = "  var tableName = ";
    body.append(json_quote(listeners_object_global));
    body.append(";\n"
                "  var has = Object.prototype.hasOwnProperty;\n"
                "  if (!has.call(window, tableName)) {\n"
                "    Object.defineProperty(window, tableName, { value: Object.create(null) });\n"
                "  }\n"
                "  var table = window[tableName];\n"
                "  if (!has.call(table, args[0])) {\n"
                "    Object.defineProperty(table, args[0], { value: Object.create(null) });\n"
                "  }\n"
                "  Object.defineProperty(table[args[0]], args[1], {\n"
                "    value: args[2],\n"
                "    writable: true,\n"
                "    configurable: true,\n"
                "  });\n");
    return call_with_arguments(body, to_json(arguments));
}

std::string delivery_arguments_json(std::string_view event, std::string_view payload_json,
                                    std::span<const std::uint32_t> event_ids) {
    std::string text = "[{\"event\":";
    text.append(json_quote(event));
    text.append(",\"payload\":");
    text.append(payload_json);
    text.append("},[");
    for (std::size_t i = 0; i < event_ids.size(); ++i) {
        if (i > 0) {
            text.push_back(',');
        }
        text.append(std::to_string(event_ids[i]));
    }
    text.append("]]");
    return text;
}

std::string delivery_script(std::string_view arguments_json) {
    std::string body = "  var deliver = window[";
    body.append(json_quote(listeners_function_global));
    body.append("];\n"
                "  if (typeof deliver === \"function\") {\n"
                "    deliver(args[0], args[1]);\n"
                "  }\n");
    return call_with_arguments(body, arguments_json);
}

} // namespace weft
