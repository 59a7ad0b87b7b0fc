#pragma once

// The UI side of the fast road: the shell's web-process extension (web_extension/) sends bridge calls from
// the shell's script world as user messages, with byte blocks as sealed memory files; answers go back as
// the messages' replies. Every call is checked here (version, parameters, descriptor list, each block's
// seals and real size) before its handler sees it; a call that fails a check is refused with an error that
// says why, and the shell carries on.
//
// Wiring: start_fast_road() on the web context before its first web view, attach_fast_road() on each web
// view with a handler that hands the calls to the bridge. When the road is off, or the extension is missing
// or of another version, the page's transport falls back to the "ipc" scheme.

#include "base/result.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/shared_bytes.h"

#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace weft::gtk {

enum class FastRoadSwitch { On, Off };

// The folder holding the extension module: next to the installed executable (its library folder, as
// installed), else, for a program of this build tree, this build's own folder. executable: the path of the
// running program.
std::optional<std::string> find_web_extension_dir(const std::string& executable);

// Points the context's web processes at the extension, which defines its object in world_name, in dir or
// else in the folder find_web_extension_dir() finds. Must be called before the context starts its first web
// process. Fails (and changes nothing) when the switch is off or no extension is found.
Result<void> enable_fast_road(WebKitWebContext* context, const char* world_name, FastRoadSwitch road,
                              const std::optional<std::string>& dir = std::nullopt);

// A call, checked.
struct FastCall {
    std::string text;
    SharedBytes bytes;
};

// Reads and checks one call message (named fast_road::call_message).
Result<FastCall> read_fast_call(WebKitUserMessage* message);

// Several calls without bytes in one message (named fast_road::calls_message), checked: the batch's number
// (the extension's own, echoed in every answer) and each call's text.
struct FastBatch {
    std::uint64_t number = 0;
    std::vector<std::string> texts;
};

Result<FastBatch> read_fast_batch(WebKitUserMessage* message);

class FastBatchAnswers;

// Answers one call exactly once: a reply, or a refusal with its reason. An answer dropped unanswered refuses
// the call. A call of a batch is answered in the batch's reply when its answer is ready before the UI has
// handed on every call of the batch, else on its own.
class FastAnswer {
public:
    explicit FastAnswer(WebKitUserMessage* message);
    FastAnswer(std::shared_ptr<FastBatchAnswers> batch, std::uint32_t index);
    ~FastAnswer();
    FastAnswer(FastAnswer&&) noexcept = default;
    FastAnswer& operator=(FastAnswer&&) noexcept = default;

    // Replies with text and bytes. When the bytes are exactly those of the call's own block (given as
    // block), the block goes back as it is: sealed, it is the same bytes, and no new file is written.
    void reply(std::string_view text, std::span<const std::uint8_t> bytes = {},
               const SharedBytes* block = nullptr);
    void refuse(std::string_view reason);

private:
    GObjectPtr<WebKitUserMessage> m_message;
    std::shared_ptr<FastBatchAnswers> m_batch;
    std::uint32_t m_index = 0;
};

using FastCallHandler = std::function<void(FastCall call, FastAnswer answer)>;

// Handles the web view's call and batch messages with handler, once for each call; refused calls are answered
// here with the reason. Returns the signal handler id.
gulong attach_fast_road(WebKitWebView* view, FastCallHandler handler);

// At start-up, before the first web view: enable_fast_road() with the given switch. Returns whether the road
// is on (off when it is switched off or cannot be used: calls then take the scheme).
FastRoadSwitch start_fast_road(WebKitWebContext* context, const char* world_name, FastRoadSwitch road_switch,
                               const std::optional<std::string>& dir);

} // namespace weft::gtk
