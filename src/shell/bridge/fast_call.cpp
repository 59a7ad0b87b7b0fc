/*
 * Translates between the text and block of a fast-road call and the bridge's own request and reply
 * types. Reading has two steps: read_fast_envelope checks the shape of the header line and takes
 * its members out, then read_fast_request checks their values and builds the body. The envelope's
 * body_text still points into the call's text, so that text must live until the second step is
 * done. In the other direction, the three reply functions share fast_answer, which writes the head
 * line and picks inline text or block for the body.
 */
#include "shell/bridge/fast_call.h"

#include "base/json.h"
#include "base/memory.h"
#include "base/text.h"
#include "shell/bridge/wire.h"

#include <algorithm>
#include <array>

namespace weft {

namespace {

// A missing member and one of the wrong type fail with the same message. The text is copied
// because the parsed header is destroyed when read_fast_envelope returns.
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

} // namespace

Result<FastEnvelope> read_fast_envelope(std::string_view text, std::span<const std::uint8_t> bytes) {
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos) {
        return make_error("fast call: the text has no header line");
    }
    FastEnvelope envelope;
    envelope.body_text = text.substr(line_end + 1);
    // Refused only when both hold something; a call with neither has an empty body and goes on.
    if (!bytes.empty() && !envelope.body_text.empty()) {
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
    // The loop let only listed names through and an object's keys are unique, so eight keys mean
    // that all eight members are present. The object.at calls below rely on this.
    if (object.size() != members.size()) {
        return make_error("fast call: the header lacks a member");
    }

    envelope.command = WEFT_TRY(string_member(object, "cmd"));
    envelope.document_address = WEFT_TRY(string_member(object, "address"));
    const json::value& token = object.at("token");
    // A null leaves document_token unset, while an empty string is kept as a token that is set but
    // empty.
    if (token.is_string()) {
        envelope.document_token = std::string(token.get_string().data(), token.get_string().size());
    } else if (!token.is_null()) {
        return make_error("fast call: \"token\" must be a string or null");
    }

    const json::value& headers = object.at("headers");
    if (!headers.is_array()) {
        return make_error("fast call: \"headers\" must be an array");
    }
    for (const json::value& entry : headers.get_array()) {
        // The size test comes before the indexing, so an entry such as ["name"] is refused without
        // touching a second element. One bad entry fails the whole call.
        if (!entry.is_array() || entry.get_array().size() != 2 || !entry.get_array()[0].is_string() ||
            !entry.get_array()[1].is_string()) {
            return make_error("fast call: each header must be a [name, value] pair of strings");
        }
        const json::string& name = entry.get_array()[0].get_string();
        const json::string& value = entry.get_array()[1].get_string();
        if (!is_field_header(std::string_view(name.data(), name.size()))) {
            envelope.headers.emplace_back(std::string(name.data(), name.size()),
                                          std::string(value.data(), value.size()));
        }
    }
    envelope.content_type = WEFT_TRY(string_member(object, "contentType"));
    envelope.callback = WEFT_TRY(string_member(object, "callback"));
    envelope.error = WEFT_TRY(string_member(object, "error"));
    envelope.invoke_key = WEFT_TRY(string_member(object, "key"));
    return envelope;
}

Result<BridgeRequest> read_fast_request(FastEnvelope envelope, const Bytes& block, const Url* known_page) {
    std::string content_type = WEFT_TRY(read_content_type(&envelope.content_type));
    // Each WEFT_TRY returns at the first failure, so a call with several bad fields reports the
    // earliest in this order. With the key tested here, a wrong one ends the call before its body
    // is parsed.
    WEFT_TRY(check_invoke_key(envelope.invoke_key));
    Url page = known_page != nullptr ? *known_page : WEFT_TRY(read_page_address(envelope.document_address));
    const std::uint32_t callback = WEFT_TRY(read_callback_id(envelope.callback, "callback"));
    const std::uint32_t error = WEFT_TRY(read_callback_id(envelope.error, "error"));

    // The envelope reader has refused calls with both bodies, so choosing the block whenever it is
    // not empty ignores no text.
    const std::string_view body_source = block.empty() ? envelope.body_text : block.text();
    Body body;
    if (WEFT_TRY(body_kind(content_type, body_source.size())) == BodyKind::Raw) {
        // The block is sealed: the body views it, kept alive as long as the body is. A raw body that came
        // in the text is copied out of it (the text lives only as long as the call's message).
        body = block.empty() ? Bytes(std::string(body_source)) : block;
    } else {
        body = WEFT_TRY(read_json_body(body_source));
    }

    return BridgeRequest{
        .command = read_command(envelope.command),
        .callback = callback,
        .error = error,
        .body = std::move(body),
        .headers = std::move(envelope.headers),
        .page_url = std::move(page),
        .invoke_key = std::move(envelope.invoke_key),
    };
}

namespace {

// An answer's head line, and its body inline or as the block (moved there, not copied).
FastRoadReply fast_answer(int status, bool ok, std::string_view type, std::string body) {
    FastRoadReply answer;
    // The fixed parts take 34 characters with a three-digit status and "false", and the quotes
    // around type two more, so 48 leaves some room for escapes.
    answer.text.reserve(48 + type.size() + (body.size() <= fast_inline_text_limit ? body.size() : 0));
    answer.text += "{\"status\":";
    answer.text += std::to_string(status);
    answer.text += ok ? ",\"ok\":true,\"type\":" : ",\"ok\":false,\"type\":";
    answer.text += json_quote(type);
    answer.text += "}\n";
    const bool textual = type == json_type || type == "text/plain";
    // A textual body of 65536 bytes may stay inline, while one of 65537 becomes the block. The
    // size is compared first, which spares long bodies the two scans.
    if (textual && body.size() <= fast_inline_text_limit && body.find('\0') == std::string::npos &&
        is_valid_utf8(body)) {
        answer.text += body;
    } else {
        answer.bytes = Bytes(std::move(body));
    }
    return answer;
}

} // namespace

FastRoadReply write_fast_reply(BridgeReply reply) {
    if (reply.kind == BridgeReply::Kind::Failure) {
        // A failure value that cannot be serialized is replaced by the serializer's error message
        // as a JSON string, so the body still fits the JSON type announced.
        auto text = serialize_reply_json(reply.failure);
        return fast_answer(200, false, json_type,
                           text ? std::move(text).value() : json_quote(text.error().message));
    }
    if (auto* bytes = std::get_if<Bytes>(&reply.success)) {
        // The head is made with an empty body and the block set afterwards, which keeps the
        // reply's bytes from passing through a std::string.
        FastRoadReply answer = fast_answer(200, true, raw_type, {});
        answer.bytes = std::move(*bytes);
        return answer;
    }
    return fast_answer(200, true, json_type, std::move(std::get<std::string>(reply.success)));
}

FastRoadReply refused_fast_reply(std::string_view reason) {
    return fast_answer(500, false, "text/plain", std::string(reason));
}

FastRoadReply dropped_fast_reply() {
    // The empty type is not textual, so the text is just {"status":204,"ok":false,"type":""} with
    // its line feed, and the block is empty.
    return fast_answer(204, false, "", {});
}

} // namespace weft
