#include "cusum/TraceWriter.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "cusum/RunError.h"
#include "cusum/TextFormat.h"

namespace tessaline::cusum {

namespace {

constexpr std::size_t MAX_QUEUED = 256;
constexpr std::int64_t MAX_TABLE = std::int64_t{1} << 20;  // longer offsets are formatted each time
// Every number's text is at most 16 characters: cached texts are copied 16 bytes at a time.
constexpr std::size_t TEXT_SLACK = 16;

// Shortest text of float(x) (0 for non-finite x), ".0" added where it has no point; at most
// 16 characters.
char* put_float(char* p, double x) {
    const float f = std::isfinite(x) ? static_cast<float>(x) : 0.0f;
    char* end = std::to_chars(p, p + 32, f).ptr;
    if (!has_point_or_word(std::string_view(p, static_cast<std::size_t>(end - p)))) {
        *end++ = '.';
        *end++ = '0';
    }
    return end;
}

}  // namespace

constexpr int VALUE_BITS = 15;
constexpr std::uint32_t EMPTY_KEY = 0xFFFFFFFFu;  // a NaN pattern; non-finite values print as 0
// At most half full, so a probe for a missing key soon meets an empty entry.
constexpr std::size_t MOST_VALUES = std::size_t{1} << (VALUE_BITS - 1);

ValueTexts::ValueTexts() : entries_(std::size_t{1} << VALUE_BITS, Entry{EMPTY_KEY, 0, {}}) {}

char* ValueTexts::put(char* p, double x) {
    const float f = std::isfinite(x) ? static_cast<float>(x) : 0.0f;
    if (!std::isfinite(f)) return put_float(p, x);  // beyond float range: as formatted plainly
    const std::uint32_t key = std::bit_cast<std::uint32_t>(f);
    constexpr std::uint32_t last = (std::uint32_t{1} << VALUE_BITS) - 1;
    // Open addressing: a value once stored stays, so misses are only first sightings.
    for (std::uint32_t i = (key * 0x9E3779B1u) >> (32 - VALUE_BITS);; i = (i + 1) & last) {
        Entry& e = entries_[i];
        if (e.key == key) {
            // A fixed-size copy is a few moves; the destination has room (see format_trace).
            std::memcpy(p, e.text, sizeof e.text);
            return p + e.length;
        }
        if (e.key != EMPTY_KEY) continue;
        char* end = put_float(p, f);
        const auto length = static_cast<std::size_t>(end - p);
        if (length <= sizeof e.text && stored_ < MOST_VALUES) {
            std::memcpy(e.text, p, length);
            e.length = static_cast<std::uint8_t>(length);
            e.key = key;
            ++stored_;
        }
        return end;
    }
}

void TimeTexts::extend(Table& table, std::int64_t count, int sign) {
    // The text ends in TEXT_SLACK blanks once it holds anything.
    if (!table.ends.empty()) table.text.resize(table.text.size() - TEXT_SLACK);
    while (static_cast<std::int64_t>(table.ends.size()) < count) {
        const auto m = static_cast<std::int64_t>(table.ends.size());
        const std::int64_t k = sign > 0 ? m : -m - 1;
        append_float(table.text, static_cast<double>(k) * us_per_sample_);
        table.ends.push_back(static_cast<std::uint32_t>(table.text.size()));
    }
    table.text.append(TEXT_SLACK, ' ');
}

char* TimeTexts::put(char* p, std::int64_t k) {
    Table& table = k >= 0 ? forward_ : backward_;
    const std::int64_t m = k >= 0 ? k : -k - 1;
    if (m >= MAX_TABLE) return put_float(p, static_cast<double>(k) * us_per_sample_);
    if (m >= static_cast<std::int64_t>(table.ends.size())) extend(table, m + 1, k >= 0 ? 1 : -1);
    const std::uint32_t begin = m > 0 ? table.ends[static_cast<std::size_t>(m - 1)] : 0;
    const std::uint32_t length = table.ends[static_cast<std::size_t>(m)] - begin;
    // Fixed-size copies: the table ends in slack and the destination has room.
    std::memcpy(p, table.text.data() + begin, TEXT_SLACK);
    return p + length;
}

std::string_view format_trace(const EventTrace& t, double us_per_sample, TimeTexts& times,
                              ValueTexts* values, std::vector<char>& buffer) {
    const auto n = static_cast<std::int64_t>(t.v.size());
    const std::string_view header =
        t.stepped ? "time_us,current_pA,cusum_pA,stepfit_pA\n" : "time_us,current_pA,cusum_pA\n";
    // Every number takes at most 16 characters, so a row fits in 4 * 17 + 1.
    constexpr std::size_t ROW = 72;
    // Room for the fixed-size copies past the last row's end.
    const std::size_t most = header.size() + static_cast<std::size_t>(n) * ROW + 64;
    if (buffer.size() < most) buffer.resize(most + most / 2);
    char* const begin = buffer.data();
    char* p = begin;
    std::memcpy(p, header.data(), header.size());
    p += header.size();
    // ",level" per level, copied 32 bytes at a time (at most 17 characters count; put_float
    // may be handed 32 bytes after the comma).
    constexpr std::size_t LEVEL_COPY = 32;
    struct LevelText {
        char text[LEVEL_COPY + 16];
        std::size_t length;
    };
    std::vector<LevelText> level_texts(t.means.size());
    for (std::size_t j = 0; j < t.means.size(); ++j) {
        LevelText& lt = level_texts[j];
        std::memset(lt.text, ' ', sizeof lt.text);
        lt.text[0] = ',';
        lt.length = static_cast<std::size_t>(put_float(lt.text + 1, t.means[j]) - lt.text);
    }
    // (i - span_lo) is a whole number exactly when span_lo is one.
    const bool whole = std::floor(t.span_lo) == t.span_lo && std::abs(t.span_lo) < 0x1p52;
    const auto start = static_cast<std::int64_t>(t.span_lo);
    std::size_t level = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        while (level + 2 < t.edges.size() && i >= t.edges[level + 1]) ++level;
        // Padding before the event has negative times.
        p = whole ? times.put(p, i - start)
                  : put_float(p, (static_cast<double>(i) - t.span_lo) * us_per_sample);
        *p++ = ',';
        const double x = t.v[static_cast<std::size_t>(i)];
        p = values != nullptr ? values->put(p, x) : put_float(p, x);
        const LevelText& level_text = level_texts[level];
        std::memcpy(p, level_text.text, LEVEL_COPY);
        p += level_text.length;
        if (t.stepped) {
            *p++ = ',';
            p = put_float(p, t.step.at(static_cast<double>(i)));
        }
        *p++ = '\n';
    }
    return {begin, static_cast<std::size_t>(p - begin)};
}

TraceWriter::TraceWriter(OutputFiles& files, double us_per_sample, bool cache_values,
                         int background, const EventSettings& settings,
                         const BesselFilter& event_filter)
    : files_(files),
      us_per_sample_(us_per_sample),
      settings_(settings),
      event_filter_(event_filter) {
    workers_.emplace_back(us_per_sample, cache_values);
    for (int t = 1; t < background; ++t) workers_.emplace_back(us_per_sample, cache_values);
    try {
        for (int t = 0; t < background; ++t) {
            Worker& worker = workers_[static_cast<std::size_t>(t)];
            threads_.emplace_back([this, &worker] { loop(worker); });
        }
    } catch (...) {
        stop();
        throw;
    }
}

TraceWriter::~TraceWriter() {
    {
        const std::lock_guard lock(mutex_);
        queue_.clear();
    }
    stop();
}

void TraceWriter::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

void TraceWriter::work(Worker& worker, Task& task, StageTimes& spans) {
    EventResult& result = worker.result;
    {
        const StageClock clock(spans, STAGE_FIT, false);
        event_filter_.filter_zero_phase(task.v.data(), static_cast<std::int64_t>(task.v.size()));
        const auto n = static_cast<std::size_t>(task.event.b - task.event.a);
        const auto lead = static_cast<std::size_t>(task.lead);
        // Cropped to [a, b) in place: the margins only settled the filter.
        if (lead > 0) std::copy(task.v.begin() + lead, task.v.begin() + lead + n, task.v.begin());
        task.v.resize(n);
        analyse_event(task.event, task.v, settings_, result);
    }
    const StageClock clock(spans, STAGE_WRITE, false);
    result.trace.v = std::move(task.v);
    ValueTexts* values = worker.values ? &*worker.values : nullptr;
    const std::string_view text =
        format_trace(result.trace, us_per_sample_, worker.times, values, worker.text);
    if (files_.packed()) {
        append_in_order(task.id, text);
    } else {
        files_.write_event_file(task.id, text);
    }
}

void TraceWriter::append_in_order(std::int64_t id, std::string_view text) {
    std::unique_lock lock(pack_mutex_);
    if (pack_appending_ || id != next_packed_) {
        pack_waiting_.emplace(id, std::string(text));
        return;
    }
    // A failed append leaves the flag set: the run fails, and later texts only wait.
    pack_appending_ = true;
    lock.unlock();
    files_.append_packed(text);
    lock.lock();
    ++next_packed_;
    for (auto it = pack_waiting_.begin(); it != pack_waiting_.end() && it->first == next_packed_;
         it = pack_waiting_.begin()) {
        const std::string waiting = std::move(it->second);
        pack_waiting_.erase(it);
        lock.unlock();
        files_.append_packed(waiting);
        lock.lock();
        ++next_packed_;
    }
    pack_appending_ = false;
}

void TraceWriter::rethrow_failure() {
    if (failure_) std::rethrow_exception(failure_);
}

void TraceWriter::submit(std::int64_t id, const DetectedEvent& ev, std::vector<double>&& v,
                         std::int64_t lead) {
    if (threads_.empty()) {
        Worker& worker = workers_.front();
        {
            SharedCpuClock cpu(times_);
            Task task{id, ev, std::move(v), lead};
            work(worker, task, cpu.spans());
        }
        worker.result.trace = {};
        done_.emplace(id, std::move(worker.result));
        return;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < MAX_QUEUED || failure_; });
    rethrow_failure();
    queue_.push_back(Task{id, ev, std::move(v), lead});
    lock.unlock();
    work_.notify_one();
}

void TraceWriter::take_ready(std::vector<EventResult>& out) {
    const std::lock_guard lock(mutex_);
    for (auto it = done_.begin(); it != done_.end() && it->first == next_taken_;) {
        out.push_back(std::move(it->second));
        it = done_.erase(it);
        ++next_taken_;
    }
}

void TraceWriter::loop(Worker& worker) {
    std::unique_lock lock(mutex_);
    // After the lock: the clock adds to times_ when it goes, while the lock is still held.
    SharedCpuClock cpu(times_);
    while (true) {
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) break;  // stopping with nothing left
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        room_.notify_one();
        std::exception_ptr failure;
        try {
            work(worker, task, cpu.spans());
            worker.result.trace = {};
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) {
            if (!failure_) failure_ = failure;
            queue_.clear();
            room_.notify_all();
            break;
        }
        done_.emplace(task.id, std::move(worker.result));
    }
}

void TraceWriter::finish(StageTimes& times) {
    stop();
    times.add(times_);
    times_ = StageTimes{};
    rethrow_failure();
    if (!pack_waiting_.empty())
        throw RunError(RESULT_INTERNAL, "a packed trace was never appended");
}

}  // namespace tessaline::cusum
