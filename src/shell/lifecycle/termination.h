#pragma once

// How the application answers the signals that end a desktop program: SIGTERM (session log-out, a service
// manager stopping it, kill), SIGINT (Ctrl+C in its terminal) and SIGHUP (its terminal went away). Such a
// signal takes the Quit path: the pages are asked whether they may go, then the exit event, the clean-up,
// exit status 0. One that comes while the pages are asked quits without them, as a second Quit does. One
// that comes while the exit is already under way ends the process at once, with the status a shell reports
// for a death by that signal, so that a clean-up that hangs can still be interrupted.

#include "shell/backend.h"

#include <span>

namespace weft {

// The signals answered as above.
std::span<const int> termination_signals();

enum class SignalAnswer {
    Quit,   // run the Quit path
    EndNow, // end the process at once with end_now_status()
};

class TerminationSignals {
public:
    // A signal came while the Quit path was at stage.
    SignalAnswer on_signal(int signal_number, QuitStage stage);
    // 128 + the number of the signal that asked to end now.
    int end_now_status() const { return 128 + m_last_signal; }

private:
    int m_last_signal = 0;
};

} // namespace weft
