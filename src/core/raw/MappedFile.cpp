#include "core/raw/MappedFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaline {

namespace {

std::string system_error_text(const std::filesystem::path& path, const char* what) {
    return path.string() + ": " + what + ": " + std::strerror(errno);
}

// Closes the descriptor on every path; the mapping outlives it.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void MappedFile::release() noexcept {
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return Result<MappedFile>::failure(system_error_text(path, "cannot open"));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        return Result<MappedFile>::failure(system_error_text(path, "cannot read its size"));
    }
    if (!S_ISREG(info.st_mode)) {
        return Result<MappedFile>::failure(path.string() + ": not a regular file");
    }
    MappedFile mapped;
    if (info.st_size == 0) return mapped;
    void* address = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ,
                           MAP_SHARED, file.fd, 0);
    if (address == MAP_FAILED) {
        return Result<MappedFile>::failure(system_error_text(path, "cannot map"));
    }
    mapped.data_ = static_cast<const std::byte*>(address);
    mapped.size_ = static_cast<std::size_t>(info.st_size);
    return mapped;
}

}  // namespace tessaline
