#include "shell/bridge/service.h"

#include "base/text.h"

#include <atomic>
#include <cmath>
#include <limits>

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
    if (!text) {
        return fail_text(text.error().message);
    }
    return ok_json_text(std::move(text).value());
}

BridgeReply BridgeReply::ok_json_text(std::string text) {
    BridgeReply reply;
    reply.kind = Kind::Success;
    reply.success = std::move(text);
    return reply;
}

BridgeReply BridgeReply::ok_raw(std::vector<std::uint8_t> bytes) {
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

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key);
    text.append("` for command `");
    text.append(command);
    text.append("`: ");
    text.append(reason);
    return text;
}

namespace {

Result<const json::value*> member(const Invocation& invocation, std::string_view key, bool required) {
    if (key.empty()) {
        return make_error("command " + invocation.command +
                          " has an argument with no name with a non-optional value");
    }
    if (std::holds_alternative<std::string>(invocation.body)) {
        return make_error("command " + invocation.command + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
    }
    const json::value& body = std::get<json::value>(invocation.body);
    const json::value* found = nullptr;
    if (const json::object* object = body.if_object()) {
        found = object->if_contains(json::string_view(key.data(), key.size()));
    }
    if (found == nullptr && required) {
        return make_error("command " + invocation.command + " missing required key " + std::string(key));
    }
    if (found != nullptr && found->is_null() && !required) {
        found = nullptr;
    }
    return found;
}

} // namespace

Result<const json::value*> argument(const Invocation& invocation, std::string_view key) {
    return member(invocation, key, true);
}

Result<const json::value*> optional_argument(const Invocation& invocation, std::string_view key) {
    return member(invocation, key, false);
}

Result<std::string> string_argument(const Invocation& invocation, std::string_view key) {
    auto value = argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    if (!(*value)->is_string()) {
        return make_error(invalid_args_text(invocation.command, key, "expected a string"));
    }
    const json::string& text = (*value)->get_string();
    return std::string(text.data(), text.size());
}

Result<std::optional<std::string>> optional_string_argument(const Invocation& invocation,
                                                            std::string_view key) {
    auto value = optional_argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    if (*value == nullptr) {
        return std::optional<std::string>();
    }
    if (!(*value)->is_string()) {
        return make_error(invalid_args_text(invocation.command, key, "expected a string"));
    }
    const json::string& text = (*value)->get_string();
    return std::optional<std::string>(std::string(text.data(), text.size()));
}

Result<bool> bool_argument(const Invocation& invocation, std::string_view key) {
    auto value = argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    if (!(*value)->is_bool()) {
        return make_error(invalid_args_text(invocation.command, key, "expected a boolean"));
    }
    return (*value)->get_bool();
}

Result<std::uint32_t> u32_argument(const Invocation& invocation, std::string_view key) {
    auto value = argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    const json::value& number = **value;
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    if (number.is_uint64() && number.get_uint64() <= max) {
        return static_cast<std::uint32_t>(number.get_uint64());
    }
    if (number.is_int64() && number.get_int64() >= 0 &&
        static_cast<std::uint64_t>(number.get_int64()) <= max) {
        return static_cast<std::uint32_t>(number.get_int64());
    }
    if (number.is_double()) {
        double d = number.get_double();
        if (d >= 0 && d <= static_cast<double>(max) && std::floor(d) == d) {
            return static_cast<std::uint32_t>(d);
        }
    }
    return make_error(invalid_args_text(invocation.command, key, "expected an unsigned 32-bit integer"));
}

Result<std::vector<std::string>> string_list_argument(const Invocation& invocation, std::string_view key) {
    auto value = argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    const json::array* list = (*value)->if_array();
    if (list == nullptr) {
        return make_error(invalid_args_text(invocation.command, key, "expected an array of strings"));
    }
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const json::value& item : *list) {
        if (!item.is_string()) {
            return make_error(invalid_args_text(invocation.command, key, "expected an array of strings"));
        }
        out.emplace_back(item.get_string().data(), item.get_string().size());
    }
    return out;
}

void answer_with(const Invocation& invocation, const Result<json::value>& result) {
    if (result) {
        invocation.answer(BridgeReply::ok_json(result.value()));
    } else {
        invocation.answer(BridgeReply::fail_text(result.error().message));
    }
}

} // namespace weft
