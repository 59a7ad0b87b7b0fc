// Input: one selector byte, then a JSON text used as the payload of an event command (and as an event
// target on its own). Checks that parsing never misbehaves, that whatever passes round-trips, and that every
// script the service evaluates carries its values in one JSON string literal that parses back.

#include "fakes.h"

#include "base/text.h"
#include "shell/events/event_name.h"
#include "shell/events/event_scripts.h"
#include "shell/events/event_target.h"
#include "shell/events/events.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The script must be "<frame>JSON.parse(<literal>));\n" with a literal that is a JSON string of JSON text.
void check_script(const std::string& script) {
    constexpr std::string_view open = "JSON.parse(";
    constexpr std::string_view close = "));\n";
    const auto start = script.find(open);
    check(start != std::string::npos && script.ends_with(close));
    const auto from = start + open.size();
    const std::string_view literal(script.data() + from, script.size() - close.size() - from);
    check(literal.find("\xE2\x80\xA8") == std::string_view::npos);
    check(literal.find("\xE2\x80\xA9") == std::string_view::npos);
    auto text = weft::parse_json(literal);
    check(text.has_value() && text->is_string());
    const weft::json::string& inner = text->get_string();
    check(weft::parse_json(std::string_view(inner.data(), inner.size())).has_value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    // Raw bytes: the name test must not read out of bounds, and literals always parse back.
    (void)weft::is_valid_event_name(rest);
    auto literal = weft::parse_json(weft::script_string_literal(rest));
    check(literal.has_value() && literal->is_string() &&
          std::string_view(literal->get_string().data(), literal->get_string().size()) ==
              weft::utf8_lossy(rest));

    auto payload = weft::parse_json(rest, weft::JsonLimits{64, 1 << 16});
    if (!payload) {
        return 0;
    }
    if (auto target = weft::parse_event_target(*payload)) {
        check(weft::parse_event_target(weft::event_target_to_json(*target)).value() == *target);
    }

    static const char* const commands[] = {"listen", "unlisten", "emit", "emit_to"};
    weft::testing::FakeMainLoop loop;
    weft::testing::FakeDirectory directory;
    weft::testing::FakeWebView& page = directory.add("main", "main");
    weft::EventHub hub(loop, directory);
    auto service = hub.make_event_service();
    // A listener on the payload's event name, so that emissions produce delivery scripts.
    if (const weft::json::object* object = payload->if_object()) {
        if (const weft::json::value* event = object->if_contains("event");
            event != nullptr && event->is_string()) {
            weft::json::object listen{{"event", *event}, {"target", {{"kind", "Any"}}}, {"handler", 1}};
            (void)weft::testing::invoke(*service, "listen", weft::json::value(std::move(listen)), "main",
                                        "main");
            loop.run_all();
        }
    }
    auto call = weft::testing::invoke(*service, commands[data[0] % 4], std::move(*payload), "main", "main");
    check(call.claim == weft::Claim::Claimed);
    loop.run_all();
    check(call.reply->has_value());
    for (const std::string& script : page.scripts) {
        check_script(script);
    }
    return 0;
}
