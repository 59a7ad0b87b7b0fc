/*
 * Carries blocks of bytes in sealed memory files, so that a receiver can map them without copying.
 * make_sealed_bytes fills and seals a file; SharedBytes::adopt takes a descriptor, checks it and
 * maps it read-only. The check has two halves: shared_bytes_facts asks the kernel, and
 * judge_shared_bytes decides on plain values. It must pass before the mapping, because the seals
 * are what keep the bytes and the size fixed while they are read.
 */
#include "shell/gtk/shared_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace weft {

// Used on both sides: the maker adds these seals and the receiver demands them. The shrink seal
// keeps mapped pages from vanishing, the write seal fixes the contents, and F_SEAL_SEAL closes the
// set to further seals.
const int shared_bytes_required_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test, moving an object onto itself would close its descriptor and leave it
    // empty.
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    return std::exchange(m_fd, -1);
}

void UniqueFd::reset() {
    // Zero is a valid descriptor, so only negative values count as empty. The field becomes -1
    // before close runs, and a second reset does nothing.
    if (m_fd >= 0) {
        ::close(std::exchange(m_fd, -1));
    }
}

namespace {

std::string seal_names(int seals) {
    std::string names;
    for (auto [seal, name] : {std::pair{F_SEAL_SHRINK, "shrink"}, std::pair{F_SEAL_GROW, "grow"},
                              std::pair{F_SEAL_WRITE, "write"}, std::pair{F_SEAL_SEAL, "seal"}}) {
        if ((seals & seal) != 0) {
            names += names.empty() ? name : std::string(", ") + name;
        }
    }
    return names;
}

// Reads errno, so it has to be called before anything else can overwrite the failed call's value.
std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

Result<void> judge_shared_bytes(const SharedBytesFacts& facts, std::uint64_t declared_size,
                                std::uint64_t limit) {
    if (facts.kind != SharedBytesFacts::Kind::MemoryFile) {
        return make_error("refused shared bytes: the descriptor is not a sealable memory file");
    }
    // Keeps the required seals that are absent; extra seals do no harm. A file sealed only against
    // shrinking and growing is refused with "write, seal".
    const int missing = shared_bytes_required_seals & ~facts.seals;
    if (missing != 0) {
        return make_error("refused shared bytes: the memory file is not sealed against " +
                          seal_names(missing));
    }
    if (facts.size != declared_size) {
        return make_error("refused shared bytes: the memory file holds " + std::to_string(facts.size) +
                          " bytes, the message says " + std::to_string(declared_size));
    }
    // The limit is inclusive: a file of exactly that size passes.
    if (facts.size > limit) {
        return make_error("refused shared bytes: " + std::to_string(facts.size) +
                          " bytes is more than the limit of " + std::to_string(limit));
    }
    return {};
}

Result<void> judge_fd_list(std::int64_t fd_index, std::size_t fd_count) {
    if (fd_index < -1) {
        return make_error("refused shared bytes: the message names descriptor " + std::to_string(fd_index));
    }
    // Index -1 means that no descriptor is named, so none may come along. Otherwise the named one
    // must be the last: index 0 needs exactly one descriptor, index 2 exactly three.
    const auto expected = static_cast<std::uint64_t>(fd_index + 1);
    if (fd_count < expected) {
        return make_error("refused shared bytes: the message names descriptor " + std::to_string(fd_index) +
                          " but its descriptor list holds " + std::to_string(fd_count));
    }
    if (fd_count > expected) {
        return make_error("refused shared bytes: the message's descriptor list holds " +
                          std::to_string(fd_count) + " descriptors, " + std::to_string(expected) +
                          " expected");
    }
    return {};
}

Result<SharedBytesFacts> shared_bytes_facts(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return make_error(errno_text("refused shared bytes: fstat failed"));
    }
    SharedBytesFacts facts;
    facts.size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
    // Pipes, sockets and devices stop here. The kind becomes MemoryFile only after the seal query
    // has succeeded too.
    if (!S_ISREG(status.st_mode)) {
        return facts;
    }
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0) {
        return facts; // a file system without seals
    }
    facts.kind = SharedBytesFacts::Kind::MemoryFile;
    facts.seals = seals;
    return facts;
}

SharedBytes::~SharedBytes() {
    if (m_mapping != nullptr) {
        ::munmap(m_mapping, m_size);
    }
}

SharedBytes::SharedBytes(SharedBytes&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)), m_mapping(std::exchange(other.m_mapping, nullptr)) {}

// Swapping hands the old mapping to the other object, whose destructor unmaps it. It also makes
// self-assignment harmless.
SharedBytes& SharedBytes::operator=(SharedBytes&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_mapping, other.m_mapping);
    return *this;
}

// Takes the descriptor by value, so the caller gives it up even when the bytes are refused.
Result<SharedBytes> SharedBytes::adopt(UniqueFd fd, std::uint64_t declared_size, std::uint64_t limit) {
    if (!fd) {
        return make_error("refused shared bytes: no descriptor");
    }
    SharedBytesFacts facts = WEFT_TRY(shared_bytes_facts(fd.get()));
    WEFT_TRY(judge_shared_bytes(facts, declared_size, limit));
    SharedBytes block;
    // mmap rejects a length of zero, so an empty file yields a block with no mapping, which the
    // destructor skips.
    if (facts.size == 0) {
        return block;
    }
    // Sealed against writing and shrinking: the mapping shows fixed bytes and can never fault. Its pages
    // are mapped at once (one pass instead of a fault per page, as every byte is read).
    void* mapping = ::mmap(nullptr, facts.size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
    if (mapping == MAP_FAILED) {
        return make_error(errno_text("refused shared bytes: mmap failed"));
    }
    block.m_fd = std::move(fd);
    block.m_mapping = mapping;
    block.m_data = static_cast<const std::uint8_t*>(mapping);
    block.m_size = facts.size;
    return block;
}

Result<UniqueFd> make_sealed_bytes(std::span<const std::uint8_t> bytes) {
    // Without MFD_ALLOW_SEALING the file would start out closed to new seals, and the last step
    // would fail.
    UniqueFd fd(::memfd_create("weft-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) {
        return make_error(errno_text("memfd_create failed"));
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
        return make_error(errno_text("ftruncate failed"));
    }
    std::size_t written = 0;
    // pwrite may take only part: if 6 of 10 bytes go through, the next round writes 4 at offset 6.
    // An interrupted call is repeated. Empty input skips the loop and still gives a sealed file.
    while (written < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd.get(), bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return make_error(errno_text("writing shared bytes failed"));
        }
        written += static_cast<std::size_t>(n);
    }
    // Has to come last, since the write seal blocks pwrite. Filling the file through pwrite also
    // leaves no writable mapping, which would make the kernel refuse this seal.
    if (::fcntl(fd.get(), F_ADD_SEALS, shared_bytes_required_seals) != 0) {
        return make_error(errno_text("sealing shared bytes failed"));
    }
    return fd;
}

} // namespace weft
