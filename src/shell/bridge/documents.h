#pragma once

// Telling a web view's documents apart on the message road, and the throttled report of requests dropped for
// a wrong invoke key.

#include "base/url.h"
#include "shell/host.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace weft {

// Whether a request comes from the web view's committed document, judged by what the UI knows. Anything
// but Current is refused.
enum class DocumentCheck {
    Current,      // the committed document's token, from its process, with its address
    Replaced,     // no token, another document's, or one of a document that has been replaced
    OtherAddress, // the committed document's token with an address the UI did not commit for it
    OtherProcess, // the committed document's token from another web process than the one holding it
};

// The token of each web view's committed document. A document gets a fresh token when it is committed; from
// then on only requests carrying that token, from the process that holds the document and naming the
// address the UI committed, are from the web view's current document. A compromised web process can claim
// any address, but not one the UI did not commit for the token it holds. Used on the main thread only.
class DocumentTokens {
public:
    // Makes one fresh token (an empty text when none could be made: nothing then matches it).
    using TokenSource = std::function<std::string()>;
    explicit DocumentTokens(TokenSource source);

    // A new document was committed in the web view: its token, which replaces the previous one.
    std::string committed(const std::string& webview_label, CommittedDocument document);
    // Whether a request that carries token and names address, received from process, is from the web
    // view's committed document. When it is, and page is given, *page is the address read as the scheme
    // reader reads an origin (read_page_address), or null when it does not read so; the pointer stays
    // valid until the web view's next check, commit or forget. An address is compared and read once per
    // document and text: the requests that follow name the same text.
    DocumentCheck check(const std::string& webview_label, std::string_view token, std::string_view address,
                        DocumentProcess process, const Url** page = nullptr) const;
    // The web view is gone.
    void forget(const std::string& webview_label);

private:
    struct Entry {
        std::string token;
        CommittedDocument document;
        // The last address text found to be the document's, and how it reads.
        mutable std::optional<std::string> checked_address;
        mutable std::optional<Url> checked_page;
    };
    TokenSource m_source;
    std::map<std::string, Entry, std::less<>> m_current;
};

// Whether two addresses name the same document: equal as WHATWG URLs once their fragments are left out (a
// fragment is not part of a document's identity; the committed address may carry one the page has since
// changed). Texts that are not URLs must be equal as they are.
bool same_document_address(std::string_view a, std::string_view b);

// Tokens from the operating system's entropy source: 16 bytes as Z85 text.
std::string random_document_token();

// Compares two texts without stopping at the first difference.
bool same_secret(std::string_view given, std::string_view expected);

// Reports requests dropped for a wrong invoke key on one line each, at most once a second: the first drop
// writes one line; drops within the next second are only counted, and the first drop after that second
// writes one line with the count. Lines never name a key.
class WrongKeyReports {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(std::string_view line)>;
    WrongKeyReports(Clock clock, Sink sink);

    void dropped();

private:
    Clock m_clock;
    Sink m_sink;
    std::optional<std::chrono::steady_clock::time_point> m_last_line;
    std::uint64_t m_unreported = 0;
};

} // namespace weft
