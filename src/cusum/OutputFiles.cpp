/*
 * Collects a run's result rows in memory and writes them out as CSV tables, together with one file
 * per event, a log and a closing summary. Callers append text to three string buffers and call
 * flush, which moves a buffer to its table once it has grown past a limit. Event files and the log
 * bypass those buffers. Order matters: the constructor prepares the folder and opens the tables,
 * flush needs them open, and finish comes last for them because it closes them before writing the
 * summary.
 */
#include "cusum/OutputFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "cusum/RunError.h"

namespace tessaline::cusum {

namespace {

std::FILE* open_table(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw RunError(RESULT_OPEN, "cannot open " + path.string() + " for writing");
    return f;
}

}  // namespace

OutputFiles::OutputFiles(const std::filesystem::path& folder) : folder_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder / "events", ec);
    // The error code is not consulted: what counts is whether the directory exists now, so a
    // folder left by an earlier run is accepted.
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
        // A constructor that throws never gets its destructor run, so the tables opened so far are
        // closed here. Those not reached are still null.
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
    // A buffer of exactly 1048576 bytes stays in memory; one byte more sends it out. It is cleared
    // only after the write succeeded.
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
    // Five digits is a minimum width: id 7 gives event_00007.csv and 123456 gives
    // event_123456.csv. The longest 64-bit id needs 31 bytes with the terminator, so it fits the
    // buffer.
    std::snprintf(name, sizeof name, "event_%05lld.csv", static_cast<long long>(id));
    const auto path = folder_ / "events" / name;
    // Plain descriptors: one write per file, without a stdio buffer to allocate and copy into.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw RunError(RESULT_OPEN, "cannot open " + path.string() + " for writing");
    std::size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the text, so the loop resumes at done. Other failures
        // leave the loop rather than throw, so the descriptor is closed first.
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
    bool ok = true;
    for (std::FILE** f : {&events_, &rate_, &baseline_}) {
        // fclose pushes out what stdio still holds, so a full disk may show up only here. It
        // stands before the && so that each table is closed even after one failed.
        ok = std::fclose(*f) == 0 && ok;
        *f = nullptr;
    }
    if (!ok) throw RunError(RESULT_WRITE, "closing an output table failed");
    // Written aside and renamed into place: a full disk leaves no summary at all, never an empty
    // or partial one that makes the folder look complete.
    const auto path = folder_ / "summary.txt";
    const auto temp = folder_ / "summary.txt.partial";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) throw RunError(RESULT_OPEN, "cannot open " + temp.string() + " for writing");
    const bool written = std::fwrite(summary.data(), 1, summary.size(), f) == summary.size();
    const bool closed = std::fclose(f) == 0;
    std::error_code ec;
    if (!written || !closed) {
        std::filesystem::remove(temp, ec);
        throw RunError(RESULT_WRITE, "short write to summary.txt (disk full?)");
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw RunError(RESULT_WRITE, "cannot move summary.txt into place: " + ec.message());
    }
}

// Replaces the log of an earlier run. It uses only the folder path, so it works before and after
// finish.
void OutputFiles::write_log(const std::string& text) const {
    // Best effort: the log never changes the result of a run.
    if (std::FILE* f = std::fopen((folder_ / "detection_log.txt").c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

}  // namespace tessaline::cusum
