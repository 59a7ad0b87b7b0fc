#include "shell/lifecycle/data_store.h"

#include <cstdio>

namespace weft {

DataFolderState data_folder_state(FolderAccess access, std::uint64_t free_bytes) {
    if (access == FolderAccess::ReadOnly) {
        return DataFolderState::ReadOnly;
    }
    return free_bytes < data_folder_free_floor ? DataFolderState::Full : DataFolderState::Usable;
}

StoreChoice choose_store(DataFolderState state, std::uint64_t stored_bytes,
                         std::span<const std::uint64_t> place_free_bytes) {
    if (state == DataFolderState::Usable) {
        return {StoreUse::InPlace, 0};
    }
    if (stored_bytes <= working_copy_limit) {
        // Both terms are bounded, so the sum cannot wrap.
        std::uint64_t needed = stored_bytes + data_folder_free_floor;
        for (std::size_t i = 0; i < place_free_bytes.size(); ++i) {
            if (place_free_bytes[i] >= needed) {
                return {StoreUse::WorkingCopy, i};
            }
        }
    }
    return {StoreUse::Ephemeral, 0};
}

CookieStep cookie_step(StoreUse use, DatabaseState cookies) {
    if (cookies != DatabaseState::Corrupt) {
        return CookieStep::Keep;
    }
    switch (use) {
    case StoreUse::InPlace:
        return CookieStep::MoveAside;
    case StoreUse::WorkingCopy:
        return CookieStep::LeaveOutOfCopy;
    case StoreUse::Ephemeral:
        return CookieStep::Keep;
    }
    return CookieStep::Keep;
}

std::string set_aside_name(std::string_view file_name, std::chrono::local_seconds when, unsigned attempt) {
    auto day = std::chrono::floor<std::chrono::days>(when);
    std::chrono::year_month_day date{day};
    std::chrono::hh_mm_ss time{when - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    std::string name(file_name);
    name += ".corrupt-";
    name += stamp;
    if (attempt > 0) {
        name += "-" + std::to_string(attempt + 1);
    }
    return name;
}

bool is_store_folder_name(std::string_view name) {
    if (name.size() != 32) {
        return false;
    }
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace weft
