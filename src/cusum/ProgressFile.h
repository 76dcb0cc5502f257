#pragma once
// detection_progress.txt in the analysis folder: how many samples of the run's range are done,
// for a front that waits on the library call and wants to show how far it got. Written to a
// temporary name and renamed over the file, so a reader never sees half a file; at most about
// ten writes a second whatever the chunk size.
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace tessaline::cusum {

inline constexpr const char* PROGRESS_FILE_NAME = "detection_progress.txt";

class ProgressFile {
  public:
    // Writes "0 of total" at once, so a file left by an earlier run never counts for this one.
    ProgressFile(const std::filesystem::path& folder, std::int64_t total_samples);
    // Records done samples when the last write is old enough (always with force).
    void update(std::int64_t done_samples, bool force = false);

  private:
    void write(std::int64_t done_samples);

    std::filesystem::path path_;
    std::int64_t total_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace tessaline::cusum
