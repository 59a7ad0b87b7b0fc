#pragma once

// Asking a page before its window goes. A close (the close button, Close Window) or Quit does not take the
// page away at once: the engine first runs the page's "beforeunload", and a page with unsaved work may ask
// the user whether to leave. The window goes when the page agrees (it has no such handler, or the user
// chose to leave), stays when the user chose to stay, and goes anyway when the page does not answer within
// leave_answer_bound (it is hung) or when the user asks a second time while the page is being asked.
//
// One PageLeaving keeps the state of every window; the core carries out its steps. Main thread only.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace weft {

// How long a page may take to answer before its window goes without it.
inline constexpr std::chrono::milliseconds leave_answer_bound{3000};

enum class LeaveStep {
    AskPage,  // ask the page; when the bound passes, report it with bound_passed(window, attempt)
    CloseNow, // close the window now, without asking (again)
    Nothing,  // nothing to do now: an answer is awaited, or the report came too late to matter
};

class PageLeaving {
public:
    // The user asked the window to go. A first request asks the page; one made while the page is being
    // asked (or its question is shown) closes at once.
    LeaveStep leave_requested(const std::string& window);
    // The number of the window's current attempt, for bound_passed.
    std::uint64_t attempt(const std::string& window) const;
    // The page asks the user (its beforeunload question is shown): the bound no longer runs.
    void question_shown(const std::string& window);
    // The page agreed to go (no question, or the user chose to leave): CloseNow while an attempt is under
    // way; a page that closes itself unasked gets Nothing.
    LeaveStep page_agreed(const std::string& window);
    // The user chose to stay: the attempt is over and the window stays.
    void page_stays(const std::string& window);
    // The bound of attempt passed: CloseNow when that attempt still waits for the page, else Nothing.
    LeaveStep bound_passed(const std::string& window, std::uint64_t attempt);
    // Whether an attempt is under way for any window.
    bool asking() const { return !m_windows.empty(); }
    // The window is gone.
    void forget(const std::string& window);

private:
    enum class State { AskingPage, QuestionShown };
    struct Attempt {
        State state = State::AskingPage;
        std::uint64_t number = 0;
    };
    std::map<std::string, Attempt> m_windows;
    std::uint64_t m_next = 0;
};

} // namespace weft
