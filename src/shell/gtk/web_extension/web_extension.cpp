// The shell's web-process extension: the fast road between the shell's own script world and the UI process.
// It defines one object in that world of each top-level document (fast_road_protocol.h) that turns calls
// into user messages to the web view and their answers into calls of the world's callbacks. Byte blocks
// travel as sealed memory files. It decides nothing about what it carries: every check and every
// decision is the UI process's.
//
// Large bytes would cross between the page's world and the shell's world as copies (an event's detail is
// cloned on each side), so the extension also gives the page's world of each top-level document an object
// that keeps blocks by number: the page's transport puts a request's bytes into a block (one copy, into
// the memory file the call sends) and takes an answer's bytes out of one (one copy, into the page's own
// array); only the numbers cross between the worlds. The transport takes that object before any page
// script runs and removes it from the global object.
//
// The UI process gives the name of the script world as the initialization data, a GVariant "(s)".

#include "base/memory.h"
#include "shell/gtk/fast_road_protocol.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/shared_bytes.h"

#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <webkit/webkit-web-process-extension.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace road = weft::fast_road;
using weft::gtk::GCharPtr;
using weft::gtk::GErrorHolder;
using weft::gtk::GObjectPtr;
using JSValuePtr = GObjectPtr<JSCValue>;

WebKitWebProcessExtension* the_extension = nullptr;
WebKitScriptWorld* the_world = nullptr;
constexpr const char* page_blocks_key = "weft-fast-road-blocks";

// A call waiting for the web view's answer: the world's callback, and where an answer's block goes (the
// page's blocks, or a new array for the callback).
enum class AnswerBlocks { AsArray, KeptForThePage };

struct PendingCall {
    JSValuePtr done;
    guint64 page_id = 0;
    AnswerBlocks answer_blocks = AnswerBlocks::AsArray;
    std::uint64_t document = 0;
};

// A batch of calls waiting for their answers, which may come in several messages: the world's callback,
// where answers' blocks go, and which calls are still waiting.
struct PendingBatch {
    JSValuePtr done;
    AnswerBlocks answer_blocks = AnswerBlocks::AsArray;
    std::uint64_t document = 0;
    std::vector<bool> answered;
    std::size_t waiting = 0;
};

// The byte blocks of one page's top-level document, by number: request bodies its world put in and has not
// sent yet, and answer bodies that came for it and have not been taken yet. A new document starts empty.
struct PageBlocks {
    // More requests than this waiting to be sent is not the transport's doing: a block is refused (the
    // transport then sends the bytes as they are).
    static constexpr std::size_t max_waiting = 1024;

    // A request block and the number of bytes put into it.
    struct Request {
        weft::UniqueFd fd;
        std::size_t size = 0;
    };

    std::unordered_map<std::uint32_t, Request> requests;
    std::unordered_map<std::uint32_t, weft::UniqueFd> answers;
    std::uint32_t last = 0;
    // Batches of calls waiting for answers, by number, across documents (an answer for an earlier document
    // goes to that document's world, as for a single call). Numbers start at random: a late answer meant for
    // another web process that the page once had never finds a batch here.
    std::unordered_map<std::uint64_t, PendingBatch> batches;
    std::uint64_t last_batch = (static_cast<std::uint64_t>(g_random_int()) << 32) | g_random_int();
    // Counts the page's top-level documents: an answer for an earlier one is not kept.
    std::uint64_t document = 0;

    // The array take reads answer blocks of up to max_take_buffer bytes into, kept for this document's next
    // take: the page's transport copies what take gives into an array of its own at once, so a block costs
    // no new memory of the engine's (nor its page faults) here.
    static constexpr std::size_t max_take_buffer = 16u << 20;
    JSValuePtr take_buffer;

    void start_document() {
        requests.clear();
        answers.clear();
        take_buffer.reset();
        ++document;
    }

    // A number no block of this document holds (0 is never given).
    std::uint32_t next_number() {
        do {
            ++last;
        } while (last == 0 || requests.contains(last) || answers.contains(last));
        return last;
    }
};

PageBlocks* blocks_of(WebKitWebPage* page) {
    auto* blocks = static_cast<PageBlocks*>(g_object_get_data(G_OBJECT(page), page_blocks_key));
    if (blocks == nullptr) {
        blocks = new PageBlocks;
        g_object_set_data_full(
            G_OBJECT(page), page_blocks_key, blocks,
            +[](gpointer data) { delete static_cast<PageBlocks*>(data); });
    }
    return blocks;
}

// A block number as the page's world sent it: a whole number in range, or 0.
std::uint32_t block_number(JSCValue* value) {
    if (!jsc_value_is_number(value)) {
        return 0;
    }
    const double number = jsc_value_to_double(value);
    if (!(number >= 1 && number <= 4294967295.0) || std::floor(number) != number) {
        return 0;
    }
    return static_cast<std::uint32_t>(number);
}

// The bytes of a JS value that may carry them (a typed array or an ArrayBuffer), without copying.
bool bytes_of(JSCValue* value, const std::uint8_t** data, std::size_t* size) {
    if (jsc_value_is_typed_array(value)) {
        *data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(value, nullptr));
        *size = jsc_value_typed_array_get_size(value);
        return true;
    }
    if (jsc_value_is_array_buffer(value)) {
        gsize length = 0;
        *data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(value, &length));
        *size = length;
        return true;
    }
    return false;
}

// The descriptor of a message's block (index -1: none, an empty descriptor).
bool message_block(WebKitUserMessage* message, gint32 index, weft::UniqueFd* fd, std::string* error) {
    if (index < 0) {
        return true;
    }
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (fds == nullptr || index >= g_unix_fd_list_get_length(fds)) {
        *error = "the answer's descriptor list is short";
        return false;
    }
    *fd = weft::UniqueFd(g_unix_fd_list_get(fds, index, nullptr));
    if (!*fd) {
        *error = "the answer's block cannot be read";
        return false;
    }
    return true;
}

// Reads a block's first size bytes into data.
bool read_block(const weft::UniqueFd& fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd.get(), data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A block as a new Uint8Array of the context: one copy, straight from the memory file into memory the
// JavaScript engine allocated (it refuses array buffers over foreign memory).
JSValuePtr block_as_array(JSCContext* context, const weft::UniqueFd& fd, std::string* error) {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || status.st_size < 0) {
        *error = "the answer's block cannot be read";
        return {};
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    auto array = JSValuePtr::adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
    gsize length = 0;
    auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array.get(), &length));
    weft::prefault_for_writing(data, size);
    if (!read_block(fd, data, size)) {
        *error = "the answer's block cannot be read";
        return {};
    }
    return array;
}

// A block as a Uint8Array over the start of the page's take buffer (made, or made bigger, when it is too
// small), for a block of up to max_take_buffer bytes; a bigger one as a new array.
JSValuePtr block_in_take_buffer(JSCContext* context, PageBlocks* blocks, const weft::UniqueFd& fd,
                                std::string* error) {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || status.st_size < 0) {
        *error = "the answer's block cannot be read";
        return {};
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size > PageBlocks::max_take_buffer) {
        return block_as_array(context, fd, error);
    }
    JSValuePtr& buffer = blocks->take_buffer;
    if (buffer && (jsc_value_get_context(buffer.get()) != context ||
                   jsc_value_typed_array_get_size(buffer.get()) < size)) {
        buffer.reset();
    }
    if (!buffer) {
        buffer = JSValuePtr::adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
        gsize length = 0;
        weft::prefault_for_writing(jsc_value_typed_array_get_data(buffer.get(), &length), size);
    }
    auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(buffer.get(), nullptr));
    if (!read_block(fd, data, size)) {
        *error = "the answer's block cannot be read";
        return {};
    }
    auto whole = JSValuePtr::adopt(jsc_value_typed_array_get_buffer(buffer.get()));
    return JSValuePtr::adopt(jsc_value_new_typed_array_with_buffer(whole.get(), JSC_TYPED_ARRAY_UINT8, 0,
                                                                   static_cast<gssize>(size)));
}

// Calls a function of the world with values; what it returns is dropped.
template <typename... Values>
void call_function(JSCValue* function, const Values&... values) {
    std::array<JSCValue*, sizeof...(Values)> parameters{values.get()...};
    auto result = JSValuePtr::adopt(
        jsc_value_function_callv(function, static_cast<guint>(parameters.size()), parameters.data()));
}

void fail_call(JSCValue* done, const char* text) {
    JSCContext* context = jsc_value_get_context(done);
    auto error = JSValuePtr::adopt(jsc_value_new_string(context, text));
    auto null = JSValuePtr::adopt(jsc_value_new_null(context));
    call_function(done, error, null, null);
}

// An answer's text and block (its descriptor index in the message, or -1) as the world's two values: the
// block as a new array, or kept in the page's blocks with its number as the value.
bool answer_values(JSCContext* context, WebKitUserMessage* message, PageBlocks* keep, const char* text_value,
                   gint32 index, JSValuePtr* text, JSValuePtr* bytes, std::string* problem) {
    weft::UniqueFd fd;
    if (!message_block(message, index, &fd, problem)) {
        return false;
    }
    if (!fd) {
        *bytes = JSValuePtr::adopt(jsc_value_new_null(context));
    } else if (keep != nullptr) {
        const std::uint32_t number = keep->next_number();
        keep->answers.emplace(number, std::move(fd));
        *bytes = JSValuePtr::adopt(jsc_value_new_number(context, number));
    } else if (!(*bytes = block_as_array(context, fd, problem))) {
        return false;
    }
    *text = JSValuePtr::adopt(jsc_value_new_string(context, text_value));
    return true;
}

// A reply message's (text, byte count, descriptor index) as the world's two values.
bool message_values(JSCContext* context, WebKitUserMessage* message, PageBlocks* keep, JSValuePtr* text,
                    JSValuePtr* bytes, std::string* problem) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(road::reply_signature))) {
        *problem = "the web view's answer is malformed";
        return false;
    }
    const char* text_value = nullptr;
    guint64 size = 0;
    gint32 index = -1;
    g_variant_get(parameters, "(&sti)", &text_value, &size, &index);
    return answer_values(context, message, keep, text_value, index, text, bytes, problem);
}

// Where an answer's block goes for a call that asked to keep it: the page's blocks, while the document
// that made the call is still the page's (else null, with the reason in problem).
PageBlocks* kept_blocks(WebKitWebPage* page, std::uint64_t document, std::string* problem) {
    PageBlocks* blocks = blocks_of(page);
    if (blocks->document != document) {
        *problem = "call: the document is gone";
        return nullptr;
    }
    return blocks;
}

// The web view's answer to a message this extension sent, or null with the reason in failure.
GObjectPtr<WebKitUserMessage> finish_send(GObject* source, GAsyncResult* result, std::string* failure) {
    GErrorHolder error;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out());
    if (reply != nullptr && g_object_is_floating(reply)) {
        g_object_ref_sink(reply); // the one reference this call owns
    }
    if (reply == nullptr) {
        *failure = error ? error.message() : "the web view did not answer";
    }
    return GObjectPtr<WebKitUserMessage>::adopt(reply);
}

// The reason an answer gives when it is a well-formed refusal; null for any other answer.
const char* refusal_text(WebKitUserMessage* answer) {
    GVariant* parameters = webkit_user_message_get_parameters(answer);
    if (g_strcmp0(webkit_user_message_get_name(answer), road::error_message) != 0 || parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(road::error_signature))) {
        return nullptr;
    }
    const char* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    return text;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    JSCValue* done = pending->done.get();
    std::string failure;
    auto answer = finish_send(source, result, &failure);
    if (!answer) {
        fail_call(done, failure.c_str());
        return;
    }
    const char* name = webkit_user_message_get_name(answer.get());
    JSCContext* context = jsc_value_get_context(done);
    if (g_strcmp0(name, road::reply_message) == 0) {
        JSValuePtr text;
        JSValuePtr bytes;
        std::string problem;
        PageBlocks* keep = nullptr;
        if (pending->answer_blocks == AnswerBlocks::KeptForThePage) {
            WebKitWebPage* page = webkit_web_process_extension_get_page(the_extension, pending->page_id);
            if (page == nullptr) {
                fail_call(done, "call: the page is gone");
                return;
            }
            if (!(keep = kept_blocks(page, pending->document, &problem))) {
                fail_call(done, problem.c_str());
                return;
            }
        }
        if (!message_values(context, answer.get(), keep, &text, &bytes, &problem)) {
            fail_call(done, problem.c_str());
            return;
        }
        call_function(done, JSValuePtr::adopt(jsc_value_new_null(context)), text, bytes);
        return;
    }
    const char* refusal = refusal_text(answer.get());
    fail_call(done, refusal != nullptr ? refusal : "the web view's answer is malformed");
}

// call(text, bytes, done, keep), bound to one page by its id.
void js_call(GPtrArray* arguments, gpointer data) {
    const auto page_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
    if (arguments->len < 3) {
        return;
    }
    auto* text = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
    auto* bytes = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
    auto* done = static_cast<JSCValue*>(g_ptr_array_index(arguments, 2));
    if (!jsc_value_is_function(done)) {
        return;
    }
    if (!jsc_value_is_string(text)) {
        fail_call(done, "call: the text must be a string");
        return;
    }
    WebKitWebPage* page = webkit_web_process_extension_get_page(the_extension, page_id);
    if (page == nullptr) {
        fail_call(done, "call: the page is gone");
        return;
    }
    const AnswerBlocks answer_blocks =
        arguments->len > 3 && jsc_value_to_boolean(static_cast<JSCValue*>(g_ptr_array_index(arguments, 3)))
            ? AnswerBlocks::KeptForThePage
            : AnswerBlocks::AsArray;
    const std::uint8_t* data_bytes = nullptr;
    std::size_t size = 0;
    weft::UniqueFd block;
    if (bytes_of(bytes, &data_bytes, &size)) {
        auto made = weft::make_sealed_bytes({data_bytes, size});
        if (!made) {
            fail_call(done, made.error().message.c_str());
            return;
        }
        block = std::move(made).value();
    } else if (jsc_value_is_number(bytes)) {
        // A block the page's world put in.
        PageBlocks* blocks = blocks_of(page);
        auto found = blocks->requests.find(block_number(bytes));
        if (found == blocks->requests.end()) {
            fail_call(done, "call: no such block");
            return;
        }
        block = std::move(found->second.fd);
        size = found->second.size;
        blocks->requests.erase(found);
    } else if (!jsc_value_is_null(bytes) && !jsc_value_is_undefined(bytes)) {
        fail_call(done, "call: bytes must be a Uint8Array, an ArrayBuffer, a block number or null");
        return;
    }
    GObjectPtr<GUnixFDList> fds;
    gint32 index = -1;
    if (block) {
        fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(nullptr, 0));
        index = g_unix_fd_list_append(fds.get(), block.get(), nullptr);
        // The list holds a duplicate; block closes its own descriptor.
    }
    GCharPtr text_value(jsc_value_to_string(text));
    GVariant* parameters = g_variant_new(road::call_signature, road::version, text_value.get(),
                                         static_cast<guint64>(size), index);
    // A new message is floating: the send takes it.
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(road::call_message, parameters, fds.get());
    auto* pending =
        new PendingCall{JSValuePtr::retain(done), page_id, answer_blocks, blocks_of(page)->document};
    webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, pending);
}

void fail_batch(JSCValue* done, const char* text) {
    JSCContext* context = jsc_value_get_context(done);
    auto error = JSValuePtr::adopt(jsc_value_new_string(context, text));
    auto index = JSValuePtr::adopt(jsc_value_new_number(context, -1));
    auto null = JSValuePtr::adopt(jsc_value_new_null(context));
    call_function(done, error, index, null, null);
}

// Ends a batch that failed as a whole (the web view refused it or did not answer).
void fail_waiting_batch(WebKitWebPage* page, std::uint64_t number, const char* text) {
    PageBlocks* blocks = blocks_of(page);
    auto found = blocks->batches.find(number);
    if (found == blocks->batches.end()) {
        return;
    }
    JSValuePtr done = std::move(found->second.done);
    blocks->batches.erase(found);
    fail_batch(done.get(), text);
}

// Hands each answer of an "answers" message to its call's callback. Answers for a batch this page does not
// wait for, or for a call already answered, are dropped. Returns false for a malformed message.
bool deliver_answers(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(road::answers_signature))) {
        return false;
    }
    guint64 number = 0;
    GVariantIter* entries = nullptr;
    g_variant_get(parameters, "(ta(ubsti))", &number, &entries);
    std::unique_ptr<GVariantIter, decltype(&g_variant_iter_free)> owned_entries(entries, g_variant_iter_free);
    PageBlocks* blocks = blocks_of(page);
    auto found = blocks->batches.find(number);
    if (found == blocks->batches.end()) {
        return true;
    }
    // The batch's state is read and updated before any callback runs: a callback may send more calls.
    PendingBatch& batch = found->second;
    JSValuePtr done = batch.done;
    const AnswerBlocks answer_blocks = batch.answer_blocks;
    const std::uint64_t document = batch.document;
    struct Answer {
        std::uint32_t index;
        gboolean refused;
        const char* text;
        gint32 fd_index;
    };
    std::vector<Answer> answers;
    guint32 index = 0;
    gboolean refused = FALSE;
    const char* text = nullptr;
    guint64 size = 0;
    gint32 fd_index = -1;
    while (g_variant_iter_next(entries, "(ub&sti)", &index, &refused, &text, &size, &fd_index)) {
        if (index < batch.answered.size() && !batch.answered[index]) {
            batch.answered[index] = true;
            --batch.waiting;
            answers.push_back(Answer{index, refused, text, fd_index});
        }
    }
    if (batch.waiting == 0) {
        blocks->batches.erase(found);
    }
    JSCContext* context = jsc_value_get_context(done.get());
    auto null = JSValuePtr::adopt(jsc_value_new_null(context));
    for (const Answer& answer : answers) {
        auto at = JSValuePtr::adopt(jsc_value_new_number(context, answer.index));
        std::string problem;
        PageBlocks* keep = nullptr;
        if (answer.refused) {
            problem = answer.text;
        } else if (answer_blocks == AnswerBlocks::AsArray || (keep = kept_blocks(page, document, &problem))) {
            JSValuePtr answer_text;
            JSValuePtr bytes;
            if (answer_values(context, message, keep, answer.text, answer.fd_index, &answer_text, &bytes,
                              &problem)) {
                call_function(done.get(), null, at, answer_text, bytes);
                continue;
            }
        }
        auto error = JSValuePtr::adopt(jsc_value_new_string(context, problem.c_str()));
        call_function(done.get(), error, at, null, null);
    }
    return true;
}

// Which batch of which page a reply belongs to.
struct BatchKey {
    guint64 page_id = 0;
    std::uint64_t number = 0;
};

void on_batch_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BatchKey> key(static_cast<BatchKey*>(data));
    std::string failure;
    auto answer = finish_send(source, result, &failure);
    WebKitWebPage* page = webkit_web_process_extension_get_page(the_extension, key->page_id);
    if (page == nullptr) {
        return; // its batches went with it
    }
    if (!answer) {
        fail_waiting_batch(page, key->number, failure.c_str());
        return;
    }
    if (g_strcmp0(webkit_user_message_get_name(answer.get()), road::answers_message) == 0 &&
        deliver_answers(page, answer.get())) {
        return;
    }
    const char* refusal = refusal_text(answer.get());
    fail_waiting_batch(page, key->number,
                       refusal != nullptr ? refusal : "the web view's answer is malformed");
}

// calls(texts, done, keep), bound to one page by its id.
void js_calls(GPtrArray* arguments, gpointer data) {
    const auto page_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
    if (arguments->len < 2) {
        return;
    }
    auto* texts = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
    auto* done = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
    if (!jsc_value_is_function(done)) {
        return;
    }
    WebKitWebPage* page = webkit_web_process_extension_get_page(the_extension, page_id);
    if (page == nullptr) {
        fail_batch(done, "calls: the page is gone");
        return;
    }
    if (!jsc_value_is_array(texts)) {
        fail_batch(done, "calls: the texts must be an array");
        return;
    }
    auto length = JSValuePtr::adopt(jsc_value_object_get_property(texts, "length"));
    const double count = jsc_value_to_double(length.get());
    if (!(count >= 1 && count <= static_cast<double>(road::max_batch_calls))) {
        const std::string text =
            "calls: a batch holds 1 to " + std::to_string(road::max_batch_calls) + " texts";
        fail_batch(done, text.c_str());
        return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (guint i = 0; i < static_cast<guint>(count); ++i) {
        auto text = JSValuePtr::adopt(jsc_value_object_get_property_at_index(texts, i));
        if (!jsc_value_is_string(text.get())) {
            g_variant_builder_clear(&builder);
            fail_batch(done, "calls: each text must be a string");
            return;
        }
        GCharPtr value(jsc_value_to_string(text.get()));
        g_variant_builder_add(&builder, "s", value.get());
    }
    PageBlocks* blocks = blocks_of(page);
    do {
        ++blocks->last_batch;
    } while (blocks->batches.contains(blocks->last_batch));
    const std::uint64_t number = blocks->last_batch;
    const AnswerBlocks answer_blocks =
        arguments->len > 2 && jsc_value_to_boolean(static_cast<JSCValue*>(g_ptr_array_index(arguments, 2)))
            ? AnswerBlocks::KeptForThePage
            : AnswerBlocks::AsArray;
    const auto calls = static_cast<std::size_t>(count);
    blocks->batches.emplace(number, PendingBatch{JSValuePtr::retain(done), answer_blocks, blocks->document,
                                                 std::vector<bool>(calls, false), calls});
    GVariant* parameters =
        g_variant_new(road::calls_signature, road::version, static_cast<guint64>(number), &builder);
    WebKitUserMessage* message = webkit_user_message_new(road::calls_message, parameters);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_batch_reply,
                                         new BatchKey{page_id, number});
}

// put(bytes) -> number, or null when the bytes are not a Uint8Array or an ArrayBuffer or too many blocks
// wait.
JSCValue* js_put(GPtrArray* arguments, gpointer data) {
    const auto page_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
    WebKitWebPage* page = webkit_web_process_extension_get_page(the_extension, page_id);
    JSCContext* context = jsc_context_get_current();
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    if (page == nullptr || arguments->len < 1 ||
        !bytes_of(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)), &bytes, &size)) {
        return jsc_value_new_null(context);
    }
    PageBlocks* blocks = blocks_of(page);
    if (blocks->requests.size() >= PageBlocks::max_waiting) {
        return jsc_value_new_null(context);
    }
    auto block = weft::make_sealed_bytes({bytes, size});
    if (!block) {
        return jsc_value_new_null(context);
    }
    const std::uint32_t number = blocks->next_number();
    blocks->requests.emplace(number, PageBlocks::Request{std::move(block).value(), size});
    return jsc_value_new_number(context, number);
}

// take(number) -> a new Uint8Array with the answer block's bytes, or null when there is no such block.
JSCValue* js_take(GPtrArray* arguments, gpointer data) {
    const auto page_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
    WebKitWebPage* page = webkit_web_process_extension_get_page(the_extension, page_id);
    JSCContext* context = jsc_context_get_current();
    if (page == nullptr || arguments->len < 1) {
        return jsc_value_new_null(context);
    }
    PageBlocks* blocks = blocks_of(page);
    auto found = blocks->answers.find(block_number(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0))));
    if (found == blocks->answers.end()) {
        return jsc_value_new_null(context);
    }
    weft::UniqueFd fd = std::move(found->second);
    blocks->answers.erase(found);
    std::string error;
    auto array = block_in_take_buffer(context, blocks, fd, &error);
    return array ? g_object_ref(array.get()) : jsc_value_new_null(context);
}

// The page's world of a new top-level document: its blocks start empty, and it gets the object with put and
// take.
void on_page_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) {
        return;
    }
    blocks_of(page)->start_document();
    auto owned_context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context(frame));
    JSCContext* context = owned_context.get();
    auto object = JSValuePtr::adopt(jsc_value_new_object(context, nullptr, nullptr));
    const gpointer page_id = GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page)));
    auto put = JSValuePtr::adopt(jsc_value_new_function_variadic(context, "put", G_CALLBACK(js_put), page_id,
                                                                 nullptr, JSC_TYPE_VALUE));
    jsc_value_object_set_property(object.get(), "put", put.get());
    auto take = JSValuePtr::adopt(jsc_value_new_function_variadic(context, "take", G_CALLBACK(js_take),
                                                                  page_id, nullptr, JSC_TYPE_VALUE));
    jsc_value_object_set_property(object.get(), "take", take.get());
    jsc_context_set_value(context, road::page_blocks_object, object.get());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) {
        return;
    }
    auto owned_context =
        GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    JSCContext* context = owned_context.get();
    auto object = JSValuePtr::adopt(jsc_value_new_object(context, nullptr, nullptr));
    const guint64 page_id = webkit_web_page_get_id(page);
    auto call = JSValuePtr::adopt(
        jsc_value_new_function_variadic(context, "call", G_CALLBACK(js_call),
                                        GSIZE_TO_POINTER(static_cast<gsize>(page_id)), nullptr, G_TYPE_NONE));
    jsc_value_object_set_property(object.get(), "call", call.get());
    auto calls = JSValuePtr::adopt(
        jsc_value_new_function_variadic(context, "calls", G_CALLBACK(js_calls),
                                        GSIZE_TO_POINTER(static_cast<gsize>(page_id)), nullptr, G_TYPE_NONE));
    jsc_value_object_set_property(object.get(), "calls", calls.get());
    auto max_calls =
        JSValuePtr::adopt(jsc_value_new_number(context, static_cast<double>(road::max_batch_calls)));
    jsc_value_object_set_property(object.get(), "maxCalls", max_calls.get());
    auto version = JSValuePtr::adopt(jsc_value_new_string(context, road::version));
    jsc_value_object_set_property(object.get(), "version", version.get());
    jsc_context_set_value(context, road::script_object, object.get());
}

// Answers that came after their batch's reply.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), road::answers_message) != 0) {
        return FALSE;
    }
    deliver_answers(page, message);
    return TRUE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension,
                                                       const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(s)"))) {
        return; // not started by a shell that knows this extension
    }
    const char* world_name = nullptr;
    g_variant_get(data, "(&s)", &world_name);
    the_extension = extension;
    the_world = webkit_script_world_new_with_name(world_name);
    g_signal_connect(the_world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_page_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
