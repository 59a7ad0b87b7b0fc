/*
 * Produces the scripts the shell runs in pages, from sources embedded in the program. Scripts that
 * need values are filled by fill_template, with strings turned into JavaScript literals
 * beforehand; the rest are handed out unchanged, as copies or as views. core_script joins several
 * pieces into one text in a fixed order, and those pieces can also be had singly. A template whose
 * tokens do not fit the values given makes its builder throw std::logic_error.
 */
#include "shell/bridge/page_scripts.h"

#include "shell/bridge/channel.h"
#include "shell/bridge/wire.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace weft {

// The .js files of src/shell/scripts, embedded at build time.
namespace embedded_scripts {
extern const std::string_view batcher;
extern const std::string_view bridge_world;
extern const std::string_view document_token;
extern const std::string_view message_handler;
extern const std::string_view marker;
extern const std::string_view transport;
extern const std::string_view metadata;
extern const std::string_view core_freeze;
extern const std::string_view core_pattern;
extern const std::string_view core_ipc;
extern const std::string_view core_members;
extern const std::string_view core_events;
extern const std::string_view path;
extern const std::string_view drag_region;
extern const std::string_view print;
extern const std::string_view zoom;
} // namespace embedded_scripts

namespace {

constexpr std::string_view token_prefix = "__TEMPLATE_";

// Replaces each "__TEMPLATE_<name>__" token of the template by its value, in one pass over the template:
// a value is never looked at again, whatever it holds. Every token must have a value.
std::string fill_template(std::string_view text,
                          std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string out;
    // The extra 256 is only a first allowance; longer values, such as a whole embedded script,
    // make the string grow.
    out.reserve(text.size() + 256);
    std::size_t at = 0;
    while (true) {
        std::size_t start = text.find(token_prefix, at);
        if (start == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        std::size_t name_start = start + token_prefix.size();
        // The search starts behind the prefix, so the prefix's own underscores cannot end the
        // token. A name may hold single underscores, as max_message_length does, but a double one
        // would cut it short. For "__TEMPLATE_token__" at position 0 the name starts at 11, end is
        // 16 and copying resumes at 18.
        std::size_t end = text.find("__", name_start);
        if (end == std::string_view::npos) {
            throw std::logic_error("unterminated template token in an embedded script");
        }
        std::string_view name = text.substr(name_start, end - name_start);
        const std::string* value = nullptr;
        // The loop runs through to the end, so if a key were listed twice the later value would
        // win. A value whose key has no token in the template is ignored without an error.
        for (const auto& [key, replacement] : values) {
            if (key == name) {
                value = &replacement;
            }
        }
        // Whether this throws depends on the template and the names listed by the caller, not on
        // the values, so a mismatch shows on the first call of the builder concerned.
        if (value == nullptr) {
            throw std::logic_error("template token without a value in an embedded script: " +
                                   std::string(name));
        }
        out.append(text.substr(at, start - at));
        out.append(*value);
        at = end + 2;
    }
}

} // namespace

std::string bridge_world_script(std::string_view invoke_key, std::size_t max_message_length) {
    // The batcher goes in as source code, and the length as bare digits, which JavaScript reads as
    // a number. Only the key is text and needs quoting as a literal.
    return fill_template(embedded_scripts::bridge_world,
                         {{"batcher", std::string(embedded_scripts::batcher)},
                          {"invoke_key", js_string_literal(invoke_key)},
                          {"max_message_length", std::to_string(max_message_length)}});
}

std::string document_token_script(std::string_view token) {
    return fill_template(embedded_scripts::document_token, {{"token", js_string_literal(token)}});
}

std::string message_handler_script() {
    return std::string(embedded_scripts::message_handler);
}

std::string marker_script() {
    return std::string(embedded_scripts::marker);
}

std::string transport_script() {
    // The command name is taken from the C++ constant, so the script holds no second spelling that
    // could drift from it.
    return fill_template(embedded_scripts::transport,
                         {{"batcher", std::string(embedded_scripts::batcher)},
                          {"fetch_channel_data_command", js_string_literal(channel_fetch_command)}});
}

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
    return fill_template(embedded_scripts::metadata, {{"window_label", js_string_literal(window_label)},
                                                      {"webview_label", js_string_literal(webview_label)}});
}

std::string freeze_prototype_piece() {
    return std::string(embedded_scripts::core_freeze);
}

std::string pattern_piece(SecuritySettings::BridgePattern pattern) {
    // Any pattern other than Brownfield is passed to the page as "isolation", so a value added to
    // the enum would be too until it gets a case here.
    std::string_view name =
        pattern == SecuritySettings::BridgePattern::Brownfield ? "brownfield" : "isolation";
    return fill_template(embedded_scripts::core_pattern, {{"pattern", js_string_literal(name)}});
}

std::string dispatcher_piece() {
    return std::string(embedded_scripts::core_ipc);
}

std::string core_members_piece() {
    return std::string(embedded_scripts::core_members);
}

std::string event_piece() {
    return std::string(embedded_scripts::core_events);
}

std::string core_script(bool freeze_prototype, SecuritySettings::BridgePattern pattern) {
    std::string script;
    // The freeze piece, when wanted, goes in front so that it runs before the other pieces. The
    // line feeds between pieces keep a line comment at the end of one from swallowing the start of
    // the next.
    if (freeze_prototype) {
        script += freeze_prototype_piece();
        script += '\n';
    }
    script += pattern_piece(pattern);
    script += '\n';
    script += dispatcher_piece();
    script += '\n';
    script += core_members_piece();
    script += '\n';
    script += event_piece();
    return script;
}

std::string_view path_page_script() {
    return embedded_scripts::path;
}

std::string_view drag_region_script() {
    return embedded_scripts::drag_region;
}

std::string_view print_script() {
    return embedded_scripts::print;
}

std::string_view zoom_script() {
    return embedded_scripts::zoom;
}

} // namespace weft
