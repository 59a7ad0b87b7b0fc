// tarnwell-e2e: Tarnwell's own start-up, with the options the end-to-end tests need. Only this test program
// reads them, from the environment:
//   TARNWELL_E2E_REMOTE_HOST   host[:port] of the remote page (the tests' loopback server)
//   TARNWELL_E2E_TRUST_CERT    PEM file of the test server's self-signed certificate, trusted for that host
//                              and for 127.0.0.1 (another site on the same server, for third-party frames)
//   TARNWELL_E2E_FAIL_DEFINITION  when set, building the application definition fails
//   TARNWELL_E2E_LOCAL_PAGE    when set, the main window loads weft://localhost/<page> from the tests' own
//                              asset table instead of the remote page
//   TARNWELL_E2E_FAST_ROAD     "off": bridge calls take the "ipc" scheme alone (the suite on the scheme road)
//   TARNWELL_E2E_MOCK_CAPTURE  when set, the engine's fake camera and microphone stand in for devices
//   TARNWELL_E2E_WINDOW_LABEL  the main window's label (to make window creation fail)
//   TARNWELL_E2E_SECOND_WINDOW when set, a copy of the main window's record follows it
//   TARNWELL_E2E_SECOND_WINDOW_JSON  when set, a copy of the main window's record with the keys of this JSON
//                              object put over it (e.g. another label and address) follows it
//   TARNWELL_E2E_GRANT         command keys, separated by commas, granted to local pages in the main window
//                              beside what the access-control list grants (e.g. "plugin:window|close")
//   TARNWELL_E2E_WINDOW_JSON   a JSON object of window keys ("maximizable", "maxWidth", "x", ...) that
//                              replace those of the main window's record
//   TARNWELL_E2E_INVOKE_KEY_FILE  the process's invoke key is written to this file before the shell starts,
//                              so that a test can write bridge requests by hand
//   TARNWELL_E2E_TEST_SERVICE  when set, the test-only page service "e2e" (below) is registered and granted
//                              to local pages in the main window
//   TARNWELL_E2E_PROVOKE_CRITICAL  when set, a GLib critical is logged once the main loop runs (the harness
//                              must fail a run whose standard error carries one)
//   TARNWELL_E2E_PAGE_SCRIPT   a script added to every page of the main window at document start
//   TARNWELL_E2E_RESPONSE_TIMEOUT_MS  how long a main-frame load waits for its response before the shell
//   shows
//                              its offline page (milliseconds; instead of the product's 30 s)
//   TARNWELL_E2E_WEB_EXTENSIONS_DIR  the folder the web processes load their extensions from (the hostile
//                              web-process test puts its own extension beside the shell's there)
// Every notice the shell shows in a window is written to standard error as "tarnwell-e2e: notice: <text>".
//   TARNWELL_E2E_EXIT_EVENT    when set, the application event callback hands the exit event to the pages:
//                              each web view gets a "tarnwell-e2e-exit" DOM event on its window, and the
//                              exit waits (up to 10 s) until every page's listeners have returned

#include "base/json.h"
#include "definition/config/configuration.h"
#include "lib/run.h"
#include "shell/app.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/service.h"
#include "shell/bridge/wire.h"
#include "shell/options.h"

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwell_e2e {
extern const std::span<const weft::AssetTable::Entry> local_asset_entries;
}

namespace {

std::optional<std::string> seam(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::string host_without_port(const std::string& host) {
    auto colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

// The test-only service "e2e":
//   echo  answers with the request body as it came (JSON or raw bytes)
//   send  {channel: "__CHANNEL__:<id>", messages: [{json: "<JSON text>"} | {raw: [byte, ...]}, ...]} sends
//         each message on the channel, in order, then ends it. Answers with one entry per message: the data
//         id the message was stored under (store-and-fetch road), or null (sent inline). The id is found by
//         taking one data id from the store just before and just after the send: ids are consecutive.
//   later {ms, value} answers with value after ms milliseconds (0 to 10,000); a value {bytes: n} is answered
//         as n raw bytes (byte i is i % 251)
//   store {json: "<JSON text>"} puts the JSON text into the channel data store for the sending web view and
//         document, as a channel send would, without telling the page; answers with its data id.
class E2eService final : public weft::Service {
public:
    std::string_view name() const override { return "e2e"; }

    weft::Claim handle(weft::Invocation& invocation) override {
        if (invocation.command == "echo") {
            if (const auto* raw = std::get_if<weft::Bytes>(&invocation.body)) {
                invocation.answer(weft::BridgeReply::ok_raw(*raw));
            } else {
                invocation.answer(weft::BridgeReply::ok_json(std::get<weft::json::value>(invocation.body)));
            }
            return weft::Claim::Claimed;
        }
        if (invocation.command == "send") {
            weft::answer_with(invocation, send(invocation));
            return weft::Claim::Claimed;
        }
        if (invocation.command == "store") {
            weft::answer_with(invocation, store(invocation));
            return weft::Claim::Claimed;
        }
        if (invocation.command == "later") {
            later(invocation);
            return weft::Claim::Claimed;
        }
        return weft::Claim::NotClaimed;
    }

private:
    using Message = weft::ChannelDataStore::Data;

    static void later(const weft::Invocation& invocation) {
        auto delay = later_arguments(invocation);
        if (!delay) {
            weft::answer_with(invocation, weft::make_error(delay.error().message));
            return;
        }
        using Pending = std::pair<weft::Answer, weft::json::value>;
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, delay->first,
            +[](gpointer data) -> gboolean {
                auto* pending = static_cast<Pending*>(data);
                const weft::json::object* object = pending->second.if_object();
                const weft::json::value* bytes = object != nullptr ? object->if_contains("bytes") : nullptr;
                if (bytes != nullptr && bytes->is_int64() && bytes->get_int64() >= 0) {
                    std::vector<std::uint8_t> raw(static_cast<std::size_t>(bytes->get_int64()));
                    for (std::size_t i = 0; i < raw.size(); ++i) {
                        raw[i] = static_cast<std::uint8_t>(i % 251);
                    }
                    pending->first(weft::BridgeReply::ok_raw(std::move(raw)));
                } else {
                    weft::answer_with(pending->first, pending->second);
                }
                return G_SOURCE_REMOVE;
            },
            new Pending(invocation.answer, std::move(delay->second)),
            +[](gpointer data) { delete static_cast<Pending*>(data); });
    }

    static weft::Result<std::pair<std::uint32_t, weft::json::value>>
    later_arguments(const weft::Invocation& invocation) {
        const std::uint32_t ms = WEFT_TRY(weft::u32_argument(invocation, "ms"));
        if (ms > 10000) {
            return weft::make_error(weft::invalid_args_text(invocation.command, "ms", "at most 10000"));
        }
        const weft::json::value* value = WEFT_TRY(weft::argument(invocation, "value"));
        return std::pair<std::uint32_t, weft::json::value>(ms, *value);
    }

    static weft::Result<weft::json::value> send(const weft::Invocation& invocation) {
        auto channel = WEFT_TRY(weft::channel_argument(invocation, "channel"));
        const weft::json::value* list = WEFT_TRY(weft::argument(invocation, "messages"));
        if (!list->is_array()) {
            return weft::make_error(
                weft::invalid_args_text(invocation.command, "messages", "expected an array"));
        }
        std::vector<Message> messages;
        for (const weft::json::value& entry : list->get_array()) {
            auto message = read_message(entry);
            if (!message) {
                return weft::make_error(
                    weft::invalid_args_text(invocation.command, "messages", message.error().message));
            }
            messages.push_back(std::move(message).value());
        }
        weft::ChannelDataStore& store = invocation.page->channel_data();
        weft::json::array stored;
        for (Message& message : messages) {
            auto before = take_data_id(store, invocation.page->owner());
            if (const auto* text = std::get_if<std::string>(&message)) {
                channel.send_json_text(*text);
            } else {
                channel.send_raw(std::get<std::vector<std::uint8_t>>(message));
            }
            auto after = take_data_id(store, invocation.page->owner());
            if (!before || !after || (*after - *before != 1 && *after - *before != 2)) {
                return weft::make_error("the channel data ids were not consecutive");
            }
            stored.push_back(*after - *before == 2 ? weft::json::value(*before + 1)
                                                   : weft::json::value(nullptr));
        }
        channel.end();
        return weft::json::value(std::move(stored));
    }

    static weft::Result<weft::json::value> store(const weft::Invocation& invocation) {
        std::string text = WEFT_TRY(weft::string_argument(invocation, "json"));
        if (!weft::parse_json(text, weft::bridge_json_limits)) {
            return weft::make_error(
                weft::invalid_args_text(invocation.command, "json", "not valid JSON text"));
        }
        auto id = invocation.page->channel_data().insert(invocation.page->owner(), Message(std::move(text)));
        if (!id) {
            return weft::make_error("the channel data store has no free id");
        }
        return weft::json::value(*id);
    }

    // A message entry, or the reason it is malformed.
    static weft::Result<Message> read_message(const weft::json::value& entry) {
        const weft::json::object* object = entry.if_object();
        if (object == nullptr || object->size() != 1) {
            return weft::make_error("each message has one member, json or raw");
        }
        if (const weft::json::value* json = object->if_contains("json")) {
            if (!json->is_string()) {
                return weft::make_error("json is JSON text");
            }
            std::string text(json->get_string());
            if (!weft::parse_json(text, weft::bridge_json_limits)) {
                return weft::make_error("json is not valid JSON text");
            }
            return Message(std::move(text));
        }
        const weft::json::value* raw = object->if_contains("raw");
        if (raw == nullptr || !raw->is_array()) {
            return weft::make_error("raw is an array of bytes");
        }
        std::vector<std::uint8_t> bytes;
        for (const weft::json::value& byte : raw->get_array()) {
            if (!byte.is_int64() || byte.get_int64() < 0 || byte.get_int64() > 255) {
                return weft::make_error("raw is an array of bytes");
            }
            bytes.push_back(static_cast<std::uint8_t>(byte.get_int64()));
        }
        return Message(std::move(bytes));
    }

    // The next data id of the store, used up at once.
    static std::optional<std::uint32_t> take_data_id(weft::ChannelDataStore& store,
                                                     const weft::ChannelOwner& owner) {
        auto id = store.insert(owner, Message(std::string("null")));
        if (id) {
            store.take(*id, owner);
        }
        return id;
    }
};

// The window record with the keys of a JSON object put over its own.
weft::Result<weft::WindowDefinition> with_window_keys(const weft::WindowDefinition& window,
                                                      const std::string& text) {
    auto keys = weft::parse_json(text);
    if (!keys || !keys->is_object()) {
        return weft::make_error("TARNWELL_E2E_WINDOW_JSON is not a JSON object");
    }
    weft::json::value record = weft::window_definition_to_json(window);
    for (const auto& [key, value] : keys->get_object()) {
        record.as_object()[key] = value;
    }
    return weft::window_definition_from_json(record);
}

void grant_to_local_pages(weft::AccessControlList& acl, const std::string& command) {
    acl.allowed_grants[command] = {weft::CommandGrant{
        .scope = std::nullopt,
        .window_patterns = {"main"},
        .webview_patterns = {},
        .context = weft::GrantContext{weft::GrantContext::Local{}},
    }};
}

// Dispatches the exit event in every page and runs the main loop until each page's listeners returned.
void hand_exit_event_to_pages(weft::App& app) {
    auto pending = std::make_shared<int>(0);
    for (weft::WebViewHost* webview : app.webviews().all_webviews()) {
        ++*pending;
        webview->evaluate_script("window.dispatchEvent(new Event('tarnwell-e2e-exit')); true",
                                 [pending](weft::Result<void>) { --*pending; });
    }
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (*pending > 0 && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

void grant_test_service(weft::AccessControlList& acl) {
    for (const char* command : {"echo", "later", "send", "store"}) {
        grant_to_local_pages(acl, std::string("plugin:e2e|") + command);
    }
}

} // namespace

int main() {
    tarnwell::RunOptions options;
    if (auto host = seam("TARNWELL_E2E_REMOTE_HOST")) {
        options.remote_host = *host;
    }

    weft::ShellOptions& shell = options.shell;
    if (auto certificate = seam("TARNWELL_E2E_TRUST_CERT")) {
        std::string host = options.remote_host.empty() ? tarnwell::built_remote_host() : options.remote_host;
        shell.trusted_certificate =
            weft::ShellOptions::TrustedCertificate{{host_without_port(host), "127.0.0.1"}, *certificate};
    }
    if (seam("TARNWELL_E2E_FAST_ROAD") == "off") {
        shell.bridge_roads = weft::BridgeRoads::SchemeOnly;
    }
    if (seam("TARNWELL_E2E_MOCK_CAPTURE")) {
        shell.capture_devices = weft::CaptureDevices::Mock;
    }
    shell.web_extensions_dir = seam("TARNWELL_E2E_WEB_EXTENSIONS_DIR");
    if (auto timeout = seam("TARNWELL_E2E_RESPONSE_TIMEOUT_MS")) {
        shell.response_timeout = std::chrono::milliseconds(std::stoll(*timeout));
    }
    if (auto script = seam("TARNWELL_E2E_PAGE_SCRIPT")) {
        shell.page_scripts.push_back(*script);
    }
    // Every notice the shell shows, on standard error, for the tests to read.
    shell.notice_shown = [](const std::string& text) {
        std::fprintf(stderr, "tarnwell-e2e: notice: %s\n", text.c_str());
        std::fflush(stderr);
    };
    bool test_service = seam("TARNWELL_E2E_TEST_SERVICE").has_value();
    if (test_service) {
        shell.extra_services.emplace_back([] { return std::make_unique<E2eService>(); });
    }

    if (seam("TARNWELL_E2E_PROVOKE_CRITICAL")) {
        g_timeout_add(
            200,
            [](gpointer) -> gboolean {
                g_critical("provoked on purpose by the end-to-end harness's own test");
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }

    bool fail = seam("TARNWELL_E2E_FAIL_DEFINITION").has_value();
    std::optional<std::string> local_page = seam("TARNWELL_E2E_LOCAL_PAGE");
    std::optional<std::string> window_label = seam("TARNWELL_E2E_WINDOW_LABEL");
    bool second_window = seam("TARNWELL_E2E_SECOND_WINDOW").has_value();
    std::optional<std::string> second_window_json = seam("TARNWELL_E2E_SECOND_WINDOW_JSON");
    std::optional<std::string> window_json = seam("TARNWELL_E2E_WINDOW_JSON");
    std::optional<std::string> grants = seam("TARNWELL_E2E_GRANT");
    std::optional<std::string> key_file = seam("TARNWELL_E2E_INVOKE_KEY_FILE");
    bool exit_event = seam("TARNWELL_E2E_EXIT_EVENT").has_value();
    options.configure_builder = [key_file, exit_event](weft::Builder& builder) {
        if (key_file) {
            std::ofstream(*key_file, std::ios::binary | std::ios::trunc) << builder.invoke_key();
        }
        if (exit_event) {
            builder.on_event([](weft::App& app, weft::AppEvent event) {
                if (event == weft::AppEvent::Exit) {
                    hand_exit_event_to_pages(app);
                }
            });
        }
    };
    options.adjust_definition = [fail, local_page, window_label, second_window, second_window_json,
                                 test_service, window_json,
                                 grants](weft::AppDefinition& definition) -> weft::Result<void> {
        if (fail) {
            return weft::make_error("the end-to-end test made the definition build fail");
        }
        if (local_page) {
            auto address = WEFT_TRY(weft::Url::parse("weft://localhost/" + *local_page));
            definition.config.app.windows.front().url = weft::PageLocation::external(std::move(address));
            definition.assets = weft::AssetTable(tarnwell_e2e::local_asset_entries);
        }
        if (window_json) {
            definition.config.app.windows.front() =
                WEFT_TRY(with_window_keys(definition.config.app.windows.front(), *window_json));
        }
        if (window_label) {
            definition.config.app.windows.front().label = *window_label;
        }
        if (test_service) {
            grant_test_service(definition.acl);
        }
        if (grants) {
            std::string_view rest = *grants;
            while (!rest.empty()) {
                auto comma = rest.find(',');
                grant_to_local_pages(definition.acl, std::string(rest.substr(0, comma)));
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
        if (second_window) {
            definition.config.app.windows.push_back(definition.config.app.windows.front());
        }
        if (second_window_json) {
            definition.config.app.windows.push_back(
                WEFT_TRY(with_window_keys(definition.config.app.windows.front(), *second_window_json)));
        }
        return {};
    };
    tarnwell::run(std::move(options));
}
