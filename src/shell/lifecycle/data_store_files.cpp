// The data-store guard's work on the disk: what a folder allows, what SQLite says of a database, the working
// copy and moving a corrupt database aside.

#include "shell/lifecycle/data_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace weft {

namespace {

namespace fs = std::filesystem;

class SystemFolderProbe final : public FolderProbe {
public:
    FolderAccess access(const std::string& folder) const override {
        struct statvfs info {};
        if (::statvfs(folder.c_str(), &info) != 0 || (info.f_flag & ST_RDONLY) != 0) {
            return FolderAccess::ReadOnly;
        }
#ifdef O_TMPFILE
        // An unnamed file, dropped again at once: the one answer that covers mount options, permissions,
        // access-control lists and security modules alike, and leaves nothing behind.
        int file = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (file >= 0) {
            ::close(file);
            return FolderAccess::Writable;
        }
        switch (errno) {
        case EROFS:
        case EACCES:
        case EPERM:
        case ENOTDIR:
        case ENOENT:
            return FolderAccess::ReadOnly;
        case ENOSPC:
        case EDQUOT:
            return FolderAccess::Writable; // its free space says the rest
        default:
            break; // a file system without unnamed files: the permission check below
        }
#endif
        return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? FolderAccess::Writable
                                                                                   : FolderAccess::ReadOnly;
    }

    std::uint64_t free_bytes(const std::string& folder) const override {
        struct statvfs info {};
        if (::statvfs(folder.c_str(), &info) != 0) {
            return 0;
        }
        // No file can be made without an inode (file systems that count none report no total either).
        if (info.f_files > 0 && info.f_favail == 0) {
            return 0;
        }
        return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    }
};

struct SqliteClose {
    void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
struct SqliteFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

DatabaseState state_of_failure(int code) {
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return DatabaseState::Corrupt;
    default:
        return DatabaseState::Unknown;
    }
}

Error file_error(std::string_view what, const fs::path& path, const std::error_code& error) {
    return make_error(std::string(what) + " " + path.string() + ": " + error.message());
}

bool left_out(const fs::directory_entry& entry, std::span<const std::string> leave_out) {
    std::string name = entry.path().filename().string();
    if (std::find(leave_out.begin(), leave_out.end(), name) != leave_out.end()) {
        return true;
    }
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory && is_store_folder_name(name);
}

// Calls visit(entry, kind) for every directory and regular file of the store under folder, parents first;
// symbolic links, sockets and other special files are not part of it.
template <typename Visit>
Result<void> walk_store(const fs::path& folder, std::span<const std::string> leave_out, Visit visit) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
    if (error) {
        return file_error("cannot read", folder, error);
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return file_error("cannot read", folder, error);
        }
        const fs::directory_entry& entry = *it;
        fs::file_type type = entry.symlink_status(error).type();
        if (error) {
            return file_error("cannot read", entry.path(), error);
        }
        if (it.depth() == 0 && left_out(entry, leave_out)) {
            it.disable_recursion_pending();
            continue;
        }
        if (type == fs::file_type::directory || type == fs::file_type::regular) {
            WEFT_TRY(visit(entry, type));
        }
    }
    if (error) {
        return file_error("cannot read", folder, error);
    }
    return {};
}

Result<void> copy_store(const fs::path& from, const fs::path& to, std::span<const std::string> leave_out) {
    std::error_code error;
    fs::create_directory(to, error);
    if (error) {
        return file_error("cannot make", to, error);
    }
    return walk_store(from, leave_out,
                      [&](const fs::directory_entry& entry, fs::file_type type) -> Result<void> {
                          fs::path target = to / fs::relative(entry.path(), from);
                          std::error_code failed;
                          if (type == fs::file_type::directory) {
                              fs::create_directory(target, failed);
                          } else {
                              fs::copy_file(entry.path(), target, failed);
                              // The copy is written to, whatever the original's permissions.
                              if (!failed) {
                                  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                                                  fs::perm_options::add, failed);
                              }
                          }
                          if (failed) {
                              return file_error("cannot copy", entry.path(), failed);
                          }
                          return {};
                      });
}

bool path_taken(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Removes a database and its companions from a working copy.
void drop_database(const std::string& path) {
    std::error_code error;
    fs::remove(path, error);
    for (std::string_view suffix : database_companions) {
        fs::remove(path + std::string(suffix), error);
    }
}

// The state of the data folder, which is made when it is missing.
DataFolderState folder_state(const std::string& folder, const FolderProbe& probe) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return error == std::errc::no_space_on_device || error.value() == EDQUOT ? DataFolderState::Full
                                                                                 : DataFolderState::ReadOnly;
    }
    return data_folder_state(probe.access(folder), probe.free_bytes(folder));
}

// The free bytes a place offers a copy (none when it cannot be written).
std::uint64_t place_room(const std::string& place, const FolderProbe& probe) {
    std::error_code error;
    fs::create_directories(place, error);
    if (error || probe.access(place) != FolderAccess::Writable) {
        return 0;
    }
    return probe.free_bytes(place);
}

} // namespace

const FolderProbe& system_folder_probe() {
    static const SystemFolderProbe probe;
    return probe;
}

DatabaseState check_database(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? DatabaseState::Absent : DatabaseState::Unknown;
    }
    if (!S_ISREG(info.st_mode)) {
        return DatabaseState::Unknown;
    }
    sqlite3* opened = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, SqliteClose> database(opened);
    if (code != SQLITE_OK) {
        return state_of_failure(code);
    }
    sqlite3_stmt* prepared = nullptr;
    code = sqlite3_prepare_v2(database.get(), "PRAGMA quick_check(1)", -1, &prepared, nullptr);
    std::unique_ptr<sqlite3_stmt, SqliteFinalize> statement(prepared);
    if (code != SQLITE_OK) {
        return state_of_failure(code);
    }
    code = sqlite3_step(statement.get());
    if (code != SQLITE_ROW) {
        return state_of_failure(code);
    }
    const unsigned char* answer = sqlite3_column_text(statement.get(), 0);
    return answer != nullptr && std::strcmp(reinterpret_cast<const char*>(answer), "ok") == 0
               ? DatabaseState::Sound
               : DatabaseState::Corrupt;
}

DatabaseState check_database_copy(const std::string& path, const std::string& place) {
    if (!path_taken(path)) {
        return DatabaseState::Absent;
    }
    auto scratch = ScratchFolder::make(place, "database-check-");
    if (!scratch) {
        return DatabaseState::Unknown;
    }
    fs::path copy = fs::path(scratch->path()) / fs::path(path).filename();
    std::error_code error;
    fs::copy_file(path, copy, error);
    for (std::string_view suffix : database_companions) {
        std::string companion = path + std::string(suffix);
        if (!error && path_taken(companion)) {
            fs::copy_file(companion, copy.string() + std::string(suffix), error);
        }
    }
    return error ? DatabaseState::Unknown : check_database(copy.string());
}

Result<std::uint64_t> stored_bytes(const std::string& folder, std::span<const std::string> leave_out) {
    std::uint64_t total = 0;
    WEFT_TRY(walk_store(folder, leave_out,
                        [&](const fs::directory_entry& entry, fs::file_type type) -> Result<void> {
                            if (type == fs::file_type::regular) {
                                std::error_code error;
                                std::uintmax_t size = entry.file_size(error);
                                if (error) {
                                    return file_error("cannot read", entry.path(), error);
                                }
                                total += size;
                            }
                            return {};
                        }));
    return total;
}

Result<std::string> set_aside(const std::string& path, std::chrono::local_seconds when) {
    fs::path original(path);
    std::string name = original.filename().string();
    // The first dated name of which neither the file nor a companion exists.
    constexpr unsigned attempts = 100;
    fs::path target;
    for (unsigned attempt = 0; attempt < attempts && target.empty(); ++attempt) {
        fs::path candidate = original.parent_path() / set_aside_name(name, when, attempt);
        bool taken = path_taken(candidate);
        for (std::string_view suffix : database_companions) {
            taken = taken || path_taken(candidate.string() + std::string(suffix));
        }
        if (!taken) {
            target = candidate;
        }
    }
    if (target.empty()) {
        return make_error("no free name to move " + path + " aside");
    }
    // The companions first: a journal left behind would be played into the fresh database.
    std::error_code error;
    for (std::string_view suffix : database_companions) {
        fs::path companion = path + std::string(suffix);
        if (path_taken(companion)) {
            fs::rename(companion, target.string() + std::string(suffix), error);
            if (error) {
                return file_error("cannot move aside", companion, error);
            }
        }
    }
    fs::rename(original, target, error);
    if (error) {
        return file_error("cannot move aside", original, error);
    }
    return target.string();
}

Result<ScratchFolder> ScratchFolder::make(const std::string& place, std::string_view prefix) {
    std::string pattern = (fs::path(place) / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return make_error("cannot make a folder in " + place + ": " + std::strerror(errno));
    }
    return ScratchFolder(std::move(pattern));
}

ScratchFolder::~ScratchFolder() {
    if (!m_path.empty()) {
        std::error_code error;
        fs::remove_all(m_path, error);
    }
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
    std::swap(m_path, other.m_path);
    return *this;
}

void remove_left_scratch_folders(const std::string& place, std::string_view prefix) {
    std::error_code error;
    for (fs::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::error_code kind_error;
        if (name.starts_with(prefix) && it->symlink_status(kind_error).type() == fs::file_type::directory) {
            std::error_code removed;
            fs::remove_all(it->path(), removed);
        }
    }
}

PreparedStore prepare_store(const StoreRequest& request, const FolderProbe& probe) {
    PreparedStore prepared;
    prepared.state = folder_state(request.data_folder, probe);
    std::string cookie_path = (fs::path(request.data_folder) / request.cookie_file).string();

    if (prepared.state == DataFolderState::Usable) {
        prepared.data_folder = request.data_folder;
        prepared.cache_folder = request.cache_folder;
        DatabaseState cookies = DatabaseState::Unknown;
        for (const std::string& place : request.copy_places) {
            if (place_room(place, probe) > 0) {
                cookies = check_database_copy(cookie_path, place);
                break;
            }
        }
        if (cookie_step(StoreUse::InPlace, cookies) == CookieStep::MoveAside) {
            // When it cannot be moved the engine keeps cookies for the session, as it would anyway.
            if (auto moved = set_aside(cookie_path, request.now)) {
                prepared.set_aside = std::move(moved).value();
            }
        }
        return prepared;
    }

    std::vector<std::uint64_t> room;
    for (const std::string& place : request.copy_places) {
        room.push_back(place_room(place, probe));
    }
    auto bytes = stored_bytes(request.data_folder, request.leave_out);
    StoreChoice choice =
        bytes ? choose_store(prepared.state, *bytes, room) : StoreChoice{StoreUse::Ephemeral, 0};
    prepared.use = StoreUse::Ephemeral;
    if (choice.use != StoreUse::WorkingCopy) {
        return prepared;
    }
    auto scratch = ScratchFolder::make(request.copy_places[choice.place], request.copy_prefix);
    if (!scratch) {
        return prepared;
    }
    fs::path data = fs::path(scratch->path()) / "data";
    fs::path cache = fs::path(scratch->path()) / "cache";
    std::error_code error;
    if (!copy_store(request.data_folder, data, request.leave_out) || !fs::create_directory(cache, error)) {
        return prepared; // the partial copy goes with its folder
    }
    // The copy's cookie database is the run's own: checked where it is, and dropped when corrupt.
    std::string copied_cookies = (data / request.cookie_file).string();
    if (cookie_step(StoreUse::WorkingCopy, check_database(copied_cookies)) == CookieStep::LeaveOutOfCopy) {
        drop_database(copied_cookies);
    }
    prepared.use = StoreUse::WorkingCopy;
    prepared.data_folder = data.string();
    prepared.cache_folder = cache.string();
    prepared.scratch = std::move(scratch).value();
    return prepared;
}

} // namespace weft
