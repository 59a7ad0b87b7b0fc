/*
 * Maps each notice kind to its text and duration, and limits repeated refusals by remembering when
 * each kind was last let through.
 */
#include "shell/core/notices.h"

namespace weft {

std::string notice_text(NoticeKind kind, std::string_view product, std::string_view folder) {
    std::string name(product);
    switch (kind) {
    case NoticeKind::FullScreen:
        return "Press Esc to leave full screen";
    case NoticeKind::PrintRefused:
        return name + " does not print pages";
    case NoticeKind::NewWindowRefused:
        return name + " does not open new windows";
    case NoticeKind::DownloadRefused:
        return name + " does not download files";
    case NoticeKind::NotificationRefused:
        return name + " does not show notifications";
    case NoticeKind::DataFolderFull:
        return name + " cannot save this page's data: " + std::string(folder) + " is full";
    case NoticeKind::DataFolderReadOnly:
        return name + " cannot save this page's data: " + std::string(folder) + " is read-only";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new kind has no text.
    return {};
}

std::chrono::milliseconds notice_duration_of(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::DataFolderFull:
    case NoticeKind::DataFolderReadOnly:
        return lasting_notice_duration;
    default:
        return notice_duration;
    }
}

// The clock must hold a callable, since offer calls it unchecked.
NoticeThrottle::NoticeThrottle(Clock clock) : m_clock(std::move(clock)) {}

NoticeThrottle::Show NoticeThrottle::offer(NoticeKind kind) {
    if (kind == NoticeKind::FullScreen) {
        return Show::Now;
    }
    auto now = m_clock();
    auto found = m_last.find(kind);
    // Kinds are timed separately, and the comparison is strict: a refusal shown at 0 ms is held
    // back at 4999 and shown at 5000.
    if (found != m_last.end() && now - found->second < refusal_interval) {
        return Show::AlreadyShown;
    }
    // Only a shown notice restarts the interval, so a page that keeps trying cannot silence it for
    // good.
    m_last[kind] = now;
    return Show::Now;
}

} // namespace weft
