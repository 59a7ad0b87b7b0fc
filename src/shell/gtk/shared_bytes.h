#pragma once

// Byte blocks shared between processes as sealed memory files (Linux memfd). The sender writes the bytes
// into a new memory file, seals it against shrinking, growing, writing and further sealing, and passes its
// file descriptor; the receiver checks those seals and the file's real size with the kernel (fstat, fcntl)
// before it maps the bytes read-only. Nothing the sending process says about the block is trusted: a
// declared size is only compared with the file's own.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace weft {

// The seals a shared block must carry (F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE).
extern const int shared_bytes_required_seals;

// The largest block accepted: the bridge's limit on a request body.
constexpr std::uint64_t shared_bytes_limit = 64ull * 1024 * 1024;

// One owned file descriptor, closed when the handle goes away.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;

    int get() const { return m_fd; }
    int release();
    void reset();
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// What the kernel says about a received descriptor.
struct SharedBytesFacts {
    enum class Kind { MemoryFile, Other };
    Kind kind = Kind::Other; // Other: not a sealable memory file (a pipe, a socket, a plain file, ...)
    std::uint64_t size = 0;  // st_size
    int seals = 0;           // F_GET_SEALS
};

// The decision on a received block, from the kernel's facts: a memory file carrying every required seal,
// whose real size equals the declared one and is within limit. The error says which rule failed.
Result<void> judge_shared_bytes(const SharedBytesFacts& facts, std::uint64_t declared_size,
                                std::uint64_t limit);

// The decision on a message's descriptor list: fd_index is the position the message names (-1: no block),
// fd_count the number of descriptors that really came with it. A message carries at most one block, so
// exactly fd_index + 1 descriptors are expected.
Result<void> judge_fd_list(std::int64_t fd_index, std::size_t fd_count);

// The facts about fd, read from the kernel.
Result<SharedBytesFacts> shared_bytes_facts(int fd);

// A received block, checked and mapped read-only. The mapping stays valid for the object's life; the seals
// make sure nobody can change or shrink what it shows. The block keeps its descriptor, so that it can be
// passed on (sent back as an answer) as it is.
class SharedBytes {
public:
    SharedBytes() = default;
    ~SharedBytes();
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;
    SharedBytes(SharedBytes&& other) noexcept;
    SharedBytes& operator=(SharedBytes&& other) noexcept;

    // Takes fd, checks it (judge_shared_bytes) and maps it.
    static Result<SharedBytes> adopt(UniqueFd fd, std::uint64_t declared_size,
                                     std::uint64_t limit = shared_bytes_limit);

    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }
    // The sealed memory file (-1 for an empty block).
    int descriptor() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    void* m_mapping = nullptr;
};

// A new sealed memory file holding bytes (one copy), ready to be passed to another process.
Result<UniqueFd> make_sealed_bytes(std::span<const std::uint8_t> bytes);

} // namespace weft
