#pragma once

#include <cstddef>

namespace weft {

// Asks the kernel to back the whole pages of [data, data + size) with writable memory now, in one pass,
// instead of one page fault at a time while they are first written: for large buffers about to be filled
// (a fault can cost far more than copying its page). Where the kernel cannot (Linux before 5.14, other
// systems), nothing happens; the buffer's contents are unchanged either way.
void prefault_for_writing(void* data, std::size_t size);

} // namespace weft
