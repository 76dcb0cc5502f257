#pragma once
// Writes the per-event trace files events/event_%05d.csv. Formatting and writing run on
// background threads when asked, so the detector does not wait for the disk; the files' contents
// are the same either way. Each level's value is formatted once, and the times of events that
// start on a sample come from a table shared by all events.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cusum/EventAnalysis.h"
#include "cusum/OutputFiles.h"
#include "cusum/StageClock.h"

namespace tessaline::cusum {

// Texts of the sample times k * us_per_sample for whole k, made once per run: every event whose
// start falls on a sample shares them, and reading them back in order is cheap.
class TimeTexts {
  public:
    explicit TimeTexts(double us_per_sample) : us_per_sample_(us_per_sample) {}
    // Writes the text of float(k * us_per_sample) at p (at most 16 characters); returns its end.
    char* put(char* p, std::int64_t k);

  private:
    struct Table {
        std::string text;
        std::vector<std::uint32_t> ends;  // entry m is text[ends[m-1], ends[m])
    };
    void extend(Table& table, std::int64_t count, int sign);

    double us_per_sample_;
    Table forward_, backward_;  // k >= 0 at k; k < 0 at -k - 1
};

// Texts of sample values by their float bits, for unfiltered recordings: their values are a
// few thousand raw codes at most. Small enough to stay in cache; a miss formats and replaces.
class ValueTexts {
  public:
    ValueTexts();
    // Writes the text of float(x) (0 for non-finite x) at p; returns its end.
    char* put(char* p, double x);

  private:
    struct Entry {
        std::uint32_t key;
        std::uint8_t length;
        char text[19];
    };
    std::vector<Entry> entries_;
};

// The whole text of one trace file, in buffer (grown as needed, never cleared: filling it with
// zeros first would cost as much as a third of the formatting). Returns the text.
// values: the cache for v, or null to format every value (filtered data rarely repeats).
std::string_view format_trace(const EventTrace& trace, double us_per_sample, TimeTexts& times,
                              ValueTexts* values, std::vector<char>& buffer);

class TraceWriter {
  public:
    // cache_values: the samples are unfiltered raw values, which repeat.
    // background: threads that format and write (0: every file is written inside submit).
    TraceWriter(OutputFiles& files, double us_per_sample, bool cache_values, int background);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Queues (or writes) the file of event id; rethrows an earlier failure of the writer.
    void submit(std::int64_t id, EventTrace&& trace);
    // Waits until every file is written; rethrows a failure. Adds the writing time to times.
    void finish(StageTimes& times);

  private:
    struct Task {
        std::int64_t id;
        EventTrace trace;
    };
    // What one writing thread keeps between files.
    struct Worker {
        Worker(double us_per_sample, bool cache_values) : times(us_per_sample) {
            if (cache_values) values.emplace();
        }
        TimeTexts times;
        std::optional<ValueTexts> values;
        std::vector<char> text;
    };
    void write(Worker& worker, const Task& task);
    void loop(Worker& worker);
    void rethrow_failure();
    void stop();

    OutputFiles& files_;
    double us_per_sample_;
    std::deque<Worker> workers_;  // deque: a worker never moves once its thread holds it
    StageTimes times_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace tessaline::cusum
