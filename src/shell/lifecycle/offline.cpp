#include "shell/lifecycle/offline.h"

#include <algorithm>
#include <string_view>

namespace weft {

namespace lifecycle_embedded {
extern const std::string_view offline_page;
}

namespace {

constexpr std::string_view product_placeholder = "{{product}}";
constexpr std::chrono::milliseconds first_delay{2000};
constexpr std::chrono::milliseconds longest_delay{60000};

std::string html_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped.push_back(c);
        }
    }
    return escaped;
}

} // namespace

FailureKind classify_load_failure(LoadFailure failure) {
    switch (failure) {
    case LoadFailure::ConnectionRefused:
    case LoadFailure::HostNotFound:
    case LoadFailure::HostUnreachable:
    case LoadFailure::TimedOut:
    case LoadFailure::ConnectionLost:
    case LoadFailure::ProxyFailed:
    case LoadFailure::NetworkFailed:
        return FailureKind::Network;
    case LoadFailure::Cancelled:
    case LoadFailure::PolicyInterrupted:
    case LoadFailure::UnsupportedAddress:
    case LoadFailure::Other:
        return FailureKind::Page;
    }
    return FailureKind::Page;
}

std::string offline_page_html(std::string_view product_name) {
    std::string_view page = lifecycle_embedded::offline_page;
    std::string name = html_escape(product_name);
    std::string html;
    html.reserve(page.size() + 4 * name.size());
    for (;;) {
        auto found = page.find(product_placeholder);
        html.append(page.substr(0, found));
        if (found == std::string_view::npos) {
            return html;
        }
        html.append(name);
        page.remove_prefix(found + product_placeholder.size());
    }
}

std::chrono::milliseconds retry_delay(unsigned failures) {
    std::chrono::milliseconds delay = first_delay;
    for (unsigned i = 1; i < failures && delay < longest_delay; ++i) {
        delay *= 2;
    }
    return std::min(delay, longest_delay);
}

FailureAnswer OfflineRecovery::load_failed(LoadFailure failure) {
    m_loading = false;
    if (classify_load_failure(failure) != FailureKind::Network) {
        // A cancelled retry (the user navigated, or another retry took over) leaves the offline page as it
        // is; other failures are the engine's to show.
        return m_offline && failure == LoadFailure::Cancelled ? FailureAnswer::KeepOfflinePage
                                                              : FailureAnswer::LeaveToEngine;
    }
    ++m_failures;
    m_failed_at = m_clock.now();
    if (m_offline) {
        return FailureAnswer::KeepOfflinePage;
    }
    m_offline = true;
    return FailureAnswer::ShowOfflinePage;
}

void OfflineRecovery::offline_page_shown() {
    m_loading = false;
}

void OfflineRecovery::load_started() {
    if (m_offline) {
        m_loading = true;
    }
}

void OfflineRecovery::page_committed() {
    m_offline = false;
    m_loading = false;
    m_failures = 0;
}

std::optional<OfflineRecovery::TimePoint> OfflineRecovery::next_retry() const {
    if (!m_offline || m_loading) {
        return std::nullopt;
    }
    return m_failed_at + retry_delay(m_failures);
}

RetryAnswer OfflineRecovery::retry_now() {
    if (!m_offline || m_loading) {
        return RetryAnswer::Nothing;
    }
    m_loading = true;
    return RetryAnswer::LoadAgain;
}

RetryAnswer OfflineRecovery::retry_timer_fired() {
    auto due = next_retry();
    if (!due || m_clock.now() < *due) {
        return RetryAnswer::Nothing;
    }
    return retry_now();
}

RetryAnswer OfflineRecovery::network_available() {
    // A new network: start the schedule again rather than wait out a long delay.
    if (m_offline) {
        m_failures = std::min(m_failures, 1u);
    }
    return retry_now();
}

RetryAnswer OfflineRecovery::reload_requested() {
    return retry_now();
}

} // namespace weft
