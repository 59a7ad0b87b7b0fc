#pragma once

// The offline page: when the main frame's page cannot be loaded for a network reason, the shell shows a
// page of its own (offline_page_html) instead of the engine's error text, and loads the page again by
// itself: when the network comes back, on a schedule that backs off from 2 s to a minute, and when the
// user asks (the page's Retry button, or the reload keys while the offline page is shown).
//
// OfflineRecovery holds the decisions; the platform backend reports what the engine and the network
// monitor say, and carries out the answers (show the page, load again, arm a timer for next_retry()).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace weft {

// Why a main-frame load failed, as the backend reads the engine's error.
enum class LoadFailure {
    Cancelled,          // stopped by a newer load or by the user
    PolicyInterrupted,  // the shell's own policy stopped it (a download, a response it does not show)
    ConnectionRefused,  // nothing listens at the host
    HostNotFound,       // the name does not resolve (or no resolver is reachable)
    HostUnreachable,    // no route to the host or its network
    TimedOut,           //
    ConnectionLost,     // closed or reset before the response was complete
    ProxyFailed,        //
    NetworkFailed,      // the engine's generic network or transport failure
    UnsupportedAddress, // an address scheme or a file the engine cannot load
    Other,              // anything else (certificate failures included)
};

enum class FailureKind {
    Network, // the page could load later: show the offline page and retry
    Page,    // retrying would not help, or the failure is deliberate: leave it to the engine
};

FailureKind classify_load_failure(LoadFailure failure);

// The page shown for a network failure, with the product's name in it (HTML-escaped).
std::string offline_page_html(std::string_view product_name);

// The delay before the retry that follows the given number of failed loads in a row (1 or more).
std::chrono::milliseconds retry_delay(unsigned failures);

class RecoveryClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~RecoveryClock() = default;
    virtual TimePoint now() const = 0;
};

class SteadyRecoveryClock final : public RecoveryClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

enum class FailureAnswer {
    ShowOfflinePage, // a network failure of a page: show the offline page in its place
    KeepOfflinePage, // a retry failed while the offline page is shown: it stays, nothing to load
    LeaveToEngine,   // not a network failure: the engine handles it as it does without the shell
};

enum class RetryAnswer {
    LoadAgain, // load the page again now
    Nothing,
};

class OfflineRecovery {
public:
    using TimePoint = RecoveryClock::TimePoint;

    explicit OfflineRecovery(const RecoveryClock& clock) : m_clock(clock) {}

    // The main frame's load failed.
    FailureAnswer load_failed(LoadFailure failure);
    // The offline page itself has been committed (shown).
    void offline_page_shown();
    // A load of the page began (the shell's retry, the page's Retry button, a navigation).
    void load_started();
    // A document other than the offline page was committed: the page is back.
    void page_committed();

    // The timer armed for next_retry() fired.
    RetryAnswer retry_timer_fired();
    // The network monitor says the network is available (again).
    RetryAnswer network_available();
    // The user asked to load again (the reload keys). Only while the offline page is shown.
    RetryAnswer reload_requested();

    bool offline() const { return m_offline; }
    // When the next retry is due; none while online or while a load is under way.
    std::optional<TimePoint> next_retry() const;

private:
    RetryAnswer retry_now();

    const RecoveryClock& m_clock;
    bool m_offline = false;
    bool m_loading = false;
    unsigned m_failures = 0;
    TimePoint m_failed_at{};
};

} // namespace weft
