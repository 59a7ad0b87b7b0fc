#include "shell/lifecycle/offline.h"

#include <gtest/gtest.h>

#include <vector>

namespace weft {
namespace {

using namespace std::chrono_literals;

class FakeClock final : public RecoveryClock {
public:
    TimePoint now() const override { return m_now; }
    void advance(std::chrono::milliseconds by) { m_now += by; }

private:
    TimePoint m_now{std::chrono::hours(1)};
};

TEST(LoadFailure, OnlyDeliberateAndUnsupportedLoadsAreLeftToTheEngine) {
    struct Case {
        LoadFailure failure;
        FailureKind kind;
    };
    const Case cases[] = {
        {LoadFailure::Cancelled, FailureKind::Page},
        {LoadFailure::PolicyInterrupted, FailureKind::Page},
        {LoadFailure::UnshowableResponse, FailureKind::Page},
        {LoadFailure::UnsupportedAddress, FailureKind::Page},
        {LoadFailure::ConnectionRefused, FailureKind::Network},
        {LoadFailure::HostNotFound, FailureKind::Network},
        {LoadFailure::HostUnreachable, FailureKind::Network},
        {LoadFailure::TimedOut, FailureKind::Network},
        {LoadFailure::ConnectionLost, FailureKind::Network},
        {LoadFailure::ProxyFailed, FailureKind::Network},
        {LoadFailure::NetworkFailed, FailureKind::Network},
        {LoadFailure::SecureConnectionFailed, FailureKind::Network},
        {LoadFailure::NoResponse, FailureKind::Network},
        {LoadFailure::Other, FailureKind::Network},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_load_failure(c.failure), c.kind) << static_cast<int>(c.failure);
    }
}

TEST(RetryDelay, DoublesFromTwoSecondsUpToAMinute) {
    std::vector<long long> seconds;
    for (unsigned failures : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 40u, 1000u, 4294967295u}) {
        seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(retry_delay(failures)).count());
    }
    EXPECT_EQ(seconds, (std::vector<long long>{2, 4, 8, 16, 32, 60, 60, 60, 60, 60}));
}

TEST(OfflinePage, NamesTheProductAndTheDetailEscaped) {
    std::string page = offline_page_html("Tarnwell", "Connection terminated unexpectedly");
    EXPECT_NE(page.find("<title>Tarnwell</title>"), std::string::npos);
    EXPECT_NE(page.find("Tarnwell cannot reach its service"), std::string::npos);
    EXPECT_NE(page.find("id=\"retry\""), std::string::npos);
    EXPECT_NE(page.find(">Connection terminated unexpectedly<"), std::string::npos);
    EXPECT_EQ(page.find("{{"), std::string::npos);

    // Neither value is markup, and neither is searched for placeholders itself.
    std::string hostile =
        offline_page_html("<b>A&B</b> \"q\" 'q' {{detail}}", "</p><script>x()</script> {{product}}");
    EXPECT_EQ(hostile.find("<b>"), std::string::npos);
    EXPECT_EQ(hostile.find("<script>x"), std::string::npos);
    EXPECT_NE(hostile.find("<title>&lt;b&gt;A&amp;B&lt;/b&gt; &quot;q&quot; &#39;q&#39; {{detail}}</title>"),
              std::string::npos);
    EXPECT_NE(hostile.find(">&lt;/p&gt;&lt;script&gt;x()&lt;/script&gt; {{product}}<"), std::string::npos);
}

class Recovery : public ::testing::Test {
protected:
    FakeClock clock;
    OfflineRecovery recovery{clock};

    // The page failed for a network reason and the offline page has been shown.
    void go_offline() {
        ASSERT_EQ(recovery.load_failed(LoadFailure::ConnectionRefused), FailureAnswer::ShowOfflinePage);
        recovery.offline_page_shown();
    }
    std::chrono::milliseconds until_retry() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(*recovery.next_retry() - clock.now());
    }
};

TEST_F(Recovery, RetriesWithBackoffUntilThePageIsBack) {
    EXPECT_FALSE(recovery.next_retry());
    go_offline();
    EXPECT_TRUE(recovery.offline());
    for (auto delay : {2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
        ASSERT_EQ(until_retry(), delay);
        clock.advance(delay - 1ms);
        EXPECT_EQ(recovery.retry_timer_fired(), RetryAnswer::Nothing) << "a timer that fires early";
        clock.advance(1ms);
        ASSERT_EQ(recovery.retry_timer_fired(), RetryAnswer::LoadAgain);
        recovery.load_started();
        EXPECT_FALSE(recovery.next_retry()) << "no retry while one is under way";
        EXPECT_EQ(recovery.retry_timer_fired(), RetryAnswer::Nothing);
        EXPECT_EQ(recovery.load_failed(LoadFailure::HostNotFound), FailureAnswer::KeepOfflinePage);
    }
    clock.advance(60s);
    ASSERT_EQ(recovery.retry_timer_fired(), RetryAnswer::LoadAgain);
    recovery.load_started();
    recovery.page_committed();
    recovery.load_finished();
    EXPECT_FALSE(recovery.offline());
    EXPECT_FALSE(recovery.next_retry());
    clock.advance(120s);
    EXPECT_EQ(recovery.retry_timer_fired(), RetryAnswer::Nothing);
    EXPECT_EQ(recovery.reload_requested(), RetryAnswer::Nothing)
        << "the reload keys belong to the page again";
    EXPECT_EQ(recovery.network_available(), RetryAnswer::Nothing);

    // The next failure starts the schedule from the beginning.
    go_offline();
    EXPECT_EQ(until_retry(), 2s);
}

TEST_F(Recovery, NetworkBackRetriesAtOnceAndRestartsTheSchedule) {
    go_offline();
    for (int i = 0; i < 4; ++i) {
        clock.advance(until_retry());
        ASSERT_EQ(recovery.retry_timer_fired(), RetryAnswer::LoadAgain);
        recovery.load_failed(LoadFailure::TimedOut);
    }
    ASSERT_EQ(until_retry(), 32s);
    EXPECT_EQ(recovery.network_available(), RetryAnswer::LoadAgain);
    EXPECT_EQ(recovery.network_available(), RetryAnswer::Nothing) << "a load is already under way";
    EXPECT_EQ(recovery.reload_requested(), RetryAnswer::Nothing);
    EXPECT_EQ(recovery.load_failed(LoadFailure::ConnectionRefused), FailureAnswer::KeepOfflinePage);
    EXPECT_EQ(until_retry(), 4s);
}

TEST_F(Recovery, ReloadKeysAndRetryButtonLoadAgainWhileOffline) {
    go_offline();
    EXPECT_EQ(recovery.reload_requested(), RetryAnswer::LoadAgain);
    EXPECT_EQ(recovery.reload_requested(), RetryAnswer::Nothing);
    recovery.load_failed(LoadFailure::ConnectionRefused);
    // The offline page's Retry button reloads by itself: the shell only sees the load start.
    recovery.load_started();
    EXPECT_FALSE(recovery.next_retry());
    recovery.page_committed();
    EXPECT_FALSE(recovery.offline());
}

TEST_F(Recovery, OtherFailuresAreLeftToTheEngine) {
    for (LoadFailure failure :
         {LoadFailure::Cancelled, LoadFailure::PolicyInterrupted, LoadFailure::UnsupportedAddress}) {
        EXPECT_EQ(recovery.load_failed(failure), FailureAnswer::LeaveToEngine) << static_cast<int>(failure);
        EXPECT_FALSE(recovery.offline());
    }
    go_offline();
    // A retry cancelled by a newer load keeps the offline page without counting as a failure.
    clock.advance(2s);
    ASSERT_EQ(recovery.retry_timer_fired(), RetryAnswer::LoadAgain);
    EXPECT_EQ(recovery.load_failed(LoadFailure::Cancelled), FailureAnswer::KeepOfflinePage);
    EXPECT_EQ(until_retry(), 0ms);
    // A failure no retry can help while offline (the page now at an address the engine cannot load) is the
    // engine's.
    EXPECT_EQ(recovery.load_failed(LoadFailure::UnsupportedAddress), FailureAnswer::LeaveToEngine);
}

TEST_F(Recovery, EveryOtherFailureShowsTheOfflinePageWhereTheReloadKeysWork) {
    for (LoadFailure failure : {LoadFailure::ConnectionLost, LoadFailure::SecureConnectionFailed,
                                LoadFailure::NetworkFailed, LoadFailure::Other}) {
        OfflineRecovery fresh(clock);
        fresh.load_started();
        ASSERT_EQ(fresh.load_failed(failure), FailureAnswer::ShowOfflinePage) << static_cast<int>(failure);
        fresh.offline_page_shown();
        EXPECT_EQ(fresh.failure_detail("engine text"), "engine text");
        EXPECT_EQ(fresh.reload_requested(), RetryAnswer::LoadAgain) << static_cast<int>(failure);
    }
}

TEST_F(Recovery, APageThatCommitsAndThenFailsContinuesTheSchedule) {
    // A response cut short: each retry shows the start of the page, then fails.
    go_offline();
    for (auto delay : {2s, 4s, 8s, 16s}) {
        ASSERT_EQ(until_retry(), delay);
        clock.advance(delay);
        ASSERT_EQ(recovery.retry_timer_fired(), RetryAnswer::LoadAgain);
        recovery.load_started();
        recovery.page_committed();
        EXPECT_FALSE(recovery.offline()) << "the reload keys are the partial page's";
        ASSERT_EQ(recovery.load_failed(LoadFailure::ConnectionLost), FailureAnswer::ShowOfflinePage);
        recovery.load_finished();
        recovery.offline_page_shown();
    }
    EXPECT_EQ(until_retry(), 32s);

    // A load that ends without failing is the page back: the next failure starts the schedule again.
    clock.advance(32s);
    ASSERT_EQ(recovery.retry_timer_fired(), RetryAnswer::LoadAgain);
    recovery.load_started();
    recovery.page_committed();
    recovery.load_finished();
    go_offline();
    EXPECT_EQ(until_retry(), 2s);
}

TEST_F(Recovery, ALoadWithoutResponseIsStoppedAndShowsTheOfflinePage) {
    EXPECT_FALSE(recovery.response_due()) << "no load, nothing to wait for";
    recovery.load_started();
    ASSERT_EQ(*recovery.response_due() - clock.now(), default_response_timeout);
    EXPECT_EQ(default_response_timeout, 30s);

    // A redirect is a response: the wait for the next one starts then.
    clock.advance(20s);
    recovery.load_redirected();
    clock.advance(20s);
    EXPECT_EQ(recovery.response_timer_fired(), StallAnswer::Nothing);
    clock.advance(10s - 1ms);
    EXPECT_EQ(recovery.response_timer_fired(), StallAnswer::Nothing) << "a timer that fires early";
    clock.advance(1ms);
    ASSERT_EQ(recovery.response_timer_fired(), StallAnswer::StopLoad);
    EXPECT_FALSE(recovery.response_due()) << "stopped once";
    EXPECT_EQ(recovery.response_timer_fired(), StallAnswer::Nothing);

    // The stop ends the load as cancelled: that cancellation is the failure the offline page shows.
    ASSERT_EQ(recovery.load_failed(LoadFailure::Cancelled), FailureAnswer::ShowOfflinePage);
    recovery.offline_page_shown();
    EXPECT_EQ(recovery.failure_detail("Load request cancelled"), "No response within 30 s.");
    EXPECT_EQ(until_retry(), 2s);
    EXPECT_EQ(recovery.reload_requested(), RetryAnswer::LoadAgain);

    // The retry stalls too: it is stopped again and counts as a failure, while the offline page stays.
    recovery.load_started();
    clock.advance(30s);
    ASSERT_EQ(recovery.response_timer_fired(), StallAnswer::StopLoad);
    EXPECT_EQ(recovery.load_failed(LoadFailure::Cancelled), FailureAnswer::KeepOfflinePage);
    EXPECT_EQ(until_retry(), 4s);

    // Once the response has come, the wait is over, however long the document then takes; so it is after an
    // authentication challenge, however long the user takes with the credentials.
    recovery.load_started();
    recovery.page_committed();
    EXPECT_FALSE(recovery.response_due());
    recovery.load_started();
    recovery.load_answered();
    EXPECT_FALSE(recovery.response_due());
    clock.advance(60s);
    EXPECT_EQ(recovery.response_timer_fired(), StallAnswer::Nothing);
}

TEST_F(Recovery, OnlyTheShellsOwnStopIsReadAsNoResponse) {
    // A cancellation the shell did not ask for stays a cancellation.
    recovery.load_started();
    EXPECT_EQ(recovery.load_failed(LoadFailure::Cancelled), FailureAnswer::LeaveToEngine);

    // The load failed on its own before the stop took effect: its own failure is shown, and the stop is
    // not carried over to the next load.
    recovery.load_started();
    clock.advance(30s);
    ASSERT_EQ(recovery.response_timer_fired(), StallAnswer::StopLoad);
    ASSERT_EQ(recovery.load_failed(LoadFailure::ConnectionLost), FailureAnswer::ShowOfflinePage);
    recovery.offline_page_shown();
    EXPECT_EQ(recovery.failure_detail("Connection terminated unexpectedly"),
              "Connection terminated unexpectedly");
    EXPECT_EQ(recovery.reload_requested(), RetryAnswer::LoadAgain);
    recovery.load_started();
    EXPECT_EQ(recovery.load_failed(LoadFailure::Cancelled), FailureAnswer::KeepOfflinePage);
    EXPECT_EQ(until_retry(), 2s) << "the cancelled retry did not count as a failure";

    // The bound a test program gives.
    OfflineRecovery quick(clock, 1500ms);
    quick.load_started();
    clock.advance(1500ms);
    ASSERT_EQ(quick.response_timer_fired(), StallAnswer::StopLoad);
    ASSERT_EQ(quick.load_failed(LoadFailure::Cancelled), FailureAnswer::ShowOfflinePage);
    EXPECT_EQ(quick.failure_detail(""), "No response within 1500 ms.");
}

TEST_F(Recovery, AHostThatAcceptsConnectionsAgainLoadsThePageAtOnce) {
    EXPECT_FALSE(recovery.next_probe()) << "no probes while the page is shown";
    go_offline();
    // Failures in a row while the server is down: the schedule's next retry is far.
    for (int i = 0; i < 4; ++i) {
        clock.advance(until_retry());
        ASSERT_EQ(recovery.retry_timer_fired(), RetryAnswer::LoadAgain);
        recovery.load_started();
        EXPECT_FALSE(recovery.next_probe()) << "no probe while a load is under way";
        recovery.load_failed(LoadFailure::ConnectionRefused);
    }
    ASSERT_EQ(until_retry(), 32s);

    auto probe = [&](Reachability found) {
        EXPECT_EQ(*recovery.next_probe() - clock.now(), probe_interval);
        clock.advance(probe_interval - 1ms);
        EXPECT_EQ(recovery.probe_timer_fired(), ProbeAnswer::Nothing) << "a timer that fires early";
        clock.advance(1ms);
        EXPECT_EQ(recovery.probe_timer_fired(), ProbeAnswer::Probe);
        EXPECT_TRUE(recovery.probing());
        EXPECT_FALSE(recovery.next_probe()) << "one probe at a time";
        return recovery.probe_finished(found);
    };
    EXPECT_EQ(probe(Reachability::NotAccepting), RetryAnswer::Nothing);
    EXPECT_EQ(probe(Reachability::NotAccepting), RetryAnswer::Nothing);
    EXPECT_EQ(probe(Reachability::Accepting), RetryAnswer::LoadAgain) << "the host is back";
    recovery.load_started();

    // The server accepts connections but fails the page: probes that keep finding it accepting them load
    // nothing, and the schedule starts again from its beginning.
    EXPECT_EQ(recovery.load_failed(LoadFailure::ConnectionLost), FailureAnswer::KeepOfflinePage);
    EXPECT_EQ(until_retry(), 4s);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(probe(Reachability::Accepting), RetryAnswer::Nothing);
    }
    // A restart of the server is seen as refusals first.
    EXPECT_EQ(probe(Reachability::NotAccepting), RetryAnswer::Nothing);
    EXPECT_EQ(probe(Reachability::Accepting), RetryAnswer::LoadAgain);
    recovery.load_started();
    recovery.page_committed();
    recovery.load_finished();
    EXPECT_FALSE(recovery.next_probe());
}

TEST_F(Recovery, ProbeFindingsCountOnlyWithinTheirOfflineSpell) {
    go_offline();
    clock.advance(probe_interval);
    ASSERT_EQ(recovery.probe_timer_fired(), ProbeAnswer::Probe);
    EXPECT_EQ(recovery.probe_finished(Reachability::Accepting), RetryAnswer::Nothing)
        << "a host that accepted connections all along has not come back";
    clock.advance(probe_interval);
    ASSERT_EQ(recovery.probe_timer_fired(), ProbeAnswer::Probe);
    EXPECT_EQ(recovery.probe_finished(Reachability::NotAccepting), RetryAnswer::Nothing);

    // The page is back while a probe is under way: its finding is not waited for any more.
    clock.advance(probe_interval);
    ASSERT_EQ(recovery.probe_timer_fired(), ProbeAnswer::Probe);
    EXPECT_EQ(recovery.reload_requested(), RetryAnswer::LoadAgain);
    recovery.load_started();
    recovery.page_committed();
    recovery.load_finished();
    EXPECT_FALSE(recovery.probing());
    EXPECT_EQ(recovery.probe_finished(Reachability::Accepting), RetryAnswer::Nothing);

    // The next spell does not start from the last one's refusal.
    go_offline();
    clock.advance(probe_interval);
    ASSERT_EQ(recovery.probe_timer_fired(), ProbeAnswer::Probe);
    EXPECT_EQ(recovery.probe_finished(Reachability::Accepting), RetryAnswer::Nothing);

    // The host comes back while a load is under way: that load is the retry.
    clock.advance(probe_interval);
    ASSERT_EQ(recovery.probe_timer_fired(), ProbeAnswer::Probe);
    EXPECT_EQ(recovery.probe_finished(Reachability::NotAccepting), RetryAnswer::Nothing);
    clock.advance(probe_interval);
    ASSERT_EQ(recovery.probe_timer_fired(), ProbeAnswer::Probe);
    EXPECT_EQ(recovery.reload_requested(), RetryAnswer::LoadAgain);
    EXPECT_EQ(recovery.probe_finished(Reachability::Accepting), RetryAnswer::Nothing);
}

} // namespace
} // namespace weft
