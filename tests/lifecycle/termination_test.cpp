#include "shell/lifecycle/termination.h"

#include <gtest/gtest.h>

#include <csignal>

namespace weft {
namespace {

// A signal takes the Quit path until the exit is under way (a second one while the pages are asked quits
// without them); one that comes during the exit ends the process at once.
TEST(TerminationSignals, QuitUntilTheExitIsUnderWayThenEndAtOnce) {
    for (int first : termination_signals()) {
        for (int second : termination_signals()) {
            TerminationSignals signals;
            EXPECT_EQ(signals.on_signal(first, QuitStage::Running), SignalAnswer::Quit) << first;
            EXPECT_EQ(signals.on_signal(second, QuitStage::AskingPages), SignalAnswer::Quit) << second;
            EXPECT_EQ(signals.on_signal(second, QuitStage::Ending), SignalAnswer::EndNow)
                << first << " then " << second;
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
