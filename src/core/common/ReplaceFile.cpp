#include "core/common/ReplaceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace tessaline {

namespace {

std::string cannot_write(const std::filesystem::path& target, int error) {
    return target.string() + ": cannot write: " + std::strerror(error);
}

// O_EXCL refuses any name that exists, a link included; O_NOFOLLOW says so also where O_EXCL
// alone would not be honoured.
int open_new_temporary(const std::filesystem::path& target, std::string& temp) {
    // A name of this writer alone: two processes (or threads) replacing the same file must not
    // write into one temporary file.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target.string() + ".tmp." + std::to_string(::getpid()) + "." +
               std::to_string(counter.fetch_add(1));
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool sync_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return synced;
}

}  // namespace

Status replace_file(const std::filesystem::path& path,
                    const std::function<bool(std::FILE* file)>& write, bool sync) {
    std::string temp;
    const int fd = open_new_temporary(path, temp);
    if (fd < 0) return Status::failure(cannot_write(path, errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return Status::failure(cannot_write(path, saved));
    }
    bool ok = write(file);
    int saved_errno = errno;
    if (ok && (std::fflush(file) != 0 || (sync && ::fsync(::fileno(file)) != 0))) {
        ok = false;
        saved_errno = errno;
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return Status::failure(cannot_write(path, saved_errno != 0 ? saved_errno : EIO));
    }
    return Status::success();
}

Status replace_file_text(const std::filesystem::path& path, std::string_view text, bool sync) {
    return replace_file(
        path,
        [text](std::FILE* file) {
            return text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
        },
        sync);
}

Result<std::filesystem::path> make_temporary_beside(const std::filesystem::path& path) {
    std::string temp;
    const int fd = open_new_temporary(path, temp);
    if (fd < 0) return Result<std::filesystem::path>::failure(cannot_write(path, errno));
    ::close(fd);
    return std::filesystem::path(temp);
}

Status move_into_place(const std::filesystem::path& temp, const std::filesystem::path& target) {
    if (!sync_file(temp.string()) || std::rename(temp.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        return Status::failure(cannot_write(target, saved));
    }
    return Status::success();
}

}  // namespace tessaline
