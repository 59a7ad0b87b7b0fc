#pragma once

// Guarding a web view's website data (cookies, local storage, IndexedDB) from the faults of the disk that
// holds it.
//
// The web engine must never be handed a data folder it cannot write. WebKit opens every local-storage
// database in write-ahead-log mode, which needs room for the log's index; on a full or read-only folder the
// open fails, the storage area then counts as empty, and an empty area deletes its database file when it
// closes: the page's earlier data is gone, also after space is freed. libsoup's cookie jar keeps cookies in
// memory only on such a folder, or when its database is corrupt, and logs two warnings for every cookie the
// page sets.
//
// So before the engine opens a data folder the shell looks at it:
//   - a folder that can be written and has room is used as it is. A cookie database in it that SQLite
//     reports corrupt is moved aside under a dated name (kept beside it), so that the engine makes a fresh
//     one and log-ins are kept again;
//   - a folder that is full or read-only is left untouched. This run works on a copy of it in a writable
//     place (the page sees what it stored before; nothing it stores now is kept), or, when the store is too
//     large to copy or no place has room, on no folder at all. The user is told.
//
// The decisions are plain functions; prepare_store carries them out on the disk.

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

// Below this much free space a data folder counts as full: the engine needs room for each database's log
// and its index, and for what the page writes.
inline constexpr std::uint64_t data_folder_free_floor = std::uint64_t{8} << 20; // 8 MiB
// The largest store copied for a run that cannot use its own folder; a larger one is done without.
inline constexpr std::uint64_t working_copy_limit = std::uint64_t{128} << 20; // 128 MiB

enum class FolderAccess { Writable, ReadOnly };

// What a data folder is to the engine.
enum class DataFolderState {
    Usable,   // writable, with room
    Full,     // writable, but with less than data_folder_free_floor free
    ReadOnly, // cannot be written (a read-only file system, no permission, not a folder)
};
DataFolderState data_folder_state(FolderAccess access, std::uint64_t free_bytes);

// Where this run keeps a page's website data.
enum class StoreUse {
    InPlace,     // in its data folder
    WorkingCopy, // in a copy of the folder made for this run, dropped when the run ends
    Ephemeral,   // in memory: the page starts empty
};
struct StoreChoice {
    StoreUse use = StoreUse::InPlace;
    std::size_t place = 0; // WorkingCopy: the index of the place that takes the copy
};
// A usable folder is used in place. Otherwise the stored data (stored_bytes) is copied, when it is at most
// working_copy_limit, to the first place (their free bytes, in order of preference) that keeps
// data_folder_free_floor free beside the copy; without one the run does without it.
StoreChoice choose_store(DataFolderState state, std::uint64_t stored_bytes,
                         std::span<const std::uint64_t> place_free_bytes);

// What SQLite says of a database file.
enum class DatabaseState {
    Absent,  // no such file
    Sound,   // its quick check answers "ok"
    Corrupt, // not a database, or its quick check finds damage
    Unknown, // it could not be checked (busy, unreadable, a journal only a writer can roll back)
};
enum class CookieStep {
    Keep,           // left as it is
    MoveAside,      // moved aside under set_aside_name, so that the engine starts a fresh one
    LeaveOutOfCopy, // dropped from the working copy (the folder itself is not touched)
};
CookieStep cookie_step(StoreUse use, DatabaseState cookies);

// The name a corrupt file is kept under beside its folder's fresh one, dated in local time:
// "cookies.sqlite.corrupt-20261219-181500"; attempt 1, 2, ... (when that name is taken) add "-2", "-3", ...
std::string set_aside_name(std::string_view file_name, std::chrono::local_seconds when, unsigned attempt);

// The files SQLite keeps beside a database (rollback journal, write-ahead log and its index): they belong to
// it and move with it.
inline constexpr std::string_view database_companions[] = {"-journal", "-wal", "-shm"};

// Whether a folder inside a data folder holds a store of its own (named by its identifier: 32 lowercase
// hexadecimal digits), which is not part of the store around it.
bool is_store_folder_name(std::string_view name);

// ------------------------------------------------------------------------------------------------------
// On the disk

// What the shell asks the system about a folder.
class FolderProbe {
public:
    virtual ~FolderProbe() = default;
    virtual FolderAccess access(const std::string& folder) const = 0;
    // Free bytes an unprivileged writer may use (0 when no file can be made).
    virtual std::uint64_t free_bytes(const std::string& folder) const = 0;
};
// The system's own answers (statvfs, and an unnamed file made and dropped in the folder).
const FolderProbe& system_folder_probe();

// What SQLite says of the database at path, opened as its writer opens it: a journal left by a writer that
// did not finish is played back first, into the file. For a file the caller may change (a copy).
DatabaseState check_database(const std::string& path);
// The same for a database that must stay as it is: the file and its companions are checked as a copy, in a
// folder made for it in place (Unknown when none can be made).
DatabaseState check_database_copy(const std::string& path, const std::string& place);

// The bytes of the regular files under folder, leaving out the entries of its top level named in leave_out
// and folders of other stores (is_store_folder_name).
Result<std::uint64_t> stored_bytes(const std::string& folder, std::span<const std::string> leave_out);

// Moves a file and its database companions aside (set_aside_name) in the same folder, never over a file
// that is there; answers the new path of the file.
Result<std::string> set_aside(const std::string& path, std::chrono::local_seconds when);

// A folder made for one run (0700, a fresh name), removed with everything in it when its owner goes.
class ScratchFolder {
public:
    static Result<ScratchFolder> make(const std::string& place, std::string_view prefix);
    ~ScratchFolder();
    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&& other) noexcept;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    explicit ScratchFolder(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

// Removes what earlier runs left in place under names that start with prefix (copies of a run that did
// not end). Only for a place no other running instance uses.
void remove_left_scratch_folders(const std::string& place, std::string_view prefix);

struct StoreRequest {
    std::string data_folder;
    std::string cache_folder;
    std::string cookie_file; // the cookie database's name inside the data folder
    // Names at the data folder's top level that are not this store's (its cache folder, when inside).
    std::vector<std::string> leave_out;
    // Folders a working copy (or the copy a database is checked on) may be made in, in order of preference,
    // and the prefix of a working copy's name.
    std::vector<std::string> copy_places;
    std::string copy_prefix;
    std::chrono::local_seconds now{};
};

struct PreparedStore {
    StoreUse use = StoreUse::InPlace;
    // The folders the engine is given (empty for Ephemeral).
    std::string data_folder;
    std::string cache_folder;
    // Not Usable: the page's data is not kept this run, and the user is told.
    DataFolderState state = DataFolderState::Usable;
    // Where the corrupt cookie database was moved.
    std::optional<std::string> set_aside;
    // The working copy's folder; the copy goes with it.
    std::optional<ScratchFolder> scratch;
};

// Looks at the data folder and makes it ready for the engine as the decisions above say. Nothing in a
// folder that is not usable is changed; a failure on the way (a copy that cannot be completed) leaves the
// run without the store rather than with part of it.
PreparedStore prepare_store(const StoreRequest& request, const FolderProbe& probe);

} // namespace weft
