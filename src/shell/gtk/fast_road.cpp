/*
 * Carries bridge calls from the web process to the shell as WebKit user messages, with bytes
 * passed as shared blocks through descriptors beside the text. The web context is first pointed at
 * the extension's folder; a view's messages are then checked, read and handed to its handler with
 * a FastAnswer. A single call is answered on its own message. The calls of a batch share one
 * collector, whose reply carries the answers ready once the handler has seen every call, and later
 * answers go to the page separately. An answer destroyed unused refuses its call.
 */
#include "shell/gtk/fast_road.h"

#include "shell/gtk/fast_road_protocol.h"

#include <gio/gunixfdlist.h>

#include <filesystem>
#include <memory>
#include <utility>

namespace weft::gtk {

namespace road = weft::fast_road;

// Tries the folder placed relative to the program first, then the build's folder, and answers the
// first that holds the module as a regular file.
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
        // With a build root of /src/build, /src/build/bin/app gives "bin/app" and passes, while
        // /usr/bin/app gives a path that starts with ".." and does not. An empty result means that
        // no relative path exists.
        if (!relative.empty() && *relative.begin() != "..") {
            candidates.emplace_back(WEFT_WEB_EXTENSION_BUILD_DIR);
        }
    }
    for (const fs::path& dir : candidates) {
        // The error argument makes a missing or unreadable folder count as "not here" instead of
        // throwing.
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
    // A given folder is taken as it is, without looking for the module in it; the search runs only
    // when none is given.
    auto dir = given_dir ? given_dir : find_web_extension_dir(executable ? executable.str() : std::string());
    if (!dir) {
        return make_error(std::string("no web-process extension (") + road::module_name + ") was found");
    }
    // WebKit uses both settings when it starts a web process, so this has to run before the
    // context starts its first one. The extension receives the world's name as its initialization
    // data.
    webkit_web_context_set_web_process_extensions_directory(context, dir->c_str());
    webkit_web_context_set_web_process_extensions_initialization_user_data(context,
                                                                           g_variant_new("(s)", world_name));
    return {};
}

namespace {

enum class AnswerKind { Reply, Refusal };

// How many descriptors a message's list holds.
std::size_t descriptor_count(WebKitUserMessage* message) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    return fds != nullptr ? static_cast<std::size_t>(g_unix_fd_list_get_length(fds)) : 0;
}

// The parameters of a message that must be named name and have signature, whose first member is the
// extension's version: checked, or refused naming the message as what ("a call") and noun ("call").
Result<GVariant*> checked_parameters(WebKitUserMessage* message, const char* name, const char* signature,
                                     std::string_view what, std::string_view noun) {
    if (g_strcmp0(webkit_user_message_get_name(message), name) != 0) {
        return make_error("refused a fast-road message: it is not " + std::string(what));
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // The type is checked before anything is unpacked, because GLib treats a format that does not
    // match the variant as a programming error. The readers below rely on this check when they
    // call g_variant_get.
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(signature))) {
        return make_error("refused a fast-road " + std::string(noun) + ": its parameters are not " +
                          signature);
    }
    const char* version = nullptr;
    g_variant_get_child(parameters, 0, "&s", &version);
    if (g_strcmp0(version, road::version) != 0) {
        return make_error("refused a fast-road " + std::string(noun) +
                          ": the web-process extension's version " + version + " is not the shell's " +
                          road::version);
    }
    // The variant still belongs to the message: callers neither release it nor use it after the
    // message is gone.
    return parameters;
}

// A block's descriptor from a message's list (a duplicate the caller owns), after the list's own check.
Result<SharedBytes> message_block(WebKitUserMessage* message, std::int32_t index, std::uint64_t declared) {
    WEFT_TRY(judge_fd_list(index, descriptor_count(message)));
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    // A negative index means "no block" and is valid only with a declared size of 0, which gives
    // empty bytes. An index of -1 with 5 declared bytes is refused.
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
    // The declared size comes from the sender, so it goes along with the descriptor for adopt to
    // accept or refuse.
    return SharedBytes::adopt(std::move(fd), declared);
}

// Puts bytes into a new block at the end of fds (made when it does not exist yet): the block's index there.
Result<gint32> append_block(GObjectPtr<GUnixFDList>& fds, std::span<const std::uint8_t> bytes) {
    auto block = WEFT_TRY(make_sealed_bytes(bytes));
    if (!fds) {
        fds = GObjectPtr<GUnixFDList>::adopt(G_UNIX_FD_LIST(g_unix_fd_list_new()));
    }
    // The index counts the blocks already in the list: the first block gets 0, the next 1. GLib
    // answers -1 when it cannot duplicate the descriptor.
    const gint32 index = g_unix_fd_list_append(fds.get(), block.get(), nullptr);
    if (index < 0) {
        return make_error("the block cannot be added to the message");
    }
    return index; // the list holds a duplicate; block closes its own descriptor
}

// Builds the reply to a single call. An empty result means that *error holds the reason; empty
// bytes are no failure and travel as size 0 with index -1.
GObjectPtr<WebKitUserMessage> block_message(const char* name, std::string_view text,
                                            std::span<const std::uint8_t> bytes, const SharedBytes* block,
                                            std::string* error) {
    GObjectPtr<GUnixFDList> fds;
    gint32 index = -1;
    // The block's own descriptor is sent, without a copy, only when bytes is exactly the whole
    // block: same start and same length. The receiver gets the whole block behind a descriptor, so
    // a part, such as 10 bytes of a block of 100, is copied into a new one below.
    if (block != nullptr && !bytes.empty() && block->descriptor() >= 0 &&
        bytes.data() == block->bytes().data() && bytes.size() == block->bytes().size()) {
        fds = GObjectPtr<GUnixFDList>::adopt(G_UNIX_FD_LIST(g_unix_fd_list_new()));
        index = g_unix_fd_list_append(fds.get(), block->descriptor(), nullptr); // the list holds a duplicate
        if (index < 0) {
            *error = "the block cannot be added to the message";
            return {};
        }
    } else if (!bytes.empty()) {
        auto appended = append_block(fds, bytes);
        if (!appended) {
            *error = appended.error().message;
            return {};
        }
        index = *appended;
    }
    // The variant needs a terminated string, which a string_view does not promise.
    const std::string text_value(text);
    GVariant* parameters =
        g_variant_new(road::reply_signature, text_value.c_str(), static_cast<guint64>(bytes.size()), index);
    // WebKit creates a user message with a floating reference, unlike the descriptor list above,
    // hence retain here and adopt there.
    return GObjectPtr<WebKitUserMessage>::retain(
        webkit_user_message_new_with_fd_list(name, parameters, fds.get()));
}

} // namespace

Result<FastCall> read_fast_call(WebKitUserMessage* message) {
    GVariant* parameters =
        WEFT_TRY(checked_parameters(message, road::call_message, road::call_signature, "a call", "call"));
    const char* text = nullptr;
    guint64 declared = 0;
    gint32 index = -1;
    g_variant_get(parameters, "(&s&sti)", nullptr, &text, &declared, &index); // the version is checked
    FastCall call;
    call.text = text;
    call.bytes = WEFT_TRY(message_block(message, index, declared));
    return call;
}

Result<FastBatch> read_fast_batch(WebKitUserMessage* message) {
    GVariant* parameters = WEFT_TRY(
        checked_parameters(message, road::calls_message, road::calls_signature, "a batch of calls", "batch"));
    FastBatch batch;
    guint64 number = 0;
    GVariant* list = nullptr;
    // "@as" hands out a new reference to the array, which texts releases; "&s" would only lend a
    // string.
    g_variant_get(parameters, "(&st@as)", nullptr, &number, &list); // the version is checked
    const GVariantPtr texts(list);
    const std::size_t count = g_variant_n_children(texts.get());
    if (count == 0 || count > road::max_batch_calls) {
        return make_error("refused a fast-road batch: it holds " + std::to_string(count) + " calls, 1 to " +
                          std::to_string(road::max_batch_calls) + " expected");
    }
    // A batch's signature has no descriptor index, so its list is judged as that of a call that
    // names no block.
    WEFT_TRY(judge_fd_list(-1, descriptor_count(message)));
    batch.number = number;
    batch.texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        gsize length = 0;
        GVariantPtr child(g_variant_get_child_value(texts.get(), i));
        const char* text = g_variant_get_string(child.get(), &length);
        batch.texts.emplace_back(text, length);
    }
    return batch;
}

// The answers of one batch: collected for the batch's reply until the UI has handed on every call, then
// sent to the page one by one as they come (the extension finds their calls by the batch's number).
class FastBatchAnswers {
public:
    // The message is retained because its reply is sent later than the read. The view is held
    // weakly, so that a call still waiting for its answer does not keep a closed view alive.
    FastBatchAnswers(WebKitUserMessage* message, WebKitWebView* view, std::uint64_t number)
        : m_message(GObjectPtr<WebKitUserMessage>::retain(message)), m_view(view), m_number(number) {}

    // Covers a collector that goes before reply() was called; after a reply this does nothing.
    ~FastBatchAnswers() { reply(); }

    FastBatchAnswers(const FastBatchAnswers&) = delete;
    FastBatchAnswers& operator=(const FastBatchAnswers&) = delete;

    void add(std::uint32_t index, AnswerKind kind, std::string_view text,
             std::span<const std::uint8_t> bytes) {
        // The held message also marks the phase: while it is set, answers are collected, and once
        // reply() has cleared it, each goes out by itself.
        if (m_message) {
            m_collected.add(index, kind, text, bytes);
            return;
        }
        // A late answer gets its own entries and descriptor list, so its block has index 0
        // whatever the batch's reply held.
        Entries late;
        late.add(index, kind, text, bytes);
        // When the view is gone there is no page to tell, and the answer is dropped.
        if (auto view = m_view.get()) {
            auto answers = late.message(m_number);
            webkit_web_view_send_message_to_page(view.get(), answers.get(), nullptr, nullptr, nullptr);
        }
    }

    // Replies to the batch's message with the answers collected so far, once.
    void reply() {
        if (!m_message) {
            return;
        }
        auto answers = m_collected.message(m_number);
        webkit_user_message_send_reply(m_message.get(), answers.get());
        // From here on add() sends at once. Resetting the entries also closes the collector's
        // descriptors.
        m_message.reset();
        m_collected = Entries();
    }

private:
    // Entries of an "answers" message, with the descriptor list of their blocks.
    class Entries {
    public:
        void add(std::uint32_t index, AnswerKind kind, std::string_view text,
                 std::span<const std::uint8_t> bytes) {
            gint32 fd_index = -1;
            if (kind == AnswerKind::Reply && !bytes.empty()) {
                auto appended = append_block(m_fds, bytes);
                if (!appended) {
                    // Recurses only once, since a refusal never tries to add a block. The call
                    // still gets an answer, with the failure as its reason.
                    add(index, AnswerKind::Refusal, appended.error().message, {});
                    return;
                }
                fd_index = *appended;
            }
            // Three replies of 3, 0 and 7 bytes get the descriptor indexes 0, -1 and 1, so an
            // entry's place in the batch says nothing about its block.
            m_entries.push_back(
                Entry{index, kind, std::string(text), fd_index < 0 ? 0 : bytes.size(), fd_index});
        }

        GObjectPtr<WebKitUserMessage> message(std::uint64_t number) const {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ubsti)"));
            for (const Entry& entry : m_entries) {
                g_variant_builder_add(&builder, "(ubsti)", entry.index, entry.kind == AnswerKind::Refusal,
                                      entry.text.c_str(), static_cast<guint64>(entry.size), entry.fd_index);
            }
            // g_variant_new takes over the builder's content, so the builder needs no clearing
            // afterwards.
            GVariant* parameters = g_variant_new("(ta(ubsti))", static_cast<guint64>(number), &builder);
            return GObjectPtr<WebKitUserMessage>::retain(
                webkit_user_message_new_with_fd_list(road::answers_message, parameters, m_fds.get()));
        }

    private:
        struct Entry {
            std::uint32_t index;
            AnswerKind kind;
            std::string text;
            std::size_t size;
            gint32 fd_index;
        };
        std::vector<Entry> m_entries;
        // Stays null until the first reply with bytes.
        GObjectPtr<GUnixFDList> m_fds;
    };

    GObjectPtr<WebKitUserMessage> m_message;
    GWeakPtr<WebKitWebView> m_view;
    std::uint64_t m_number;
    Entries m_collected;
};

FastAnswer::FastAnswer(WebKitUserMessage* message)
    : m_message(GObjectPtr<WebKitUserMessage>::retain(message)) {}

FastAnswer::FastAnswer(std::shared_ptr<FastBatchAnswers> batch, std::uint32_t index)
    : m_batch(std::move(batch)), m_index(index) {}

FastAnswer::~FastAnswer() {
    // Only an answer not yet given still holds its message or batch, so each call is answered once
    // even when a handler forgets it or fails.
    if (m_message || m_batch) {
        refuse("the call was dropped unanswered");
    }
}

void FastAnswer::reply(std::string_view text, std::span<const std::uint8_t> bytes, const SharedBytes* block) {
    // Letting go of the batch before adding keeps the destructor from answering again. The block
    // is not used here: a batch's bytes are copied into a new one.
    if (m_batch) {
        std::exchange(m_batch, nullptr)->add(m_index, AnswerKind::Reply, text, bytes);
        return;
    }
    if (!m_message) {
        return;
    }
    std::string error;
    auto answer = block_message(road::reply_message, text, bytes, block, &error);
    if (!answer) {
        // The message is still held at this point, so the caller gets the reason as a refusal.
        refuse(error);
        return;
    }
    webkit_user_message_send_reply(m_message.get(), answer.get());
    m_message.reset();
}

void FastAnswer::refuse(std::string_view reason) {
    if (m_batch) {
        std::exchange(m_batch, nullptr)->add(m_index, AnswerKind::Refusal, reason, {});
        return;
    }
    if (!m_message) {
        return;
    }
    const std::string text(reason);
    auto answer = GObjectPtr<WebKitUserMessage>::retain(
        webkit_user_message_new(road::error_message, g_variant_new(road::error_signature, text.c_str())));
    webkit_user_message_send_reply(m_message.get(), answer.get());
    m_message.reset();
}

// Answers the signal handler's id. The connection owns the copy of handler, which is deleted when
// the view goes or the signal is disconnected.
gulong attach_fast_road(WebKitWebView* view, FastCallHandler handler) {
    auto on_message = +[](WebKitWebView* view, WebKitUserMessage* message, gpointer data) -> gboolean {
        auto& handler = *static_cast<FastCallHandler*>(data);
        if (g_strcmp0(webkit_user_message_get_name(message), road::calls_message) == 0) {
            auto batch = read_fast_batch(message);
            if (!batch) {
                // The reason goes back to the web process only: a hostile one could fill standard error.
                FastAnswer(message).refuse(batch.error().message);
                return TRUE;
            }
            // Shared, because a handler may keep its FastAnswer and use it long after this
            // function has returned.
            auto answers = std::make_shared<FastBatchAnswers>(message, view, batch->number);
            for (std::size_t i = 0; i < batch->texts.size(); ++i) {
                // The call's position in the batch is the index by which its answer is matched.
                handler(FastCall{std::move(batch->texts[i]), SharedBytes()},
                        FastAnswer(answers, static_cast<std::uint32_t>(i)));
            }
            // If calls 0 and 2 of three were answered inside the handler, this reply carries those
            // two, and call 1 follows later in a message of its own.
            answers->reply();
            return TRUE;
        }
        if (g_strcmp0(webkit_user_message_get_name(message), road::call_message) != 0) {
            // Leaves messages of other names to other handlers of the signal.
            return FALSE;
        }
        // Made before the call is read, so that a message that cannot be read is refused through
        // it.
        FastAnswer answer(message);
        auto call = read_fast_call(message);
        if (!call) {
            answer.refuse(call.error().message);
            return TRUE;
        }
        handler(std::move(call).value(), std::move(answer));
        return TRUE;
    };
    return g_signal_connect_data(
        view, "user-message-received", G_CALLBACK(on_message), new FastCallHandler(std::move(handler)),
        +[](gpointer data, GClosure*) { delete static_cast<FastCallHandler*>(data); }, GConnectFlags(0));
}

FastRoadSwitch start_fast_road(WebKitWebContext* context, const char* world_name, FastRoadSwitch road_switch,
                               const std::optional<std::string>& dir) {
    // Without the extension (missing, or of another version) bridge calls take the "ipc" scheme; nothing is
    // written on standard error, which carries only the wrong-key line.
    if (!enable_fast_road(context, world_name, road_switch, dir)) {
        return FastRoadSwitch::Off;
    }
    // On means that the folder and the world's name were set, not that a web process has loaded
    // the extension.
    return FastRoadSwitch::On;
}

} // namespace weft::gtk
