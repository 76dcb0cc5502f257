/*
 * Owns a read-only mapping of a file together with its open descriptor. open builds both and gives
 * up the descriptor only once nothing can fail any more; moves pass the pair on and leave the
 * source empty, so release frees each resource once. read_at works through the descriptor and not
 * the mapping, and uses the stored size only in its message.
 */
#include "core/raw/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tessaline {

namespace {

// Reads errno, so it has to be called right after the failing system call. In open the message is
// built before the descriptor's destructor runs, whose close could change errno.
std::string system_error_text(const std::filesystem::path& path, const char* what) {
    return path.string() + ": " + what + ": " + std::strerror(errno);
}

// Closes the descriptor on every failure path; a mapped file takes it over.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

MappedFile::~MappedFile() {
    release();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this test, a self-move would release the mapping and then keep nothing.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void MappedFile::release() noexcept {
    // munmap needs the mapped length, so it runs before size_ is cleared. Resetting all three
    // members makes a second call do nothing.
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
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
    // mmap refuses a length of 0, so an empty file keeps just its descriptor, with null data and
    // size 0.
    if (info.st_size == 0) {
        mapped.fd_ = file.release();
        return mapped;
    }
    void* address =
        ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED, file.fd, 0);
    // MAP_FAILED is not a null pointer; stored in data_, it would be passed to munmap by release.
    if (address == MAP_FAILED) {
        return Result<MappedFile>::failure(system_error_text(path, "cannot map"));
    }
    mapped.data_ = static_cast<const std::byte*>(address);
    mapped.size_ = static_cast<std::size_t>(info.st_size);
    mapped.fd_ = file.release();
    return mapped;
}

Status MappedFile::read_at(std::uint64_t offset, std::size_t count, std::byte* out) const {
    std::size_t done = 0;
    // pread may return fewer bytes than asked for: if 1000 of 4096 arrive, the next round asks for
    // 3096 at offset + 1000. A count of 0 succeeds without touching out.
    while (done < count) {
        const std::uint64_t at = offset + done;
        const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(at));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // The message counts bytes from 1, so a read at offset 100 that finds nothing reports
            // byte 101.
            return Status::failure("the file ends before byte " + std::to_string(at + 1) +
                                   " although it held " + std::to_string(size_) +
                                   " bytes when it was opened; it was changed while in use");
        } else if (errno != EINTR) {
            return Status::failure("read error at byte " + std::to_string(at) + ": " +
                                   std::strerror(errno));
        }
    }
    return Status::success();
}

}  // namespace tessaline
