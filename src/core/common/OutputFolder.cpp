#include "core/common/OutputFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace tessaline {

namespace {
constexpr std::string_view STAGING_PREFIX = ".tessaline-export-";
}  // namespace

fs::path resolve_path(const fs::path& p) {
    if (p.empty()) return p;
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (ec) absolute = p;
    // Trailing separators name the folder itself.
    while (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    const fs::path name = absolute.filename();
    if (name.empty() || name == "." || name == "..") {
        fs::path resolved = fs::weakly_canonical(absolute, ec);
        return ec ? absolute : resolved;
    }
    fs::path parent = fs::weakly_canonical(absolute.parent_path(), ec);
    if (ec) parent = absolute.parent_path();
    return parent / name;
}

Status check_analysis_complete(const std::filesystem::path& analysis_dir) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(analysis_dir / "events.csv", ec))
        return Status::failure(EVENTS_MISSING_TEXT);
    // The last line the run wrote says how it ended.
    std::ifstream log(analysis_dir / "detection_log.txt", std::ios::binary);
    std::string line, last;
    while (std::getline(log, line)) {
        if (!line.empty() && line != "\r") last = line;
    }
    if (last.rfind("error", 0) == 0) {
        const auto colon = last.find(':');
        const std::string reason = colon == std::string::npos ? last : last.substr(colon + 1);
        return Status::failure(
            "the detection run into this folder failed (" +
            std::string(reason.empty() || reason[0] != ' ' ? reason : reason.substr(1)) +
            "); its results are incomplete");
    }
    if (!std::filesystem::is_regular_file(analysis_dir / "summary.txt", ec))
        return Status::failure(
            "summary.txt not found in given directory: the detection run into this folder did "
            "not finish, its results are incomplete");
    return Status::success();
}

std::string folder_in_use_text(const fs::path& folder) {
    return folder.string() + " is in use: another detection run or export is writing into it";
}

Result<FolderLock> FolderLock::acquire(const fs::path& folder) {
    const fs::path path = folder / std::string(FOLDER_LOCK_FILE);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Result<FolderLock>::failure("cannot lock " + folder.string() + ": " +
                                           std::strerror(errno));
    }
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int saved = errno;
        ::close(fd);
        if (saved == EWOULDBLOCK) return Result<FolderLock>::failure(folder_in_use_text(folder));
        return Result<FolderLock>::failure("cannot lock " + folder.string() + ": " +
                                           std::strerror(saved));
    }
    return FolderLock(fd);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<TemporaryFolder> TemporaryFolder::make(const fs::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Result<TemporaryFolder>::failure("cannot make a working folder in " +
                                                parent.string() + ": " + std::strerror(errno));
    }
    return TemporaryFolder(fs::path(pattern));
}

TemporaryFolder::~TemporaryFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Result<StagedFiles> StagedFiles::begin(const fs::path& folder) {
    auto lock = FolderLock::acquire(folder);
    if (!lock) return Result<StagedFiles>::failure(lock.error());
    // Under the lock, any other staging folder here was left by an export that died.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(STAGING_PREFIX, 0) == 0) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    auto staging = TemporaryFolder::make(folder, STAGING_PREFIX);
    if (!staging) return Result<StagedFiles>::failure(staging.error());
    return StagedFiles(lock.take(), folder, staging.take());
}

std::string StagedFiles::shown(std::string message) const {
    const std::string from = staging().string(), to = folder_.string();
    for (std::size_t at = message.find(from); at != std::string::npos;
         at = message.find(from, at + to.size()))
        message.replace(at, from.size(), to);
    return message;
}

Status StagedFiles::commit() {
    std::error_code ec;
    std::vector<fs::path> made;
    for (fs::directory_iterator it(staging(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) made.push_back(it->path());
    }
    if (ec) return Status::failure("cannot read " + staging().string() + ": " + ec.message());
    for (const fs::path& file : made) {
        const fs::path target = folder_ / file.filename();
        if (std::rename(file.c_str(), target.c_str()) != 0) {
            return Status::failure(target.string() + ": cannot write: " + std::strerror(errno));
        }
    }
    return Status::success();
}

}  // namespace tessaline
