/*
 * Lists the ending signals and answers each by the Quit stage, remembering the latest, so that
 * SIGTERM (15) gives status 143.
 */
#include "shell/lifecycle/termination.h"

#include <array>
#include <csignal>

namespace weft {

std::span<const int> termination_signals() {
    static constexpr std::array<int, 3> signals{SIGTERM, SIGINT, SIGHUP};
    return signals;
}

SignalAnswer TerminationSignals::on_signal(int signal_number, QuitStage stage) {
    m_last_signal = signal_number;
    return stage == QuitStage::Ending ? SignalAnswer::EndNow : SignalAnswer::Quit;
}

} // namespace weft
