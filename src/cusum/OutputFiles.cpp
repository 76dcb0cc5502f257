#include "cusum/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/common/ReplaceFile.h"
#include "cusum/RunError.h"

namespace tessaline::cusum {

namespace {

// Never through a link left in the folder.
std::FILE* open_table(const std::filesystem::path& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (f == nullptr) {
        if (fd >= 0) ::close(fd);
        throw RunError(RESULT_OPEN, "cannot open " + path.string() + " for writing");
    }
    return f;
}

// Whether the open table is still the file its name leads to: removed or replaced while the run
// wrote it, the data went nowhere the folder shows.
bool still_in_place(std::FILE* f, const std::filesystem::path& path) {
    struct stat open_file {};
    struct stat named {};
    if (::fstat(::fileno(f), &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

OutputFiles::OutputFiles(const std::filesystem::path& folder) : folder_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder / "events", ec);
    if (!std::filesystem::is_directory(folder / "events")) {
        throw RunError(RESULT_OPEN, "cannot create " + (folder / "events").string());
    }
    // A failed run must not leave an old summary that makes the folder look complete.
    std::filesystem::remove(folder / "summary.txt", ec);
    try {
        events_ = open_table(folder / "events.csv");
        rate_ = open_table(folder / "rate.csv");
        baseline_ = open_table(folder / "baseline.csv");
    } catch (...) {
        for (std::FILE* f : {events_, rate_, baseline_}) {
            if (f != nullptr) std::fclose(f);
        }
        throw;
    }
    events_buf_.reserve(1 << 20);
    rate_buf_.reserve(1 << 20);
}

OutputFiles::~OutputFiles() {
    for (std::FILE* f : {events_, rate_, baseline_}) {
        if (f != nullptr) std::fclose(f);
    }
}

void OutputFiles::write_all(std::FILE* f, const std::string& text, const char* what) {
    if (text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        throw RunError(RESULT_WRITE, std::string("short write to ") + what);
    }
}

void OutputFiles::flush(bool force) {
    constexpr std::size_t limit = 1 << 20;
    if (force || events_buf_.size() > limit) {
        write_all(events_, events_buf_, "events.csv");
        events_buf_.clear();
    }
    if (force || rate_buf_.size() > limit) {
        write_all(rate_, rate_buf_, "rate.csv");
        rate_buf_.clear();
    }
    if (force || baseline_buf_.size() > limit) {
        write_all(baseline_, baseline_buf_, "baseline.csv");
        baseline_buf_.clear();
    }
}

void OutputFiles::write_event_file(std::int64_t id, std::string_view text) {
    char name[32];
    std::snprintf(name, sizeof name, "event_%05lld.csv", static_cast<long long>(id));
    const auto path = folder_ / "events" / name;
    // Plain descriptors: one write per file, without a stdio buffer to allocate and copy into.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw RunError(RESULT_OPEN, "cannot open " + path.string() + " for writing");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (done != text.size() || !closed)
        throw RunError(RESULT_WRITE, "short write to " + path.string());
}

void OutputFiles::finish(const std::string& summary) {
    flush(true);
    const struct {
        std::FILE* file;
        const char* name;
    } tables[] = {{events_, "events.csv"}, {rate_, "rate.csv"}, {baseline_, "baseline.csv"}};
    for (const auto& table : tables) {
        if (!still_in_place(table.file, folder_ / table.name)) {
            throw RunError(RESULT_WRITE, std::string(table.name) + " in " + folder_.string() +
                                             " was removed or replaced while the run wrote it");
        }
    }
    bool ok = true;
    for (std::FILE** f : {&events_, &rate_, &baseline_}) {
        ok = std::fclose(*f) == 0 && ok;
        *f = nullptr;
    }
    if (!ok) throw RunError(RESULT_WRITE, "closing an output table failed");
    // Written aside and renamed into place: a full disk leaves no summary at all, never an empty
    // or partial one that makes the folder look complete.
    if (Status written = replace_file_text(folder_ / "summary.txt", summary); !written) {
        throw RunError(RESULT_WRITE, "summary.txt: " + written.message());
    }
}

void OutputFiles::write_log(const std::string& text) const {
    // Best effort: the log never changes the result of a run.
    (void)replace_file_text(folder_ / "detection_log.txt", text);
}

}  // namespace tessaline::cusum
