#include "shell/lifecycle/instance_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace weft {

namespace {

constexpr std::string_view answer = "presented\n";

std::string path_in(const std::string& directory, std::string_view name, std::string_view suffix) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    path.append(suffix);
    return path;
}

Error system_error(std::string_view what, const std::string& path, int error) {
    return make_error(std::string(what) + " " + path + ": " + std::strerror(error));
}

Result<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return make_error("the instance socket path is too long for a local socket: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

void close_quietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

InstanceLock::InstanceLock(int lock_file, int socket, std::string socket_path)
    : m_lock_file(lock_file), m_socket(socket), m_socket_path(std::move(socket_path)) {}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_lock_file(std::exchange(other.m_lock_file, -1)), m_socket(std::exchange(other.m_socket, -1)),
      m_socket_path(std::move(other.m_socket_path)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        m_lock_file = std::exchange(other.m_lock_file, -1);
        m_socket = std::exchange(other.m_socket, -1);
        m_socket_path = std::move(other.m_socket_path);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() {
    if (m_socket >= 0) {
        // Only the lock's holder ever binds this path, so the file is still this instance's own.
        ::unlink(m_socket_path.c_str());
    }
    close_quietly(m_socket);
    close_quietly(m_lock_file); // releases the lock
}

Result<std::variant<InstanceLock, InstanceLock::HeldElsewhere>>
InstanceLock::acquire(const std::string& directory, std::string_view name) {
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return system_error("cannot make the directory", directory, errno);
    }
    std::string lock_path = path_in(directory, name, ".lock");
    std::string socket_path = path_in(directory, name, ".socket");
    auto address = WEFT_TRY(socket_address(socket_path));

    int lock_file = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_file < 0) {
        return system_error("cannot open the instance lock", lock_path, errno);
    }
    if (::flock(lock_file, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(lock_file);
        if (error == EWOULDBLOCK) {
            return std::variant<InstanceLock, HeldElsewhere>(HeldElsewhere{});
        }
        return system_error("cannot lock", lock_path, error);
    }

    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        int error = errno;
        ::close(lock_file);
        return system_error("cannot make the instance socket", socket_path, error);
    }
    // A socket left by an instance that did not end cleanly: the lock says nobody listens on it any more.
    ::unlink(socket_path.c_str());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) != 0 ||
        ::listen(listener, 8) != 0) {
        int error = errno;
        ::close(listener);
        ::close(lock_file);
        return system_error("cannot listen on", socket_path, error);
    }
    return std::variant<InstanceLock, HeldElsewhere>(
        InstanceLock(lock_file, listener, std::move(socket_path)));
}

int InstanceLock::accept_hand_overs() {
    int accepted = 0;
    while (m_socket >= 0) {
        int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR) {
                continue;
            }
            break; // EAGAIN: nothing more waiting
        }
        // The connection is the whole request; nothing is read from it.
        (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(connection);
        ++accepted;
    }
    return accepted;
}

void InstanceLock::stop_listening() {
    if (m_socket >= 0) {
        ::unlink(m_socket_path.c_str());
    }
    close_quietly(m_socket);
}

namespace {

enum class Knock { Answered, NotAnswered };

// Connects to the running instance's socket and waits until deadline for its answer.
Knock knock(const sockaddr_un& address, std::chrono::steady_clock::time_point deadline) {
    int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) {
        return Knock::NotAnswered;
    }
    Knock result = Knock::NotAnswered;
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) == 0) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{connection, POLLIN, 0};
            int ready = ::poll(&readable, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            char byte = 0;
            // End of file without an answer: the instance went away while the request waited.
            if (ready > 0 && ::recv(connection, &byte, 1, 0) == 1) {
                result = Knock::Answered;
            }
            break;
        }
    }
    ::close(connection);
    return result;
}

} // namespace

Result<InstanceClaim> claim_instance(const std::string& directory, std::string_view name,
                                     std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + patience;
    auto address = WEFT_TRY(socket_address(path_in(directory, name, ".socket")));
    for (;;) {
        auto acquired = WEFT_TRY(InstanceLock::acquire(directory, name));
        if (auto* lock = std::get_if<InstanceLock>(&acquired)) {
            return InstanceClaim(std::move(*lock));
        }
        if (knock(address, deadline) == Knock::Answered) {
            return InstanceClaim(HandedOver{});
        }
        if (Clock::now() >= deadline) {
            return InstanceClaim(NoAnswer{});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace weft
