#pragma once
// Writes the per-event trace files events/event_%05d.csv. Formatting and writing run on
// background threads when asked, so the detector does not wait for the disk; the files' contents
// are the same either way. Each level's value is formatted once, and the times of events that
// start on a sample come from a table shared by all events.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cusum/EventAnalysis.h"
#include "cusum/OutputFiles.h"
#include "cusum/StageClock.h"
#include "cusum/ZeroPhaseBessel.h"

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

// Texts of sample values by their float bits, for unfiltered recordings: their values are raw
// codes, some ten thousand of them at 16 bits (baseline and event levels). 32 Ki entries still
// fit a core's second-level cache; values met when it is half full are formatted each time.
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
    std::size_t stored_ = 0;
};

// The whole text of one trace file, in buffer (grown as needed, never cleared: filling it with
// zeros first would cost as much as a third of the formatting). Returns the text.
// values: the cache for v, or null to format every value (filtered data rarely repeats).
std::string_view format_trace(const EventTrace& trace, double us_per_sample, TimeTexts& times,
                              ValueTexts* values, std::vector<char>& buffer);

// Fits closed events and writes their trace files, on background threads when asked, so the
// detector goes on meanwhile. Results come back in id order, whatever thread fitted them, so
// the tables are the same for any thread count.
class TraceWriter {
  public:
    // cache_values: the samples are unfiltered raw values, which repeat.
    // background: threads that fit, format and write (0: all of it inside submit).
    // event_filter: applied to each event's samples before the fit (off: none).
    TraceWriter(OutputFiles& files, double us_per_sample, bool cache_values, int background,
                const EventSettings& settings, const BesselFilter& event_filter);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Queues (or does) the fit and the file of event id, ids counting up from 0; v holds w over
    // [ev.a - lead, ev.b + the event filter's margin at most), which the event filter turns into
    // the fitting signal over [ev.a, ev.b). Rethrows an earlier failure.
    void submit(std::int64_t id, const DetectedEvent& ev, std::vector<double>&& v,
                std::int64_t lead = 0);
    // Appends the results (trace emptied) of the events done so far that follow the last one
    // taken without a gap; waits for none.
    void take_ready(std::vector<EventResult>& out);
    // Waits until every event is done (take_ready then gives the rest); rethrows a failure.
    // Adds the fitting and writing times to times.
    void finish(StageTimes& times);

  private:
    struct Task {
        std::int64_t id;
        DetectedEvent event;
        std::vector<double> v;
        std::int64_t lead;
    };
    // What one thread keeps between events.
    struct Worker {
        Worker(double us_per_sample, bool cache_values) : times(us_per_sample) {
            if (cache_values) values.emplace();
        }
        TimeTexts times;
        std::optional<ValueTexts> values;
        std::vector<char> text;
        EventResult result;
    };
    // Fits and writes one event into worker.result; wall times into spans.
    void work(Worker& worker, Task& task, StageTimes& spans);
    void loop(Worker& worker);
    // Packed store: appends text as event id's entry once every earlier id's is in. Whichever
    // thread finds the next id ready appends it and those waiting after it; a text that is not
    // next yet waits as a copy.
    void append_in_order(std::int64_t id, std::string_view text);
    void rethrow_failure();
    void stop();

    OutputFiles& files_;
    double us_per_sample_;
    const EventSettings& settings_;
    const BesselFilter& event_filter_;
    std::deque<Worker> workers_;  // deque: a worker never moves once its thread holds it
    StageTimes times_;

    std::mutex mutex_;
    // One waiter each way: the threads for work, the detection thread for room in the queue,
    // so a hand-off wakes only the thread it concerns.
    std::condition_variable work_, room_;
    std::deque<Task> queue_;
    std::map<std::int64_t, EventResult> done_;
    std::int64_t next_taken_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;

    std::mutex pack_mutex_;
    std::map<std::int64_t, std::string> pack_waiting_;
    std::int64_t next_packed_ = 0;
    bool pack_appending_ = false;
};

}  // namespace tessaline::cusum
