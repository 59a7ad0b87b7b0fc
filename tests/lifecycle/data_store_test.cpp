#include "shell/lifecycle/data_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace weft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

local_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "weft-store-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    fs::path path() const { return m_path; }

private:
    std::string m_path;
};

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under folder with its bytes, by path relative to folder.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
        }
    }
    return files;
}

void make_database(const fs::path& path, int rows) {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
    std::string script = "BEGIN; CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT);"
                         "CREATE INDEX by_name ON moz_cookies (name);";
    for (int i = 0; i < rows; ++i) {
        script += "INSERT INTO moz_cookies (name, value) VALUES ('name" + std::to_string(i) + "', '" +
                  std::string(200, static_cast<char>('a' + i % 26)) + "');";
    }
    script += "COMMIT;";
    ASSERT_EQ(sqlite3_exec(database, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);
}

// A database whose last transaction did not end: its rollback journal is left, hot, beside it. The
// journal and the half-written database are taken while the transaction is open, by copying them.
void make_hot_journal(const fs::path& path) {
    make_database(path, 40);
    const fs::path work = path.string() + ".work";
    fs::copy_file(path, work);
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(work.c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database,
                           "PRAGMA cache_size = 1; BEGIN; DELETE FROM moz_cookies; "
                           "INSERT INTO moz_cookies (name, value) VALUES ('x', zeroblob(20000));",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(fs::exists(work.string() + "-journal"));
    fs::copy_file(work, path, fs::copy_options::overwrite_existing);
    fs::copy_file(work.string() + "-journal", path.string() + "-journal");
    sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(database);
    fs::remove(work);
}

// A probe that answers for the folders it is told about and finds every other one writable with room.
class FakeProbe final : public FolderProbe {
public:
    struct Answer {
        FolderAccess access = FolderAccess::Writable;
        std::uint64_t free_bytes = std::uint64_t{1} << 40;
    };
    std::map<std::string, Answer> answers;

    FolderAccess access(const std::string& folder) const override { return find(folder).access; }
    std::uint64_t free_bytes(const std::string& folder) const override { return find(folder).free_bytes; }

private:
    Answer find(const std::string& folder) const {
        auto found = answers.find(folder);
        return found != answers.end() ? found->second : Answer{};
    }
};

TEST(DataStoreDecisions, StateOfAFolder) {
    struct Case {
        FolderAccess access;
        std::uint64_t free_bytes;
        DataFolderState expected;
    };
    const Case cases[] = {
        {FolderAccess::Writable, 0, DataFolderState::Full},
        {FolderAccess::Writable, data_folder_free_floor - 1, DataFolderState::Full},
        {FolderAccess::Writable, data_folder_free_floor, DataFolderState::Usable},
        {FolderAccess::ReadOnly, 0, DataFolderState::ReadOnly},
        {FolderAccess::ReadOnly, std::numeric_limits<std::uint64_t>::max(), DataFolderState::ReadOnly},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data_folder_state(c.access, c.free_bytes), c.expected) << c.free_bytes;
    }
}

TEST(DataStoreDecisions, WhereTheDataLives) {
    const std::uint64_t small = 3 * MiB;
    const std::uint64_t fits = small + data_folder_free_floor;
    struct Case {
        const char* what;
        DataFolderState state;
        std::uint64_t stored;
        std::vector<std::uint64_t> places;
        StoreUse use;
        std::size_t place;
    };
    const Case cases[] = {
        {"a usable folder, whatever else",
         DataFolderState::Usable,
         working_copy_limit * 2,
         {},
         StoreUse::InPlace,
         0},
        {"full, copied to the place with room",
         DataFolderState::Full,
         small,
         {fits},
         StoreUse::WorkingCopy,
         0},
        {"read-only, copied as well", DataFolderState::ReadOnly, small, {fits}, StoreUse::WorkingCopy, 0},
        {"the copy must leave the floor free",
         DataFolderState::Full,
         small,
         {fits - 1, fits},
         StoreUse::WorkingCopy,
         1},
        {"the first place with room, not the largest",
         DataFolderState::Full,
         small,
         {0, fits, fits * 10},
         StoreUse::WorkingCopy,
         1},
        {"no place at all", DataFolderState::Full, small, {}, StoreUse::Ephemeral, 0},
        {"no place with room", DataFolderState::ReadOnly, small, {fits - 1, 0}, StoreUse::Ephemeral, 0},
        {"an empty store still gets a copy",
         DataFolderState::Full,
         0,
         {data_folder_free_floor},
         StoreUse::WorkingCopy,
         0},
        {"at the copy limit",
         DataFolderState::Full,
         working_copy_limit,
         {working_copy_limit * 4},
         StoreUse::WorkingCopy,
         0},
        {"over the copy limit",
         DataFolderState::Full,
         working_copy_limit + 1,
         {std::uint64_t{1} << 50},
         StoreUse::Ephemeral,
         0},
        {"a size that would wrap the sum",
         DataFolderState::Full,
         std::numeric_limits<std::uint64_t>::max(),
         {std::numeric_limits<std::uint64_t>::max()},
         StoreUse::Ephemeral,
         0},
    };
    for (const Case& c : cases) {
        StoreChoice choice = choose_store(c.state, c.stored, c.places);
        EXPECT_EQ(choice.use, c.use) << c.what;
        if (c.use == StoreUse::WorkingCopy) {
            EXPECT_EQ(choice.place, c.place) << c.what;
        }
    }
}

TEST(DataStoreDecisions, WhatBecomesOfTheCookieDatabase) {
    struct Case {
        StoreUse use;
        DatabaseState cookies;
        CookieStep expected;
    };
    const Case cases[] = {
        {StoreUse::InPlace, DatabaseState::Corrupt, CookieStep::MoveAside},
        {StoreUse::WorkingCopy, DatabaseState::Corrupt, CookieStep::LeaveOutOfCopy},
        {StoreUse::Ephemeral, DatabaseState::Corrupt, CookieStep::Keep},
        // A database that could not be checked is never taken for a corrupt one.
        {StoreUse::InPlace, DatabaseState::Unknown, CookieStep::Keep},
        {StoreUse::InPlace, DatabaseState::Sound, CookieStep::Keep},
        {StoreUse::InPlace, DatabaseState::Absent, CookieStep::Keep},
        {StoreUse::WorkingCopy, DatabaseState::Unknown, CookieStep::Keep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cookie_step(c.use, c.cookies), c.expected)
            << static_cast<int>(c.use) << " " << static_cast<int>(c.cookies);
    }
}

TEST(DataStoreDecisions, DatedNameOfACorruptFile) {
    struct Case {
        local_seconds when;
        unsigned attempt;
        const char* expected;
    };
    const Case cases[] = {
        {at(2026, 12, 19, 18, 15, 0), 0, "cookies.sqlite.corrupt-20261219-181500"},
        {at(2026, 12, 19, 18, 15, 0), 1, "cookies.sqlite.corrupt-20261219-181500-2"},
        {at(2026, 12, 19, 18, 15, 0), 9, "cookies.sqlite.corrupt-20261219-181500-10"},
        {at(2027, 1, 2, 3, 4, 5), 0, "cookies.sqlite.corrupt-20270102-030405"},
        {at(2028, 2, 29, 23, 59, 59), 0, "cookies.sqlite.corrupt-20280229-235959"},
        {at(2030, 1, 1, 0, 0, 0), 0, "cookies.sqlite.corrupt-20300101-000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set_aside_name("cookies.sqlite", c.when, c.attempt), c.expected);
    }
}

TEST(DataStoreDecisions, FoldersOfOtherStores) {
    EXPECT_TRUE(is_store_folder_name("0123456789abcdef0123456789abcdef"));
    for (const char* name :
         {"storage", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
          "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdeg", ""}) {
        EXPECT_FALSE(is_store_folder_name(name)) << name;
    }
}

// What SQLite says of real files, checked as copies: the originals are never changed.
TEST(DataStoreFiles, DatabaseStates) {
    TempDir dir;
    const fs::path sound = dir.path() / "sound.sqlite";
    make_database(sound, 300);
    const std::string sound_bytes = read_file(sound);
    ASSERT_GT(sound_bytes.size(), 8192u);

    // The header intact, a page of the table and its index overwritten.
    std::string damaged = sound_bytes;
    for (std::size_t i = 4096 + 100; i < 3 * 4096; ++i) {
        damaged[i] = static_cast<char>(i * 7);
    }
    write_file(dir.path() / "damaged.sqlite", damaged);
    write_file(dir.path() / "truncated.sqlite", sound_bytes.substr(0, sound_bytes.size() / 2));
    write_file(dir.path() / "garbage.sqlite", std::string(20000, 'x'));
    write_file(dir.path() / "empty.sqlite", "");
    fs::create_directory(dir.path() / "folder.sqlite");
    // A corrupt database with the journal of a writer that did not finish.
    write_file(dir.path() / "journaled.sqlite", std::string(3000, 'j'));
    write_file(dir.path() / "journaled.sqlite-journal", std::string(600, 'J'));
    // A sound database whose last transaction is still in its journal: played back, it is sound again.
    const fs::path hot = dir.path() / "hot.sqlite";
    make_hot_journal(hot);
    const fs::path place = dir.path() / "place";
    fs::create_directory(place);

    struct Case {
        const char* name;
        DatabaseState expected;
    };
    const Case cases[] = {
        {"sound.sqlite", DatabaseState::Sound},
        {"empty.sqlite", DatabaseState::Sound}, // SQLite's empty database
        {"garbage.sqlite", DatabaseState::Corrupt},
        {"damaged.sqlite", DatabaseState::Corrupt},
        {"truncated.sqlite", DatabaseState::Corrupt},
        {"absent.sqlite", DatabaseState::Absent},
        {"folder.sqlite", DatabaseState::Unknown},
        {"journaled.sqlite", DatabaseState::Corrupt},
        {"hot.sqlite", DatabaseState::Sound},
    };
    const auto before = snapshot(dir.path());
    for (const Case& c : cases) {
        EXPECT_EQ(check_database_copy((dir.path() / c.name).string(), place.string()), c.expected) << c.name;
    }
    EXPECT_EQ(snapshot(dir.path()), before) << "the check changed a file";
    EXPECT_FALSE(fs::exists(dir.path() / "absent.sqlite")) << "the check made a database";
    EXPECT_TRUE(fs::is_empty(place)) << "the copies are not left behind";
    EXPECT_EQ(check_database_copy((dir.path() / "sound.sqlite").string(), (dir.path() / "none").string()),
              DatabaseState::Unknown)
        << "without a place to check in, nothing is judged";

    // Checked where it is, the journal is played back into the file, as its writer would.
    EXPECT_EQ(check_database(hot.string()), DatabaseState::Sound);
    EXPECT_FALSE(fs::exists(hot.string() + "-journal"));
}

TEST(DataStoreFiles, MovesACorruptDatabaseAsideWithItsCompanions) {
    TempDir dir;
    const fs::path cookies = dir.path() / "cookies.sqlite";
    write_file(cookies, "broken");
    write_file(dir.path() / "cookies.sqlite-journal", "its journal");
    const local_seconds when = at(2026, 12, 19, 18, 15, 0);
    // A file set aside earlier in the same second keeps its name.
    write_file(dir.path() / "cookies.sqlite.corrupt-20261219-181500", "earlier");

    auto moved = set_aside(cookies.string(), when);
    ASSERT_TRUE(moved) << moved.error().message;
    const fs::path aside = dir.path() / "cookies.sqlite.corrupt-20261219-181500-2";
    EXPECT_EQ(*moved, aside.string());
    EXPECT_EQ(read_file(aside), "broken");
    EXPECT_EQ(read_file(aside.string() + "-journal"), "its journal");
    EXPECT_EQ(read_file(dir.path() / "cookies.sqlite.corrupt-20261219-181500"), "earlier");
    EXPECT_FALSE(fs::exists(cookies));
    EXPECT_FALSE(fs::exists(dir.path() / "cookies.sqlite-journal")) << "a stale journal would be played into "
                                                                       "the fresh database";

    // A companion of the next name being taken moves on to a name free for all of them.
    write_file(cookies, "broken again");
    write_file(dir.path() / "cookies.sqlite.corrupt-20261219-181500-3-wal", "someone's");
    auto again = set_aside(cookies.string(), when);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, (dir.path() / "cookies.sqlite.corrupt-20261219-181500-4").string());
}

// A store as the engine leaves it, with a cache folder and another store's folder inside.
struct StoreFixture {
    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path place = dir.path() / "place";
    std::string copy_prefix = "org.example.App.store-";

    StoreFixture() {
        write_file(data / "storage" / "salt", "salt");
        write_file(data / "storage" / "origin-a" / "origin-a" / "LocalStorage" / "localstorage.sqlite3",
                   std::string(5000, 'L'));
        write_file(data / "storage" / "origin-a" / "origin-a" / "IndexedDB" / "db" / "IndexedDB.sqlite3",
                   std::string(7000, 'I'));
        write_file(data / "cache" / "WebKitCache" / "entry", "cached");
        write_file(data / "0123456789abcdef0123456789abcdef" / "cookies.sqlite", "another store");
        make_database(data / "cookies.sqlite", 10);
    }

    StoreRequest request() const {
        StoreRequest request;
        request.data_folder = data.string();
        request.cache_folder = (data / "cache").string();
        request.cookie_file = "cookies.sqlite";
        request.leave_out = {"cache"};
        request.copy_places = {place.string()};
        request.copy_prefix = copy_prefix;
        request.now = at(2026, 12, 19, 18, 15, 0);
        return request;
    }
};

TEST(DataStoreFiles, AUsableFolderIsUsedInPlace) {
    StoreFixture store;
    auto before = snapshot(store.data);
    PreparedStore prepared = prepare_store(store.request(), FakeProbe{});
    EXPECT_EQ(prepared.use, StoreUse::InPlace);
    EXPECT_EQ(prepared.state, DataFolderState::Usable);
    EXPECT_EQ(prepared.data_folder, store.data.string());
    EXPECT_EQ(prepared.cache_folder, (store.data / "cache").string());
    EXPECT_FALSE(prepared.set_aside);
    EXPECT_EQ(snapshot(store.data), before);
    EXPECT_TRUE(fs::is_empty(store.place)) << "nothing copied, nothing left";
}

TEST(DataStoreFiles, ACorruptCookieDatabaseIsMovedAsideInAUsableFolder) {
    StoreFixture store;
    write_file(store.data / "cookies.sqlite", "not a database at all, and long enough to be read as one");
    write_file(store.data / "cookies.sqlite-journal", "journal");
    auto before = snapshot(store.data);
    PreparedStore prepared = prepare_store(store.request(), FakeProbe{});
    EXPECT_EQ(prepared.use, StoreUse::InPlace);
    const fs::path aside = store.data / "cookies.sqlite.corrupt-20261219-181500";
    ASSERT_TRUE(prepared.set_aside);
    EXPECT_EQ(*prepared.set_aside, aside.string());
    EXPECT_FALSE(fs::exists(store.data / "cookies.sqlite")) << "the engine makes a fresh one";
    auto after = snapshot(store.data);
    EXPECT_EQ(after["cookies.sqlite.corrupt-20261219-181500"], before["cookies.sqlite"]);
    EXPECT_EQ(after["cookies.sqlite.corrupt-20261219-181500-journal"], before["cookies.sqlite-journal"]);
    for (const auto& [name, bytes] : before) {
        if (!name.starts_with("cookies.sqlite")) {
            EXPECT_EQ(after[name], bytes) << name;
        }
    }
}

// A full or read-only folder is never changed: the run gets a complete copy of the store (without the
// cache, other stores or a corrupt cookie database), which goes when the run lets it go.
TEST(DataStoreFiles, AFolderThatCannotBeUsedIsCopiedAndLeftAlone) {
    struct Case {
        const char* what;
        FakeProbe::Answer data;
        DataFolderState state;
        bool corrupt_cookies;
    };
    const Case cases[] = {
        {"full", {FolderAccess::Writable, data_folder_free_floor - 1}, DataFolderState::Full, false},
        {"read-only", {FolderAccess::ReadOnly, std::uint64_t{1} << 30}, DataFolderState::ReadOnly, false},
        {"read-only, corrupt cookies", {FolderAccess::ReadOnly, 0}, DataFolderState::ReadOnly, true},
    };
    for (const Case& c : cases) {
        StoreFixture store;
        if (c.corrupt_cookies) {
            write_file(store.data / "cookies.sqlite", std::string(9000, '#'));
            write_file(store.data / "cookies.sqlite-wal", "its log");
        }
        // The originals cannot be written (as in a store a read-only file system holds); the copy can.
        fs::permissions(store.data / "storage" / "salt", fs::perms::owner_read);
        auto before = snapshot(store.data);
        FakeProbe probe;
        probe.answers[store.data.string()] = c.data;
        fs::path copy_root;
        {
            PreparedStore prepared = prepare_store(store.request(), probe);
            EXPECT_EQ(prepared.state, c.state) << c.what;
            ASSERT_EQ(prepared.use, StoreUse::WorkingCopy) << c.what;
            ASSERT_TRUE(prepared.scratch);
            copy_root = prepared.scratch->path();
            EXPECT_EQ(fs::path(copy_root).parent_path(), store.place) << c.what;
            EXPECT_TRUE(fs::path(copy_root).filename().string().starts_with(store.copy_prefix)) << c.what;
            EXPECT_TRUE(fs::is_directory(prepared.cache_folder)) << c.what;
            EXPECT_TRUE(prepared.cache_folder.starts_with(copy_root.string())) << c.what;

            auto expected = before;
            std::erase_if(expected, [&](const auto& entry) {
                return entry.first.starts_with("cache/") || entry.first.starts_with("0123456789abcdef") ||
                       (c.corrupt_cookies && entry.first.starts_with("cookies.sqlite"));
            });
            EXPECT_EQ(snapshot(prepared.data_folder), expected) << c.what;
            EXPECT_NE(fs::status(fs::path(prepared.data_folder) / "storage" / "salt").permissions() &
                          fs::perms::owner_write,
                      fs::perms::none)
                << c.what << ": the copy is written to";
            EXPECT_FALSE(prepared.set_aside) << c.what;
            EXPECT_EQ(snapshot(store.data), before) << c.what << ": the folder itself was changed";
        }
        EXPECT_FALSE(fs::exists(copy_root)) << c.what << ": the copy outlived the run";
    }
}

TEST(DataStoreFiles, WithoutRoomForACopyTheRunGoesWithoutTheStore) {
    StoreFixture store;
    auto before = snapshot(store.data);
    FakeProbe probe;
    probe.answers[store.data.string()] = {FolderAccess::Writable, 0};
    probe.answers[store.place.string()] = {FolderAccess::Writable, data_folder_free_floor};
    StoreRequest request = store.request();
    request.copy_places.push_back((store.dir.path() / "read-only place").string());
    probe.answers[request.copy_places.back()] = {FolderAccess::ReadOnly, std::uint64_t{1} << 40};
    PreparedStore prepared = prepare_store(request, probe);
    EXPECT_EQ(prepared.state, DataFolderState::Full);
    EXPECT_EQ(prepared.use, StoreUse::Ephemeral);
    EXPECT_TRUE(prepared.data_folder.empty());
    EXPECT_FALSE(prepared.scratch);
    EXPECT_TRUE(fs::is_empty(store.place)) << "no partial copy is left";
    EXPECT_EQ(snapshot(store.data), before);
}

TEST(DataStoreFiles, AFolderThatCannotBeMadeCountsAsReadOnly) {
    TempDir dir;
    write_file(dir.path() / "a file", "in the way");
    StoreRequest request;
    request.data_folder = (dir.path() / "a file" / "data").string();
    request.cache_folder = (dir.path() / "cache").string();
    request.cookie_file = "cookies.sqlite";
    request.copy_places = {(dir.path() / "place").string()};
    request.copy_prefix = "copy-";
    PreparedStore prepared = prepare_store(request, system_folder_probe());
    EXPECT_EQ(prepared.state, DataFolderState::ReadOnly);
    EXPECT_EQ(prepared.use, StoreUse::Ephemeral) << "nothing stored to copy";
}

TEST(DataStoreFiles, LeftCopiesOfEarlierRunsAreRemoved) {
    TempDir dir;
    write_file(dir.path() / "org.example.App.store-a1b2c3" / "data" / "cookies.sqlite", "old copy");
    write_file(dir.path() / "org.example.App.lock", "");
    write_file(dir.path() / "org.example.App.store-file", "not a folder of ours");
    write_file(dir.path() / "other.store-a1b2c3" / "x", "another program's");
    remove_left_scratch_folders(dir.path().string(), "org.example.App.store-");
    EXPECT_FALSE(fs::exists(dir.path() / "org.example.App.store-a1b2c3"));
    EXPECT_TRUE(fs::exists(dir.path() / "org.example.App.lock"));
    EXPECT_TRUE(fs::exists(dir.path() / "org.example.App.store-file"));
    EXPECT_TRUE(fs::exists(dir.path() / "other.store-a1b2c3" / "x"));
}

TEST(DataStoreFiles, SystemProbeOfAWritableFolder) {
    TempDir dir;
    const FolderProbe& probe = system_folder_probe();
    EXPECT_EQ(probe.access(dir.path().string()), FolderAccess::Writable);
    EXPECT_GT(probe.free_bytes(dir.path().string()), 0u);
    EXPECT_EQ(probe.access((dir.path() / "missing").string()), FolderAccess::ReadOnly);
    EXPECT_EQ(probe.free_bytes((dir.path() / "missing").string()), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the write check leaves nothing behind";
}

} // namespace
} // namespace weft
