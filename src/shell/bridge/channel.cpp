/*
 * Sends numbered messages from native code to a callback in a page by evaluating scripts in its
 * web view. A send takes the next index and writes a small body straight into the script; a larger
 * one is parked in the store, and the script makes the page ask for it by id through the channel
 * service. A parked body is handed over once, and only to the owner it was stored for. The index
 * counter is atomic, the store is locked and scripts are posted to the main loop, so a send need
 * not start on the main thread.
 */
#include "shell/bridge/channel.h"

#include "base/text.h"
#include "shell/bridge/wire.h"

#include <limits>

namespace weft {

std::string channel_origin(const Url& page) {
    std::string origin = page.origin();
    if (origin != "null") {
        return origin;
    }
    return page.protocol() + "//" + page.host_with_port();
}

std::optional<std::uint32_t> ChannelDataStore::insert(ChannelOwner owner, Data data) {
    // Relaxed order is enough because the counter only has to give distinct numbers; the map has
    // its own lock. The id is held in 64 bits so that going past 4294967295 is noticed and
    // refused, not wrapped onto an id that may still be stored.
    std::uint64_t id = m_next_id.fetch_add(1, std::memory_order_relaxed);
    if (id > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    auto key = static_cast<std::uint32_t>(id);
    std::lock_guard lock(m_mutex);
    m_entries.emplace(key, Entry{std::move(owner), std::move(data)});
    return key;
}

std::optional<ChannelDataStore::Data> ChannelDataStore::take(std::uint32_t id,
                                                             const ChannelOwner& requester) {
    std::optional<Data> data;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(id);
        // An unknown id and another owner's id give the same empty result, and in the second case
        // the entry stays for its owner.
        if (found == m_entries.end() || !(found->second.owner == requester)) {
            return std::nullopt;
        }
        data = std::move(found->second.data);
        m_entries.erase(found);
    }
    return data;
}

PageLink::PageLink(MainLoop& main_loop, WebViewDirectory& webviews, ChannelDataStore& channel_data,
                   std::string webview_label, std::string document_origin)
    : m_main_loop(main_loop), m_webviews(webviews), m_channel_data(channel_data),
      m_webview_label(std::move(webview_label)), m_document_origin(std::move(document_origin)) {}

void PageLink::evaluate(std::string script, std::function<void(Result<void>)> done) const {
    WebViewDirectory* webviews = &m_webviews;
    // The task holds the label and the directory, not this link or a web view pointer, since
    // either may be gone by the time it runs.
    m_main_loop.post(
        [webviews, label = m_webview_label, script = std::move(script), done = std::move(done)]() mutable {
            WebViewHost* webview = webviews->find_webview(label);
            if (webview == nullptr) {
                if (done) {
                    done(make_error("the web view is gone"));
                }
                return;
            }
            // Without done nobody waits on the script: the backend may run it together with others.
            webview->evaluate_script(script, std::move(done));
        });
}

Result<std::uint32_t> parse_channel_argument(std::string_view text) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!text.starts_with(prefix)) {
        return make_error("invalid channel string");
    }
    auto id = parse_u32_decimal(text.substr(prefix.size()));
    if (!id) {
        return make_error("invalid channel ID");
    }
    return *id;
}

Channel::Channel(std::uint32_t id, std::shared_ptr<const PageLink> page)
    : m_id(id), m_page(std::move(page)), m_counter(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

Result<void> Channel::send(const json::value& message) const {
    // A message that fails to serialize returns here, before an index is taken.
    send_data(WEFT_TRY(serialize_reply_json(message)));
    return {};
}

void Channel::send_json_text(std::string json_text) const {
    send_data(std::move(json_text));
}

void Channel::send_raw(std::vector<std::uint8_t> bytes) const {
    send_data(std::move(bytes));
}

void Channel::send_data(ChannelDataStore::Data data) const {
    // Taken before the road is chosen, so inline and stored messages share one sequence: three
    // sends get 0, 1 and 2, and end() then reports 3.
    std::uint64_t index = m_counter->fetch_add(1);
    bool inline_body = std::visit(
        [](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return body.size() < channel_inline_json_limit;
            } else {
                return body.size() < channel_inline_raw_limit;
            }
        },
        data);
    if (inline_body) {
        m_page->evaluate(channel_message_script(m_id, index, data, std::nullopt));
        return;
    }
    // Stored before the script is posted, so the entry exists when the page asks for it.
    auto data_id = m_page->channel_data().insert(m_page->owner(), std::move(data));
    if (!data_id) {
        m_page->evaluate(
            console_error_script("a channel message was lost: the channel data store has no free id"));
        return;
    }
    // The empty data is a placeholder: with an id given, the script builder does not look at it.
    m_page->evaluate(channel_message_script(m_id, index, ChannelDataStore::Data(), data_id));
}

// Belongs after the last send, as a later one would take an index equal to the count already
// reported.
void Channel::end() const {
    m_page->evaluate(channel_end_script(m_id, m_counter->load()));
}

Result<Channel> channel_argument(const Invocation& invocation, std::string_view key) {
    const json::value* value = WEFT_TRY(argument(invocation, key));
    if (!value->is_string()) {
        return make_error(invalid_args_text(invocation.command, key, "invalid channel string"));
    }
    const json::string& text = value->get_string();
    auto id = parse_channel_argument(std::string_view(text.data(), text.size()));
    if (!id) {
        return make_error(invalid_args_text(invocation.command, key, id.error().message));
    }
    return Channel(*id, invocation.page);
}

std::string channel_message_script(std::uint32_t channel, std::uint64_t index,
                                   const ChannelDataStore::Data& data, std::optional<std::uint32_t> data_id) {
    std::string index_text = std::to_string(index);
    if (data_id) {
        // The reply to this call can arrive after a later inline message, so the original index
        // travels with it.
        return "window.__WEFT_INTERNALS__.invoke(" + js_string_literal(channel_fetch_command) +
               ", null, {headers: {\"Weft-Channel-Id\": \"" + std::to_string(*data_id) +
               "\"}}).then((message) => window.__WEFT_INTERNALS__.runCallback(" + std::to_string(channel) +
               ", {message: message, index: " + index_text + "}), (error) => console.error(error))";
    }
    if (const auto* text = std::get_if<std::string>(&data)) {
        // The text is pasted in unquoted and must already be valid JSON: {"a":1} at index 2
        // becomes {"message":{"a":1},"index":2}.
        return callback_script(channel, "{\"message\":" + *text + ",\"index\":" + index_text + "}");
    }
    const auto& bytes = std::get<std::vector<std::uint8_t>>(data);
    std::string array =
        bytes_as_json_array(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return "window.__WEFT_INTERNALS__.runCallback(" + std::to_string(channel) +
           ", {message: new Uint8Array(" + array + ").buffer, index: " + index_text + "})";
}

std::string channel_end_script(std::uint32_t channel, std::uint64_t count) {
    return "window.__WEFT_INTERNALS__.runCallback(" + std::to_string(channel) +
           ", {end: true, index: " + std::to_string(count) + "})";
}

namespace {

class ChannelService final : public Service {
public:
    explicit ChannelService(ChannelDataStore& store) : m_store(store) {}

    // The bridge compares this with the part between "plugin:" and the bar, so
    // "plugin:__WEFT_CHANNEL__|fetch" reaches this service as "fetch".
    std::string_view name() const override { return "__WEFT_CHANNEL__"; }

    Claim handle(Invocation& invocation) override { return dispatch(m_commands, invocation); }

private:
    void fetch(const Invocation& invocation) {
        const std::string* header = invocation.header("Weft-Channel-Id");
        std::optional<std::uint32_t> id;
        if (header != nullptr && is_visible_ascii(*header)) {
            id = parse_u32_decimal(*header);
        }
        if (!id) {
            invocation.answer(BridgeReply::fail_text("missing channel id header"));
            return;
        }
        // Only the web view and document the message was sent to get it; a fetch from anything else
        // leaves it for them.
        auto data = m_store.take(*id, invocation.page->owner());
        if (!data) {
            invocation.answer(BridgeReply::fail_text("data not found"));
        } else if (auto* text = std::get_if<std::string>(&*data)) {
            invocation.answer(BridgeReply::ok_json_text(std::move(*text)));
        } else {
            invocation.answer(BridgeReply::ok_raw(std::move(std::get<std::vector<std::uint8_t>>(*data))));
        }
    }

    ChannelDataStore& m_store;
    // The handler captures this, so the service must stay at one address while it is registered.
    const CommandHandlers m_commands{
        {"fetch", [this](const Invocation& invocation) { fetch(invocation); }},
    };
};

} // namespace

std::unique_ptr<Service> make_channel_service(ChannelDataStore& store) {
    return std::make_unique<ChannelService>(store);
}

} // namespace weft
