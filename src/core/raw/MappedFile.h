#pragma once
// A whole file mapped read-only (POSIX mmap), with the descriptor kept open for positional
// reads. Pages are loaded on demand, so a recording many times larger than memory costs only
// the pages a window touches. Move-only.
//
// Touching data() past the end of a file that shrank after it was opened kills the process
// (SIGBUS), and another program may truncate a recording while it is viewed. Window reads
// therefore go through read_at(), which turns a shorter file into an error.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/common/Result.h"

namespace tessaline {

class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // An empty file maps to an empty view (no mapping is made).
    static Result<MappedFile> open(const std::filesystem::path& path);

    const std::byte* data() const { return data_; }
    // The size when the file was opened.
    std::size_t size() const { return size_; }

    // Copies bytes [offset, offset + count) into out with pread. Fails, naming the byte, when
    // the file no longer holds them (it shrank since it was opened) or the read fails.
    Status read_at(std::uint64_t offset, std::size_t count, std::byte* out) const;

  private:
    void release() noexcept;
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;
};

}  // namespace tessaline
