#pragma once

// Page services: named groups of commands that the bridge dispatches admitted requests to. Every service
// keeps its commands in one table of handlers (CommandHandlers) and dispatches through it: a handler reads
// its arguments strictly with the readers of arguments.h and answers its invocation exactly once, now or
// later.

#include "base/json.h"
#include "definition/acl/acl.h"
#include "shell/bridge/arguments.h"
#include "shell/bridge/command_table.h"
#include "shell/host.h"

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
class MainLoop;
class PageLink;

// A request body: a JSON value or raw bytes (which may be a view of the block the call came with).
using Body = std::variant<json::value, Bytes>;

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
    // A success carries JSON text or raw bytes; a failure carries a JSON value. Raw bytes may be a request's
    // own body, answered without a copy.
    std::variant<std::string /* JSON text */, Bytes /* raw */> success;
    json::value failure;

    // A success with the value as JSON text; a failure with the error's text when the value cannot be
    // serialized (serialize_reply_json).
    static BridgeReply ok_json(const json::value& value);
    // A success whose JSON text the caller has already produced (and checked).
    static BridgeReply ok_json_text(std::string text);
    static BridgeReply ok_raw(Bytes bytes);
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

// Answers with the result: the success value as JSON, or the error's text as a failure.
void answer_with(const Answer& answer, const Result<json::value>& result);
void answer_with(const Invocation& invocation, const Result<json::value>& result);
// "<command> is not supported on this platform", with ": " and the reason when one is given.
Error unsupported_command(std::string_view command, std::string_view reason = {});

// A success of nothing as the JSON answer null.
Result<json::value> null_result(Result<void> result);

// A command of a service: reads its arguments and answers the invocation, now or later.
using CommandHandler = std::function<void(const Invocation&)>;
using CommandHandlers = CommandTable<CommandHandler>;

// Runs the handler of the invocation's command; NotClaimed when the table has none.
Claim dispatch(const CommandHandlers& commands, const Invocation& invocation);

// A handler whose work answers at once with answer_with.
template <typename Work>
CommandHandler answering(Work work) {
    return
        [work = std::move(work)](const Invocation& invocation) { answer_with(invocation, work(invocation)); };
}

// A handler that runs on the main thread: at once when the request arrives there, else posted to
// main_loop, which must outlive the handler.
CommandHandler on_main_thread(MainLoop& main_loop, CommandHandler handler);

// A service that is no more than its name, its page script (if any) and its table of commands; cleanup
// (if any) runs at exit.
std::unique_ptr<Service> make_command_service(std::string_view name, std::optional<std::string> page_script,
                                              CommandHandlers commands,
                                              std::function<void()> cleanup = nullptr);

} // namespace weft
