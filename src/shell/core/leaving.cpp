/*
 * Tracks each window's attempt to close as a map entry that exists exactly while the attempt is
 * under way. leave_requested creates the entry, and agreement, refusal, a second request, the
 * passed bound or forget erases it.
 */
#include "shell/core/leaving.h"

namespace weft {

LeaveStep PageLeaving::leave_requested(const std::string& window) {
    auto [found, inserted] = m_windows.try_emplace(window);
    if (!inserted) {
        m_windows.erase(found);
        return LeaveStep::CloseNow;
    }
    // Counting starts at 1, so 0 from attempt() means none. Windows share the counter, so a number
    // never returns.
    found->second.number = ++m_next;
    return LeaveStep::AskPage;
}

std::uint64_t PageLeaving::attempt(const std::string& window) const {
    auto found = m_windows.find(window);
    return found != m_windows.end() ? found->second.number : 0;
}

void PageLeaving::question_shown(const std::string& window) {
    auto found = m_windows.find(window);
    if (found != m_windows.end()) {
        found->second.state = State::QuestionShown;
    }
}

LeaveStep PageLeaving::page_agreed(const std::string& window) {
    if (m_windows.erase(window) == 0) {
        return LeaveStep::Nothing;
    }
    return LeaveStep::CloseNow;
}

void PageLeaving::page_stays(const std::string& window) {
    m_windows.erase(window);
}

// If attempt 1 ended with the user staying and attempt 2 is now waiting, the late report for 1
// mismatches and changes nothing.
LeaveStep PageLeaving::bound_passed(const std::string& window, std::uint64_t attempt) {
    auto found = m_windows.find(window);
    if (found == m_windows.end() || found->second.number != attempt ||
        found->second.state != State::AskingPage) {
        return LeaveStep::Nothing;
    }
    m_windows.erase(found);
    return LeaveStep::CloseNow;
}

void PageLeaving::forget(const std::string& window) {
    m_windows.erase(window);
}

} // namespace weft
