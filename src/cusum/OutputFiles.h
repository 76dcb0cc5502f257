#pragma once
// The analysis folder: events.csv, rate.csv, baseline.csv, summary.txt, events/event_%05d.csv
// and detection_log.txt. Tables are opened (truncated) before processing so a locked file
// fails fast; summary.txt is written last, only by a run that succeeded.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::cusum {

class OutputFiles {
  public:
    // Creates the folder and events/ when missing; throws RunError(3) when that or opening a
    // table fails.
    // packed: the traces go to events/traces.pack (written aside, moved into place by finish)
    // instead of a file per event. Either way an older pack is out of sight first (it would
    // hide the new traces from readers): removed, or written over by a packed run.
    OutputFiles(const std::filesystem::path& folder, bool packed);
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    std::string& events() { return events_buf_; }
    std::string& rate() { return rate_buf_; }
    std::string& baseline() { return baseline_buf_; }
    // Writes buffered rows when they pass 1 MiB (or always with force); RunError(5) on failure.
    void flush(bool force = false);
    void write_event_file(std::int64_t id, std::string_view text);
    bool packed() const { return pack_fd_ >= 0; }
    // Packed store: appends the next event's text (ids in order, one caller at a time).
    void append_packed(std::string_view text);
    // Flushes and closes the tables, then writes summary.txt.
    void finish(const std::string& summary);
    void write_log(const std::string& text) const;

  private:
    static void write_all(std::FILE* f, const std::string& text, const char* what);

    std::filesystem::path folder_;
    std::FILE* events_ = nullptr;
    std::FILE* rate_ = nullptr;
    std::FILE* baseline_ = nullptr;
    std::string events_buf_, rate_buf_, baseline_buf_;
    int pack_fd_ = -1;
    std::string pack_buf_;
    std::uint64_t pack_offset_ = 0;
    std::vector<std::uint64_t> pack_index_;  // offset, length per id
};

}  // namespace tessaline::cusum
