#include "core/common/ReplaceFile.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace tessaline {

Status replace_file(const std::filesystem::path& path,
                    const std::function<bool(std::FILE* file)>& write) {
    const std::string target = path.string();
    // A name of this writer alone: two processes (or threads) replacing the same file must not
    // write into one temporary file.
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) return Status::failure(target + ": cannot write: " + std::strerror(errno));
    bool ok = write(file);
    int saved_errno = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok) {
        std::remove(temp.c_str());
        return Status::failure(target + ": cannot write: " + std::strerror(saved_errno));
    }
    return Status::success();
}

}  // namespace tessaline
