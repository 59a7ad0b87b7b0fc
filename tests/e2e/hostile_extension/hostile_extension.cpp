// A hostile web process, for the end-to-end tests: a web-process extension loaded beside the shell's own,
// which sends the UI process fast-road call messages that lie about their byte blocks, and batches of calls
// that break the batch's rules. It defines
// `__hostileRun(each)` in the page's world of every top-level document; each is called once per message as
// each(case, reply message name, reply text, messages still unanswered).

#include "shell/gtk/fast_road_protocol.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/shared_bytes.h"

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
using weft::gtk::GErrorHolder;
using weft::gtk::GObjectPtr;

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
    const char* message = road::call_message;
};

GVariant* call_parameters(const char* version, std::uint64_t declared, std::int32_t index) {
    return g_variant_new(road::call_signature, version, "{}\n", static_cast<guint64>(declared), index);
}

GVariant* batch_parameters(const char* version, std::size_t count) {
    GVariantBuilder texts;
    g_variant_builder_init(&texts, G_VARIANT_TYPE("as"));
    for (std::size_t i = 0; i < count; ++i) {
        g_variant_builder_add(&texts, "s", "{}\n");
    }
    return g_variant_new(road::calls_signature, version, guint64{7}, &texts);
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
        {"batch with a descriptor",
         batch_parameters(road::version, 2),
         {memory_file(all)},
         road::calls_message},
        {"empty batch", batch_parameters(road::version, 0), {}, road::calls_message},
        {"batch too long",
         batch_parameters(road::version, road::max_batch_calls + 1),
         {},
         road::calls_message},
        {"batch of another version", batch_parameters("0.0.0+other", 2), {}, road::calls_message},
        {"batch with other parameters", g_variant_new("(s)", "{}"), {}, road::calls_message},
    };
}

struct Run {
    WebKitWebPage* page;
    GObjectPtr<JSCValue> each;
    std::size_t waiting = 0;
};

struct Sent {
    Run* run;
    std::string name;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GErrorHolder error;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out());
    if (reply != nullptr && g_object_is_floating(reply)) {
        g_object_ref_sink(reply);
    }
    auto owned = GObjectPtr<WebKitUserMessage>::adopt(reply);
    std::string name = "(none)";
    std::string text;
    if (reply == nullptr) {
        text = error ? error.get()->message : "no reply";
    } else {
        name = webkit_user_message_get_name(reply);
        GVariant* parameters = webkit_user_message_get_parameters(reply);
        if (parameters != nullptr &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE(road::error_signature))) {
            const char* value = nullptr;
            g_variant_get(parameters, "(&s)", &value);
            text = value;
        }
    }
    Run* run = sent->run;
    const std::size_t remaining = --run->waiting;
    auto ignored = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(
        run->each.get(), G_TYPE_STRING, sent->name.c_str(), G_TYPE_STRING, name.c_str(), G_TYPE_STRING,
        text.c_str(), G_TYPE_UINT, static_cast<guint>(remaining), G_TYPE_NONE));
    if (remaining == 0) {
        delete run;
    }
}

void run_cases(JSCValue* each, gpointer data) {
    auto* run = new Run{WEBKIT_WEB_PAGE(data), GObjectPtr<JSCValue>::retain(each)};
    std::vector<Case> cases = hostile_cases();
    run->waiting = cases.size();
    for (Case& hostile : cases) {
        GObjectPtr<GUnixFDList> list;
        if (!hostile.descriptors.empty()) {
            list = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
            for (int fd : hostile.descriptors) {
                g_unix_fd_list_append(list.get(), fd, nullptr);
                ::close(fd);
            }
        }
        // A new message is floating: the send takes it.
        WebKitUserMessage* message =
            webkit_user_message_new_with_fd_list(hostile.message, hostile.parameters, list.get());
        webkit_web_page_send_message_to_view(run->page, message, nullptr, on_reply,
                                             new Sent{run, hostile.name});
    }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) {
        return;
    }
    auto context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto function = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
        context.get(), "__hostileRun", G_CALLBACK(run_cases), page, nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
    jsc_context_set_value(context.get(), "__hostileRun", function.get());
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension*, const GVariant*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
