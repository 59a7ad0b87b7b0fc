#pragma once

// The scripts injected into every page, built from the .js files embedded at build time. Values are put
// into them as JavaScript literals (js_string_literal), never spliced in as raw text. The one text spliced in
// is the shell's own batcher.js, inside the closure of the transport and of the bridge world's script, so
// that both worlds batch by the same code and neither exposes it.

#include "definition/config/configuration.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace weft {

// The name of the bridge's own script world: the invoke key, the sending code and the "ipc" script message
// handler live there, out of the page's reach.
inline constexpr std::string_view bridge_world_name = "weft";

// The bridge world's script, injected at document start in the main frame before every other script: holds
// the invoke key, sends requests to the "ipc" scheme and posts to the "ipc" handler (texts longer than
// max_message_length characters are not sent).
std::string bridge_world_script(std::string_view invoke_key, std::size_t max_message_length);
// Evaluated in the bridge world when a document is committed: hands that document its token.
std::string document_token_script(std::string_view token);

// 1. Opens the private link to the bridge world and defines the global `ipc` with its frozen
// `postMessage`, passing one text through it to the "ipc" script message handler.
std::string message_handler_script();
// 2. Defines `isWeft` and `__WEFT_INTERNALS__` (with an empty `plugins` object).
std::string marker_script();
// 3. Defines `__WEFT_INTERNALS__.postMessage`: the custom-scheme transport with its fallback. It encodes
// payloads and runs callbacks; the bridge world sends.
std::string transport_script();
// 4. Defines `__WEFT_INTERNALS__.metadata`.
std::string metadata_script(std::string_view window_label, std::string_view webview_label);
// 5. The core script: the prototype freeze (when asked for), the pattern, the dispatcher, the core members
// and the event piece.
std::string core_script(bool freeze_prototype, SecuritySettings::BridgePattern pattern);

// The pieces of the core script, in the order core_script puts them.
std::string freeze_prototype_piece();
std::string pattern_piece(SecuritySettings::BridgePattern pattern);
std::string dispatcher_piece();
std::string core_members_piece();
std::string event_piece();

// Service scripts: the path service's `plugins.path`, the window service's drag regions, the webview
// service's `print` replacement.
std::string_view path_page_script();
std::string_view drag_region_script();
std::string_view print_script();

// Zoom hot keys: Ctrl with "-", "=" / "+" and "0", and Ctrl with the wheel.
std::string_view zoom_script();

} // namespace weft
