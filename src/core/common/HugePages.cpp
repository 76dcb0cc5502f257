#include "core/common/HugePages.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tessaline {

namespace {
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;  // x86-64 and arm64 with 4 KiB pages
constexpr std::uintptr_t PAGE = 4096;

// madvise over the whole pages inside [data, data + bytes); a hint, so failures are ignored.
void advise_whole_pages(void* data, std::size_t bytes, int advice) {
#if defined(__linux__)
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + PAGE - 1) & ~(PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(PAGE - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
#else
    (void)data;
    (void)bytes;
    (void)advice;
#endif
}
}  // namespace

std::shared_ptr<char[]> allocate_large_buffer(std::size_t size) {
    // From the C heap, so that where the program keeps freed blocks in its heap (as it does),
    // the bytes serve what comes next, such as the database pages of a build, without being
    // faulted in again.
    char* data = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (data == nullptr) throw std::bad_alloc();
    if (size >= HUGE_PAGE_BUFFER_MIN) advise_huge_pages(data, size);
    return std::shared_ptr<char[]>(data, [](char* p) { std::free(p); });
}

void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= HUGE_PAGE) advise_whole_pages(data, bytes, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void prefault_pages(void* data, std::size_t bytes) {
    // The value of Linux's MADV_POPULATE_WRITE, for C libraries older than the kernel.
    constexpr int POPULATE_WRITE = 23;
    advise_whole_pages(data, bytes, POPULATE_WRITE);
}

}  // namespace tessaline
