#pragma once
// The analysis folder: events.csv, rate.csv, baseline.csv, summary.txt, events/event_%05d.csv
// and detection_log.txt. Tables are opened (truncated) before processing so a locked file
// fails fast; summary.txt is written last, only by a run that succeeded.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaline::cusum {

class OutputFiles {
  public:
    // Creates the folder and events/ when missing; throws RunError(3) when that or opening a
    // table fails.
    explicit OutputFiles(const std::filesystem::path& folder);
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    std::string& events() { return events_buf_; }
    std::string& rate() { return rate_buf_; }
    std::string& baseline() { return baseline_buf_; }
    // Writes buffered rows when they pass 1 MiB (or always with force); RunError(5) on failure.
    void flush(bool force = false);
    void write_event_file(std::int64_t id, std::string_view text);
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
};

}  // namespace tessaline::cusum
