#pragma once

// The offline page: when the main frame's page cannot be loaded for a reason that is neither the page's nor
// the user's doing (the network, the server, the connection to it), the shell shows a page of its own
// (offline_page_html) instead of the engine's error text, and loads the page again by itself: as soon as the
// page's host accepts connections again after it did not, when the network comes back, on a schedule that
// backs off from 2 s to a minute, and when the user asks (the page's Retry button, or the reload keys while
// the offline page is shown). A load that gets no response within a bound is stopped and counts as such a
// failure.
//
// OfflineRecovery holds the decisions; the platform backend reports what the engine, the network monitor and
// its reachability probes say, and carries out the answers (show the page, load again, stop a load, probe
// the host, arm a timer for response_due(), next_retry() and next_probe()).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace weft {

// How long a main-frame load waits for its response before the shell stops it and shows the offline page.
inline constexpr std::chrono::milliseconds default_response_timeout{30000};
// While the offline page is shown, the page's host is probed (a TCP connection, made and dropped) this long
// after the last probe or failed load ended; a probe that has not connected within probe_timeout failed.
inline constexpr std::chrono::milliseconds probe_interval{2000};
inline constexpr std::chrono::milliseconds probe_timeout{2000};

// Why a main-frame load failed, as the backend reads the engine's error.
enum class LoadFailure {
    Cancelled,              // stopped by a newer load or by the user
    PolicyInterrupted,      // the shell's own policy stopped it (a download, a response it does not show)
    UnshowableResponse,     // the response is of a type the engine cannot show: the page shown stays
    UnsupportedAddress,     // an address scheme or a file the engine cannot load
    ConnectionRefused,      // nothing listens at the host
    HostNotFound,           // the name does not resolve (or no resolver is reachable)
    HostUnreachable,        // no route to the host or its network
    TimedOut,               //
    ConnectionLost,         // closed, reset or cut short before the response was complete
    ProxyFailed,            //
    NetworkFailed,          // the engine's generic network or transport failure
    SecureConnectionFailed, // the TLS handshake failed or the server's certificate was not accepted
    NoResponse,             // no response within the response timeout: the shell stopped the load
    Other, // anything else (HTTP/2 stream and connection errors, codes the shell does not know)
};

enum class FailureKind {
    Network, // not the page's or the user's doing, and a later load may work: show the offline page and retry
    Page,    // deliberate, or no retry can help: leave it to the engine
};

FailureKind classify_load_failure(LoadFailure failure);

// The page shown for a failed load, with the product's name and the failure's detail in it (both
// HTML-escaped: the detail is the engine's text about a remote server).
std::string offline_page_html(std::string_view product_name, std::string_view detail);

// The delay before the retry that follows the given number of failed loads in a row (1 or more).
std::chrono::milliseconds retry_delay(unsigned failures);

class RecoveryClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~RecoveryClock() = default;
    virtual TimePoint now() const = 0;
};

enum class FailureAnswer {
    ShowOfflinePage, // the page failed: show the offline page in its place
    KeepOfflinePage, // a retry failed while the offline page is shown: it stays, nothing to load
    LeaveToEngine,   // not the kind of failure the offline page is for: the engine handles it as without the
                     // shell
};

enum class RetryAnswer {
    LoadAgain, // load the page again now
    Nothing,
};

enum class StallAnswer {
    StopLoad, // the load got no response in time: stop it (its cancellation is then reported as NoResponse)
    Nothing,
};

enum class ProbeAnswer {
    Probe, // probe the page's host now
    Nothing,
};

// What a probe of the page's host found.
enum class Reachability {
    Accepting,    // it accepted a TCP connection
    NotAccepting, // refused, unreachable, not resolved, or not connected within probe_timeout
};

class OfflineRecovery {
public:
    using TimePoint = RecoveryClock::TimePoint;

    explicit OfflineRecovery(const RecoveryClock& clock,
                             std::chrono::milliseconds response_timeout = default_response_timeout)
        : m_clock(clock), m_response_timeout(response_timeout) {}

    // The main frame's load failed.
    FailureAnswer load_failed(LoadFailure failure);
    // The offline page itself has been committed (shown).
    void offline_page_shown();
    // A load of a page began (the shell's retry, the page's Retry button, a navigation); not the offline
    // page's own.
    void load_started();
    // The load was redirected: a response came, the wait for the next one begins.
    void load_redirected();
    // The server answered the load with an authentication challenge: the wait for a response is over (the
    // user may take their time with the credentials).
    void load_answered();
    // A document other than the offline page was committed: its response came, and it replaced the offline
    // page if that was shown.
    void page_committed();
    // The load of a page ended (after its failure, if it failed): a load that did not fail means the page is
    // back, and the next failure starts the schedule from the beginning.
    void load_finished();

    // The timer armed for next_retry() fired.
    RetryAnswer retry_timer_fired();
    // The network monitor says the network is available (again).
    RetryAnswer network_available();
    // The user asked to load again (the reload keys). Only while the offline page is shown.
    RetryAnswer reload_requested();

    // The timer armed for response_due() fired.
    StallAnswer response_timer_fired();
    // The timer armed for next_probe() fired.
    ProbeAnswer probe_timer_fired();
    // The probe begun on ProbeAnswer::Probe ended. A host that accepts connections again after a probe found
    // it not accepting them has come back: load again at once. While it keeps accepting them (the server
    // answers connections but not the page) the probe learns nothing, and the schedule decides.
    RetryAnswer probe_finished(Reachability reachability);

    bool offline() const { return m_offline; }
    // When the next retry is due; none while online or while a load is under way.
    std::optional<TimePoint> next_retry() const;
    // When the load under way has waited too long for its response; none when no load waits for one.
    std::optional<TimePoint> response_due() const;
    // When the next probe is due; none while online, while a load or a probe is under way.
    std::optional<TimePoint> next_probe() const;
    // Whether a probe is under way (the backend drops one that is no longer waited for).
    bool probing() const { return m_probing; }
    // The detail the offline page gives for the last failure: the engine's message, or the shell's own
    // words when the shell stopped a load that got no response.
    std::string failure_detail(std::string_view engine_message) const;

private:
    RetryAnswer retry_now();
    // The schedule starts again (the network or the host is back), rather than wait out a long delay.
    void restart_schedule();

    const RecoveryClock& m_clock;
    std::chrono::milliseconds m_response_timeout;
    bool m_offline = false;
    bool m_loading = false; // a load of the page is under way while the offline page is shown
    unsigned m_failures = 0;
    TimePoint m_failed_at{};
    LoadFailure m_last_failure = LoadFailure::Other;
    // The load under way and its wait for a response.
    bool m_awaiting_response = false;
    bool m_stopping = false; // the shell stopped it for want of a response
    bool m_load_failed = false;
    TimePoint m_waiting_since{};
    // Probes while offline: the last one's finding (none yet in this offline spell).
    bool m_probing = false;
    TimePoint m_probe_after{};
    std::optional<Reachability> m_reachability;
};

} // namespace weft
