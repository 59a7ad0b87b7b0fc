/*
 * Decides when a failed page load gives way to the offline page and when the page is loaded again,
 * and fills in that page's HTML. OfflineRecovery runs no timer and loads nothing itself: the
 * caller reports events, carries out the answers and arms timers for the times it gives. A network
 * failure in load_failed() opens an offline spell, the various triggers for another load meet in
 * retry_now(), and page_committed() closes the spell. The failure count outlives the commit;
 * load_finished() clears it.
 */
#include "shell/lifecycle/offline.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace weft {

namespace lifecycle_embedded {
extern const std::string_view offline_page;
}

namespace {

constexpr std::chrono::milliseconds first_delay{2000};
constexpr std::chrono::milliseconds longest_delay{60000};

// Each input character is looked at once, so the & of an inserted entity is not escaped again.
// Both quote marks are covered, which lets a value stand inside an attribute as well as in text.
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

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000) + " s";
    }
    return std::to_string(duration.count()) + " ms";
}

} // namespace

FailureKind classify_load_failure(LoadFailure failure) {
    switch (failure) {
    case LoadFailure::Cancelled:
    case LoadFailure::PolicyInterrupted:
    case LoadFailure::UnshowableResponse:
    case LoadFailure::UnsupportedAddress:
        return FailureKind::Page;
    case LoadFailure::ConnectionRefused:
    case LoadFailure::HostNotFound:
    case LoadFailure::HostUnreachable:
    case LoadFailure::TimedOut:
    case LoadFailure::ConnectionLost:
    case LoadFailure::ProxyFailed:
    case LoadFailure::NetworkFailed:
    case LoadFailure::SecureConnectionFailed:
    case LoadFailure::NoResponse:
    case LoadFailure::Other:
        return FailureKind::Network;
    }
    return FailureKind::Network;
}

std::string offline_page_html(std::string_view product_name, std::string_view detail) {
    struct Field {
        std::string_view placeholder;
        std::string value;
    };
    const Field fields[] = {{"{{product}}", html_escape(product_name)}, {"{{detail}}", html_escape(detail)}};
    // One pass over the page: a value is never searched for placeholders itself.
    std::string_view page = lifecycle_embedded::offline_page;
    std::string html;
    html.reserve(page.size() + 4 * fields[0].value.size() + fields[1].value.size());
    while (!page.empty()) {
        auto open = page.find("{{");
        // With no "{{" left, open is npos and substr takes the whole rest, so the tail is copied
        // before the loop ends.
        html.append(page.substr(0, open));
        if (open == std::string_view::npos) {
            break;
        }
        page.remove_prefix(open);
        const Field* field = nullptr;
        for (const Field& candidate : fields) {
            if (page.starts_with(candidate.placeholder)) {
                field = &candidate;
            }
        }
        if (field == nullptr) {
            // An unknown "{{" counts as page text: copying and dropping both braces keeps it
            // unchanged and makes the loop move on.
            html.append(page.substr(0, 2));
            page.remove_prefix(2);
            continue;
        }
        html.append(field->value);
        page.remove_prefix(field->placeholder.size());
    }
    return html;
}

// Doubles once per failure after the first: 1 gives 2 s, 2 gives 4 s, 5 gives 32 s, and 6 reaches
// 64 s, which the min cuts to 60 s. Stopping at longest_delay keeps a large count from overflowing
// the delay.
std::chrono::milliseconds retry_delay(unsigned failures) {
    std::chrono::milliseconds delay = first_delay;
    for (unsigned i = 1; i < failures && delay < longest_delay; ++i) {
        delay *= 2;
    }
    return std::min(delay, longest_delay);
}

FailureAnswer OfflineRecovery::load_failed(LoadFailure failure) {
    // The exchange clears the mark on whatever failure arrives, so one stop relabels one
    // cancellation at most; a failure of another kind keeps its own reason.
    if (std::exchange(m_stopping, false) && failure == LoadFailure::Cancelled) {
        failure = LoadFailure::NoResponse; // the shell's own stop of a load that got no response
    }
    m_awaiting_response = false;
    m_load_failed = true;
    m_loading = false;
    if (classify_load_failure(failure) != FailureKind::Network) {
        // A cancelled retry (the user navigated, or another retry took over) leaves the offline page as it
        // is; other failures are the engine's to show.
        return m_offline && failure == LoadFailure::Cancelled ? FailureAnswer::KeepOfflinePage
                                                              : FailureAnswer::LeaveToEngine;
    }
    ++m_failures;
    m_last_failure = failure;
    m_failed_at = m_clock.now();
    m_probe_after = m_failed_at;
    if (m_offline) {
        return FailureAnswer::KeepOfflinePage;
    }
    m_offline = true;
    // A finding from an earlier spell must not pass for the host's previous state in this one, or
    // the first Accepting probe could look like a return.
    m_reachability.reset();
    return FailureAnswer::ShowOfflinePage;
}

void OfflineRecovery::offline_page_shown() {
    m_loading = false;
}

void OfflineRecovery::load_started() {
    m_awaiting_response = true;
    // A stop meant for the previous load must not turn this one's cancellation into NoResponse.
    m_stopping = false;
    m_load_failed = false;
    m_waiting_since = m_clock.now();
    if (m_offline) {
        m_loading = true;
    }
}

void OfflineRecovery::load_redirected() {
    if (m_awaiting_response) {
        m_waiting_since = m_clock.now();
    }
}

void OfflineRecovery::load_answered() {
    m_awaiting_response = false;
}

void OfflineRecovery::page_committed() {
    m_awaiting_response = false;
    m_stopping = false;
    m_offline = false;
    m_loading = false;
    // Makes probe_finished() discard the result of a probe still running.
    m_probing = false;
    // The failures in a row are still counted: a page that commits and then fails (a response cut short)
    // continues the schedule instead of starting it again.
}

void OfflineRecovery::load_finished() {
    m_awaiting_response = false;
    m_stopping = false;
    // m_load_failed stays set until the next load_started(), so the finish that follows a failure
    // keeps the count.
    if (!m_load_failed && !m_offline) {
        m_failures = 0;
    }
}

std::optional<OfflineRecovery::TimePoint> OfflineRecovery::next_retry() const {
    if (!m_offline || m_loading) {
        return std::nullopt;
    }
    // Counted from the failure, not from the call: after a third failure in a row at 100 s the
    // retry is due at 108 s.
    return m_failed_at + retry_delay(m_failures);
}

std::optional<OfflineRecovery::TimePoint> OfflineRecovery::response_due() const {
    if (!m_awaiting_response || m_stopping) {
        return std::nullopt;
    }
    return m_waiting_since + m_response_timeout;
}

std::optional<OfflineRecovery::TimePoint> OfflineRecovery::next_probe() const {
    if (!m_offline || m_loading || m_probing) {
        return std::nullopt;
    }
    return m_probe_after + probe_interval;
}

RetryAnswer OfflineRecovery::retry_now() {
    if (!m_offline || m_loading) {
        return RetryAnswer::Nothing;
    }
    // Set before load_started() arrives, so a second trigger in between gets Nothing rather than a
    // second load.
    m_loading = true;
    return RetryAnswer::LoadAgain;
}

void OfflineRecovery::restart_schedule() {
    if (m_offline) {
        // A count of 5 drops to 1: the retry is then due 2 s after the last failure, and one more
        // failure makes the delay 4 s.
        m_failures = std::min(m_failures, 1u);
    }
}

RetryAnswer OfflineRecovery::retry_timer_fired() {
    auto due = next_retry();
    if (!due || m_clock.now() < *due) {
        return RetryAnswer::Nothing;
    }
    return retry_now();
}

RetryAnswer OfflineRecovery::network_available() {
    restart_schedule();
    return retry_now();
}

RetryAnswer OfflineRecovery::reload_requested() {
    return retry_now();
}

StallAnswer OfflineRecovery::response_timer_fired() {
    auto due = response_due();
    if (!due || m_clock.now() < *due) {
        return StallAnswer::Nothing;
    }
    // Ends response_due() for this load, so StopLoad is given once, and lets load_failed() read
    // the coming cancellation as NoResponse.
    m_stopping = true;
    return StallAnswer::StopLoad;
}

ProbeAnswer OfflineRecovery::probe_timer_fired() {
    auto due = next_probe();
    if (!due || m_clock.now() < *due) {
        return ProbeAnswer::Nothing;
    }
    m_probing = true;
    return ProbeAnswer::Probe;
}

RetryAnswer OfflineRecovery::probe_finished(Reachability reachability) {
    if (!std::exchange(m_probing, false)) {
        return RetryAnswer::Nothing; // a probe nobody waits for any more
    }
    m_probe_after = m_clock.now();
    auto before = std::exchange(m_reachability, reachability);
    // Only a change from NotAccepting to Accepting counts. The first probe of a spell has no
    // earlier finding, so Accepting alone leaves the schedule in charge.
    if (reachability != Reachability::Accepting || before != Reachability::NotAccepting) {
        return RetryAnswer::Nothing;
    }
    // The host is back.
    restart_schedule();
    return retry_now();
}

std::string OfflineRecovery::failure_detail(std::string_view engine_message) const {
    if (m_last_failure == LoadFailure::NoResponse) {
        return "No response within " + duration_text(m_response_timeout) + ".";
    }
    return std::string(engine_message);
}

} // namespace weft
