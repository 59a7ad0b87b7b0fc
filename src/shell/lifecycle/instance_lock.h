#pragma once

// One running instance per user and data store. The running instance holds an exclusive lock on a file in
// the user's runtime directory for as long as it lives, and listens on a local socket beside it. A later
// start that finds the lock taken connects to that socket, which asks the running instance to present its
// window, and then ends instead of starting a second set of engine processes on the same data store.
//
// POSIX only (flock and a Unix-domain socket); the platform backend watches listening_socket() in its
// event loop.

#include "base/result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace weft {

class InstanceLock {
public:
    // Another process holds the lock: it is the running instance.
    struct HeldElsewhere {};

    // Tries to become the running instance called name (an application identifier) in directory, which is
    // made (mode 0700) when it is missing. Fails when the lock file or the socket cannot be made, e.g. when
    // the socket's path is longer than a Unix-domain address can hold.
    static Result<std::variant<InstanceLock, HeldElsewhere>> acquire(const std::string& directory,
                                                                     std::string_view name);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Stops listening, removes the socket and releases the lock.
    ~InstanceLock();

    // A non-blocking listening socket that becomes readable when a later start hands over; -1 once
    // stop_listening() ran.
    int listening_socket() const { return m_socket; }

    // Stops taking hand-overs (when the application begins to end) but keeps the lock until the process
    // ends: a later start then waits for the lock instead of handing over to an instance that is going.
    void stop_listening();

    // Accepts and answers every hand-over waiting on the socket; returns how many there were. Never blocks.
    int accept_hand_overs();

private:
    InstanceLock(int lock_file, int socket, std::string socket_path);
    void release();

    int m_lock_file = -1;
    int m_socket = -1;
    std::string m_socket_path;
};

// What a start found: the lock (it is the running instance now), or a running instance that took the
// hand-over, or a running instance that neither answered nor went away within the patience given.
struct HandedOver {};
struct NoAnswer {};
using InstanceClaim = std::variant<InstanceLock, HandedOver, NoAnswer>;

// Takes the lock of the instance called name in directory, or hands over to the instance that holds it.
// Keeps trying for up to patience: a running instance that is still starting may not listen yet, and one
// that is ending stops listening before its lock goes, which this start then takes. Fails as acquire does.
Result<InstanceClaim> claim_instance(const std::string& directory, std::string_view name,
                                     std::chrono::milliseconds patience);

} // namespace weft
