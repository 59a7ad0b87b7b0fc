#pragma once

// Short notices the shell shows inside a window, without a dialog: what it refused the page (so that a user
// who clicked sees why nothing happened) and how to leave a page's full screen. Each kind has one text; a
// refusal is said at most once every few seconds, however often the page tries.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace weft {

enum class NoticeKind {
    FullScreen,          // the page took the whole screen
    PrintRefused,        // the page asked to print
    NewWindowRefused,    // the page asked for a new window
    DownloadRefused,     // the page started a download
    NotificationRefused, // the page asked to show notifications
    DataFolderFull,      // the page's data folder is full: what the page stores is not kept this run
    DataFolderReadOnly,  // the page's data folder cannot be written: the same
};

// The notice's text; product is the application's name ("Tarnwell"), folder the folder a data-folder notice
// names.
std::string notice_text(NoticeKind kind, std::string_view product, std::string_view folder = {});

// How long a notice stays before it hides itself.
inline constexpr std::chrono::milliseconds notice_duration{4000};
// How long a notice the user must not miss stays: that the page's data is not kept.
inline constexpr std::chrono::milliseconds lasting_notice_duration{10000};
std::chrono::milliseconds notice_duration_of(NoticeKind kind);

// Whether a notice is shown now: the full-screen notice at every entry, a refusal at most once per
// refusal_interval (the same refusal again within it is not said again).
class NoticeThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds refusal_interval{5000};

    explicit NoticeThrottle(Clock clock);

    enum class Show { Now, AlreadyShown };
    Show offer(NoticeKind kind);

private:
    Clock m_clock;
    std::map<NoticeKind, std::chrono::steady_clock::time_point> m_last;
};

} // namespace weft
