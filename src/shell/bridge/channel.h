#pragma once

// Reaching a page after its request: scripts evaluated through the main loop, and channels that stream
// messages to a page callback, with the store that holds large messages until the page fetches them.

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"
#include "shell/bridge/service.h"
#include "shell/host.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace weft {

// Whom a stored channel message was sent to: the web view and the origin of its document then.
struct ChannelOwner {
    std::string webview_label;
    std::string document_origin;

    bool operator==(const ChannelOwner&) const = default;
};

// The origin a channel is bound to, for a page address: the URL's origin, or for a scheme whose origins are
// opaque (such as the shell's own "weft") the scheme and host, so that pages of different schemes and hosts
// never share one.
std::string channel_origin(const Url& page);

// Pending channel message bodies by data id, each bound to its owner. Ids come from one counter that only
// increases and are never reused; the lock is held for one insert or one remove.
class ChannelDataStore {
public:
    using Data = std::variant<std::string /* JSON text */, std::vector<std::uint8_t> /* raw */>;

    // Stores data for owner under the next id; nothing once all 2^32 ids have been used.
    std::optional<std::uint32_t> insert(ChannelOwner owner, Data data);
    // Removes and returns the data stored under id when requester is its owner. Anyone else gets nothing and
    // leaves the entry for its owner.
    std::optional<Data> take(std::uint32_t id, const ChannelOwner& requester);

private:
    struct Entry {
        ChannelOwner owner;
        Data data;
    };
    std::mutex m_mutex;
    std::map<std::uint32_t, Entry> m_entries;
    std::atomic<std::uint64_t> m_next_id{0};
};

// One web view, as seen from any thread, and the origin of the document whose request made the link
// (channel_origin). Scripts go through the main loop and find the web view again by its label when they
// run; when it is gone they are dropped. The main loop, the directory and the store must outlive every task
// posted through it.
class PageLink {
public:
    PageLink(MainLoop& main_loop, WebViewDirectory& webviews, ChannelDataStore& channel_data,
             std::string webview_label, std::string document_origin);

    const std::string& webview_label() const { return m_webview_label; }
    const std::string& document_origin() const { return m_document_origin; }
    // The web view and document this link reaches, as a channel owner.
    ChannelOwner owner() const { return {m_webview_label, m_document_origin}; }
    ChannelDataStore& channel_data() const { return m_channel_data; }

    // Evaluates script in the web view's main frame. done (optional) runs on the main thread with the
    // outcome, or with "the web view is gone" when it no longer exists.
    void evaluate(std::string script, std::function<void(Result<void>)> done = nullptr) const;

private:
    MainLoop& m_main_loop;
    WebViewDirectory& m_webviews;
    ChannelDataStore& m_channel_data;
    std::string m_webview_label;
    std::string m_document_origin;
};

// The callback identifier of a channel argument "__CHANNEL__:<id>" (one leading "+" allowed); fails with
// "invalid channel string" without the prefix and "invalid channel ID" when no number follows it.
Result<std::uint32_t> parse_channel_argument(std::string_view text);

// Messages below these sizes go into the page inline; others are stored and fetched.
inline constexpr std::size_t channel_inline_json_limit = 8192;
inline constexpr std::size_t channel_inline_raw_limit = 1024;

// A page callback receiving numbered messages. Copies share the message counter. Sending is allowed from
// any thread; the messages reach the page in the order their scripts run, each carrying its index.
class Channel {
public:
    Channel(std::uint32_t id, std::shared_ptr<const PageLink> page);

    std::uint32_t id() const { return m_id; }

    // A JSON message; a value that JSON cannot carry (serialize_reply_json) is not sent and fails.
    Result<void> send(const json::value& message) const;
    void send_json_text(std::string json_text) const;
    void send_raw(std::vector<std::uint8_t> bytes) const;
    // Tells the page that n messages were sent and no more follow.
    void end() const;

private:
    void send_data(ChannelDataStore::Data data) const;

    std::uint32_t m_id;
    std::shared_ptr<const PageLink> m_page;
    std::shared_ptr<std::atomic<std::uint64_t>> m_counter;
};

// The channel argument key of an invocation, as a channel to the sending web view.
Result<Channel> channel_argument(const Invocation& invocation, std::string_view key);

// The scripts that deliver channel messages; data_id is set when the message went to the store.
std::string channel_message_script(std::uint32_t channel, std::uint64_t index,
                                   const ChannelDataStore::Data& data, std::optional<std::uint32_t> data_id);
std::string channel_end_script(std::uint32_t channel, std::uint64_t count);

// The service "__WEFT_CHANNEL__" with its command "fetch".
std::unique_ptr<Service> make_channel_service(ChannelDataStore& store);

} // namespace weft
