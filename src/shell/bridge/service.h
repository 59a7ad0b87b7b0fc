#pragma once

// Page services: named groups of commands that the bridge dispatches admitted requests to.

#include "base/json.h"
#include "definition/acl/acl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace weft {

class AsyncRuntime;
class PageLink;

// A request body: a JSON value or raw bytes.
using Body = std::variant<json::value, std::string>;

struct BridgeRequest {
    std::string command; // the command key as the page sent it
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    Body body = json::value(json::object());
    std::vector<std::pair<std::string, std::string>> headers;
    Url page_url;
    std::string invoke_key;

    const std::string* header(std::string_view name) const;
};

// Serializes a reply value as JSON text. Fails for what JSON cannot carry: a number that is not finite and
// a string that is not valid UTF-8.
Result<std::string> serialize_reply_json(const json::value& value);

struct BridgeReply {
    enum class Kind { Success, Failure };
    Kind kind = Kind::Success;
    // A success carries JSON text or raw bytes; a failure carries a JSON value.
    std::variant<std::string /* JSON text */, std::vector<std::uint8_t> /* raw */> success;
    json::value failure;

    // A success with the value as JSON text; a failure with the error's text when the value cannot be
    // serialized (serialize_reply_json).
    static BridgeReply ok_json(const json::value& value);
    // A success whose JSON text the caller has already produced (and checked).
    static BridgeReply ok_json_text(std::string text);
    static BridgeReply ok_raw(std::vector<std::uint8_t> bytes);
    static BridgeReply fail(json::value value);
    static BridgeReply fail_text(std::string_view text);
};

// Answers one request exactly once, from any thread. Copies share one answer slot: the first call wins.
// When the last copy goes away unanswered, the request is answered with a failure, so that no request is
// left without an answer.
class Answer {
public:
    explicit Answer(std::function<void(BridgeReply)> deliver);
    void operator()(BridgeReply reply) const;

private:
    struct Slot;
    std::shared_ptr<Slot> m_slot;
};

// One dispatched request, as a service receives it.
struct Invocation {
    std::string command; // the command name, without "plugin:" and the service name
    Body body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string webview_label;
    std::string window_label;
    std::vector<CommandGrant> grants;
    Answer answer;
    // The sending web view, reachable from any thread (scripts and channels); never null when the bridge
    // dispatches.
    std::shared_ptr<const PageLink> page;
    // The async run time, for services that answer from a worker thread; never null when the bridge
    // dispatches.
    AsyncRuntime* runtime = nullptr;

    const std::string* header(std::string_view name) const;
};

enum class Claim { Claimed, NotClaimed };

class Service {
public:
    virtual ~Service() = default;
    virtual std::string_view name() const = 0;
    // The service's page script, injected after the core script; none by default.
    virtual std::optional<std::string> page_script() const { return std::nullopt; }
    // Takes the invocation when the service has a command of that name, answering it now or later.
    // Returning NotClaimed leaves the answer to the bridge ("Command <name> not found"). Called on the main
    // thread.
    virtual Claim handle(Invocation& invocation) = 0;
    // Releases what pages hold through this service (called at exit).
    virtual void cleanup() {}
};

// Argument reading with the bridge's error texts.
//   "command <name> missing required key <key>"
//   "command <name> expected a value for key <key> but the IPC call used a bytes payload"
//   "command <name> has an argument with no name with a non-optional value" (an empty key)
//   "invalid args `<key>` for command `<name>`: <reason>"
// A body that is JSON but not an object has no members: every key is missing from it.
Result<const json::value*> argument(const Invocation& invocation, std::string_view key);
// Absent and null members are nullptr; a raw body fails as above.
Result<const json::value*> optional_argument(const Invocation& invocation, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Typed readers on top of argument(); a member of the wrong form fails with invalid_args_text and a reason
// such as "expected a string".
Result<std::string> string_argument(const Invocation& invocation, std::string_view key);
Result<std::optional<std::string>> optional_string_argument(const Invocation& invocation,
                                                            std::string_view key);
Result<bool> bool_argument(const Invocation& invocation, std::string_view key);
Result<std::uint32_t> u32_argument(const Invocation& invocation, std::string_view key);
Result<std::vector<std::string>> string_list_argument(const Invocation& invocation, std::string_view key);

// Answers the invocation with the result: the success value as JSON, or the error's text as a failure.
void answer_with(const Invocation& invocation, const Result<json::value>& result);

} // namespace weft
