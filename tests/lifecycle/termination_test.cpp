#include "shell/lifecycle/termination.h"

#include <gtest/gtest.h>

#include <csignal>

namespace weft {
namespace {

TEST(TerminationSignals, FirstSignalQuitsAndAnotherEndsAtOnce) {
    for (int first : termination_signals()) {
        for (int second : termination_signals()) {
            TerminationSignals signals;
            EXPECT_EQ(signals.on_signal(first), SignalAnswer::Quit) << first;
            EXPECT_EQ(signals.on_signal(second), SignalAnswer::EndNow) << first << " then " << second;
            EXPECT_EQ(signals.end_now_status(), 128 + second);
        }
    }
}

TEST(TerminationSignals, AreTheSessionsEndingSignals) {
    auto signals = termination_signals();
    EXPECT_EQ(std::vector<int>(signals.begin(), signals.end()), (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

} // namespace
} // namespace weft
