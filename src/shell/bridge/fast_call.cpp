#include "shell/bridge/fast_call.h"

#include "base/json.h"
#include "base/memory.h"
#include "base/text.h"
#include "shell/bridge/wire.h"

#include <algorithm>
#include <array>

namespace weft {

namespace {

// Every byte but the URL standard's unreserved ones, percent-encoded: percent_decode gives back the input.
std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

Result<std::string> string_member(const json::object& object, std::string_view name) {
    const json::value* value = object.if_contains(name);
    if (value == nullptr || !value->is_string()) {
        return make_error("fast call: \"" + std::string(name) + "\" must be a string");
    }
    const json::string& text = value->get_string();
    return std::string(text.data(), text.size());
}

// The envelope's members, each once, no other.
constexpr std::array<std::string_view, 8> members = {"cmd",     "callback", "error",   "contentType",
                                                     "headers", "key",      "address", "token"};

bool is_reserved_header(std::string_view name) {
    for (std::string_view reserved :
         {"content-type", "weft-callback", "weft-error", "weft-invoke-key", "origin"}) {
        if (name.size() == reserved.size() &&
            std::equal(name.begin(), name.end(), reserved.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            })) {
            return true;
        }
    }
    return false;
}

} // namespace

Result<FastRequest> read_fast_request(std::string_view text, std::span<const std::uint8_t> bytes) {
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos) {
        return make_error("fast call: the text has no header line");
    }
    const std::string_view body_text = text.substr(line_end + 1);
    if (!bytes.empty() && !body_text.empty()) {
        return make_error("fast call: a body both as text and as a block");
    }
    json::value header = WEFT_TRY(parse_json(text.substr(0, line_end), JsonLimits{4, max_json_bytes}));
    if (!header.is_object()) {
        return make_error("fast call: the header is not an object");
    }
    const json::object& object = header.get_object();
    for (const auto& member : object) {
        if (std::find(members.begin(), members.end(), std::string_view(member.key())) == members.end()) {
            return make_error("fast call: unknown member \"" + utf8_lossy(member.key()) + "\"");
        }
    }
    if (object.size() != members.size()) {
        return make_error("fast call: the header lacks a member");
    }

    FastRequest fast;
    SchemeRequest& request = fast.request;
    request.method = "POST";
    request.uri = "ipc://localhost/" + percent_encode(WEFT_TRY(string_member(object, "cmd")));
    fast.document_address = WEFT_TRY(string_member(object, "address"));
    const json::value& token = object.at("token");
    if (token.is_string()) {
        fast.document_token = std::string(token.get_string().data(), token.get_string().size());
    } else if (!token.is_null()) {
        return make_error("fast call: \"token\" must be a string or null");
    }

    const json::value& headers = object.at("headers");
    if (!headers.is_array()) {
        return make_error("fast call: \"headers\" must be an array");
    }
    for (const json::value& entry : headers.get_array()) {
        if (!entry.is_array() || entry.get_array().size() != 2 || !entry.get_array()[0].is_string() ||
            !entry.get_array()[1].is_string()) {
            return make_error("fast call: each header must be a [name, value] pair of strings");
        }
        const json::string& name = entry.get_array()[0].get_string();
        const json::string& value = entry.get_array()[1].get_string();
        if (!is_reserved_header(std::string_view(name.data(), name.size()))) {
            request.headers.emplace_back(std::string(name.data(), name.size()),
                                         std::string(value.data(), value.size()));
        }
    }
    request.headers.emplace_back("Content-Type", WEFT_TRY(string_member(object, "contentType")));
    request.headers.emplace_back("Weft-Callback", WEFT_TRY(string_member(object, "callback")));
    request.headers.emplace_back("Weft-Error", WEFT_TRY(string_member(object, "error")));
    request.headers.emplace_back("Weft-Invoke-Key", WEFT_TRY(string_member(object, "key")));
    request.headers.emplace_back("Origin", fast.document_address);
    if (bytes.empty()) {
        request.body = std::string(body_text);
    } else {
        request.body.reserve(bytes.size());
        prefault_for_writing(request.body.data(), request.body.capacity());
        request.body.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return fast;
}

namespace {

std::string answer_head(int status, bool ok, std::string_view type) {
    json::object header;
    header["status"] = status;
    header["ok"] = ok;
    header["type"] = type;
    std::string text = to_json(json::value(std::move(header)));
    text += '\n';
    return text;
}

} // namespace

FastRoadReply write_fast_reply(SchemeResponse response) {
    const std::string* type_header = nullptr;
    bool ok = false;
    for (const auto& [name, value] : response.headers) {
        if (name == "Content-Type") {
            type_header = &value;
        } else if (name == "Weft-Response") {
            ok = value == "ok";
        }
    }
    const std::string type = type_header != nullptr ? *type_header : std::string();
    FastRoadReply parts;
    parts.text = answer_head(response.status, ok, type);
    const bool textual = type == json_type || type == "text/plain";
    if (textual && response.body.size() <= fast_inline_text_limit &&
        response.body.find('\0') == std::string::npos && is_valid_utf8(response.body)) {
        parts.text += response.body;
    } else {
        parts.bytes.assign(response.body.begin(), response.body.end());
    }
    return parts;
}

FastRoadReply write_fast_reply(BridgeReply reply) {
    auto* bytes = std::get_if<std::vector<std::uint8_t>>(&reply.success);
    if (reply.kind != BridgeReply::Kind::Success || bytes == nullptr) {
        return write_fast_reply(reply_response(std::move(reply)));
    }
    return FastRoadReply{answer_head(200, true, raw_type), std::move(*bytes)};
}

} // namespace weft
