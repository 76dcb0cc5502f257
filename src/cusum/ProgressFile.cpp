#include "cusum/ProgressFile.h"

#include <string>

#include "core/common/ReplaceFile.h"

namespace tessaline::cusum {

namespace {
// Between writes: often enough for a progress bar, rare enough to cost nothing.
constexpr std::chrono::milliseconds MIN_INTERVAL{100};
}  // namespace

ProgressFile::ProgressFile(const std::filesystem::path& folder, std::int64_t total_samples)
    : path_(folder / PROGRESS_FILE_NAME), total_(total_samples) {
    update(0, true);
}

void ProgressFile::update(std::int64_t done_samples, bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < MIN_INTERVAL) return;
    last_ = now;
    write(done_samples);
}

void ProgressFile::write(std::int64_t done_samples) {
    // Progress is a courtesy: a file that cannot be written never fails the run.
    const std::string text = "samples_done=" + std::to_string(done_samples) +
                             "\nsamples_total=" + std::to_string(total_) + "\n";
    // Not synced: a progress file lost in a crash costs nothing.
    (void)replace_file_text(path_, text, false);
}

}  // namespace tessaline::cusum
