#pragma once
// Paths as the operating system resolves them, and the lock that keeps one writer per output
// folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/Result.h"

namespace tessaline {

// The absolute path the system opens for p: links in the folders on the way are followed before
// a ".." is applied (dir/link/../x is link-target/../x, not dir/x). The last name stays as given,
// so a recording's neighbours (its settings file) are looked for where the path names them. Made
// once at the edge; every later step uses the result.
std::filesystem::path resolve_path(const std::filesystem::path& p);

inline constexpr const char* EVENTS_MISSING_TEXT = "events.csv not found in given directory";

// Whether analysis_dir holds the results of a detection run that finished: "events.csv" (else
// "events.csv not found in given directory"), "summary.txt" (written last, only by a run that
// succeeded) and no "detection_log.txt" that ends in an "error: " line. A failed or unfinished
// run is refused with its reason, before any of its partial tables is read.
Status check_analysis_complete(const std::filesystem::path& analysis_dir);

// The lock file every writer of an analysis or export folder holds while it writes.
inline constexpr std::string_view FOLDER_LOCK_FILE = ".tessaline.lock";

// An exclusive flock on folder/.tessaline.lock, released when the object goes. The lock file
// stays: removing it would let two writers hold locks on two different files.
class FolderLock {
  public:
    // The folder must exist. A folder another writer holds is refused with a message naming it.
    static Result<FolderLock> acquire(const std::filesystem::path& folder);
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

  private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A new folder "<parent>/<prefix>XXXXXX" of this writer alone, removed with everything in it
// when the object goes.
class TemporaryFolder {
  public:
    static Result<TemporaryFolder> make(const std::filesystem::path& parent,
                                        std::string_view prefix);
    TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TemporaryFolder& operator=(TemporaryFolder&&) = delete;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Files written into folder all or none: the writer holds the folder's lock, writes into a new
// folder inside it (".tessaline-export-XXXXXX") and commit() renames every file made there into
// folder, replacing files of the same name. Without commit nothing reaches folder; the staging
// folder goes with the object.
class StagedFiles {
  public:
    // folder must exist.
    static Result<StagedFiles> begin(const std::filesystem::path& folder);
    StagedFiles(StagedFiles&& other) noexcept = default;
    StagedFiles& operator=(StagedFiles&&) = delete;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    const std::filesystem::path& staging() const { return staging_.path(); }
    const std::filesystem::path& folder() const { return folder_; }
    // A writer's message with the staging folder's path read as the folder's.
    std::string shown(std::string message) const;
    Status commit();

  private:
    StagedFiles(FolderLock lock, std::filesystem::path folder, TemporaryFolder staging)
        : lock_(std::move(lock)), folder_(std::move(folder)), staging_(std::move(staging)) {}
    FolderLock lock_;
    std::filesystem::path folder_;
    TemporaryFolder staging_;
};

// "<folder> is in use: another detection run or export is writing into it"
std::string folder_in_use_text(const std::filesystem::path& folder);

}  // namespace tessaline
