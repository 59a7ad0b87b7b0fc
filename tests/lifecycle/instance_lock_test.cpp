#include "shell/lifecycle/instance_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace weft {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view app_id = "org.example.App";

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "weft-instance-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string path() const { return m_path; }

private:
    std::string m_path;
};

InstanceLock take(const std::string& directory) {
    auto acquired = InstanceLock::acquire(directory, app_id);
    EXPECT_TRUE(acquired) << (acquired ? "" : acquired.error().message);
    return std::move(std::get<InstanceLock>(acquired.value()));
}

bool held_elsewhere(const std::string& directory) {
    auto acquired = InstanceLock::acquire(directory, app_id);
    return acquired && std::holds_alternative<InstanceLock::HeldElsewhere>(acquired.value());
}

// Answers hand-overs on the lock's socket from a thread of its own until stopped.
class Listener {
public:
    explicit Listener(InstanceLock& lock)
        : m_thread([this, &lock] {
              while (!m_stop) {
                  pollfd readable{lock.listening_socket(), POLLIN, 0};
                  if (::poll(&readable, 1, 20) > 0) {
                      m_answered += lock.accept_hand_overs();
                  }
              }
          }) {}
    ~Listener() { stop(); }
    // Stops listening; returns how many hand-overs were answered.
    int stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_answered;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

TEST(InstanceLock, OneHolderAtATime) {
    TempDir dir;
    std::string runtime = dir.path() + "/runtime"; // made when missing, private to the user
    {
        InstanceLock first = take(runtime);
        struct stat info {};
        ASSERT_EQ(::stat(runtime.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(held_elsewhere(runtime));
        EXPECT_GE(first.listening_socket(), 0);
        InstanceLock moved = std::move(first);
        EXPECT_TRUE(held_elsewhere(runtime)) << "a moved lock is still held";
    }
    // Released with its holder; a socket file left by a holder that crashed does not stand in the way.
    std::ofstream(runtime + "/" + std::string(app_id) + ".socket") << "stale";
    InstanceLock again = take(runtime);
    EXPECT_GE(again.listening_socket(), 0);
}

TEST(InstanceLock, UnusableDirectoryOrPathIsAnError) {
    TempDir dir;
    std::string file = dir.path() + "/file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(InstanceLock::acquire(file + "/runtime", app_id));
    // A Unix-domain socket path holds at most 107 bytes.
    std::string deep = dir.path() + "/" + std::string(120, 'd');
    auto too_long = InstanceLock::acquire(deep, app_id);
    ASSERT_FALSE(too_long);
    EXPECT_NE(too_long.error().message.find("too long"), std::string::npos);
    EXPECT_FALSE(claim_instance(deep, app_id, 10ms));
}

TEST(ClaimInstance, HandsOverToTheRunningInstance) {
    TempDir dir;
    InstanceLock running = take(dir.path());
    Listener listener(running);
    for (int start = 1; start <= 3; ++start) {
        auto claim = claim_instance(dir.path(), app_id, 10s);
        ASSERT_TRUE(claim);
        EXPECT_TRUE(std::holds_alternative<HandedOver>(claim.value())) << "start " << start;
    }
    EXPECT_EQ(listener.stop(), 3);
}

TEST(ClaimInstance, TakesOverFromAnInstanceThatIsEnding) {
    TempDir dir;
    auto ending = std::make_unique<InstanceLock>(take(dir.path()));
    ending->stop_listening();
    EXPECT_EQ(ending->listening_socket(), -1);
    std::thread end_later([&ending] {
        std::this_thread::sleep_for(300ms);
        ending.reset();
    });
    auto claim = claim_instance(dir.path(), app_id, 10s);
    end_later.join();
    ASSERT_TRUE(claim);
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(claim.value()));
}

TEST(ClaimInstance, GivesUpOnAnInstanceThatNeverAnswers) {
    TempDir dir;
    // Listening, but its loop never takes the request.
    InstanceLock stuck = take(dir.path());
    auto claim = claim_instance(dir.path(), app_id, 200ms);
    ASSERT_TRUE(claim);
    EXPECT_TRUE(std::holds_alternative<NoAnswer>(claim.value()));
    // Not listening any more, and still holding the lock.
    stuck.stop_listening();
    claim = claim_instance(dir.path(), app_id, 200ms);
    ASSERT_TRUE(claim);
    EXPECT_TRUE(std::holds_alternative<NoAnswer>(claim.value()));
}

} // namespace
} // namespace weft
