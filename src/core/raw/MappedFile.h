#pragma once
// A whole file mapped read-only (POSIX mmap). Pages are loaded on demand, so a recording many
// times larger than memory costs only the pages a window touches. Move-only.
#include <cstddef>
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
    std::size_t size() const { return size_; }

private:
    void release() noexcept;
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tessaline
