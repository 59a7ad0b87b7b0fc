// Receives shared byte blocks built from arbitrary input: a memory file whose size, seals, declared size and
// descriptor list come from the input. Whatever is accepted must be fully sealed, as large as declared and
// readable to its end; whatever is refused must say why.
//
// Input: byte 0 the seals to add (low four bits), byte 1 the declared size's offset from the real size
// (signed), byte 2 the descriptor index (signed) and byte 3 the descriptor count; the rest is the content.

#include "shell/gtk/shared_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const int seal_bits[] = {F_SEAL_SHRINK, F_SEAL_GROW, F_SEAL_WRITE, F_SEAL_SEAL};
    int seals = 0;
    for (int i = 0; i < 4; ++i) {
        if ((data[0] >> i) & 1) {
            seals |= seal_bits[i];
        }
    }
    const auto offset = static_cast<std::int8_t>(data[1]);
    const auto index = static_cast<std::int8_t>(data[2]);
    const std::size_t count = data[3] & 7;
    const std::uint8_t* content = data + 4;
    const std::size_t length = size - 4;

    auto list = weft::judge_fd_list(index, count);
    if (!list && list.error().message.empty()) {
        std::abort();
    }

    weft::UniqueFd fd(::memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(length)) != 0 ||
        (length > 0 && ::pwrite(fd.get(), content, length, 0) != static_cast<ssize_t>(length)) ||
        (seals != 0 && ::fcntl(fd.get(), F_ADD_SEALS, seals) != 0)) {
        return 0;
    }
    const std::uint64_t declared = static_cast<std::uint64_t>(static_cast<std::int64_t>(length) + offset);
    auto block = weft::SharedBytes::adopt(std::move(fd), declared, 1024);
    if (!block) {
        if (block.error().message.empty()) {
            std::abort();
        }
        return 0;
    }
    const bool sealed = (seals & weft::shared_bytes_required_seals) == weft::shared_bytes_required_seals;
    if (!sealed || declared != length || length > 1024 || block->bytes().size() != length) {
        std::abort();
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (block->bytes()[i] != content[i]) {
            std::abort();
        }
    }
    return 0;
}
