#include "cusum/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/common/ReplaceFile.h"
#include "core/common/TracePack.h"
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

// Plain descriptors: large writes without a stdio buffer to copy into. False on a short write.
bool write_fd(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr std::size_t PACK_BUFFER = std::size_t{4} << 20;

}  // namespace

OutputFiles::OutputFiles(const std::filesystem::path& folder, bool packed) : folder_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder / "events", ec);
    if (!std::filesystem::is_directory(folder / "events")) {
        throw RunError(RESULT_OPEN, "cannot create " + (folder / "events").string());
    }
    // A failed run must not leave an old summary that makes the folder look complete.
    std::filesystem::remove(folder / "summary.txt", ec);
    const auto pack = folder / "events" / TRACE_PACK_FILE;
    const auto partial = pack.string() + ".partial";
    // A packed run overwrites an older pack in place, as the event files are: the kernel zeroes
    // each fresh page-cache page a new file takes. Only a plain file of one name, so nothing
    // outside the folder is written through.
    struct stat older {};
    const bool reuse = packed && ::lstat(pack.c_str(), &older) == 0 && S_ISREG(older.st_mode) &&
                       older.st_nlink == 1 && ::rename(pack.c_str(), partial.c_str()) == 0;
    if (!reuse) {
        std::filesystem::remove(pack, ec);
        if (packed) std::filesystem::remove(partial, ec);
    }
    if (std::filesystem::exists(std::filesystem::symlink_status(pack, ec)))
        throw RunError(RESULT_OPEN, "cannot remove the older " + pack.string());
    try {
        events_ = open_table(folder / "events.csv");
        rate_ = open_table(folder / "rate.csv");
        baseline_ = open_table(folder / "baseline.csv");
        if (packed) {
            // Cut to its length by finish.
            pack_fd_ = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
            struct stat opened {};
            if (pack_fd_ >= 0 && (::fstat(pack_fd_, &opened) != 0 || !S_ISREG(opened.st_mode) ||
                                  opened.st_nlink != 1)) {
                ::close(pack_fd_);
                pack_fd_ = -1;
            }
            if (pack_fd_ < 0)
                throw RunError(RESULT_OPEN, "cannot open " + partial + " for writing");
            pack_buf_.reserve(PACK_BUFFER + (1 << 20));
            pack_buf_.assign(TRACE_PACK_MAGIC, sizeof TRACE_PACK_MAGIC);
            pack_offset_ = sizeof TRACE_PACK_MAGIC;
        }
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
    if (pack_fd_ >= 0) {
        // A failed run: no half-written pack is left behind.
        ::close(pack_fd_);
        std::error_code ec;
        std::filesystem::remove(folder_ / "events" / (std::string(TRACE_PACK_FILE) + ".partial"),
                                ec);
    }
}

void OutputFiles::append_packed(std::string_view text) {
    pack_index_.push_back(pack_offset_);
    pack_index_.push_back(text.size());
    pack_offset_ += text.size();
    pack_buf_.append(text);
    if (pack_buf_.size() >= PACK_BUFFER) {
        if (!write_fd(pack_fd_, pack_buf_))
            throw RunError(RESULT_WRITE, std::string("short write to ") + TRACE_PACK_FILE);
        pack_buf_.clear();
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
    std::snprintf(name, sizeof name, "event_%05lld.csv", static_cast<long long>(id));
    const auto path = folder_ / "events" / name;
    // Plain descriptors: one write per file, without a stdio buffer to allocate and copy into.
    // Never through a link left under the file's name; O_NONBLOCK so a pipe there is refused
    // rather than waited on (it does nothing to a plain file).
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat opened {};
    if (fd >= 0 &&
        (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1)) {
        // Overwritten in place only when the name is the file's one name: a second hard link
        // may lead outside the folder, so the name gets a new file of its own.
        ::close(fd);
        fd = ::unlink(path.c_str()) == 0
                 ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)
                 : -1;
    }
    if (fd < 0) throw RunError(RESULT_OPEN, "cannot open " + path.string() + " for writing");
    const bool written =
        write_fd(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) throw RunError(RESULT_WRITE, "short write to " + path.string());
}

void OutputFiles::finish(const std::string& summary) {
    flush(true);
    if (pack_fd_ >= 0) {
        const std::uint64_t count = pack_index_.size() / 2;
        for (const std::uint64_t v : pack_index_) append_u64_le(pack_buf_, v);
        append_u64_le(pack_buf_, count);
        append_u64_le(pack_buf_, pack_offset_);
        pack_buf_.append(TRACE_PACK_MAGIC, sizeof TRACE_PACK_MAGIC);
        bool written = write_fd(pack_fd_, pack_buf_);
        // An older pack written over may be longer.
        const off_t end = written ? ::lseek(pack_fd_, 0, SEEK_CUR) : -1;
        written = end >= 0 && ::ftruncate(pack_fd_, end) == 0;
        const bool closed = ::close(pack_fd_) == 0;
        pack_fd_ = -1;
        const auto pack = folder_ / "events" / TRACE_PACK_FILE;
        const auto partial = pack.string() + ".partial";
        std::error_code ec;
        if (!written || !closed) {
            std::filesystem::remove(partial, ec);
            throw RunError(RESULT_WRITE, std::string("short write to ") + TRACE_PACK_FILE);
        }
        std::filesystem::rename(partial, pack, ec);
        if (ec) {
            std::filesystem::remove(partial, ec);
            throw RunError(RESULT_WRITE, "cannot move " + pack.string() + " into place");
        }
    }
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
