#include "shell/bridge/service.h"

#include "base/text.h"
#include "shell/host.h"

#include <atomic>
#include <cmath>

namespace weft {

namespace {

const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view name) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i) {
            same = lower(key[i]) == lower(name[i]);
        }
        if (same) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

const std::string* BridgeRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

const std::string* Invocation::header(std::string_view name) const {
    return find_header(headers, name);
}

Result<std::string> serialize_reply_json(const json::value& value) {
    // Walk without recursion: a reply may echo a deeply nested page payload.
    std::vector<const json::value*> pending{&value};
    while (!pending.empty()) {
        const json::value* current = pending.back();
        pending.pop_back();
        switch (current->kind()) {
        case json::kind::double_:
            if (!std::isfinite(current->get_double())) {
                return make_error("cannot serialize a number that is not finite as JSON");
            }
            break;
        case json::kind::string: {
            const json::string& text = current->get_string();
            if (!is_valid_utf8(std::string_view(text.data(), text.size()))) {
                return make_error("cannot serialize a string that is not valid UTF-8 as JSON");
            }
            break;
        }
        case json::kind::array:
            for (const json::value& item : current->get_array()) {
                pending.push_back(&item);
            }
            break;
        case json::kind::object:
            for (const auto& member : current->get_object()) {
                if (!is_valid_utf8(std::string_view(member.key().data(), member.key().size()))) {
                    return make_error("cannot serialize a string that is not valid UTF-8 as JSON");
                }
                pending.push_back(&member.value());
            }
            break;
        default:
            break;
        }
    }
    return to_json(value);
}

BridgeReply BridgeReply::ok_json(const json::value& value) {
    auto text = serialize_reply_json(value);
    return text ? ok_json_text(std::move(text).value()) : fail_text(text.error().message);
}

BridgeReply BridgeReply::ok_json_text(std::string text) {
    BridgeReply reply;
    reply.kind = Kind::Success;
    reply.success = std::move(text);
    return reply;
}

BridgeReply BridgeReply::ok_raw(Bytes bytes) {
    BridgeReply reply;
    reply.kind = Kind::Success;
    reply.success = std::move(bytes);
    return reply;
}

BridgeReply BridgeReply::fail(json::value value) {
    BridgeReply reply;
    reply.kind = Kind::Failure;
    reply.failure = std::move(value);
    return reply;
}

BridgeReply BridgeReply::fail_text(std::string_view text) {
    std::string valid = utf8_lossy(text);
    return fail(json::value(json::string(valid)));
}

struct Answer::Slot {
    explicit Slot(std::function<void(BridgeReply)> deliver) : deliver(std::move(deliver)) {}
    ~Slot() {
        if (!answered.exchange(true) && deliver) {
            deliver(BridgeReply::fail_text("the command ended without an answer"));
        }
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    std::function<void(BridgeReply)> deliver;
    std::atomic<bool> answered{false};
};

Answer::Answer(std::function<void(BridgeReply)> deliver)
    : m_slot(std::make_shared<Slot>(std::move(deliver))) {}

void Answer::operator()(BridgeReply reply) const {
    if (!m_slot->answered.exchange(true) && m_slot->deliver) {
        m_slot->deliver(std::move(reply));
    }
}

void answer_with(const Answer& answer, const Result<json::value>& result) {
    answer(result ? BridgeReply::ok_json(result.value()) : BridgeReply::fail_text(result.error().message));
}

void answer_with(const Invocation& invocation, const Result<json::value>& result) {
    answer_with(invocation.answer, result);
}

Error unsupported_command(std::string_view command, std::string_view reason) {
    std::string text = std::string(command) + " is not supported on this platform";
    if (!reason.empty()) {
        text += ": ";
        text.append(reason);
    }
    return make_error(std::move(text));
}

Result<json::value> null_result(Result<void> result) {
    WEFT_TRY(std::move(result));
    return json::value();
}

Claim dispatch(const CommandHandlers& commands, const Invocation& invocation) {
    const CommandHandler* handler = commands.find(invocation.command);
    if (handler == nullptr) {
        return Claim::NotClaimed;
    }
    (*handler)(invocation);
    return Claim::Claimed;
}

CommandHandler on_main_thread(MainLoop& main_loop, CommandHandler handler) {
    return [&main_loop, handler = std::move(handler)](const Invocation& invocation) {
        run_on_main(main_loop, [handler, invocation] { handler(invocation); });
    };
}

namespace {

class CommandService final : public Service {
public:
    CommandService(std::string_view name, std::optional<std::string> page_script, CommandHandlers commands,
                   std::function<void()> cleanup)
        : m_name(name), m_page_script(std::move(page_script)), m_commands(std::move(commands)),
          m_cleanup(std::move(cleanup)) {}

    std::string_view name() const override { return m_name; }
    std::optional<std::string> page_script() const override { return m_page_script; }
    Claim handle(Invocation& invocation) override { return dispatch(m_commands, invocation); }
    void cleanup() override {
        if (m_cleanup) {
            m_cleanup();
        }
    }

private:
    std::string m_name;
    std::optional<std::string> m_page_script;
    CommandHandlers m_commands;
    std::function<void()> m_cleanup;
};

} // namespace

std::unique_ptr<Service> make_command_service(std::string_view name, std::optional<std::string> page_script,
                                              CommandHandlers commands, std::function<void()> cleanup) {
    return std::make_unique<CommandService>(name, std::move(page_script), std::move(commands),
                                            std::move(cleanup));
}

} // namespace weft
