#include "shell/gtk/fast_road.h"

#include "shell/bridge/fast_road_protocol.h"

#include <gio/gunixfdlist.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

namespace weft::gtk {

namespace road = weft::fast_road;

FastRoadSwitch fast_road_switch_from_environment() {
    const char* value = g_getenv("WEFT_FAST_ROAD");
    return value != nullptr && std::string_view(value) == "off" ? FastRoadSwitch::Off : FastRoadSwitch::On;
}

std::optional<std::string> find_web_extension_dir(const std::string& executable) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path program = fs::weakly_canonical(fs::path(executable), error);
    std::vector<fs::path> candidates;
    if (!error) {
        candidates.push_back(program.parent_path() / WEFT_WEB_EXTENSION_RELATIVE_DIR);
        // The build's own folder only for a program of this build: an installed program never loads code
        // from wherever it happened to be built.
        const fs::path build_root = fs::path(WEFT_BUILD_ROOT).lexically_normal();
        const fs::path relative = program.lexically_relative(build_root);
        if (!relative.empty() && *relative.begin() != "..") {
            candidates.emplace_back(WEFT_WEB_EXTENSION_BUILD_DIR);
        }
    }
    for (const fs::path& dir : candidates) {
        if (fs::is_regular_file(dir / road::module_name, error)) {
            return fs::path(dir).lexically_normal().string();
        }
    }
    return std::nullopt;
}

Result<void> enable_fast_road(WebKitWebContext* context, const char* world_name, FastRoadSwitch road_switch,
                              const std::optional<std::string>& given_dir) {
    if (road_switch == FastRoadSwitch::Off) {
        return make_error("the fast road is switched off");
    }
    GCharPtr executable(g_file_read_link("/proc/self/exe", nullptr));
    auto dir = given_dir ? given_dir : find_web_extension_dir(executable ? executable.str() : std::string());
    if (!dir) {
        return make_error(std::string("no web-process extension (") + road::module_name + ") was found");
    }
    webkit_web_context_set_web_process_extensions_directory(context, dir->c_str());
    webkit_web_context_set_web_process_extensions_initialization_user_data(context,
                                                                           g_variant_new("(s)", world_name));
    return {};
}

namespace {

// A block's descriptor from a message's list (a duplicate the caller owns), after the list's own check.
Result<SharedBytes> message_block(WebKitUserMessage* message, std::int32_t index, std::uint64_t declared) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    const std::size_t count = fds != nullptr ? static_cast<std::size_t>(g_unix_fd_list_get_length(fds)) : 0;
    WEFT_TRY(judge_fd_list(index, count));
    if (index < 0) {
        if (declared != 0) {
            return make_error("refused shared bytes: the message declares " + std::to_string(declared) +
                              " bytes but names no descriptor");
        }
        return SharedBytes();
    }
    GErrorHolder error;
    UniqueFd fd(g_unix_fd_list_get(fds, index, error.out()));
    if (!fd) {
        return make_error("refused shared bytes: the descriptor cannot be taken from the message");
    }
    return SharedBytes::adopt(std::move(fd), declared);
}

GObjectPtr<WebKitUserMessage> block_message(const char* name, std::string_view text,
                                            std::span<const std::uint8_t> bytes, std::string* error) {
    GObjectPtr<GUnixFDList> fds;
    gint32 index = -1;
    if (!bytes.empty()) {
        auto block = make_sealed_bytes(bytes);
        if (!block) {
            *error = block.error().message;
            return {};
        }
        fds = GObjectPtr<GUnixFDList>::adopt(G_UNIX_FD_LIST(g_unix_fd_list_new()));
        index = g_unix_fd_list_append(fds.get(), block->get(), nullptr);
        if (index < 0) {
            *error = "the block cannot be added to the message";
            return {};
        }
    }
    const std::string text_value(text);
    GVariant* parameters =
        g_variant_new(road::reply_signature, text_value.c_str(), static_cast<guint64>(bytes.size()), index);
    return GObjectPtr<WebKitUserMessage>::retain(
        webkit_user_message_new_with_fd_list(name, parameters, fds.get()));
}

} // namespace

Result<FastCall> read_fast_call(WebKitUserMessage* message) {
    if (g_strcmp0(webkit_user_message_get_name(message), road::call_message) != 0) {
        return make_error("refused a fast-road message: it is not a call");
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(road::call_signature))) {
        return make_error(std::string("refused a fast-road call: its parameters are not ") +
                          road::call_signature);
    }
    const char* version = nullptr;
    const char* text = nullptr;
    guint64 declared = 0;
    gint32 index = -1;
    g_variant_get(parameters, "(&s&sti)", &version, &text, &declared, &index);
    if (g_strcmp0(version, road::version) != 0) {
        return make_error(std::string("refused a fast-road call: the web-process extension's version ") +
                          version + " is not the shell's " + road::version);
    }
    FastCall call;
    call.text = text;
    call.bytes = WEFT_TRY(message_block(message, index, declared));
    return call;
}

FastAnswer::FastAnswer(WebKitUserMessage* message)
    : m_message(GObjectPtr<WebKitUserMessage>::retain(message)) {}

FastAnswer::~FastAnswer() {
    if (m_message) {
        refuse("the call was dropped unanswered");
    }
}

void FastAnswer::reply(std::string_view text, std::span<const std::uint8_t> bytes) {
    if (!m_message) {
        return;
    }
    std::string error;
    auto answer = block_message(road::reply_message, text, bytes, &error);
    if (!answer) {
        refuse(error);
        return;
    }
    webkit_user_message_send_reply(m_message.get(), answer.get());
    m_message.reset();
}

void FastAnswer::refuse(std::string_view reason) {
    if (!m_message) {
        return;
    }
    const std::string text(reason);
    auto answer = GObjectPtr<WebKitUserMessage>::retain(
        webkit_user_message_new(road::error_message, g_variant_new(road::error_signature, text.c_str())));
    webkit_user_message_send_reply(m_message.get(), answer.get());
    m_message.reset();
}

gulong attach_fast_road(WebKitWebView* view, FastCallHandler handler) {
    auto on_message = +[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
        if (g_strcmp0(webkit_user_message_get_name(message), road::call_message) != 0) {
            return FALSE;
        }
        FastAnswer answer(message);
        auto call = read_fast_call(message);
        if (!call) {
            std::fprintf(stderr, "weft: %s\n", call.error().message.c_str());
            answer.refuse(call.error().message);
            return TRUE;
        }
        (*static_cast<FastCallHandler*>(data))(std::move(call).value(), std::move(answer));
        return TRUE;
    };
    return g_signal_connect_data(
        view, "user-message-received", G_CALLBACK(on_message), new FastCallHandler(std::move(handler)),
        +[](gpointer data, GClosure*) { delete static_cast<FastCallHandler*>(data); }, GConnectFlags(0));
}

FastRoadSwitch start_fast_road(WebKitWebContext* context, const char* world_name,
                               const std::optional<std::string>& dir) {
    const FastRoadSwitch road_switch = fast_road_switch_from_environment();
    auto enabled = enable_fast_road(context, world_name, road_switch, dir);
    if (!enabled) {
        if (road_switch == FastRoadSwitch::On) {
            std::fprintf(stderr, "weft: %s: bridge calls take the ipc scheme\n",
                         enabled.error().message.c_str());
        }
        return FastRoadSwitch::Off;
    }
    return FastRoadSwitch::On;
}

Result<void> push_fast(WebKitWebView* view, std::string_view text, std::span<const std::uint8_t> bytes) {
    std::string error;
    auto message = block_message(road::push_message, text, bytes, &error);
    if (!message) {
        return make_error(error);
    }
    webkit_web_view_send_message_to_page(view, message.get(), nullptr, nullptr, nullptr);
    return {};
}

} // namespace weft::gtk
