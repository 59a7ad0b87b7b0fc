#include "fakes.h"

#include "shell/events/event_name.h"
#include "shell/events/event_scripts.h"
#include "shell/events/event_target.h"
#include "shell/events/events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace weft {
namespace {

using testing::Evaluation;
using testing::FakeDirectory;
using testing::FakeMainLoop;
using testing::FakeWebView;

json::value parse(std::string_view text) {
    auto value = parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(value).value() : json::value();
}

// The JSON value a script hands to JSON.parse, and the script with that literal taken out. Fails the test
// when the literal is not one well-formed JSON string holding JSON text, or when it holds a raw line or
// paragraph separator (not allowed in string literals by older engines).
struct ScriptParts {
    json::value arguments;
    std::string frame;
};

ScriptParts split_script(const std::string& script) {
    constexpr std::string_view open = "JSON.parse(";
    constexpr std::string_view close = "));\n";
    const auto start = script.find(open);
    EXPECT_NE(start, std::string::npos) << script;
    EXPECT_TRUE(script.ends_with(close)) << script;
    if (start == std::string::npos || !script.ends_with(close)) {
        return {};
    }
    const auto from = start + open.size();
    const std::string literal = script.substr(from, script.size() - close.size() - from);
    EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
    const json::value text = parse(literal);
    EXPECT_TRUE(text.is_string()) << literal;
    if (!text.is_string()) {
        return {};
    }
    return {parse(std::string_view(text.get_string().data(), text.get_string().size())),
            script.substr(0, from) + script.substr(script.size() - close.size())};
}

std::string text_of(const BridgeReply& reply) {
    if (reply.kind == BridgeReply::Kind::Success) {
        return std::get<std::string>(reply.success);
    }
    return reply.failure.is_string() ? std::string(reply.failure.get_string()) : to_json(reply.failure);
}

// ---------------------------------------------------------------------------------------------------------
// Event names

TEST(EventName, AcceptsLettersAndDigitsOfAnyScriptAndFourMarks) {
    const char* valid[] = {
        "",
        "my-event",
        "a/b:c_d-E9",
        "weft://close-requested",
        "\xC3\xA9v\xC3\xA9nement",  // événement
        "\xE4\xBA\x8B\xE4\xBB\xB6", // 事件
        "\xD9\xA3\xD9\xA4",         // Arabic-Indic digits three and four
        "\xD8\xAD\xD8\xAF\xD8\xAB", // Arabic letters
        "\xE2\x85\xAB",             // Roman numeral twelve (letter number)
        "x\xC2\xB2",                // superscript two (other number)
        "\xF0\x9D\x90\x80",         // mathematical bold capital A (outside the basic plane)
        "__proto__",
    };
    for (const char* name : valid) {
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    }
    const std::string invalid[] = {
        "my event",
        "a.b",
        "a\tb",
        std::string("a\0b", 3),
        "a+b",
        "\xF0\x9F\x98\x80", // emoji
        "a\xE2\x80\xA8",    // line separator
        "\xC2\xA0",         // no-break space
        "caf\xC3",          // truncated sequence
        "\xC0\xAF",         // overlong "/"
        "\xED\xA0\x80",     // surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xFF",
    };
    for (const std::string& name : invalid) {
        EXPECT_FALSE(is_valid_event_name(name)) << name;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Event targets

TEST(EventTarget, ParsesTheJsonFormStrictly) {
    struct Case {
        std::string_view json;
        std::optional<EventTarget> expected; // nothing: refused
    };
    const Case cases[] = {
        {R"({"kind":"Any"})", EventTarget::any()},
        {R"({"kind":"App"})", EventTarget::app()},
        {R"({"kind":"AnyLabel","label":"main"})", EventTarget::any_label("main")},
        {R"({"label":"main","kind":"Window"})", EventTarget::window("main")},
        {R"({"kind":"Webview","label":""})", EventTarget::webview("")},
        {R"({"kind":"WebviewWindow","label":"w/1"})", EventTarget::webview_window("w/1")},
        {R"("Any")", std::nullopt},
        {R"(null)", std::nullopt},
        {R"([])", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"kind":5})", std::nullopt},
        {R"({"kind":"window","label":"main"})", std::nullopt},
        {R"({"kind":"Window"})", std::nullopt},
        {R"({"kind":"Window","label":null})", std::nullopt},
        {R"({"kind":"Window","label":7})", std::nullopt},
        {R"({"kind":"Any","label":"main"})", std::nullopt},
        {R"({"kind":"App","label":null})", std::nullopt},
        {R"({"kind":"Window","label":"main","extra":1})", std::nullopt},
    };
    for (const Case& c : cases) {
        auto target = parse_event_target(parse(c.json));
        if (c.expected) {
            ASSERT_TRUE(target.has_value()) << c.json << ": " << target.error().message;
            EXPECT_EQ(*target, *c.expected) << c.json;
            EXPECT_EQ(parse_event_target(event_target_to_json(*target)).value(), *target) << c.json;
        } else {
            EXPECT_FALSE(target.has_value()) << c.json;
        }
    }
    EXPECT_EQ(to_json(event_target_to_json(EventTarget::app())), R"({"kind":"App"})");
    EXPECT_EQ(to_json(event_target_to_json(EventTarget::window("main"))),
              R"({"kind":"Window","label":"main"})");
}

// ---------------------------------------------------------------------------------------------------------
// The hub and its service

class EventHubTest : public ::testing::Test {
protected:
    EventHubTest() : hub(loop, directory), service(hub.make_event_service()) {
        main = &directory.add("main", "main");
        other = &directory.add("other", "second");
    }

    BridgeReply call(const std::string& command, std::string_view payload,
                     const std::string& webview = "main") {
        return call_body(command, parse(payload), webview);
    }

    BridgeReply call_body(const std::string& command, Body body, const std::string& webview = "main") {
        auto* view = directory.find_webview(webview);
        auto result = testing::invoke(*service, command, std::move(body), webview,
                                      view != nullptr ? view->window_label() : "gone");
        EXPECT_EQ(result.claim, Claim::Claimed);
        loop.run_all();
        EXPECT_TRUE(result.reply->has_value()) << command;
        return result.reply->has_value() ? std::move(**result.reply) : BridgeReply::fail_text("no answer");
    }

    // Listens and returns the new event id.
    std::uint32_t listen(std::string_view event, const EventTarget& target, std::uint32_t handler = 1,
                         const std::string& webview = "main") {
        json::object payload{{"event", json::string_view(event.data(), event.size())},
                             {"target", event_target_to_json(target)},
                             {"handler", handler}};
        BridgeReply reply = call_body("listen", json::value(std::move(payload)), webview);
        EXPECT_EQ(reply.kind, BridgeReply::Kind::Success) << text_of(reply);
        const json::value id = parse(text_of(reply));
        return id.is_uint64() ? static_cast<std::uint32_t>(id.get_uint64())
                              : static_cast<std::uint32_t>(id.to_number<std::int64_t>());
    }

    // The delivery arguments ([event object, ids]) evaluated in a web view since the last call.
    std::vector<json::value> deliveries(FakeWebView& view) {
        loop.run_all();
        std::vector<json::value> out;
        for (const std::string& script : view.scripts) {
            if (script.find(listeners_function_global) != std::string::npos) {
                out.push_back(split_script(script).arguments);
            }
        }
        view.scripts.clear();
        return out;
    }

    // The ids delivered to a web view by one emission (empty when nothing was evaluated).
    std::vector<std::uint32_t> delivered_ids(FakeWebView& view) {
        auto all = deliveries(view);
        EXPECT_LE(all.size(), 1u);
        std::vector<std::uint32_t> ids;
        if (!all.empty()) {
            for (const json::value& id : all.front().at(1).as_array()) {
                ids.push_back(static_cast<std::uint32_t>(id.to_number<std::uint64_t>()));
            }
        }
        return ids;
    }

    FakeMainLoop loop;
    FakeDirectory directory;
    EventHub hub;
    std::unique_ptr<Service> service;
    FakeWebView* main = nullptr;
    FakeWebView* other = nullptr;
};

TEST_F(EventHubTest, ServiceIsNamedEventAndClaimsItsFourCommands) {
    EXPECT_EQ(service->name(), "event");
    ASSERT_TRUE(service->page_script().has_value());
    EXPECT_EQ(*service->page_script(), EventHub::page_script());
    EXPECT_NE(service->page_script()->find("__WEFT_EVENT_PLUGIN_INTERNALS__"), std::string::npos);
    EXPECT_EQ(testing::invoke(*service, "listen_all", json::object(), "main", "main").claim,
              Claim::NotClaimed);
    EXPECT_EQ(testing::invoke(*service, "", json::object(), "main", "main").claim, Claim::NotClaimed);
}

TEST_F(EventHubTest, ListenThenEmitDeliversTheIdWithThePayload) {
    const std::uint32_t id = listen("my-event", EventTarget::any(), 41);

    // The listen script ran in the requesting page with the name, the id and the record.
    ASSERT_EQ(main->scripts.size(), 1u);
    const ScriptParts listen_parts = split_script(main->scripts.front());
    EXPECT_EQ(listen_parts.arguments, parse(R"(["my-event",)" + std::to_string(id) +
                                            R"(,{"target":{"kind":"Any"},"handlerId":41}])"));
    EXPECT_NE(listen_parts.frame.find(listeners_object_global), std::string::npos);
    main->scripts.clear();

    EXPECT_EQ(text_of(call("emit", R"({"event":"my-event","payload":5})")), "null");
    const auto delivered = deliveries(*main);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered.front(), parse(R"([{"event":"my-event","payload":5},[)" + std::to_string(id) + "]]"));
    EXPECT_TRUE(deliveries(*other).empty());

    // An absent or null payload is delivered as null; another name reaches nobody.
    EXPECT_EQ(text_of(call("emit", R"({"event":"my-event"})")), "null");
    EXPECT_EQ(deliveries(*main).at(0).at(0), parse(R"({"event":"my-event","payload":null})"));
    EXPECT_TRUE(hub.emit("other-event", 1).has_value());
    EXPECT_TRUE(deliveries(*main).empty());
}

TEST_F(EventHubTest, IdsComeFromOneCounterAndAreDeliveredInRegistryOrder) {
    const std::uint32_t first = listen("tick", EventTarget::any(), 1);
    const std::uint32_t second = listen("tick", EventTarget::window("main"), 2);
    const std::uint32_t elsewhere = listen("tick", EventTarget::any(), 3, "other");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(elsewhere, first + 2);
    EXPECT_EQ(next_event_id(), first + 3);

    EXPECT_TRUE(hub.emit("tick", "x").has_value());
    EXPECT_EQ(delivered_ids(*main), (std::vector<std::uint32_t>{first, second}));
    EXPECT_EQ(delivered_ids(*other), (std::vector<std::uint32_t>{elsewhere}));
}

TEST_F(EventHubTest, EmitToReachesListenersByTheTargetTable) {
    struct Listener {
        std::string name;
        EventTarget target;
    };
    const std::vector<Listener> listeners = {
        {"Any", EventTarget::any()},
        {"App", EventTarget::app()},
        {"AnyLabel main", EventTarget::any_label("main")},
        {"Window main", EventTarget::window("main")},
        {"Webview main", EventTarget::webview("main")},
        {"WebviewWindow main", EventTarget::webview_window("main")},
        {"AnyLabel other", EventTarget::any_label("other")},
        {"Window other", EventTarget::window("other")},
        {"Window Main", EventTarget::window("Main")},
    };
    struct Case {
        EventTarget emission;
        std::vector<std::string> reached;
    };
    const std::vector<Case> cases = {
        {EventTarget::any(),
         {"Any", "App", "AnyLabel main", "Window main", "Webview main", "WebviewWindow main",
          "AnyLabel other", "Window other", "Window Main"}},
        {EventTarget::app(), {"Any", "App"}},
        {EventTarget::any_label("main"),
         {"Any", "AnyLabel main", "Window main", "Webview main", "WebviewWindow main"}},
        {EventTarget::window("main"), {"Any", "AnyLabel main", "Window main"}},
        {EventTarget::webview("main"), {"Any", "AnyLabel main", "Webview main"}},
        {EventTarget::webview_window("main"), {"Any", "AnyLabel main", "WebviewWindow main"}},
        {EventTarget::window("other"), {"Any", "AnyLabel other", "Window other"}},
        {EventTarget::webview("nobody"), {"Any"}},
    };

    std::map<std::uint32_t, std::string> names;
    for (const Listener& listener : listeners) {
        names[listen("ping", listener.target)] = listener.name;
    }
    main->scripts.clear();
    for (const Case& c : cases) {
        const std::string label =
            std::string(event_target_kind_name(c.emission.kind)) + " " + c.emission.label;
        json::object payload{
            {"target", event_target_to_json(c.emission)}, {"event", "ping"}, {"payload", label}};
        EXPECT_EQ(text_of(call_body("emit_to", json::value(std::move(payload)))), "null") << label;
        std::vector<std::string> reached;
        for (std::uint32_t id : delivered_ids(*main)) {
            reached.push_back(names.at(id));
        }
        EXPECT_EQ(reached, c.reached) << "emission to " << label;
    }
}

TEST_F(EventHubTest, UnlistenRemovesOnlyThatListener) {
    const std::uint32_t kept = listen("my-event", EventTarget::any());
    const std::uint32_t dropped = listen("my-event", EventTarget::any());
    main->scripts.clear();

    EXPECT_EQ(text_of(call("unlisten", R"({"event":"my-event","eventId":)" + std::to_string(dropped) + "}")),
              "null");
    EXPECT_TRUE(main->scripts.empty()); // the page releases its own callback
    EXPECT_TRUE(hub.emit("my-event", nullptr).has_value());
    EXPECT_EQ(delivered_ids(*main), std::vector<std::uint32_t>{kept});

    // Unknown ids, names and web views are no error; another web view cannot drop main's listener.
    EXPECT_EQ(
        text_of(call("unlisten", R"({"event":"my-event","eventId":)" + std::to_string(kept) + "}", "other")),
        "null");
    EXPECT_EQ(text_of(call("unlisten", R"({"event":"nothing","eventId":4000000000})")), "null");
    EXPECT_TRUE(hub.emit("my-event", nullptr).has_value());
    EXPECT_EQ(delivered_ids(*main), std::vector<std::uint32_t>{kept});
}

TEST_F(EventHubTest, FailedListenScriptRecordsNothingButUsesTheId) {
    const std::uint32_t before = listen("my-event", EventTarget::any());
    main->evaluation = Evaluation::Fails;
    BridgeReply failed = call("listen", R"({"event":"my-event","target":{"kind":"Any"},"handler":9})");
    EXPECT_EQ(failed.kind, BridgeReply::Kind::Failure);
    EXPECT_EQ(text_of(failed), "ReferenceError: the page is gone");
    main->evaluation = Evaluation::Succeeds;
    const std::uint32_t after = listen("my-event", EventTarget::any());
    EXPECT_EQ(after, before + 2);
    main->scripts.clear();

    EXPECT_TRUE(hub.emit("my-event", nullptr).has_value());
    EXPECT_EQ(delivered_ids(*main), (std::vector<std::uint32_t>{before, after}));
}

TEST_F(EventHubTest, ListenFromAWebViewThatIsGoneFails) {
    auto result = testing::invoke(
        *service, "listen", parse(R"({"event":"e","target":{"kind":"Any"},"handler":1})"), "other", "second");
    directory.remove("other");
    loop.run_all();
    ASSERT_TRUE(result.reply->has_value());
    EXPECT_EQ(text_of(**result.reply), "failed to acquire webview reference");
    EXPECT_TRUE(hub.emit("e", nullptr).has_value());
    EXPECT_EQ(loop.pending(), 0u);
}

TEST_F(EventHubTest, ArgumentErrorsFailTheCommandAndChangeNothing) {
    const std::string bad_name =
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    struct Case {
        std::string command;
        std::string payload;
        std::string error; // exact text, or a prefix ending in "..."
    };
    const Case cases[] = {
        {"listen", R"({"event":"my event","target":{"kind":"Any"},"handler":1})",
         "invalid args `event` for command `listen`: " + bad_name},
        {"unlisten", R"({"event":"a.b","eventId":1})",
         "invalid args `event` for command `unlisten`: " + bad_name},
        {"emit", R"({"event":"x y","payload":1})", "invalid args `event` for command `emit`: " + bad_name},
        {"emit_to", R"({"target":{"kind":"Any"},"event":"x y"})",
         "invalid args `event` for command `emit_to`: " + bad_name},
        {"emit", R"({"event":5})", "invalid args `event` for command `emit`: expected a string"},
        {"emit", R"({"payload":5})", "command emit missing required key event"},
        {"listen", R"({"event":"e","target":{"kind":"Any"}})", "command listen missing required key handler"},
        {"listen", R"({"event":"e","handler":1})", "command listen missing required key target"},
        {"listen", R"({"event":"e","target":{"kind":"Window"},"handler":1})",
         "invalid args `target` for command `listen`: ..."},
        {"listen", R"({"event":"e","target":{"kind":"Any"},"handler":-1})",
         "invalid args `handler` for command `listen`: ..."},
        {"listen", R"({"event":"e","target":{"kind":"Any"},"handler":4294967296})",
         "invalid args `handler` for command `listen`: ..."},
        {"unlisten", R"({"event":"e","eventId":"1"})", "invalid args `eventId` for command `unlisten`: ..."},
        {"emit_to", R"({"target":"main","event":"e"})", "invalid args `target` for command `emit_to`: ..."},
    };
    for (const Case& c : cases) {
        BridgeReply reply = call(c.command, c.payload);
        EXPECT_EQ(reply.kind, BridgeReply::Kind::Failure) << c.payload;
        const std::string text = text_of(reply);
        if (c.error.ends_with("...")) {
            EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 3))) << text;
        } else {
            EXPECT_EQ(text, c.error);
        }
    }
    BridgeReply raw = call_body("emit", std::string("\x01\x02"));
    EXPECT_EQ(text_of(raw),
              "command emit expected a value for key event but the IPC call used a bytes payload");
    // Nothing was evaluated and nothing recorded.
    EXPECT_TRUE(main->scripts.empty());
    EXPECT_TRUE(hub.emit("e", nullptr).has_value());
    EXPECT_TRUE(main->scripts.empty());
}

TEST_F(EventHubTest, EmptyAndNonAsciiNamesCanBeListenedTo) {
    for (std::string_view name :
         {"", "\xC3\xA9v\xC3\xA9nement", "\xE4\xBA\x8B\xE4\xBB\xB6", "\xD9\xA3\xD9\xA4"}) {
        const std::uint32_t id = listen(name, EventTarget::any());
        main->scripts.clear();
        EXPECT_TRUE(hub.emit_to(EventTarget::window("main"), name, true).has_value());
        const auto delivered = deliveries(*main);
        ASSERT_EQ(delivered.size(), 1u) << name;
        EXPECT_EQ(delivered.front().at(0).at("event"),
                  json::value(json::string_view(name.data(), name.size())));
        EXPECT_EQ(delivered.front().at(1), json::array{id});
    }
}

TEST_F(EventHubTest, EmitToTestsTheNameInTheShell) {
    listen("a", EventTarget::any());
    main->scripts.clear();
    auto refused = hub.emit_to(EventTarget::any(), "a b", nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "only alphanumeric, '-', '/', ':', '_' permitted for event names: a b");
    EXPECT_TRUE(deliveries(*main).empty());
}

TEST_F(EventHubTest, PayloadsThatAreNotJsonFailTheEmission) {
    listen("a", EventTarget::any());
    main->scripts.clear();
    const json::value not_finite = json::array{std::numeric_limits<double>::infinity()};
    EXPECT_FALSE(hub.emit("a", not_finite).has_value());
    EXPECT_FALSE(hub.emit_to(EventTarget::any(), "a", json::value(std::nan(""))).has_value());
    // A page payload with a number beyond the double range is refused the same way.
    EXPECT_EQ(call("emit", R"({"event":"a","payload":1e999})").kind, BridgeReply::Kind::Failure);
    EXPECT_TRUE(deliveries(*main).empty());
}

TEST_F(EventHubTest, HostileTextStaysInsideTheScriptsJsonLiteral) {
    const std::string hostile_name = "__proto__";
    const std::uint32_t id = listen(hostile_name, EventTarget::window("\"]);alert(1);//\xE2\x80\xA8"), 3);
    const ScriptParts listen_parts = split_script(main->scripts.back());
    EXPECT_EQ(listen_parts.arguments.at(2).at("target").at("label"), "\"]);alert(1);//\xE2\x80\xA8");
    main->scripts.clear();

    // The script around the literal is the same whatever the payload.
    EXPECT_TRUE(hub.emit(hostile_name, nullptr).has_value());
    loop.run_all();
    ASSERT_EQ(main->scripts.size(), 1u);
    const std::string reference_frame = split_script(main->scripts.front()).frame;
    main->scripts.clear();

    const json::value payloads[] = {
        parse(R"("\"'`\\</script><!--\u0000\u001f\u2028\u2029\ud83d\ude00")"),
        parse(R"json({"__proto__":{"polluted":true},"constructor":"x","a":["]))","'+alert(1)+'"]})json"),
        parse(R"("\"));alert(1);//")"),
        json::value(std::string(20000, '\'')),
    };
    for (const json::value& payload : payloads) {
        EXPECT_TRUE(hub.emit(hostile_name, payload).has_value());
        loop.run_all();
        ASSERT_EQ(main->scripts.size(), 1u);
        const ScriptParts parts = split_script(main->scripts.front());
        EXPECT_EQ(parts.frame, reference_frame);
        EXPECT_EQ(parts.arguments.at(0).at("payload"), payload);
        EXPECT_EQ(parts.arguments.at(0).at("event"), "__proto__");
        EXPECT_EQ(parts.arguments.at(1), json::array{id});
        main->scripts.clear();
    }
}

TEST(EventScripts, LiteralsEscapeSeparatorsAndRepairBadUtf8) {
    EXPECT_EQ(script_string_literal("a\xE2\x80\xA8"
                                    "b\xE2\x80\xA9"),
              "\"a\\u2028b\\u2029\"");
    EXPECT_EQ(script_string_literal("\"\\\n"), "\"\\\"\\\\\\n\"");
    EXPECT_EQ(script_string_literal("x\xFFy"), "\"x\xEF\xBF\xBDy\"");
}

TEST_F(EventHubTest, DeliveryToAGoneOrFailingWebViewIsIgnored) {
    FakeWebView& third = directory.add("third", "third");
    const std::uint32_t on_main = listen("e", EventTarget::any(), 1, "main");
    listen("e", EventTarget::any(), 2, "other");
    const std::uint32_t on_third = listen("e", EventTarget::any(), 3, "third");
    main->scripts.clear();
    third.scripts.clear();

    directory.remove("other");
    main->evaluation = Evaluation::Fails;
    EXPECT_TRUE(hub.emit("e", nullptr).has_value());
    loop.run_all();
    EXPECT_EQ(main->scripts.size(), 1u); // attempted; the failure is ignored
    main->scripts.clear();
    EXPECT_EQ(delivered_ids(third), std::vector<std::uint32_t>{on_third});

    main->evaluation = Evaluation::Succeeds;
    EXPECT_TRUE(hub.emit("e", nullptr).has_value());
    EXPECT_EQ(delivered_ids(*main), std::vector<std::uint32_t>{on_main});
}

TEST_F(EventHubTest, ForgetWebViewDropsItsListeners) {
    listen("e", EventTarget::any(), 1, "other");
    listen(close_requested_event, EventTarget::window("second"), 2, "other");
    const std::uint32_t kept = listen("e", EventTarget::any(), 3, "main");
    EXPECT_TRUE(hub.has_close_listener("second"));
    hub.forget_webview("other");
    EXPECT_FALSE(hub.has_close_listener("second"));
    other->scripts.clear();
    main->scripts.clear();
    EXPECT_TRUE(hub.emit("e", nullptr).has_value());
    EXPECT_TRUE(deliveries(*other).empty());
    EXPECT_EQ(delivered_ids(*main), std::vector<std::uint32_t>{kept});
}

TEST_F(EventHubTest, CloseIsHeldOnlyByAListenerThatTheWindowsEventReaches) {
    struct Case {
        std::vector<std::pair<std::string, EventTarget>> listeners; // event name, target
        CloseAction expected;
    };
    const std::string close(close_requested_event);
    const Case cases[] = {
        {{}, CloseAction::Close},
        {{{close, EventTarget::window("main")}}, CloseAction::Hold},
        {{{close, EventTarget::any()}}, CloseAction::Hold},
        {{{close, EventTarget::any_label("main")}}, CloseAction::Hold},
        {{{close, EventTarget::webview("main")}}, CloseAction::Close},
        {{{close, EventTarget::window("second")}}, CloseAction::Close},
        {{{close, EventTarget::app()}}, CloseAction::Close},
        {{{"weft://destroyed", EventTarget::window("main")}}, CloseAction::Close},
    };
    for (const Case& c : cases) {
        hub.forget_webview("main");
        std::vector<std::uint32_t> ids;
        for (const auto& [event, target] : c.listeners) {
            ids.push_back(listen(event, target));
        }
        main->scripts.clear();
        EXPECT_EQ(hub.has_close_listener("main"), c.expected == CloseAction::Hold);
        EXPECT_EQ(hub.close_requested("main"), c.expected);
        const auto delivered = deliveries(*main);
        if (c.expected == CloseAction::Hold) {
            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered.front(),
                      (json::array{parse(R"({"event":"weft://close-requested","payload":null})"),
                                   json::array{ids.front()}}));
        } else {
            EXPECT_TRUE(delivered.empty());
        }
    }
}

TEST_F(EventHubTest, WindowOccurrencesReachTheirWindowWithTheirPayloads) {
    struct Case {
        std::function<void()> raise;
        std::string_view event;
        std::string_view payload;
        bool to_everyone;
    };
    const Case cases[] = {
        {[&] { hub.window_created("main"); }, "weft://window-created", R"({"label":"main"})", true},
        {[&] { hub.webview_created("main"); }, "weft://webview-created", R"({"label":"main"})", true},
        {[&] {
             hub.window_resized("main", {2560, 1720});
         },
         "weft://resize", R"({"width":2560,"height":1720})", false},
        {[&] {
             hub.window_moved("main", {-10, 20});
         },
         "weft://move", R"({"x":-10,"y":20})", false},
        {[&] { hub.window_focused("main"); }, "weft://focus", "null", false},
        {[&] { hub.window_blurred("main"); }, "weft://blur", "null", false},
        {[&] {
             hub.scale_changed("main", 2.0, {2560, 1720});
         },
         "weft://scale-change", R"({"scaleFactor":2.0,"size":{"width":2560,"height":1720}})", false},
        {[&] { hub.theme_changed("main", Theme::Dark); }, "weft://theme-changed", R"("dark")", false},
        {[&] { hub.theme_changed("main", Theme::Light); }, "weft://theme-changed", R"("light")", false},
        {[&] { hub.window_destroyed("main"); }, "weft://destroyed", "null", false},
    };
    for (const Case& c : cases) {
        hub.forget_webview("main");
        hub.forget_webview("other");
        const std::uint32_t here = listen(c.event, EventTarget::window("main"), 1, "main");
        const std::uint32_t there = listen(c.event, EventTarget::window("second"), 2, "other");
        main->scripts.clear();
        other->scripts.clear();
        c.raise();
        const auto delivered = deliveries(*main);
        ASSERT_EQ(delivered.size(), 1u) << c.event;
        EXPECT_EQ(delivered.front().at(0).at("event"),
                  json::value(json::string_view(c.event.data(), c.event.size())));
        EXPECT_EQ(delivered.front().at(0).at("payload"), parse(c.payload)) << c.event;
        EXPECT_EQ(delivered.front().at(1), json::array{here});
        const auto elsewhere = deliveries(*other);
        if (c.to_everyone) {
            ASSERT_EQ(elsewhere.size(), 1u) << c.event;
            EXPECT_EQ(elsewhere.front().at(1), json::array{there});
        } else {
            EXPECT_TRUE(elsewhere.empty()) << c.event;
        }
    }
}

} // namespace
} // namespace weft
