#pragma once

// Telling a web view's documents apart on the message road, and the throttled report of requests dropped for
// a wrong invoke key.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace weft {

// The token of each web view's committed document. A document gets a fresh token when it is committed; from
// then on only messages carrying that token are from the web view's current document. Used on the main
// thread only.
class DocumentTokens {
public:
    // Makes one fresh token (an empty text when none could be made: nothing then matches it).
    using TokenSource = std::function<std::string()>;
    explicit DocumentTokens(TokenSource source);

    // A new document was committed in the web view: its token, which replaces the previous one.
    std::string committed(const std::string& webview_label);
    // Whether token is that of the web view's committed document.
    bool is_current(const std::string& webview_label, std::string_view token) const;
    // The web view is gone.
    void forget(const std::string& webview_label);

private:
    TokenSource m_source;
    std::map<std::string, std::string, std::less<>> m_current;
};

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
