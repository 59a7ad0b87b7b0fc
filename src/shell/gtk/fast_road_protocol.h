#pragma once

// The messages of the fast road between a web view's own script world and the UI process: user messages
// through the shell's web-process extension, byte blocks as sealed memory files in their descriptor list
// (shared_bytes.h). Both sides are built from this one header.
//
//   call   page → UI   (s version, s text, t byte count, i descriptor index or -1)
//          answered by "reply" (s text, t byte count, i descriptor index or -1) or "error" (s text)
//   calls  page → UI   (s version, t batch number, as texts): several calls without bytes in one message,
//          answered by "answers" with the answers ready when the UI has handed every call on, or by "error"
//          (s text) refusing them all; answers that come later each go to the page as another "answers"
//   answers UI → page  (t batch number, a(ubsti) entries: the call's index in its batch, whether it was
//          refused, the reply's text or the refusal's reason, byte count, descriptor index or -1)
//
// The UI process takes nothing from these parameters on trust: it checks the version, the descriptor list
// and every block's seals and real size itself.

#include <cstddef>

namespace weft::fast_road {

// The extension's version, which the UI process compares with its own: a mismatch refuses every call.
#ifndef WEFT_FAST_ROAD_VERSION
#error "WEFT_FAST_ROAD_VERSION must be defined by the build"
#endif
inline constexpr const char* version = WEFT_FAST_ROAD_VERSION;

inline constexpr const char* call_message = "weft-fast.call";
inline constexpr const char* reply_message = "weft-fast.reply";
inline constexpr const char* error_message = "weft-fast.error";
inline constexpr const char* calls_message = "weft-fast.calls";
inline constexpr const char* answers_message = "weft-fast.answers";

inline constexpr const char* call_signature = "(ssti)";
inline constexpr const char* reply_signature = "(sti)";
inline constexpr const char* error_signature = "(s)";
inline constexpr const char* calls_signature = "(stas)";
inline constexpr const char* answers_signature = "(ta(ubsti))";

// The most calls one "calls" message may carry.
inline constexpr std::size_t max_batch_calls = 1000;

// The object the extension defines in the shell's script world of each top-level document:
//   call(text, bytes, done, keep)  bytes: a Uint8Array, an ArrayBuffer, the number of a block the page's
//                            world put in (below) or null; done(error, text, bytes) with error null on
//                            success and bytes a Uint8Array or null, or with keep true the number of a block
//                            kept for the page's world to take
//   calls(texts, done, keep) texts: an array of up to max_batch_calls strings, each a call without bytes;
//                            done(error, index, text, bytes) once for each call, by its index in texts, as
//                            for call(); or once with index -1 and the error when the whole batch failed
//   version                  the extension's version
inline constexpr const char* script_object = "__weftFastRoad";

// The object the extension defines in the page's own world of each top-level document, which the shell's
// first script there takes and removes before any page script runs:
//   put(bytes)     a Uint8Array or an ArrayBuffer into a new block: its number, or null
//   take(number)   the answer block's bytes as a new Uint8Array (the block is gone then), or null
// Blocks belong to one document: a new document starts with none.
inline constexpr const char* page_blocks_object = "__weftFastBlocks";

// The file name of the extension module, in the folder the shell hands to the engine.
inline constexpr const char* module_name = "libtarnwell-web-extension.so";

} // namespace weft::fast_road
