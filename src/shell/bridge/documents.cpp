/*
 * Ties each request on the message road to the document its web view currently holds, and thins
 * out the log lines about wrong invoke keys. A commit stores one entry per web view label, with a
 * fresh token; later checks find that entry and test token, process and address in turn. The entry
 * also caches the last accepted address and how it reads. WrongKeyReports keeps separate state:
 * the time of its last line and the drops counted since.
 */
#include "shell/bridge/documents.h"

#include "base/url.h"
#include "shell/bridge/wire.h"
#include "shell/invoke_key.h"

namespace weft {

DocumentTokens::DocumentTokens(TokenSource source) : m_source(std::move(source)) {}

std::string DocumentTokens::committed(const std::string& webview_label, CommittedDocument document) {
    std::string token = m_source();
    // Replacing the whole entry also discards the cached address and page, so a reading made for
    // the previous document never answers for this one.
    m_current[webview_label] = Entry{token, std::move(document), std::nullopt, std::nullopt};
    return token;
}

DocumentCheck DocumentTokens::check(const std::string& webview_label, std::string_view token,
                                    std::string_view address, DocumentProcess process,
                                    const Url** page) const {
    auto found = m_current.find(webview_label);
    // The empty stored token needs its own test, because same_secret finds two empty texts equal
    // and a request without a token would then match.
    if (found == m_current.end() || found->second.token.empty() || !same_secret(token, found->second.token)) {
        return DocumentCheck::Replaced;
    }
    const Entry& entry = found->second;
    if (process != entry.document.process) {
        return DocumentCheck::OtherProcess;
    }
    // The text is cached only after it matched, so an equal text skips both parses.
    if (entry.checked_address != address) {
        if (!same_document_address(address, entry.document.address)) {
            return DocumentCheck::OtherAddress;
        }
        entry.checked_address = std::string(address);
        auto read = read_page_address(address);
        entry.checked_page = read ? std::optional<Url>(std::move(read).value()) : std::nullopt;
    }
    if (page != nullptr) {
        *page = entry.checked_page ? &*entry.checked_page : nullptr;
    }
    return DocumentCheck::Current;
}

void DocumentTokens::forget(const std::string& webview_label) {
    m_current.erase(webview_label);
}

bool same_document_address(std::string_view a, std::string_view b) {
    auto first = Url::parse(a);
    auto second = Url::parse(b);
    if (!first || !second) {
        return !first && !second && a == b;
    }
    auto without_fragment = [](const Url& url) {
        std::string_view href = url.href();
        auto fragment = url.fragment();
        // The extra 1 is the "#": a fragment "top" takes four characters off the end.
        return fragment ? href.substr(0, href.size() - fragment->size() - 1) : href;
    };
    return without_fragment(first.value()) == without_fragment(second.value());
}

std::string random_document_token() {
    auto token = make_invoke_key();
    return token ? std::move(token).value() : std::string();
}

bool same_secret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

WrongKeyReports::WrongKeyReports(Clock clock, Sink sink)
    : m_clock(std::move(clock)), m_sink(std::move(sink)) {}

void WrongKeyReports::dropped() {
    auto now = m_clock();
    // Counted drops leave m_last_line alone, so a steady stream still gets its line each second.
    if (m_last_line && now - *m_last_line < std::chrono::seconds(1)) {
        ++m_unreported;
        return;
    }
    m_last_line = now;
    if (m_unreported == 0) {
        m_sink("weft: dropped a bridge request with a wrong invoke key");
        return;
    }
    // Adds the present drop: three counted earlier are reported as 4.
    std::uint64_t count = m_unreported + 1;
    m_unreported = 0;
    m_sink("weft: dropped " + std::to_string(count) +
           " more bridge requests with a wrong invoke key since the last report");
}

} // namespace weft
