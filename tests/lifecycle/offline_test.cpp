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

TEST(LoadFailure, OnlyNetworkFailuresAreRetried) {
    struct Case {
        LoadFailure failure;
        FailureKind kind;
    };
    const Case cases[] = {
        {LoadFailure::ConnectionRefused, FailureKind::Network},
        {LoadFailure::HostNotFound, FailureKind::Network},
        {LoadFailure::HostUnreachable, FailureKind::Network},
        {LoadFailure::TimedOut, FailureKind::Network},
        {LoadFailure::ConnectionLost, FailureKind::Network},
        {LoadFailure::ProxyFailed, FailureKind::Network},
        {LoadFailure::NetworkFailed, FailureKind::Network},
        {LoadFailure::Cancelled, FailureKind::Page},
        {LoadFailure::PolicyInterrupted, FailureKind::Page},
        {LoadFailure::UnsupportedAddress, FailureKind::Page},
        {LoadFailure::Other, FailureKind::Page},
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

TEST(OfflinePage, NamesTheProductEscaped) {
    std::string page = offline_page_html("Tarnwell");
    EXPECT_NE(page.find("<title>Tarnwell</title>"), std::string::npos);
    EXPECT_NE(page.find("Tarnwell cannot reach its service"), std::string::npos);
    EXPECT_NE(page.find("id=\"retry\""), std::string::npos);
    EXPECT_EQ(page.find("{{"), std::string::npos);

    std::string hostile = offline_page_html("<b>A&B</b> \"q\" 'q' {{product}}");
    EXPECT_EQ(hostile.find("<b>"), std::string::npos);
    EXPECT_NE(hostile.find("<title>&lt;b&gt;A&amp;B&lt;/b&gt; &quot;q&quot; &#39;q&#39; {{product}}</title>"),
              std::string::npos);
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
    for (LoadFailure failure : {LoadFailure::Cancelled, LoadFailure::PolicyInterrupted,
                                LoadFailure::UnsupportedAddress, LoadFailure::Other}) {
        EXPECT_EQ(recovery.load_failed(failure), FailureAnswer::LeaveToEngine) << static_cast<int>(failure);
        EXPECT_FALSE(recovery.offline());
    }
    go_offline();
    // A retry cancelled by a newer load keeps the offline page without counting as a failure.
    clock.advance(2s);
    ASSERT_EQ(recovery.retry_timer_fired(), RetryAnswer::LoadAgain);
    EXPECT_EQ(recovery.load_failed(LoadFailure::Cancelled), FailureAnswer::KeepOfflinePage);
    EXPECT_EQ(until_retry(), 0ms);
    // A failure that is not the network's while offline (a certificate now refused) is the engine's.
    EXPECT_EQ(recovery.load_failed(LoadFailure::Other), FailureAnswer::LeaveToEngine);
}

} // namespace
} // namespace weft
