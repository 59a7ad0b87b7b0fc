// A hostile web process, for the end-to-end tests: a web-process extension loaded beside the shell's own,
// which sends the UI process fast-road call messages that lie about their byte blocks. It defines
// `__hostileRun(each)` in the page's world of every top-level document; each is called once per message as
// each(case, reply message name, reply text, messages still unanswered).

#include "shell/bridge/fast_road_protocol.h"
#include "shell/bridge/shared_bytes.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit/webkit-web-process-extension.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace road = weft::fast_road;

// A memory file of 16 bytes with the given seals (none: unsealed).
int memory_file(unsigned seals) {
    const int fd = ::memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    const char bytes[16] = "0123456789abcde";
    if (fd < 0 || ::write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
        return -1;
    }
    if (seals != 0 && ::fcntl(fd, F_ADD_SEALS, seals) != 0) {
        return -1;
    }
    return fd;
}

struct Case {
    const char* name;
    GVariant* parameters;         // floating
    std::vector<int> descriptors; // given to the message's list, then closed here
};

GVariant* call_parameters(const char* version, std::uint64_t declared, std::int32_t index) {
    return g_variant_new(road::call_signature, version, "{}\n", static_cast<guint64>(declared), index);
}

std::vector<Case> hostile_cases() {
    const unsigned all = static_cast<unsigned>(weft::shared_bytes_required_seals);
    int pipe_ends[2] = {-1, -1};
    if (::pipe(pipe_ends) != 0) {
        pipe_ends[0] = pipe_ends[1] = -1;
    }
    ::close(pipe_ends[1]);
    return {
        {"wrong size", call_parameters(road::version, 100, 0), {memory_file(all)}},
        {"unsealed", call_parameters(road::version, 16, 0), {memory_file(0)}},
        {"writable", call_parameters(road::version, 16, 0), {memory_file(all & ~F_SEAL_WRITE)}},
        {"not a memory file", call_parameters(road::version, 16, 0), {pipe_ends[0]}},
        {"truncated list", call_parameters(road::version, 16, 1), {memory_file(all)}},
        {"no list", call_parameters(road::version, 16, 0), {}},
        {"bytes without a descriptor", call_parameters(road::version, 16, -1), {}},
        {"other version", call_parameters("0.0.0+other", 0, -1), {}},
        {"other parameters", g_variant_new("(s)", "{}"), {}},
    };
}

struct Run {
    WebKitWebPage* page;
    JSCValue* each;
    std::size_t waiting = 0;
};

struct Sent {
    Run* run;
    std::string name;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    std::string name = "(none)";
    std::string text;
    if (reply == nullptr) {
        text = error != nullptr ? error->message : "no reply";
        g_clear_error(&error);
    } else {
        name = webkit_user_message_get_name(reply);
        GVariant* parameters = webkit_user_message_get_parameters(reply);
        if (parameters != nullptr &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE(road::error_signature))) {
            const char* value = nullptr;
            g_variant_get(parameters, "(&s)", &value);
            text = value;
        }
        g_object_unref(reply);
    }
    Run* run = sent->run;
    const std::size_t remaining = --run->waiting;
    JSCValue* ignored = jsc_value_function_call(run->each, G_TYPE_STRING, sent->name.c_str(), G_TYPE_STRING,
                                                name.c_str(), G_TYPE_STRING, text.c_str(), G_TYPE_UINT,
                                                static_cast<guint>(remaining), G_TYPE_NONE);
    g_clear_object(&ignored);
    if (remaining == 0) {
        g_object_unref(run->each);
        delete run;
    }
}

void run_cases(JSCValue* each, gpointer data) {
    auto* run = new Run{WEBKIT_WEB_PAGE(data), JSC_VALUE(g_object_ref(each))};
    std::vector<Case> cases = hostile_cases();
    run->waiting = cases.size();
    for (Case& hostile : cases) {
        GUnixFDList* list = nullptr;
        if (!hostile.descriptors.empty()) {
            list = g_unix_fd_list_new();
            for (int fd : hostile.descriptors) {
                g_unix_fd_list_append(list, fd, nullptr);
                ::close(fd);
            }
        }
        WebKitUserMessage* message =
            webkit_user_message_new_with_fd_list(road::call_message, hostile.parameters, list);
        g_clear_object(&list);
        webkit_web_page_send_message_to_view(run->page, message, nullptr, on_reply,
                                             new Sent{run, hostile.name});
    }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) {
        return;
    }
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function = jsc_value_new_function(context, "__hostileRun", G_CALLBACK(run_cases), page, nullptr,
                                                G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    jsc_context_set_value(context, "__hostileRun", function);
    g_object_unref(function);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension*, const GVariant*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
