// Runs the page side of page events in JavaScriptCore: the listen and delivery scripts the shell
// evaluates, the event service's page script and the core script's event piece (the delivery function),
// with a stand-in for the core members that records callbacks.

#include "fakes.h"

#include "shell/events/event_scripts.h"
#include "shell/events/events.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace weft {
namespace {

using testing::FakeDirectory;
using testing::FakeMainLoop;
using testing::FakeWebView;

constexpr std::string_view page_prelude = R"js(
var window = globalThis;
var calls = [];
var unregistered = [];
window.__WEFT_INTERNALS__ = {
  runCallback: function (id, data) { calls.push({ handler: id, data: JSON.parse(JSON.stringify(data)) }); },
  unregisterCallback: function (id) { unregistered.push(id); },
};
)js";

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// A web view whose page is a JavaScriptCore context.
class JscWebView final : public FakeWebView {
public:
    JscWebView(std::string label, std::string window_label)
        : FakeWebView(std::move(label), std::move(window_label)), m_context(jsc_context_new()) {
        EXPECT_TRUE(run(std::string(page_prelude)).has_value());
        EXPECT_TRUE(run(read_file(WEFT_SOURCE_DIR "/src/shell/scripts/core_events.js")).has_value());
        EXPECT_TRUE(run(std::string(EventHub::page_script())).has_value());
    }

    // Evaluates and returns the result as JSON text, or the exception's text.
    Result<std::string> evaluate_json(const std::string& script) {
        std::unique_ptr<JSCValue, GObjectDeleter> value(
            jsc_context_evaluate(m_context.get(), script.data(), static_cast<gssize>(script.size())));
        if (JSCException* exception = jsc_context_get_exception(m_context.get())) {
            std::string text = jsc_exception_get_message(exception);
            jsc_context_clear_exception(m_context.get());
            return make_error(text);
        }
        if (jsc_value_is_undefined(value.get())) {
            return std::string("undefined");
        }
        char* json = jsc_value_to_json(value.get(), 0);
        std::string text = json != nullptr ? json : "";
        g_free(json);
        return text;
    }

    json::value value_of(const std::string& expression) {
        auto text = evaluate_json(expression);
        EXPECT_TRUE(text.has_value()) << expression << ": " << text.error().message;
        if (!text) {
            return nullptr;
        }
        auto value = parse_json(*text);
        EXPECT_TRUE(value.has_value()) << *text;
        return value ? std::move(value).value() : json::value();
    }

protected:
    Result<void> run(const std::string& script) override {
        auto outcome = evaluate_json(script);
        if (!outcome) {
            return std::move(outcome).error();
        }
        return {};
    }

private:
    std::unique_ptr<JSCContext, GObjectDeleter> m_context;
};

json::value parse(std::string_view text) {
    return parse_json(text).value();
}

class EventsPageTest : public ::testing::Test {
protected:
    EventsPageTest() : hub(loop, directory), service(hub.make_event_service()) {
        page = &directory.add<JscWebView>("main", "main");
    }

    BridgeReply call(const std::string& command, json::value payload) {
        auto result = testing::invoke(*service, command, std::move(payload), "main", "main");
        loop.run_all();
        EXPECT_TRUE(result.reply->has_value());
        return result.reply->has_value() ? std::move(**result.reply) : BridgeReply::fail_text("no answer");
    }

    std::uint32_t listen(std::string_view event, std::uint32_t handler) {
        BridgeReply reply =
            call("listen", json::object{{"event", json::string_view(event.data(), event.size())},
                                        {"target", json::object{{"kind", "Any"}}},
                                        {"handler", handler}});
        EXPECT_EQ(reply.kind, BridgeReply::Kind::Success);
        return static_cast<std::uint32_t>(
            parse(std::get<std::string>(reply.success)).to_number<std::uint64_t>());
    }

    void emit(std::string_view event, const json::value& payload) {
        EXPECT_TRUE(hub.emit(event, payload).has_value());
        loop.run_all();
    }

    FakeMainLoop loop;
    FakeDirectory directory;
    EventHub hub;
    std::unique_ptr<Service> service;
    JscWebView* page = nullptr;
};

TEST_F(EventsPageTest, ListenedCallbackRunsWithEventPayloadAndId) {
    const std::uint32_t first = listen("my-event", 41);
    const std::uint32_t second = listen("my-event", 42);
    emit("my-event", 5);
    const std::string id1 = std::to_string(first);
    const std::string id2 = std::to_string(second);
    EXPECT_EQ(page->value_of("calls"),
              parse(R"([{"handler":41,"data":{"event":"my-event","payload":5,"id":)" + id1 +
                    R"(}},{"handler":42,"data":{"event":"my-event","payload":5,"id":)" + id2 + "}}]"));

    // The page releases the callback of one listener; unknown names and ids are ignored.
    EXPECT_TRUE(
        page->evaluate_json("__WEFT_EVENT_PLUGIN_INTERNALS__.unregisterListener('my-event', " + id1 +
                            "); __WEFT_EVENT_PLUGIN_INTERNALS__.unregisterListener('nope', 1);"
                            "__WEFT_EVENT_PLUGIN_INTERNALS__.unregisterListener('my-event', 4000000000);")
            .has_value());
    EXPECT_EQ(page->value_of("unregistered"), parse("[41]"));

    // After unlisten the shell no longer lists the id.
    EXPECT_EQ(call("unlisten", json::object{{"event", "my-event"}, {"eventId", first}}).kind,
              BridgeReply::Kind::Success);
    page->evaluate_json("calls = []").value();
    emit("my-event", "again");
    EXPECT_EQ(page->value_of("calls.map(function (c) { return c.handler; })"), parse("[42]"));
}

TEST_F(EventsPageTest, HostilePayloadsArriveUnchangedAndPolluteNothing) {
    listen("__proto__", 7);
    const json::value payload = parse(
        R"json({"__proto__":{"polluted":true},"text":"\"'`\\</script>\u0000\u2028\u2029\ud83d\ude00","list":["]));alert(1);//"]})json");
    emit("__proto__", payload);
    const json::value calls = page->value_of("calls");
    ASSERT_EQ(calls.as_array().size(), 1u);
    EXPECT_EQ(calls.at(0).at("data").at("payload"), payload);
    EXPECT_EQ(calls.at(0).at("data").at("event"), "__proto__");
    EXPECT_EQ(page->value_of("[({}).polluted === undefined, Object.prototype.polluted === undefined]"),
              parse("[true,true]"));
}

TEST_F(EventsPageTest, TableAndRecordsHaveTheDocumentedShape) {
    const std::uint32_t id = listen("e", 3);
    const std::string table = "window.__internal_unstable_listeners_object_id__";
    EXPECT_EQ(page->value_of("[Object.getPrototypeOf(" + table + ") === null, Object.getPrototypeOf(" +
                             table + ".e) === null]"),
              parse("[true,true]"));
    EXPECT_EQ(page->value_of(table + ".e[" + std::to_string(id) + "]"),
              parse(R"({"target":{"kind":"Any"},"handlerId":3})"));
    // A record may be defined again under the same id.
    EXPECT_TRUE(page->evaluate_json(listen_script("e", id, EventTarget::window("main"), 4)).has_value());
    EXPECT_EQ(page->value_of(table + ".e[" + std::to_string(id) + "].handlerId"), json::value(4));
    // The page script's global cannot be replaced.
    page->evaluate_json("__WEFT_EVENT_PLUGIN_INTERNALS__ = 1").value();
    EXPECT_EQ(page->value_of("typeof __WEFT_EVENT_PLUGIN_INTERNALS__.unregisterListener"), "function");
}

TEST_F(EventsPageTest, ListenFailsWhenThePageTableCannotHoldRecords) {
    page->evaluate_json("window.__internal_unstable_listeners_object_id__ = 5").value();
    BridgeReply reply = call(
        "listen", json::object{{"event", "e"}, {"target", json::object{{"kind", "Any"}}}, {"handler", 1}});
    EXPECT_EQ(reply.kind, BridgeReply::Kind::Failure);
    page->scripts.clear();
    emit("e", nullptr);
    EXPECT_TRUE(page->scripts.empty()); // nothing was recorded, so nothing is delivered
}

} // namespace
} // namespace weft
