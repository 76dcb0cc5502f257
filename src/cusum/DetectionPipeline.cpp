#include "cusum/DetectionPipeline.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <future>
#include <limits>
#include <new>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "core/common/CpuAffinity.h"
#include "core/common/HugePages.h"
#include "cusum/BlockBaseline.h"
#include "cusum/EventAnalysis.h"
#include "cusum/OutputFiles.h"
#include "cusum/ProgressFile.h"
#include "cusum/RunError.h"
#include "cusum/TextFormat.h"
#include "cusum/TraceWriter.h"
#include "cusum/WorkingSignal.h"
#include "cusum/ZeroPhaseBessel.h"

namespace tessaline::cusum {

namespace {

// The first g in [from, to) with p[g] < level (first_above: p[g] > level), else to. Most of a
// recording is open pore, so whole blocks are tested at once: an OR of comparisons is vector
// code, and only the block that holds a crossing is walked sample by sample. NaN never crosses.
constexpr std::int64_t SCAN_BLOCK = 64;

template <bool Below>
[[gnu::always_inline]] inline std::int64_t first_crossing(const float* p, std::int64_t from,
                                                          std::int64_t to, float level) {
    std::int64_t g = from;
    for (; g + SCAN_BLOCK <= to; g += SCAN_BLOCK) {
        int any = 0;
        for (std::int64_t k = 0; k < SCAN_BLOCK; ++k)
            any |= (Below ? p[g + k] < level : p[g + k] > level) ? 1 : 0;
        if (any != 0) break;
    }
    while (g < to && !(Below ? p[g] < level : p[g] > level)) ++g;
    return g;
}

__attribute__((target_clones("avx2", "default"))) std::int64_t first_below(const float* p,
                                                                           std::int64_t from,
                                                                           std::int64_t to,
                                                                           float level) {
    return first_crossing<true>(p, from, to, level);
}

__attribute__((target_clones("avx2", "default"))) std::int64_t first_above(const float* p,
                                                                           std::int64_t from,
                                                                           std::int64_t to,
                                                                           float level) {
    return first_crossing<false>(p, from, to, level);
}

// Bit k of bits (from bit `first` on) for each of the m / SCAN_BLOCK whole blocks of p: set
// when a sample of the block crosses level (below it with Below, else above it).
template <bool Below>
[[gnu::always_inline]] inline void crossing_bits(const float* p, std::int64_t m, float level,
                                                 std::uint64_t* bits, std::int64_t first) {
    for (std::int64_t b = 0; b < m / SCAN_BLOCK; ++b) {
        int any = 0;
        for (std::int64_t k = 0; k < SCAN_BLOCK; ++k) {
            const float v = p[b * SCAN_BLOCK + k];
            any |= (Below ? v < level : v > level) ? 1 : 0;
        }
        const std::int64_t bit = first + b;
        if (any != 0) bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
}

__attribute__((target_clones("avx2", "default"))) void bits_below(const float* p, std::int64_t m,
                                                                  float level, std::uint64_t* bits,
                                                                  std::int64_t first) {
    crossing_bits<true>(p, m, level, bits, first);
}

__attribute__((target_clones("avx2", "default"))) void bits_above(const float* p, std::int64_t m,
                                                                  float level, std::uint64_t* bits,
                                                                  std::int64_t first) {
    crossing_bits<false>(p, m, level, bits, first);
}

// Samples on each side of an edge where a step through both zero-phase filters is still more
// than 1 % of its height away from either level.
std::int64_t step_settle(const BesselFilter& data, const BesselFilter& event) {
    const std::int64_t margin = data.margin() + event.margin();
    if (margin == 0) return 0;
    const std::int64_t half = 2 * margin;
    std::vector<double> x(static_cast<std::size_t>(2 * half));
    for (std::int64_t i = 0; i < 2 * half; ++i)
        x[static_cast<std::size_t>(i)] = i < half ? 0.0 : 1.0;
    data.filter_zero_phase(x.data(), 2 * half);
    event.filter_zero_phase(x.data(), 2 * half);
    std::int64_t settle = 0;
    for (std::int64_t k = 0; k < half; ++k) {
        if (std::abs(x[static_cast<std::size_t>(half + k)] - 1.0) > 0.01 ||
            std::abs(x[static_cast<std::size_t>(half - 1 - k)]) > 0.01) {
            settle = k + 1;
        }
    }
    return settle;
}

struct Block {
    std::int64_t start = 0;
    double mu = 0.0, sigma = 0.0;
    bool dead = false;
    std::string why;  // dead blocks: the failed fit's reason
};

enum class State { IDLE, IN, WAIT, HOLD_END, HOLD_QUIET };

// Leaves new elements uninitialised: the working-signal buffer is overwritten right after it
// grows, so zero-filling it every chunk would only cost memory bandwidth. Large buffers are
// aligned to 2 MB and offered huge pages: a first touch page by page costs a fault per 4 kB.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    using value_type = T;
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - HUGE_PAGE)
            throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < 2 * HUGE_PAGE) return std::allocator<T>::allocate(n);
        void* p = std::aligned_alloc(HUGE_PAGE, (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE);
        if (p == nullptr) throw std::bad_alloc();
        advise_huge_pages(p, bytes);  // advice only: without huge pages all still works
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < 2 * HUGE_PAGE) {
            std::allocator<T>::deallocate(p, n);
        } else {
            std::free(p);
        }
    }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class Runner {
  public:
    Runner(const LibraryConfig& cfg, SampleSource& source, std::int64_t bytes_per_sample,
           std::string& log, int threads)
        : cfg_(cfg),
          source_(source),
          bytes_per_sample_(bytes_per_sample),
          log_(log),
          threads_(threads),
          fitters_{
              BaselineFitter(cfg.baseline_min, cfg.baseline_max, cfg.event_direction == 0 ? 1 : -1),
              BaselineFitter(cfg.baseline_min, cfg.baseline_max,
                             cfg.event_direction == 0 ? 1 : -1)} {}

    RunSummary run();

  private:
    using Samples = std::vector<float, UninitialisedAllocator<float>>;
    using ChunkSpan = std::pair<std::int64_t, std::int64_t>;
    // The samples [g0_, g1_) the run covers.
    void choose_range();
    // The data filter (returned) and the event filter, as the settings allow.
    BesselFilter make_filters();
    // The detector's and the event fit's settings from the library config.
    void configure_events(const BesselFilter& data_filter);
    // The output files with their header rows and the event writer.
    void open_outputs(const BesselFilter& data_filter);
    std::vector<ChunkSpan> chunk_spans(std::int64_t chunk) const;
    // Reads, fits, detects and writes chunk by chunk, reading ahead on other threads.
    void detect_chunks(const std::vector<ChunkSpan>& chunks, ProgressFile& progress);
    // summary.txt's key=value lines.
    std::string summary_text(const BesselFilter& data_filter, double seconds) const;
    // Takes the chunk computed into `next` after the tail still needed; `next` is then free.
    void append_chunk(std::int64_t c0, std::int64_t c1, Samples& next);
    // The baseline blocks of chunk [c0, c1) from its w at data (and the codes it was read from,
    // when counted); touches only fitter and codes, so the read-ahead runs it off the detection
    // thread.
    std::vector<Block> fit_chunk(BaselineFitter& fitter, const float* data, std::int64_t c0,
                                 std::int64_t c1, CodeCounts& codes) const;
    // One bit per SCAN_BLOCK samples of chunk [c0, c1) from c0 on, clear only where no sample
    // crosses its block's start level: the idle scan then skips clear runs without reading w.
    // Computed on the read-ahead threads beside the baseline fit.
    // From the groups' extremes when valid, else from data.
    void crossing_map(const std::vector<Block>& blocks, const float* data,
                      const GroupExtremes& extremes, std::int64_t c0, std::int64_t c1,
                      std::vector<std::uint64_t>& bits) const;
    // The first start crossing in [from, to) of the current chunk, by its map.
    std::int64_t first_start_crossing(std::int64_t from, std::int64_t to, int q, float level) const;
    // Takes blocks as the current chunk's: baseline.csv rows, counts, the log.
    void record_blocks(std::vector<Block>&& blocks, std::int64_t c1);
    void detect(std::int64_t c1);
    // The detector's states, each over [pos_, lim) inside one baseline block.
    void scan_idle(const Block& block, std::int64_t lim);
    void scan_in_event(const Block& block, std::int64_t lim);
    void scan_after_end(const Block& block, std::int64_t lim);
    void scan_held(const Block& block, std::int64_t lim);
    // The direction q and the start and end levels (in y = q x) of a block's thresholds.
    void levels_of(const Block& b, int& q, double& start, double& end) const;
    // b_cap: the segment ends there at the latest (the cut before a close next event).
    void emit(std::int64_t s, std::int64_t e, int forced,
              std::int64_t b_cap = std::numeric_limits<std::int64_t>::max());
    void open_event(std::int64_t g, const Block& block, int q, double start, double end);
    // True when the quiet stretch before the start crossing at g is a return to baseline: at
    // least split_gap_ samples whose mean lies within baseline_band_ sigma of the baseline.
    bool back_at_baseline(std::int64_t g, const Block& block) const;
    // Closes the open event (ending at e) before the start crossing at g and opens the next.
    void split_at(std::int64_t g, std::int64_t e, const Block& block);
    // Hands the closed events whose samples are in the buffer to the writer, then commit().
    void dispatch(bool at_end);
    // Appends the rows of the events the writer has finished, in id order.
    void commit();
    void trim();
    void log_summary(double seconds);
    // at(g) addresses w[g] for buf_start_ <= g < buf_end_.
    const float* at() const { return buf_.data() + off_ - buf_start_; }
    float w(std::int64_t g) const { return at()[g]; }

    const LibraryConfig& cfg_;
    SampleSource& source_;
    std::int64_t bytes_per_sample_;
    std::string& log_;
    int threads_;
    BaselineFitter fitters_[2];  // chunk k is fitted by fitters_[k % 2]
    std::vector<Block> ahead_blocks_[2];
    // Start-crossing maps (see crossing_map) of the chunks read ahead, and the current one's.
    std::vector<std::uint64_t> ahead_map_[2], map_;
    GroupExtremes ahead_extremes_[2];  // of the chunks read ahead, when w is unfiltered
    std::int64_t map_c0_ = 0;
    CodeCounts ahead_codes_[2];  // the codes of chunk k's samples in ahead_codes_[k % 2]
    double ahead_fit_cpu_[2] = {0.0, 0.0};
    std::optional<WorkingSignal> signal_;
    std::optional<OutputFiles> out_;
    std::optional<TraceWriter> writer_;  // after out_: joined before the files close
    BesselFilter event_filter_;
    EventSettings event_cfg_;

    std::int64_t g0_ = 0, g1_ = 0, pad_ = 1, event_margin_ = 0;
    // Start crossings at least this far after the open event's return open a new event instead
    // of merging: a return to baseline as long as the shortest event separates two events.
    std::int64_t split_gap_ = 2;
    std::int64_t open_a_floor_ = std::numeric_limits<std::int64_t>::min();
    // The open event's stretch since its last sample beyond the start threshold: its first
    // sample and the sum of q x over it, to tell a return to baseline from a shallow level.
    std::int64_t quiet_from_ = 0;
    double quiet_sum_ = 0.0;
    double baseline_band_ = 1.0;  // multiples of sigma
    int d_ = 1;

    // w from buf_start_ on sits at buf_[off_]. The next chunks are computed into ahead_ after a
    // reserve that takes the tail still needed, so the buffers swap instead of copying chunks.
    static constexpr std::int64_t RESERVE = 1 << 20;
    Samples buf_, ahead_[2];
    std::int64_t off_ = 0;
    std::int64_t buf_start_ = 0, buf_end_ = 0;
    std::vector<Block> blocks_;  // current chunk's blocks

    State state_ = State::IDLE;
    std::int64_t pos_ = 0;
    DetectedEvent open_;
    int open_q_ = 1;
    double open_start_level_ = 0.0, open_end_level_ = 0.0;  // in y = q x
    std::int64_t quiet_until_ = 0;

    std::deque<DetectedEvent> pending_;
    std::vector<EventResult> ready_;  // results handed back by the writer, in id order
    std::int64_t next_id_ = 0, next_committed_ = 0, next_adj_id_ = 0;
    double previous_start_s_ = 0.0;
    RunSummary summary_;
};

RunSummary Runner::run() {
    const auto clock_start = std::chrono::steady_clock::now();
    choose_range();
    const std::int64_t chunk = std::max<std::int64_t>(16384, std::llround(cfg_.readlength));
    const BesselFilter data_filter = make_filters();
    configure_events(data_filter);
    open_outputs(data_filter);

    summary_.threads = threads_;
    signal_.emplace(source_, data_filter, threads_);
    buf_start_ = buf_end_ = g0_;
    pos_ = g0_;
    previous_start_s_ = static_cast<double>(g0_) / cfg_.fs;

    const std::vector<ChunkSpan> chunks = chunk_spans(chunk);
    ProgressFile progress(cfg_.output_folder, g1_ - g0_);
    detect_chunks(chunks, progress);
    // Events still open at the end of the range are incomplete.
    if (state_ == State::IN) emit(open_.s, g1_, 7);
    if (state_ == State::WAIT) emit(open_.s, open_.e, -1);
    dispatch(true);

    writer_->finish(summary_.stages);
    commit();
    progress.update(g1_ - g0_, true);
    summary_.samples_processed = g1_ - g0_;
    summary_.stages.add(signal_->times());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
    out_->finish(summary_text(data_filter, seconds));
    log_summary(seconds);
    return summary_;
}

void Runner::choose_range() {
    const std::int64_t n = source_.size();
    if (cfg_.read_whole_file) {
        g0_ = 0;
        g1_ = n;
    } else {
        g0_ = std::max<std::int64_t>(0, std::llround(cfg_.start));
        g1_ = std::llround(cfg_.finish);
        if (g1_ <= g0_ || g1_ > n) g1_ = n;
    }
    if (g0_ >= n) throw RunError(RESULT_DATA, "start lies beyond the end of the recording");
}

BesselFilter Runner::make_filters() {
    BesselFilter data_filter;
    if (cfg_.use_data_filter) {
        data_filter = BesselFilter(cfg_.data_poles, cfg_.data_cutoff, cfg_.fs);
        if (!data_filter.on()) log_ += "warning: data filter settings unusable, filter off\n";
    }
    if (cfg_.use_event_filter) {
        event_filter_ = BesselFilter(cfg_.event_poles, cfg_.event_cutoff, cfg_.fs);
        if (!event_filter_.on()) log_ += "warning: event filter settings unusable, filter off\n";
    }
    return data_filter;
}

void Runner::configure_events(const BesselFilter& data_filter) {
    double lowest_cutoff = HUGE_VAL;
    if (data_filter.on()) lowest_cutoff = std::min(lowest_cutoff, cfg_.data_cutoff);
    if (event_filter_.on()) lowest_cutoff = std::min(lowest_cutoff, cfg_.event_cutoff);
    event_margin_ = event_filter_.on() ? event_filter_.margin() : 0;
    pad_ = std::max<std::int64_t>(1, std::llround(cfg_.padding_wait));
    // At least 2, so each of the two events keeps a sample of baseline on its side of the cut.
    split_gap_ = std::max<std::int64_t>(
        2, static_cast<std::int64_t>(std::ceil(cfg_.event_minpoints - 1e-6)));
    // Closer to the baseline than the smallest step the level fit keeps is baseline to it too.
    baseline_band_ = std::max(1.0, cfg_.cusum_minstep);
    d_ = cfg_.event_direction == 0 ? 1 : -1;

    event_cfg_.fs = cfg_.fs;
    event_cfg_.direction = d_;
    event_cfg_.threshold = cfg_.threshold;
    event_cfg_.intra_threshold = cfg_.intra_threshold;
    event_cfg_.intra_hysteresis = cfg_.intra_hysteresis;
    event_cfg_.delta = cfg_.cusum_delta;
    event_cfg_.elasticity = cfg_.cusum_elasticity;
    event_cfg_.min_step = cfg_.cusum_minstep;
    event_cfg_.min_points = std::max<std::int64_t>(1, std::llround(cfg_.subevent_minpoints));
    event_cfg_.settle = step_settle(data_filter, event_filter_);
    event_cfg_.edge = zero_phase_edge(data_filter, event_filter_);
    event_cfg_.stepfit_samples = cfg_.stepfit_samples;
    event_cfg_.event_minpoints = cfg_.event_minpoints;
    event_cfg_.event_maxpoints = cfg_.event_maxpoints;
    event_cfg_.noise_gain = event_filter_.on() ? event_filter_.white_noise_gain() : 1.0;
    event_cfg_.tau0 = std::isfinite(lowest_cutoff)
                          ? std::max(0.5, cfg_.fs / (2.0 * std::numbers::pi * lowest_cutoff))
                          : 0.5;
    {
        std::vector<std::pair<int, double>> zero_phase;
        if (data_filter.on()) zero_phase.emplace_back(cfg_.data_poles, cfg_.data_cutoff);
        if (event_filter_.on()) zero_phase.emplace_back(cfg_.event_poles, cfg_.event_cutoff);
        if (!zero_phase.empty())
            event_cfg_.noise_correlation =
                system_step_response(0, 0.0, zero_phase, cfg_.fs).noise_correlation;
        const bool recorded =
            cfg_.recording_filter_hz > 0.0 && 2.0 * cfg_.recording_filter_hz / cfg_.fs < 1.0;
        event_cfg_.response =
            recorded || !zero_phase.empty()
                ? system_step_response(recorded ? cfg_.recording_filter_poles : 0,
                                       cfg_.recording_filter_hz, zero_phase, cfg_.fs)
                : rc_step_response(event_cfg_.tau0);
    }
    event_cfg_.manual_baseline = cfg_.manual_baseline_override;
    event_cfg_.baseline_min = cfg_.baseline_min;
    event_cfg_.baseline_max = cfg_.baseline_max;
}

void Runner::open_outputs(const BesselFilter& data_filter) {
    out_.emplace(cfg_.output_folder, cfg_.packed_traces);
    // Two threads fit the events and write their files while this one reads on and detects;
    // when the detector is done, what is still queued takes half the time.
    const int writers = threads_ > 1 ? 2 : 0;
    writer_.emplace(*out_, 1e6 / cfg_.fs, !data_filter.on() && !event_filter_.on(), writers,
                    event_cfg_, event_filter_);
    out_->events() =
        "id,adj_id,type,start_time_s,duration_us,threshold,event_delay_s,baseline_before_pA,"
        "baseline_after_pA,effective_baseline_pA,area_pC,average_blockage_pA,"
        "relative_average_blockage,max_blockage_pA,relative_max_blockage,"
        "max_blockage_duration_us,min_blockage_pA,relative_min_blockage,"
        "min_blockage_duration_us,n_levels,level_current_pA,level_duration_us,blockages_pA,"
        "stdev_pA,residual_pA,max_deviation_pA,first_level,last_level,count,event_shape,"
        "trimmed_shape,trimmed_n_levels,rc_const1_us,rc_const2_us,intra_crossings,"
        "intra_crossing_times_us,short_fit_depth_pA,short_fit_depth_sd_pA,short_fit_dwell_us,"
        "short_fit_dwell_sd_us,short_fit_rise_us\n";
    out_->rate() =
        "id,type,start_time_s,end_time_s,local_baseline,local_stdev,intra_crossing_times_us\n";
    out_->baseline() = "time_s,baseline_pA,stdev_pA\n";
}

std::vector<Runner::ChunkSpan> Runner::chunk_spans(std::int64_t chunk) const {
    std::vector<ChunkSpan> chunks;
    for (std::int64_t c0 = g0_; c0 < g1_;) {
        std::int64_t c1 = std::min(g1_, c0 + chunk);
        if (g1_ - c1 < chunk / 2) c1 = g1_;  // a short remainder joins this chunk
        chunks.emplace_back(c0, c1);
        c0 = c1;
    }
    return chunks;
}

void Runner::detect_chunks(const std::vector<ChunkSpan>& chunks, ProgressFile& progress) {
    // Read-ahead: the next two chunks' working signal is read and filtered on other threads
    // while this one is searched; chunk k goes into ahead_[k % 2]. With the data filter only one
    // of them touches the source and the signal at a time: each waits for the read of the one
    // before it, so the tiles are met in order. Without it both read side by side. The chunk's
    // baseline is then fitted on the same thread, beside the next chunk's read.
    const auto compute_ahead = [&](std::size_t k) {
        const auto [a0, a1] = chunks[k];
        Samples& next = ahead_[k % 2];
        next.resize(static_cast<std::size_t>(RESERVE + (a1 - a0)));
        CodeCounts* codes = nullptr;
        if (!cfg_.manual_baseline_override) {
            codes = &ahead_codes_[k % 2];
            codes->clear();
        }
        signal_->compute(a0, a1 - a0, next.data() + RESERVE, codes, &ahead_extremes_[k % 2]);
    };
    const auto fit_ahead = [&](std::size_t k) {
        const auto [a0, a1] = chunks[k];
        const double cpu0 = thread_cpu_seconds();
        ahead_blocks_[k % 2] =
            fit_chunk(fitters_[k % 2], ahead_[k % 2].data() + RESERVE, a0, a1, ahead_codes_[k % 2]);
        crossing_map(ahead_blocks_[k % 2], ahead_[k % 2].data() + RESERVE, ahead_extremes_[k % 2],
                     a0, a1, ahead_map_[k % 2]);
        ahead_fit_cpu_[k % 2] = thread_cpu_seconds() - cpu0;
    };
    // After compute_ahead and chunks: on unwinding these wait for their work to end first.
    std::shared_future<void> read[2], pending[2];
    const auto launch = [&](std::size_t k) {
        std::shared_future<void> before =
            k > 0 && !signal_->concurrent() ? read[(k - 1) % 2] : std::shared_future<void>{};
        auto done = std::make_shared<std::promise<void>>();
        read[k % 2] = done->get_future().share();
        pending[k % 2] =
            std::async(std::launch::async, [&compute_ahead, &fit_ahead, k, before, done] {
                if (before.valid()) before.wait();
                try {
                    compute_ahead(k);
                } catch (...) {
                    done->set_exception(std::current_exception());
                    throw;
                }
                done->set_value();
                fit_ahead(k);
            }).share();
    };
    if (threads_ > 1) {
        launch(0);
        if (chunks.size() > 1) launch(1);
    }
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const auto [c0, c1] = chunks[k];
        if (threads_ > 1) {
            pending[k % 2].get();
        } else {
            compute_ahead(k);
            fit_ahead(k);
        }
        summary_.stages.cpu_s[STAGE_DETECT] += ahead_fit_cpu_[k % 2];
        {
            const StageClock clock(summary_.stages, STAGE_DETECT);
            append_chunk(c0, c1, ahead_[k % 2]);
            record_blocks(std::move(ahead_blocks_[k % 2]), c1);
            map_.swap(ahead_map_[k % 2]);
            map_c0_ = c0;
            if (threads_ > 1 && k + 2 < chunks.size()) launch(k + 2);
            detect(c1);
        }
        dispatch(false);
        {
            const StageClock clock(summary_.stages, STAGE_DETECT);
            trim();
        }
        {
            const StageClock clock(summary_.stages, STAGE_WRITE);
            out_->flush();
        }
        progress.update(c1 - g0_);
    }
}

std::string Runner::summary_text(const BesselFilter& data_filter, double seconds) const {
    std::string s;
    const auto line = [&](const char* key, double value) {
        s += key;
        s += '=';
        append_double(s, value);
        s += '\n';
    };
    const auto iline = [&](const char* key, std::int64_t value) {
        s += key;
        s += '=';
        append_int(s, value);
        s += '\n';
    };
    line("threshold", cfg_.threshold);
    line("hysteresis", cfg_.hysteresis);
    line("intra_threshold", cfg_.intra_threshold);
    line("intra_hysteresis", cfg_.intra_hysteresis);
    line("cutoff", data_filter.on() ? cfg_.data_cutoff : 0.0);
    iline("poles", data_filter.on() ? cfg_.data_poles : 0);
    line("sampling_rate_hz", cfg_.fs);
    iline("event_direction", cfg_.event_direction);
    line("event_filter_hz", event_filter_.on() ? cfg_.event_cutoff : 0.0);
    iline("event_filter_order", event_filter_.on() ? cfg_.event_poles : 0);
    iline("baseline_blocks", summary_.baseline_blocks);
    iline("baseline_dead_blocks", summary_.dead_blocks);
    iline("samples_processed", summary_.samples_processed);
    line("seconds_processed", static_cast<double>(summary_.samples_processed) / cfg_.fs);
    iline("events_total", summary_.events_total);
    for (int t = 0; t < 8; ++t) {
        const std::string key = "events_type_" + std::to_string(t);
        iline(key.c_str(), summary_.events_by_type[static_cast<std::size_t>(t)]);
    }
    const double rate =
        seconds > 0.0 ? static_cast<double>(summary_.samples_processed) / seconds : 0.0;
    line("baseline_dead_seconds", static_cast<double>(summary_.dead_samples) / cfg_.fs);
    line("processing_time_s", seconds);
    line("samples_per_s", rate);
    line("raw_megabytes_per_s", rate * static_cast<double>(bytes_per_sample_) / 1e6);
    return s;
}

void Runner::log_summary(double seconds) {
    const auto& by_type = summary_.events_by_type;
    log_ += "events: ";
    append_int(log_, summary_.events_total);
    log_ += "; events by type:";
    for (std::size_t t = 0; t < by_type.size(); ++t) {
        log_ += t == 0 ? " " : ", ";
        append_int(log_, static_cast<std::int64_t>(t));
        log_ += '=';
        append_int(log_, by_type[t]);
    }
    static constexpr const char* rejects[] = {nullptr,
                                              nullptr,
                                              "too short",
                                              "too long",
                                              "baseline out of range",
                                              "no inner level and the step fit failed",
                                              "step fit failed",
                                              "incomplete at the range edges"};
    log_ += "\nrejected:";
    for (std::size_t t = 2; t < by_type.size(); ++t) {
        log_ += t == 2 ? " " : ", ";
        log_ += rejects[t];
        log_ += '=';
        append_int(log_, by_type[t]);
    }
    log_ += "\nbaseline blocks: ";
    append_int(log_, summary_.baseline_blocks);
    log_ += ", dead: ";
    append_int(log_, summary_.dead_blocks);
    log_ += "\ntime: ";
    append_double(log_, seconds);
    log_ += " s for ";
    append_int(log_, summary_.samples_processed);
    log_ += " samples on ";
    append_int(log_, summary_.threads);
    log_ += " threads; CPU/wall s by stage:";
    for (int st = 0; st < STAGE_COUNT; ++st) {
        log_ += ' ';
        log_ += STAGE_NAMES[st];
        log_ += '=';
        append_double(log_, std::round(summary_.stages.cpu_s[st] * 1e3) / 1e3);
        log_ += '/';
        append_double(log_, std::round(summary_.stages.wall_s[st] * 1e3) / 1e3);
    }
    log_ += '\n';
    // A run that skipped a visible part of the recording must say so, not only count it.
    const double dead = summary_.samples_processed > 0
                            ? static_cast<double>(summary_.dead_samples) /
                                  static_cast<double>(summary_.samples_processed)
                            : 0.0;
    if (dead > DEAD_WARNING_FRACTION) {
        log_ += "warning: ";
        append_int(log_, std::llround(100.0 * dead));
        log_ += "% of the recording lies in dead blocks: no event was searched for there\n";
    }
}

void Runner::append_chunk(std::int64_t c0, std::int64_t c1, Samples& next) {
    const std::int64_t tail = c0 - buf_start_;  // w still needed before this chunk
    const float* old = buf_.data() + off_;
    if (tail <= RESERVE) {
        std::copy(old, old + tail, next.begin() + (RESERVE - tail));
        buf_.swap(next);
        off_ = RESERVE - tail;
    } else {
        // A tail longer than the reserve (a very long event): one contiguous copy.
        Samples joined(static_cast<std::size_t>(c1 - buf_start_));
        std::copy(old, old + tail, joined.begin());
        std::copy(next.begin() + RESERVE, next.begin() + RESERVE + (c1 - c0),
                  joined.begin() + tail);
        buf_.swap(joined);
        off_ = 0;
    }
    buf_end_ = c1;
}

std::vector<Block> Runner::fit_chunk(BaselineFitter& fitter, const float* data, std::int64_t c0,
                                     std::int64_t c1, CodeCounts& codes) const {
    std::vector<Block> blocks;
    if (cfg_.manual_baseline_override) {
        blocks.push_back({c0, cfg_.manual_baseline, cfg_.manual_baseline_std, false, {}});
    } else if (const auto fit = fitter.fit(data, c1 - c0, &codes)) {
        blocks.push_back({c0, fit->mean_pA, fit->stdev_pA, false, {}});
    } else if (cfg_.attempt_recovery) {
        // Recovery: eight sub-blocks, each with its own fit; the failures are dead.
        const std::int64_t len = (c1 - c0) / 8;
        for (int k = 0; k < 8; ++k) {
            const std::int64_t b0 = c0 + k * len;
            const std::int64_t b1 = k == 7 ? c1 : b0 + len;
            const auto sub = fitter.fit(data + (b0 - c0), b1 - b0);
            blocks.push_back(sub ? Block{b0, sub->mean_pA, sub->stdev_pA, false, {}}
                                 : Block{b0, 0.0, 0.0, true, sub.error()});
        }
    } else {
        blocks.push_back({c0, 0.0, 0.0, true, fit.error()});
    }
    return blocks;
}

void Runner::crossing_map(const std::vector<Block>& blocks, const float* data,
                          const GroupExtremes& extremes, std::int64_t c0, std::int64_t c1,
                          std::vector<std::uint64_t>& bits) const {
    static_assert(GroupExtremes::GROUP == SCAN_BLOCK);
    const std::int64_t groups = (c1 - c0 + SCAN_BLOCK - 1) / SCAN_BLOCK;
    bits.assign(static_cast<std::size_t>((groups + 63) / 64), 0);
    const auto set = [&](std::int64_t group) {
        bits[static_cast<std::size_t>(group >> 6)] |= std::uint64_t{1} << (group & 63);
    };
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const Block& b = blocks[k];
        if (b.dead) continue;  // never scanned
        const std::int64_t b1 = k + 1 < blocks.size() ? blocks[k + 1].start : c1;
        int q;
        double start, end;
        levels_of(b, q, start, end);
        // Groups cut by the block's edges (or the chunk's end) are marked and searched sample
        // by sample; whole ones are tested against the level of their block.
        const std::int64_t first = (b.start - c0 + SCAN_BLOCK - 1) / SCAN_BLOCK;
        const std::int64_t last = (b1 - c0) / SCAN_BLOCK;  // groups [first, last) are whole
        if (first * SCAN_BLOCK > b.start - c0) set(first - 1);
        if (last < groups && last * SCAN_BLOCK < b1 - c0) set(last);
        if (last <= first) continue;
        if (extremes.valid) {
            // A group holds a sample below (above) the level exactly when its least (largest)
            // sample is.
            const float level = q > 0 ? static_cast<float>(start) : static_cast<float>(-start);
            const std::vector<float>& side = q > 0 ? extremes.low : extremes.high;
            for (std::int64_t group = first; group < last; ++group) {
                const float v = side[static_cast<std::size_t>(group)];
                if (q > 0 ? v < level : v > level) set(group);
            }
            continue;
        }
        const float* p = data + first * SCAN_BLOCK;
        const std::int64_t m = (last - first) * SCAN_BLOCK;
        if (q > 0) {
            bits_below(p, m, static_cast<float>(start), bits.data(), first);
        } else {
            bits_above(p, m, static_cast<float>(-start), bits.data(), first);
        }
    }
}

std::int64_t Runner::first_start_crossing(std::int64_t from, std::int64_t to, int q,
                                          float level) const {
    const float* p = at();
    std::int64_t g = from;
    if (g < map_c0_) {
        // Before the chunk the map covers (not met while the scans move forward): w itself.
        const std::int64_t upto = std::min(to, map_c0_);
        g = q > 0 ? first_below(p, g, upto, level) : first_above(p, g, upto, level);
        if (g < upto) return g;
    }
    const auto words = static_cast<std::int64_t>(map_.size());
    while (g < to) {
        // The next marked group at or after g's.
        const std::int64_t group = (g - map_c0_) / SCAN_BLOCK;
        std::int64_t word = group >> 6;
        if (word >= words) return to;
        std::uint64_t bits =
            map_[static_cast<std::size_t>(word)] & (~std::uint64_t{0} << (group & 63));
        while (bits == 0) {
            if (++word >= words) return to;
            bits = map_[static_cast<std::size_t>(word)];
        }
        const std::int64_t marked = word * 64 + std::countr_zero(bits);
        const std::int64_t g0 = std::max(g, map_c0_ + marked * SCAN_BLOCK);
        if (g0 >= to) return to;
        const std::int64_t g1 = std::min(to, map_c0_ + (marked + 1) * SCAN_BLOCK);
        for (std::int64_t i = g0; i < g1; ++i)
            if (q > 0 ? p[i] < level : p[i] > level) return i;
        g = g1;
    }
    return to;
}

void Runner::record_blocks(std::vector<Block>&& blocks, std::int64_t c1) {
    blocks_ = std::move(blocks);
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
        const Block& b = blocks_[k];
        std::string& row = out_->baseline();
        append_double(row, static_cast<double>(b.start) / cfg_.fs);
        if (b.dead) {
            row += ",nan,nan\n";
            ++summary_.dead_blocks;
            const std::int64_t end = k + 1 < blocks_.size() ? blocks_[k + 1].start : c1;
            summary_.dead_samples += end - b.start;
            log_ += "dead block at ";
            append_double(log_, static_cast<double>(b.start) / cfg_.fs);
            log_ += " s (";
            append_int(log_, end - b.start);
            log_ += " samples): ";
            log_ += b.why;
            log_ += '\n';
        } else {
            row += ',';
            append_double(row, b.mu);
            row += ',';
            append_double(row, b.sigma);
            row += '\n';
        }
        ++summary_.baseline_blocks;
    }
}

void Runner::levels_of(const Block& b, int& q, double& start, double& end) const {
    const double t = cfg_.threshold, h = cfg_.hysteresis;
    q = d_ * (b.mu >= 0.0 ? 1 : -1);
    start = q * b.mu - t * b.sigma;
    end = q * b.mu - (t - h) * b.sigma;
}

void Runner::detect(std::int64_t c1) {
    std::size_t bi = 0;
    while (pos_ < c1) {
        while (bi + 1 < blocks_.size() && blocks_[bi + 1].start <= pos_) ++bi;
        const Block& block = blocks_[bi];
        const std::int64_t lim = bi + 1 < blocks_.size() ? blocks_[bi + 1].start : c1;
        switch (state_) {
            case State::IDLE:
                scan_idle(block, lim);
                break;
            case State::IN:
                scan_in_event(block, lim);
                break;
            case State::WAIT:
                scan_after_end(block, lim);
                break;
            case State::HOLD_END:
            case State::HOLD_QUIET:
                scan_held(block, lim);
                break;
        }
    }
}

// Looks for the next start crossing.
void Runner::scan_idle(const Block& block, std::int64_t lim) {
    if (block.dead) {
        pos_ = lim;
        return;
    }
    int q;
    double start, end;
    levels_of(block, q, start, end);
    const std::int64_t g = first_start_crossing(
        pos_, lim, q, q > 0 ? static_cast<float>(start) : static_cast<float>(-start));
    if (g == lim) {
        pos_ = lim;
        return;
    }
    open_event(g, block, q, start, end);
    open_a_floor_ = std::numeric_limits<std::int64_t>::min();
}

// Follows the open event to its end crossing, a return to baseline or its longest length.
void Runner::scan_in_event(const Block& block, std::int64_t lim) {
    const std::int64_t too_long =
        open_.s + static_cast<std::int64_t>(std::floor(cfg_.event_maxpoints + 1e-6)) + 1;
    const std::int64_t stop = std::min(lim, too_long);
    std::int64_t g = pos_;
    bool baseline_between = false;
    for (; g < stop; ++g) {
        const double y = open_q_ * static_cast<double>(w(g));
        if (y > open_end_level_) break;
        if (y < open_start_level_) {
            // A new excursion; the end crossing may never come when the noise
            // keeps the current short of the end level between two events.
            if (back_at_baseline(g, block)) {
                baseline_between = true;
                break;
            }
            quiet_from_ = g + 1;
            quiet_sum_ = 0.0;
        } else {
            quiet_sum_ += y;
        }
    }
    if (baseline_between) {
        split_at(g, quiet_from_, block);
    } else if (g < stop) {
        open_.e = g;
        quiet_sum_ += open_q_ * static_cast<double>(w(g));
        state_ = State::WAIT;
        pos_ = g + 1;
    } else if (stop == too_long) {
        emit(open_.s, too_long, 3);
        state_ = State::HOLD_END;
        pos_ = too_long;
    } else {
        pos_ = stop;
    }
}

// After an end crossing: a start within the padding merges or splits, else the event ends.
void Runner::scan_after_end(const Block& block, std::int64_t lim) {
    const std::int64_t stop = std::min(lim, open_.e + pad_);
    std::int64_t g = pos_;
    for (; g < stop; ++g) {
        const double y = open_q_ * static_cast<double>(w(g));
        if (y < open_start_level_) break;
        quiet_sum_ += y;
    }
    if (g < stop && back_at_baseline(g, block)) {
        // An end crossing right before the next start leaves no room for the cut;
        // the event then ends where its return began.
        split_at(g, g - open_.e >= 2 ? open_.e : quiet_from_, block);
    } else if (g < stop) {
        ++open_.count;  // merge: no return to baseline as long as the shortest event
        state_ = State::IN;
        quiet_from_ = g + 1;
        quiet_sum_ = 0.0;
        pos_ = g + 1;
    } else if (stop == open_.e + pad_) {
        emit(open_.s, open_.e, -1);
        state_ = State::IDLE;
        pos_ = stop;
    } else {
        pos_ = stop;
    }
}

// After a too-long event: holds until the current is back past the end level and then stays
// short of the start level for the padding.
void Runner::scan_held(const Block& block, std::int64_t lim) {
    // A held stretch follows the current block's thresholds where it has them.
    int q = open_q_;
    double start = open_start_level_, end = open_end_level_;
    if (!block.dead) levels_of(block, q, start, end);
    std::int64_t g = pos_;
    if (state_ == State::HOLD_END) {
        while (g < lim && !(q * static_cast<double>(w(g)) > end)) ++g;
        if (g < lim) {
            state_ = State::HOLD_QUIET;
            quiet_until_ = g + 1 + pad_;
        }
        pos_ = std::min(lim, g + 1);
    } else {
        const std::int64_t stop = std::min(lim, quiet_until_);
        while (g < stop && !(q * static_cast<double>(w(g)) < start)) ++g;
        if (g < stop) {
            state_ = State::HOLD_END;
            pos_ = g + 1;
        } else {
            if (stop == quiet_until_) state_ = State::IDLE;
            pos_ = stop;
        }
    }
}

void Runner::open_event(std::int64_t g, const Block& block, int q, double start, double end) {
    open_ = DetectedEvent{};
    open_.s = g;
    open_.count = 1;
    open_.mu = block.mu;
    open_.sigma = block.sigma;
    open_q_ = q;
    open_start_level_ = start;
    open_end_level_ = end;
    state_ = State::IN;
    quiet_from_ = g + 1;
    quiet_sum_ = 0.0;
    pos_ = g + 1;
}

bool Runner::back_at_baseline(std::int64_t g, const Block& block) const {
    const std::int64_t n = g - quiet_from_;
    if (n < split_gap_ || block.dead) return false;
    const double deviation = open_q_ * open_.mu - quiet_sum_ / static_cast<double>(n);
    return deviation < baseline_band_ * open_.sigma;
}

void Runner::split_at(std::int64_t g, std::int64_t e, const Block& block) {
    // The baseline between the two is shared at its middle, so neither one's padding holds the
    // other's edge; each keeps at least a sample of it.
    const std::int64_t cut = std::clamp(quiet_from_ + (g - quiet_from_) / 2, e + 1, g - 1);
    emit(open_.s, e, -1, cut);
    int q;
    double start, end;
    levels_of(block, q, start, end);
    open_event(g, block, q, start, end);
    open_a_floor_ = cut;
}

void Runner::emit(std::int64_t s, std::int64_t e, int forced, std::int64_t b_cap) {
    DetectedEvent ev = open_;
    ev.s = s;
    ev.e = e;
    ev.a = std::max(s - pad_, open_a_floor_);
    ev.b = std::min(e + pad_, b_cap);
    ev.forced_type = forced;
    if (ev.a < g0_ || ev.b > g1_) ev.forced_type = 7;
    ev.a = std::max(ev.a, g0_);
    ev.b = std::min(ev.b, g1_);
    ev.e = std::min(ev.e, ev.b);
    pending_.push_back(ev);
}

void Runner::dispatch(bool at_end) {
    while (!pending_.empty()) {
        const DetectedEvent& ev = pending_.front();
        const std::int64_t need = std::min(ev.b + event_margin_, g1_);
        if (!at_end && buf_end_ < need) break;
        const std::int64_t lo = std::max(ev.a - event_margin_, buf_start_);
        const std::int64_t hi = std::min(ev.b + event_margin_, buf_end_);
        // The event filter runs on the event threads: only the copy stays on this one.
        std::vector<double> v(at() + lo, at() + hi);
        writer_->submit(next_id_++, ev, std::move(v), ev.a - lo);
        pending_.pop_front();
    }
    commit();
}

void Runner::commit() {
    ready_.clear();
    writer_->take_ready(ready_);
    const StageClock clock(summary_.stages, STAGE_WRITE);
    for (const EventResult& result : ready_) {
        const std::int64_t id = next_committed_++;
        const bool accepted = result.type == 0 || result.type == 1;
        std::string& row = out_->events();
        append_int(row, id);
        row += ',';
        append_int(row, accepted ? next_adj_id_++ : -1);
        row += ',';
        append_int(row, result.type);
        row += ',';
        append_finite(row, result.start_time_s);
        row += ',';
        append_finite(row, result.duration_us);
        row += ',';
        append_finite(row, cfg_.threshold);
        row += ',';
        append_finite(row, result.start_time_s - previous_start_s_);
        row += ',';
        row += result.events_row_tail;
        row += '\n';
        previous_start_s_ = result.start_time_s;

        std::string& rate = out_->rate();
        append_int(rate, id);
        rate += ',';
        append_int(rate, result.type);
        rate += ',';
        append_finite(rate, result.start_time_s);
        rate += ',';
        append_finite(rate, result.start_time_s + result.duration_us * 1e-6);
        rate += ',';
        append_finite(rate, result.local_baseline);
        rate += ',';
        append_finite(rate, result.local_stdev);
        rate += ',';
        rate += result.crossings;
        rate += '\n';

        ++summary_.events_total;
        ++summary_.events_by_type[static_cast<std::size_t>(result.type)];
    }
}

void Runner::trim() {
    std::int64_t keep = pos_ - pad_;
    if (state_ == State::IN || state_ == State::WAIT) keep = std::min(keep, open_.s - pad_);
    if (!pending_.empty()) keep = std::min(keep, pending_.front().a);
    keep -= event_margin_;
    if (keep <= buf_start_) return;
    off_ += keep - buf_start_;
    buf_start_ = keep;
}

}  // namespace

int default_thread_count() {
    return static_cast<int>(thread_count(0, 8));
}

RunSummary run_detection(const LibraryConfig& config, SampleSource& source,
                         std::int64_t raw_bytes_per_sample, std::string& log, int threads) {
    Runner runner(config, source, raw_bytes_per_sample, log,
                  threads > 0 ? threads : default_thread_count());
    return runner.run();
}

}  // namespace tessaline::cusum
