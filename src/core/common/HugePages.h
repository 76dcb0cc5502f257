#pragma once
// Large buffers backed by transparent huge pages where the system offers them (Linux, THP in
// "madvise" mode). Each first touch of a 4 KiB page is a fault, and faults are costly on
// virtual machines (several microseconds each): an 80 MB file read into ordinary memory takes
// twenty thousand of them, into huge pages a few dozen.
#include <cstddef>
#include <memory>

namespace tessaline {

// Buffers from this size on are worth asking huge pages for.
inline constexpr std::size_t HUGE_PAGE_BUFFER_MIN = std::size_t{4} << 20;

// Uninitialised bytes from the C heap, with huge pages asked for from HUGE_PAGE_BUFFER_MIN up.
// Throws std::bad_alloc when there is no memory.
std::shared_ptr<char[]> allocate_large_buffer(std::size_t size);

// Asks for huge pages under memory that has not been touched yet (e.g. a vector just reserved);
// the whole 2 MiB pages inside [data, data + bytes) are affected. A hint: failures are ignored.
void advise_huge_pages(void* data, std::size_t bytes);

// Maps the whole pages inside [data, data + bytes) in one call (Linux 5.14 and later), for
// memory about to be written that is too small for huge pages: one system call instead of a
// fault per page. The contents do not change. A hint: failures are ignored.
void prefault_pages(void* data, std::size_t bytes);

}  // namespace tessaline
