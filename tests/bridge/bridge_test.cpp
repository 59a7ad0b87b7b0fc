// The bridge end to end on the shell side: scheme requests and script messages from fake web views,
// through the key check, the access-control list and dispatch, to replies and answer scripts.

#include "fakes.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/page_scripts.h"
#include "shell/bridge/path_service.h"
#include "shell/bridge/resources.h"
#include "shell/bridge/service.h"
#include "shell/bridge/wire.h"
#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

namespace weft {
namespace {

using testing::FakeDirectory;
using testing::FakeMainLoop;
using testing::FakeWebView;

constexpr const char* invoke_key = "rQ3<k!Pz0-a.b:c+d=e@";
constexpr const char* remote_origin = "https://app.tarnwell.mossgate.co";
constexpr const char* local_origin = "weft://localhost";
// The web process holding the test's documents, as the UI names it.
constexpr DocumentProcess document_process = 7;

std::string uri_for(std::string_view command) {
    std::string uri = "ipc://localhost/";
    for (char c : command) {
        if (c == ':') {
            uri += "%3A";
        } else if (c == '|') {
            uri += "%7C";
        } else {
            uri += c;
        }
    }
    return uri;
}

std::string header_value(const SchemeResponse& response, std::string_view name) {
    for (const auto& [n, v] : response.headers) {
        if (n == name) {
            return v;
        }
    }
    return "<absent>";
}

// A service whose commands answer from the async run time or echo what they received.
class ProbeService final : public Service {
public:
    std::string_view name() const override { return "probe"; }
    Claim handle(Invocation& invocation) override {
        if (invocation.command == "later") {
            Answer answer = invocation.answer;
            invocation.runtime->spawn(
                [answer] { answer(BridgeReply::ok_json(json::value("from a worker"))); });
            return Claim::Claimed;
        }
        if (invocation.command == "echo") {
            json::object seen;
            seen["window"] = invocation.window_label;
            seen["webview"] = invocation.webview_label;
            seen["grants"] = invocation.grants.size();
            if (const auto* value = std::get_if<json::value>(&invocation.body)) {
                seen["body"] = *value;
            }
            invocation.answer(BridgeReply::ok_json(seen));
            return Claim::Claimed;
        }
        if (invocation.command == "throw") {
            throw std::runtime_error("the probe broke");
        }
        if (invocation.command == "forget") {
            return Claim::Claimed; // claims it and never answers
        }
        if (invocation.command == "raw") {
            invocation.answer(BridgeReply::ok_raw({0, 1, 255}));
            return Claim::Claimed;
        }
        return Claim::NotClaimed;
    }
};

// One post of the bridge world: a text from the document at address with its token.
ScriptMessages post_of(std::string_view token, std::string_view address, std::string text) {
    return ScriptMessages{std::string(address), std::string(token), {std::move(text)}};
}

// A service that carries a page script and claims no command.
class ScriptOnlyService final : public Service {
public:
    ScriptOnlyService(std::string name, std::string_view script)
        : m_name(std::move(name)), m_script(script) {}
    std::string_view name() const override { return m_name; }
    std::optional<std::string> page_script() const override { return m_script; }
    Claim handle(Invocation&) override { return Claim::NotClaimed; }

private:
    std::string m_name;
    std::string m_script;
};

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() : m_definition(testing::test_definition()), m_runtime(2) {
        m_bridge.emplace(m_definition, invoke_key, m_loop, m_directory, m_runtime);
        m_token = commit(local_origin);
        m_bridge->register_service(make_path_service(std::make_shared<testing::FixedDirectories>()));
        m_bridge->register_service(std::make_unique<ScriptOnlyService>("window", drag_region_script()));
        m_bridge->register_service(std::make_unique<ScriptOnlyService>("webview", print_script()));
        m_bridge->register_service(std::make_unique<ProbeService>());
        m_bridge->register_service(make_channel_service(m_bridge->channel_data()));
        m_directory.add("main", "main");
        m_directory.add("other", "other");
    }

    // Commits a document at address in the web view, as the UI saw it, and returns its token.
    std::string commit(std::string_view address, const std::string& label = "main") {
        return m_bridge->document_committed(label, CommittedDocument{std::string(address), document_process});
    }

    struct Sent {
        std::optional<SchemeResponse> response;
        int calls = 0;
    };

    // Sends a scheme request and returns what was answered so far (scheme answers need no main loop turn).
    std::shared_ptr<Sent> send(std::string_view command, std::string origin, std::string body = "{}",
                               std::vector<std::pair<std::string, std::string>> extra = {},
                               std::string method = "POST", std::string webview = "main",
                               std::string key = invoke_key) {
        SchemeRequest request;
        request.method = std::move(method);
        request.uri = uri_for(command);
        request.headers = {{"Content-Type", "application/json"},
                           {"Weft-Invoke-Key", std::move(key)},
                           {"Origin", std::move(origin)},
                           {"Weft-Callback", "11"},
                           {"Weft-Error", "12"}};
        for (auto& header : extra) {
            request.headers.push_back(std::move(header));
        }
        request.body = std::move(body);
        auto sent = std::make_shared<Sent>();
        m_bridge->handle_scheme_request(webview, std::move(request), [sent](SchemeResponse response) {
            sent->response = std::move(response);
            ++sent->calls;
        });
        return sent;
    }

    FakeWebView& webview(const std::string& label) {
        return static_cast<FakeWebView&>(*m_directory.find_webview(label));
    }

    AppDefinition m_definition;
    FakeMainLoop m_loop;
    FakeDirectory m_directory;
    AsyncRuntime m_runtime;
    std::optional<Bridge> m_bridge;
    // The token of the "main" web view's document.
    std::string m_token;
};

TEST_F(BridgeTest, AnswersTheMethodsOtherThanPost) {
    auto get = send("plugin:path|join", local_origin, "", {}, "GET");
    ASSERT_TRUE(get->response);
    EXPECT_EQ(get->response->status, 405);
    EXPECT_EQ(get->response->body, "only POST and OPTIONS are allowed");
    EXPECT_EQ(header_value(*get->response, "Content-Type"), "text/plain");

    auto options = send("plugin:path|join", local_origin, "", {}, "OPTIONS");
    ASSERT_TRUE(options->response);
    EXPECT_EQ(options->response->status, 200);
    EXPECT_EQ(options->response->body, "");
    EXPECT_EQ(header_value(*options->response, "Access-Control-Allow-Headers"), "*");
    EXPECT_EQ(header_value(*options->response, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header_value(*options->response, "Access-Control-Expose-Headers"), "Weft-Response");
}

TEST_F(BridgeTest, MalformedRequestsAndMissingWebViewsGetStatus500) {
    auto gone = send("plugin:path|join", local_origin, "{}", {}, "POST", "nobody");
    ASSERT_TRUE(gone->response);
    EXPECT_EQ(gone->response->status, 500);
    EXPECT_EQ(gone->response->body, "failed to acquire webview reference");

    SchemeRequest request{.method = "POST",
                          .uri = uri_for("plugin:path|join"),
                          .headers = {{"Content-Type", "text/plain"},
                                      {"Weft-Invoke-Key", invoke_key},
                                      {"Origin", local_origin},
                                      {"Weft-Callback", "1"},
                                      {"Weft-Error", "2"}},
                          .body = "x"};
    std::optional<SchemeResponse> reply;
    m_bridge->handle_scheme_request("main", request,
                                    [&](SchemeResponse response) { reply = std::move(response); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, "content type text/plain is not implemented");
    EXPECT_EQ(header_value(*reply, "Content-Type"), "text/plain");
    EXPECT_EQ(header_value(*reply, "Weft-Response"), "<absent>");
    EXPECT_EQ(header_value(*reply, "Access-Control-Allow-Origin"), "*");
}

struct DecisionCase {
    const char* command;
    const char* origin;
    const char* webview;
    const char* weft_response;
    const char* body;
};

TEST_F(BridgeTest, ChecksTheListAndDispatches) {
    const DecisionCase cases[] = {
        {"plugin:window|title", remote_origin, "main", "error",
         "\"Command plugin:window|title not allowed by ACL\""},
        {"plugin:path|join", remote_origin, "main", "error",
         "\"Command plugin:path|join not allowed by ACL\""},
        {"plugin:path|join", local_origin, "other", "error",
         "\"Command plugin:path|join not allowed by ACL\""},
        {"plugin:tray|get_by_id", local_origin, "main", "error", "\"Command get_by_id not found\""},
        {"plugin:window|title", local_origin, "main", "error", "\"Command title not found\""},
        {"my_command", local_origin, "main", "error", "\"Command my_command not found\""},
        {"my_command", remote_origin, "main", "error", "\"Command my_command not allowed by ACL\""},
        {"plugin:__WEFT_CHANNEL__|fetch", remote_origin, "main", "error", "\"missing channel id header\""},
        {"plugin:__WEFT_CHANNEL__|fetch", local_origin, "other", "error", "\"missing channel id header\""},
        {"plugin:path|join", local_origin, "main", "error", "\"command join missing required key paths\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.origin + " in " + c.webview);
        auto sent = send(c.command, c.origin, "{}", {}, "POST", c.webview);
        ASSERT_TRUE(sent->response);
        EXPECT_EQ(sent->calls, 1);
        EXPECT_EQ(sent->response->status, 200);
        EXPECT_EQ(header_value(*sent->response, "Weft-Response"), c.weft_response);
        EXPECT_EQ(header_value(*sent->response, "Content-Type"), "application/json");
        EXPECT_EQ(sent->response->body, c.body);
    }
    auto joined = send("plugin:path|join", local_origin, R"({"paths":["a","b/../c"]})");
    ASSERT_TRUE(joined->response);
    EXPECT_EQ(header_value(*joined->response, "Weft-Response"), "ok");
    EXPECT_EQ(joined->response->body, "\"a/c\"");
}

TEST_F(BridgeTest, ServicesWithoutGrantsAreStillReachedOnlyThroughTheList) {
    // "probe" is in no grant table: refused even from a local page.
    auto sent = send("plugin:probe|echo", local_origin);
    ASSERT_TRUE(sent->response);
    EXPECT_EQ(sent->response->body, "\"Command plugin:probe|echo not allowed by ACL\"");
}

std::string message(std::string_view command, std::string_view payload, std::string_view key = invoke_key) {
    return R"({"cmd":)" + json_quote(command) + R"(,"callback":21,"error":22,"payload":)" +
           std::string(payload) + R"(,"options":{"headers":{}},"__WEFT_INVOKE_KEY__":)" + json_quote(key) +
           "}";
}

TEST_F(BridgeTest, DropsRequestsWithAWrongKeyWithOneLine) {
    ::testing::internal::CaptureStderr();
    auto sent = send("plugin:path|join", local_origin, "{}", {}, "POST", "main", "wrong-key-of-20-char");
    std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(line, "weft: dropped a bridge request with a wrong invoke key\n");
    EXPECT_EQ(line.find("wrong-key-of-20-char"), std::string::npos);
    EXPECT_EQ(line.find(invoke_key), std::string::npos);
    ASSERT_TRUE(sent->response);
    EXPECT_EQ(sent->calls, 1);
    EXPECT_EQ(sent->response->status, 204);
    EXPECT_EQ(header_value(*sent->response, "Weft-Response"), "<absent>");

    // The message road: no answer script at all.
    ::testing::internal::CaptureStderr();
    m_bridge->handle_script_messages(
        "main", document_process,
        post_of(
            m_token, local_origin,
            R"({"cmd":"plugin:path|join","callback":1,"error":2,"payload":{},"__WEFT_INVOKE_KEY__":"x"})"));
    // Within the same second the drop is only counted (the report's own tests show the count line).
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    m_loop.run_pending();
    EXPECT_TRUE(webview("main").scripts.empty());
}

TEST_F(BridgeTest, TakesMessagesOnlyFromTheCommittedDocument) {
    const std::string join = message("plugin:path|join", R"({"paths":["a"]})");
    // Each post is answered (by one script) or not at all.
    struct Case {
        const char* what;
        std::function<std::string()> token;
        const char* address;
        std::size_t answers;
    };
    std::string first = m_token;
    std::string second;
    const Case cases[] = {
        {"the committed document", [&] { return first; }, local_origin, 1},
        {"no token", [] { return std::string(); }, local_origin, 0},
        {"a made-up token", [] { return std::string("not-the-token-at-all"); }, local_origin, 0},
        // The next document is committed: the one before is gone, whatever it claims to be.
        {"the replaced document",
         [&] {
             second = commit(local_origin);
             return first;
         },
         local_origin, 0},
        {"the new document", [&] { return second; }, local_origin, 1},
        {"another web view's token", [&] { return commit(local_origin, "other"); }, local_origin, 0},
    };
    for (const Case& c : cases) {
        std::size_t before = webview("main").scripts.size();
        m_bridge->handle_script_messages("main", document_process, post_of(c.token(), c.address, join));
        m_loop.run_pending();
        EXPECT_EQ(webview("main").scripts.size() - before, c.answers) << c.what;
    }
    // A web view that is gone forgets its document.
    std::string other = commit(local_origin, "other");
    m_bridge->webview_gone("other");
    m_bridge->handle_script_messages("other", document_process, post_of(other, local_origin, join));
    m_loop.run_pending();
    EXPECT_TRUE(webview("other").scripts.empty());
}

// What the UI saw committed decides, not what a (possibly compromised) web process claims: the committed
// document's token with another address, or from another process, is refused on both roads.
TEST_F(BridgeTest, RefusesRequestsWhoseAddressOrProcessIsNotTheirTokensDocument) {
    const std::string remote_page = remote_origin + std::string("/?v=2");
    std::string token = commit(remote_page);
    struct Case {
        const char* what;
        std::string address;
        DocumentProcess process;
        bool answered;
    };
    const Case cases[] = {
        {"the committed document", remote_page, document_process, true},
        {"a local address claimed with the remote page's token", local_origin, document_process, false},
        {"another remote address", remote_origin + std::string("/admin"), document_process, false},
        {"another web process", remote_page, document_process + 1, false},
    };
    for (const Case& c : cases) {
        // The message road: answered by one script, or not at all.
        std::size_t before = webview("main").scripts.size();
        m_bridge->handle_script_messages(
            "main", c.process, post_of(token, c.address, message("plugin:path|join", R"({"paths":[]})")));
        m_loop.run_pending();
        EXPECT_EQ(webview("main").scripts.size() - before, c.answered ? 1u : 0u) << c.what;

        // The fast road: a refused call is answered as a dropped request (204, no callback).
        std::string text = "{\"cmd\":\"plugin:path|join\",\"callback\":\"1\",\"error\":\"2\","
                           "\"contentType\":\"application/json\",\"headers\":[],\"key\":" +
                           json_quote(invoke_key) + ",\"address\":" + json_quote(c.address) +
                           ",\"token\":" + json_quote(token) + "}\n{\"paths\":[]}";
        std::optional<FastRoadReply> reply;
        m_bridge->handle_fast_call("main", c.process, text, {},
                                   [&](FastRoadReply r) { reply = std::move(r); });
        m_loop.run_pending();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->text.starts_with("{\"status\":204"), !c.answered) << c.what << ": " << reply->text;
    }
}

// A fast-road call reaches the service as the scheme request it stands for would, and is refused where
// that request would be, with the scheme's texts.
TEST_F(BridgeTest, AnswersFastCallsAndRefusesThemWithTheirReasons) {
    auto id = m_bridge->channel_data().insert({"main", local_origin},
                                              ChannelDataStore::Data(std::vector<std::uint8_t>{9, 0, 8}));
    ASSERT_TRUE(id);
    const std::string ghost_token = commit(local_origin, "ghost"); // a document in no web view
    struct Case {
        const char* what;
        std::string cmd = "plugin:path|join";
        std::string key = invoke_key;
        std::string type = "application/json";
        std::string headers = "[]";
        std::string extra_member = {};
        std::size_t block = 0;
        std::string label = "main";
        std::string body = R"({"paths":["/a","b"]})";
        std::string text = {};  // the answer's text
        std::string bytes = {}; // and its block
    };
    const std::string ok = "{\"status\":200,\"ok\":true,\"type\":\"application/json\"}\n";
    const std::string refused = "{\"status\":500,\"ok\":false,\"type\":\"text/plain\"}\n";
    const std::string dropped = "{\"status\":204,\"ok\":false,\"type\":\"\"}\n";
    const Case cases[] = {
        {.what = "a call", .text = ok + "\"/a/b\""},
        {.what = "the page's headers reach the service",
         .cmd = "plugin:__WEFT_CHANNEL__|fetch",
         .headers = "[[\"Weft-Channel-Id\"," + json_quote(std::to_string(*id)) + "]]",
         .body = "null",
         .text = "{\"status\":200,\"ok\":true,\"type\":\"application/octet-stream\"}\n",
         .bytes = std::string("\x09\x00\x08", 3)},
        {.what = "a wrong key", .key = "not-the-key", .text = dropped},
        {.what = "a bad member",
         .extra_member = ",\"x\":1",
         .text = refused + "fast call: unknown member \"x\""},
        {.what = "a bad field", .type = "bogus", .text = refused + "unknown content type"},
        {.what = "an oversize block",
         .type = "application/octet-stream",
         .block = max_request_body_bytes + 1,
         .body = "",
         .text = refused + "request body of 67108865 bytes exceeds the limit of 67108864 bytes"},
        {.what = "a document in no web view",
         .label = "ghost",
         .text = refused + "failed to acquire webview reference"},
    };
    for (const Case& c : cases) {
        const std::string token = c.label == "ghost" ? ghost_token : m_token;
        const std::string text = "{\"cmd\":" + json_quote(c.cmd) +
                                 ",\"callback\":\"1\",\"error\":\"2\",\"contentType\":" + json_quote(c.type) +
                                 ",\"headers\":" + c.headers + ",\"key\":" + json_quote(c.key) +
                                 ",\"address\":" + json_quote(local_origin) +
                                 ",\"token\":" + json_quote(token) + c.extra_member + "}\n" + c.body;
        const Bytes block(std::vector<std::uint8_t>(c.block));
        std::optional<FastRoadReply> reply;
        m_bridge->handle_fast_call(c.label, document_process, text, block,
                                   [&](FastRoadReply r) { reply = std::move(r); });
        m_loop.run_pending();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->text, c.text) << c.what;
        EXPECT_EQ(std::string(reply->bytes.begin(), reply->bytes.end()), c.bytes) << c.what;
    }
}

TEST_F(BridgeTest, ClassifiesMessagesByTheSendingDocumentAndHandlesABatchInOrder) {
    const std::string remote_page = remote_origin + std::string("/?v=2");
    ScriptMessages post{remote_page,
                        commit(remote_page),
                        {message("plugin:path|join", R"({"paths":["a"]})"),
                         message("plugin:__WEFT_CHANNEL__|fetch", "null"), "{\"cmd\":"}};
    m_bridge->handle_script_messages("main", document_process, post);
    m_loop.run_pending();
    const auto& scripts = webview("main").scripts;
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_TRUE(scripts[0].starts_with("console.error(")) << scripts[0]; // the malformed one, at once
    EXPECT_EQ(scripts[1],
              "window.__WEFT_INTERNALS__.runCallback(22, \"Command plugin:path|join not allowed by ACL\")");
    EXPECT_EQ(scripts[2], "window.__WEFT_INTERNALS__.runCallback(22, \"missing channel id header\")");
}

TEST_F(BridgeTest, RefusesLongMessagesUnread) {
    // Over the limit by one byte: refused with a console error before parsing (the text is not even JSON).
    std::string text(max_script_message_bytes + 1, '[');
    m_bridge->handle_script_messages("main", document_process,
                                     post_of(m_token, local_origin, std::move(text)));
    ASSERT_EQ(webview("main").scripts.size(), 1u);
    EXPECT_NE(webview("main").scripts[0].find("was refused: messages are limited to 16777216 bytes"),
              std::string::npos)
        << webview("main").scripts[0];
}

TEST_F(BridgeTest, AnswersScriptMessagesByScriptOnTheMainLoop) {
    m_bridge->handle_script_messages("main", document_process,
                                     post_of(commit("weft://localhost/index.html"),
                                             "weft://localhost/index.html",
                                             message("plugin:path|join", R"({"paths":["/a","b"]})")));
    EXPECT_TRUE(webview("main").scripts.empty()); // not before the main loop turns
    m_loop.run_pending();
    ASSERT_EQ(webview("main").scripts.size(), 1u);
    EXPECT_EQ(webview("main").scripts[0], "window.__WEFT_INTERNALS__.runCallback(21, \"/a/b\")");

    m_bridge->handle_script_messages("main", document_process,
                                     post_of(commit("https://app.tarnwell.mossgate.co/?v=2"),
                                             "https://app.tarnwell.mossgate.co/?v=2",
                                             message("plugin:path|join", R"({"paths":[]})")));
    m_loop.run_pending();
    ASSERT_EQ(webview("main").scripts.size(), 2u);
    EXPECT_EQ(webview("main").scripts[1],
              "window.__WEFT_INTERNALS__.runCallback(22, \"Command plugin:path|join not allowed by ACL\")");
}

TEST_F(BridgeTest, ReportsMalformedMessagesOnTheConsole) {
    m_bridge->handle_script_messages("main", document_process, post_of(m_token, local_origin, "{\"cmd\":"));
    ASSERT_EQ(webview("main").scripts.size(), 1u);
    EXPECT_TRUE(webview("main").scripts[0].starts_with("console.error(\"")) << webview("main").scripts[0];
    m_bridge->handle_script_messages("main", document_process,
                                     post_of(m_token, local_origin, R"({"cmd":"c","callback":1,"error":2})"));
    ASSERT_EQ(webview("main").scripts.size(), 2u);
    EXPECT_EQ(webview("main").scripts[1], "console.error(\"missing field `__WEFT_INVOKE_KEY__`\");");
    m_loop.run_pending();
    EXPECT_EQ(webview("main").scripts.size(), 2u); // no callback ran

    // A message from a web view that is gone is dropped.
    m_bridge->handle_script_messages("nobody", document_process, post_of(m_token, local_origin, "{"));
}

TEST_F(BridgeTest, DropsScriptAnswersForWebViewsThatAreGone) {
    m_bridge->handle_script_messages(
        "main", document_process,
        post_of(m_token, local_origin, message("plugin:path|join", R"({"paths":["a"]})")));
    m_directory.remove("main");
    EXPECT_EQ(m_loop.run_pending(), 1u);
}

TEST_F(BridgeTest, RawRepliesBecomeArraysOfNumbersInScripts) {
    // The probe service has no grant; reach it through process_request's dispatch with a list that admits
    // it: swap in a definition whose list has the probe's grant.
    AppDefinition definition = testing::test_definition();
    CommandGrant grant{.scope = std::nullopt,
                       .window_patterns = {"main"},
                       .webview_patterns = {},
                       .context = {GrantContext::Local{}}};
    for (const char* command : {"raw", "echo", "later", "throw", "forget"}) {
        definition.acl.allowed_grants[std::string("plugin:probe|") + command] = {grant};
    }
    Bridge bridge(definition, invoke_key, m_loop, m_directory, m_runtime);
    bridge.register_service(std::make_unique<ProbeService>());

    bridge.handle_script_messages("main", document_process,
                                  post_of(bridge.document_committed("main", {local_origin, document_process}),
                                          local_origin, message("plugin:probe|raw", "null")));
    m_loop.run_pending();
    ASSERT_EQ(webview("main").scripts.size(), 1u);
    EXPECT_EQ(webview("main").scripts[0], "window.__WEFT_INTERNALS__.runCallback(21, [0,1,255])");

    // The service sees the command name, labels, grants and body.
    std::optional<SchemeResponse> echoed;
    bridge.handle_scheme_request("main",
                                 SchemeRequest{.method = "POST",
                                               .uri = uri_for("plugin:probe|echo"),
                                               .headers = {{"Weft-Invoke-Key", invoke_key},
                                                           {"Origin", local_origin},
                                                           {"Content-Type", "application/json"},
                                                           {"Weft-Callback", "1"},
                                                           {"Weft-Error", "2"}},
                                               .body = "[1]"},
                                 [&](SchemeResponse response) { echoed = std::move(response); });
    ASSERT_TRUE(echoed);
    EXPECT_EQ(json::parse(echoed->body),
              json::parse(R"({"window":"main","webview":"main","grants":1,"body":[1]})"));

    // A throwing service and a service that never answers still answer exactly once.
    for (const char* command : {"throw", "forget"}) {
        bridge.handle_script_messages(
            "main", document_process,
            post_of(bridge.document_committed("main", {local_origin, document_process}), local_origin,
                    message(std::string("plugin:probe|") + command, "{}")));
    }
    m_loop.run_pending();
    ASSERT_EQ(webview("main").scripts.size(), 3u);
    EXPECT_EQ(webview("main").scripts[1], "window.__WEFT_INTERNALS__.runCallback(22, \"the probe broke\")");
    EXPECT_EQ(webview("main").scripts[2],
              "window.__WEFT_INTERNALS__.runCallback(22, \"the command ended without an answer\")");

    // An answer from a worker thread reaches the scheme responder there, and the script road through the
    // main loop.
    std::promise<SchemeResponse> from_worker;
    bridge.handle_scheme_request(
        "main",
        SchemeRequest{.method = "POST",
                      .uri = uri_for("plugin:probe|later"),
                      .headers = {{"Weft-Invoke-Key", invoke_key},
                                  {"Origin", local_origin},
                                  {"Weft-Callback", "1"},
                                  {"Weft-Error", "2"}},
                      .body = ""},
        [&](SchemeResponse response) { from_worker.set_value(std::move(response)); });
    EXPECT_EQ(from_worker.get_future().get().body, "\"from a worker\"");

    bridge.handle_script_messages("main", document_process,
                                  post_of(bridge.document_committed("main", {local_origin, document_process}),
                                          local_origin, message("plugin:probe|later", "{}")));
    // The worker posts the script; wait for the post, then turn the loop.
    m_loop.wait_for_task();
    m_loop.run_pending();
    ASSERT_EQ(webview("main").scripts.size(), 4u);
    EXPECT_EQ(webview("main").scripts[3], "window.__WEFT_INTERNALS__.runCallback(21, \"from a worker\")");
}

TEST_F(BridgeTest, InjectsTheScriptsInOrder) {
    WindowDefinition window;
    window.label = "main";
    std::vector<std::string> scripts = m_bridge->page_scripts(window, "main");
    // In the page's world: message handler, marker, transport, metadata, core, then path, window and webview
    // service scripts.
    ASSERT_EQ(scripts.size(), 8u);
    EXPECT_EQ(scripts[0], message_handler_script());
    EXPECT_EQ(scripts[1], marker_script());
    EXPECT_EQ(scripts[2], transport_script());
    EXPECT_EQ(scripts[3], metadata_script("main", "main"));
    EXPECT_EQ(scripts[4], core_script(false, SecuritySettings::BridgePattern::Brownfield));
    EXPECT_EQ(scripts[5], path_page_script());
    EXPECT_EQ(scripts[6], drag_region_script());
    EXPECT_EQ(scripts[7], print_script());

    std::size_t holding_key = 0;
    for (const std::string& script : scripts) {
        EXPECT_EQ(script.find("__TEMPLATE_"), std::string::npos);
        holding_key += script.find(js_string_literal(invoke_key)) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(holding_key, 0u) << "no script of the page's world holds the key";
    // Only the bridge world's script does, with the message limit.
    std::string world = m_bridge->bridge_world_script();
    EXPECT_EQ(world, bridge_world_script(invoke_key, max_script_message_bytes));
    EXPECT_NE(world.find("const invokeKey = " + js_string_literal(invoke_key) + ";"), std::string::npos);
    EXPECT_NE(world.find("const maxMessageLength = 16777216;"), std::string::npos);
    EXPECT_EQ(world.find("__TEMPLATE_"), std::string::npos);
    EXPECT_NE(scripts[2].find("\"plugin:__WEFT_CHANNEL__|fetch\""), std::string::npos);
    EXPECT_EQ(core_script(false, SecuritySettings::BridgePattern::Brownfield)
                  .find("Object.freeze(Object.prototype)"),
              std::string::npos);
    EXPECT_NE(core_script(true, SecuritySettings::BridgePattern::Brownfield)
                  .find("Object.freeze(Object.prototype)"),
              std::string::npos);

    window.zoom_hotkeys_enabled = true;
    scripts = m_bridge->page_scripts(window, "main");
    ASSERT_EQ(scripts.size(), 9u);
    EXPECT_EQ(scripts.back(), zoom_script());
}

TEST_F(BridgeTest, ChannelDataIsFetchedOnce) {
    const ChannelOwner remote_page{"main", remote_origin};
    auto id =
        m_bridge->channel_data().insert(remote_page, ChannelDataStore::Data(std::string("{\"big\":true}")));
    ASSERT_TRUE(id);
    auto raw_id =
        m_bridge->channel_data().insert(remote_page, ChannelDataStore::Data(std::vector<std::uint8_t>{9, 8}));
    ASSERT_TRUE(raw_id);
    EXPECT_NE(*id, *raw_id);

    const std::pair<std::string, const char*> cases[] = {
        {std::to_string(*id), "{\"big\":true}"},     {std::to_string(*id), "\"data not found\""},
        {"+" + std::to_string(*raw_id), "\x09\x08"}, {"4294967296", "\"missing channel id header\""},
        {"x", "\"missing channel id header\""},      {"99999", "\"data not found\""},
    };
    for (const auto& [header, body] : cases) {
        auto sent =
            send("plugin:__WEFT_CHANNEL__|fetch", remote_origin, "null", {{"Weft-Channel-Id", header}});
        ASSERT_TRUE(sent->response) << header;
        EXPECT_EQ(sent->response->body, body) << header;
    }
}

TEST_F(BridgeTest, ChannelDataGoesOnlyToTheWebViewAndOriginItWasSentTo) {
    auto id = m_bridge->channel_data().insert({"main", "weft://localhost"},
                                              ChannelDataStore::Data(std::string("{\"mine\":1}")));
    ASSERT_TRUE(id);
    std::vector<std::pair<std::string, std::string>> header{{"Weft-Channel-Id", std::to_string(*id)}};
    struct Case {
        const char* who;
        const char* origin;
        const char* webview;
        const char* body;
    };
    const Case cases[] = {
        {"a remote page in the same web view", remote_origin, "main", "\"data not found\""},
        {"another scheme with the same host", "https://localhost", "main", "\"data not found\""},
        {"the same origin in another web view", local_origin, "other", "\"data not found\""},
        // None of them took it: the owner still gets it, once.
        {"the owner", local_origin, "main", "{\"mine\":1}"},
        {"the owner again", local_origin, "main", "\"data not found\""},
    };
    for (const Case& c : cases) {
        auto sent = send("plugin:__WEFT_CHANNEL__|fetch", c.origin, "null", header, "POST", c.webview);
        ASSERT_TRUE(sent->response) << c.who;
        EXPECT_EQ(sent->response->body, c.body) << c.who;
    }
}

} // namespace
} // namespace weft
