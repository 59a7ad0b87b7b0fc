#include "shell/bridge/bridge.h"

#include "shell/bridge/channel.h"
#include "shell/bridge/documents.h"
#include "shell/bridge/fast_call.h"
#include "shell/bridge/page_scripts.h"
#include "shell/bridge/resources.h"
#include "shell/bridge/service.h"
#include "shell/bridge/wire.h"

#include <cstdio>
#include <exception>

namespace weft {

struct Bridge::State {
    State(const AppDefinition& definition, std::string invoke_key, MainLoop& main_loop,
          WebViewDirectory& webviews, AsyncRuntime& runtime)
        : definition(definition), invoke_key(std::move(invoke_key)), main_loop(main_loop), webviews(webviews),
          runtime(runtime) {}

    const AppDefinition& definition;
    const std::string invoke_key;
    MainLoop& main_loop;
    WebViewDirectory& webviews;
    AsyncRuntime& runtime;
    const std::set<std::string> custom_schemes;
    // The access-control list behind its lock (a copy of the definition's, which nothing changes).
    const GuardedAccessControlList acl{definition.acl};
    // Declared before the services, which use them, so that they outlive the services.
    ResourceTable resources;
    ChannelDataStore channel_data;
    DocumentTokens documents{random_document_token};
    WrongKeyReports wrong_keys{std::chrono::steady_clock::now, [](std::string_view line) {
                                   std::string text(line);
                                   text += '\n';
                                   std::fputs(text.c_str(), stderr);
                               }};
    std::vector<std::unique_ptr<Service>> services;
    RefusalWatcher refused;
    // The link of the last dispatched request, and the address it was made for: the requests of one
    // document, which follow one another, share it (it holds nothing of a request's own).
    std::shared_ptr<const PageLink> last_link;
    std::string last_link_address;

    std::shared_ptr<const PageLink> link_for(const std::string& webview_label, const Url& page) {
        if (!last_link || last_link->webview_label() != webview_label || last_link_address != page.href()) {
            last_link = std::make_shared<const PageLink>(main_loop, webviews, channel_data, webview_label,
                                                         channel_origin(page));
            last_link_address = page.href();
        }
        return last_link;
    }
};

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

struct NoWindowLock {
    void lock() {}
    void unlock() {}
};

} // namespace

Bridge::Bridge(const AppDefinition& definition, std::string invoke_key, MainLoop& main_loop,
               WebViewDirectory& webviews, AsyncRuntime& runtime)
    : m_state(std::make_unique<State>(definition, std::move(invoke_key), main_loop, webviews, runtime)) {}

Bridge::~Bridge() = default;

void Bridge::on_refusal(RefusalWatcher watcher) {
    m_state->refused = std::move(watcher);
}

void Bridge::register_service(std::unique_ptr<Service> service) {
    m_state->services.push_back(std::move(service));
}

std::string Bridge::bridge_world_script() const {
    return weft::bridge_world_script(m_state->invoke_key, max_script_message_bytes);
}

std::string Bridge::document_committed(const std::string& webview_label, CommittedDocument document) {
    return m_state->documents.committed(webview_label, std::move(document));
}

void Bridge::webview_gone(const std::string& webview_label) {
    m_state->documents.forget(webview_label);
}

std::vector<std::string> Bridge::page_scripts(const WindowDefinition& window,
                                              std::string_view webview_label) const {
    const SecuritySettings& security = m_state->definition.config.app.security;
    std::vector<std::string> scripts;
    scripts.push_back(message_handler_script());
    scripts.push_back(marker_script());
    scripts.push_back(transport_script());
    scripts.push_back(metadata_script(window.label, webview_label));
    scripts.push_back(core_script(security.freeze_prototype, security.bridge_pattern));
    for (const auto& service : m_state->services) {
        if (auto script = service->page_script()) {
            scripts.push_back(std::move(*script));
        }
    }
    if (window.zoom_hotkeys_enabled) {
        scripts.emplace_back(zoom_script());
    }
    return scripts;
}

void Bridge::handle_scheme_request(const std::string& webview_label, IncomingSchemeRequest incoming) {
    SchemeRequest request = std::move(incoming.head);
    SchemeResponder respond = std::move(incoming.respond);
    // Only a POST that carries the invoke key has its body read; every other request is decided by its
    // method and headers alone, and a wrong key is dropped before its body would matter.
    const std::string* key = request.header("Weft-Invoke-Key");
    if (request.method == "POST" && key != nullptr && is_invoke_key(*key) && incoming.read_body) {
        auto body = incoming.read_body(max_request_body_bytes);
        if (!body) {
            respond(protocol_error_response(500, body.error().message));
            return;
        }
        request.body = std::move(body).value();
    }
    if (request.method == "OPTIONS") {
        respond(preflight_response());
        return;
    }
    if (request.method != "POST") {
        respond(protocol_error_response(405, "only POST and OPTIONS are allowed"));
        return;
    }
    WebViewHost* webview = m_state->webviews.find_webview(webview_label);
    if (webview == nullptr) {
        respond(protocol_error_response(500, "failed to acquire webview reference"));
        return;
    }
    auto parsed = read_scheme_request(std::move(request));
    if (!parsed) {
        respond(protocol_error_response(500, parsed.error().message));
        return;
    }
    auto shared = std::make_shared<SchemeResponder>(std::move(respond));
    if (process_request(std::move(parsed).value(), *webview, [shared](BridgeReply reply) {
            (*shared)(reply_response(std::move(reply)));
        }) == RequestOutcome::Dropped) {
        (*shared)(dropped_response());
    }
}

void Bridge::handle_fast_call(const std::string& webview_label, DocumentProcess process,
                              std::string_view text, Bytes block, FastRoadResponder answer) {
    // Checked before anything is read: the scheme's own limit on a body.
    if (block.size() > max_request_body_bytes) {
        answer(refused_fast_reply(body_limit_text(block.size())));
        return;
    }
    auto envelope = read_fast_envelope(text, block.span());
    if (!envelope) {
        answer(refused_fast_reply(envelope.error().message));
        return;
    }
    // A call from a document that is no longer the web view's (or has not had its token yet), or that names
    // another address or comes from another process than its token's, reaches no callback.
    const Url* page = nullptr; // the document's address as read once for it
    if (!envelope->document_token ||
        m_state->documents.check(webview_label, *envelope->document_token, envelope->document_address,
                                 process, &page) != DocumentCheck::Current) {
        answer(dropped_fast_reply());
        return;
    }
    WebViewHost* webview = m_state->webviews.find_webview(webview_label);
    if (webview == nullptr) {
        answer(refused_fast_reply("failed to acquire webview reference"));
        return;
    }
    // A raw body is the block itself; a JSON body is read from it here.
    auto request = read_fast_request(std::move(envelope).value(), block, page);
    if (!request) {
        answer(refused_fast_reply(request.error().message));
        return;
    }
    // The service's reply is the answer as it is (its bytes are moved, not copied).
    auto shared = std::make_shared<FastRoadResponder>(std::move(answer));
    if (process_request(std::move(request).value(), *webview, [shared](BridgeReply reply) {
            (*shared)(write_fast_reply(std::move(reply)));
        }) == RequestOutcome::Dropped) {
        (*shared)(dropped_fast_reply());
    }
}

void Bridge::handle_scheme_request(const std::string& webview_label, SchemeRequest request,
                                   SchemeResponder respond) {
    IncomingSchemeRequest incoming;
    incoming.read_body = [body =
                              std::move(request.body)](std::size_t max_body) mutable -> Result<std::string> {
        if (body.size() > max_body) {
            body.resize(max_body + 1);
        }
        return std::move(body);
    };
    incoming.head = std::move(request);
    incoming.respond = std::move(respond);
    handle_scheme_request(webview_label, std::move(incoming));
}

void Bridge::handle_script_messages(const std::string& webview_label, DocumentProcess process,
                                    const ScriptMessages& messages) {
    WebViewHost* webview = m_state->webviews.find_webview(webview_label);
    if (webview == nullptr) {
        return;
    }
    // A document that has been replaced (its messages may arrive after the next one was committed) is
    // answered by nobody: what it sent is dropped unread. So is what claims an address the UI did not commit
    // for its token, or comes from another process (a web process that lies).
    if (m_state->documents.check(webview_label, messages.document_token, messages.document_address,
                                 process) != DocumentCheck::Current) {
        return;
    }
    auto page = Url::parse(messages.document_address);
    if (!page) {
        webview->evaluate_script(
            console_error_script("an IPC message came from a page whose address is not a URL"),
            [](Result<void>) {});
        return;
    }
    std::shared_ptr<const PageLink> link;
    for (const std::string& text : messages.texts) {
        if (text.size() > max_script_message_bytes) {
            webview->evaluate_script(console_error_script("an IPC message of " + std::to_string(text.size()) +
                                                          " bytes was refused: messages are limited to " +
                                                          std::to_string(max_script_message_bytes) +
                                                          " bytes"),
                                     [](Result<void>) {});
            continue;
        }
        // The key before any reading: a message that names a wrong key is dropped unread.
        if (precheck_message_key(text, m_state->invoke_key) == KeyPrecheck::Wrong) {
            m_state->wrong_keys.dropped();
            continue;
        }
        auto parsed = parse_script_message(text, page.value());
        if (!parsed) {
            webview->evaluate_script(console_error_script(parsed.error().message), [](Result<void>) {});
            continue;
        }
        std::uint32_t callback = parsed->callback;
        std::uint32_t error = parsed->error;
        if (!link) {
            link =
                std::make_shared<const PageLink>(m_state->main_loop, m_state->webviews, m_state->channel_data,
                                                 webview_label, channel_origin(page.value()));
        }
        process_request(std::move(parsed).value(), *webview, [link, callback, error](BridgeReply reply) {
            link->evaluate(reply_script(callback, error, reply));
        });
    }
}

bool Bridge::is_invoke_key(std::string_view key) const {
    return same_secret(key, m_state->invoke_key);
}

RequestOutcome Bridge::process_request(BridgeRequest request, WebViewHost& webview,
                                       std::function<void(BridgeReply)> deliver) {
    State& state = *m_state;
    if (!same_secret(request.invoke_key, state.invoke_key)) {
        state.wrong_keys.dropped();
        return RequestOutcome::Dropped;
    }

    const std::string& webview_label = webview.label();
    const std::string& window_label = webview.window_label();
    RequestOrigin origin = classify_origin(request.page_url, state.definition.config, state.custom_schemes);
    // Windows and their labels live on the main thread, where this runs, and a label never changes: the
    // window's part of the check needs no lock of its own.
    NoWindowLock window_lock;
    Decision decision = state.acl.check(
        request.command, window_lock, [&]() -> const std::string& { return window_label; }, webview_label,
        origin);

    Answer answer(std::move(deliver));
    if (decision.decision == RequestDecision::Refuse) {
        if (state.refused) {
            state.refused(webview_label, request.command);
        }
        answer(BridgeReply::fail_text(acl_refusal_text(request.command)));
        return RequestOutcome::Taken;
    }

    std::string_view key = request.command;
    if (!key.starts_with(plugin_prefix)) {
        // The application's command handler: this shell's claims no command.
        answer(BridgeReply::fail_text("Command " + request.command + " not found"));
        return RequestOutcome::Taken;
    }
    std::string_view rest = key.substr(plugin_prefix.size());
    std::size_t bar = rest.find('|');
    std::string_view service_name = rest.substr(0, bar);
    const std::string_view command_text =
        bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    std::string command_name(command_text); // moved into the invocation
    auto not_found = [&] { return "Command " + std::string(command_text) + " not found"; };

    for (const auto& service : state.services) {
        if (service->name() != service_name) {
            continue;
        }
        Invocation invocation{
            .command = std::move(command_name),
            .body = std::move(request.body),
            .headers = std::move(request.headers),
            .webview_label = webview_label,
            .window_label = window_label,
            .grants = std::move(decision.grants),
            .answer = answer,
            .page = state.link_for(webview_label, request.page_url),
            .runtime = &state.runtime,
        };
        Claim claim = Claim::NotClaimed;
        try {
            claim = service->handle(invocation);
        } catch (const std::exception& failure) {
            answer(BridgeReply::fail_text(failure.what()));
            return RequestOutcome::Taken;
        }
        if (claim == Claim::NotClaimed) {
            answer(BridgeReply::fail_text(not_found()));
        }
        return RequestOutcome::Taken;
    }
    answer(BridgeReply::fail_text(not_found()));
    return RequestOutcome::Taken;
}

void Bridge::cleanup_resources() {
    for (const auto& service : m_state->services) {
        service->cleanup();
    }
    m_state->resources.release_all();
}

ResourceTable& Bridge::resources() {
    return m_state->resources;
}

ChannelDataStore& Bridge::channel_data() {
    return m_state->channel_data;
}

} // namespace weft
