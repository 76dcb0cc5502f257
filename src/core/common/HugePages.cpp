#include "core/common/HugePages.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tessaline {

namespace {
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;  // x86-64 and arm64 with 4 KiB pages
constexpr std::uintptr_t PAGE = 4096;

// madvise over the whole pages inside [data, data + bytes); a hint, so failures are ignored.
void advise_whole_pages(const void* data, std::size_t bytes, int advice) {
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
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size >= HUGE_PAGE_BUFFER_MIN && size < SIZE_MAX - 2 * HUGE_PAGE) {
        // One huge page extra, so the buffer can start on a huge-page boundary.
        const std::size_t length = size + HUGE_PAGE;
        void* mapped =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const auto start =
            (reinterpret_cast<std::uintptr_t>(mapped) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        char* data = reinterpret_cast<char*>(start);
        ::madvise(data, size, MADV_HUGEPAGE);
        return std::shared_ptr<char[]>(data, [mapped, length](char*) { ::munmap(mapped, length); });
    }
#endif
    return std::make_shared_for_overwrite<char[]>(size);
}

void advise_huge_pages(const void* data, std::size_t bytes) {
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
