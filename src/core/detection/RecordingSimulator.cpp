#include "core/detection/RecordingSimulator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>
#include <utility>

#include "core/common/CpuAffinity.h"
#include "core/common/IniFile.h"
#include "core/common/NumberFormat.h"
#include "core/common/ReplaceFile.h"
#include "core/numerics/BesselFilter.h"
#include "core/numerics/PulseResponse.h"
#include "core/raw/MatioLibrary.h"

namespace tessaline {

namespace {

// Fine steps per sample of the amplifier's Bessel low-pass.
constexpr int BESSEL_FINE = 16;

// xoshiro256**: fast, and identical on every platform (std distributions are not).
class Random {
  public:
    explicit Random(std::uint64_t seed) {
        std::uint64_t x = seed + 0x9E3779B97F4A7C15ull;
        for (auto& s : state_) {
            x += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            s = z ^ (z >> 31);
        }
    }
    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double exponential(double rate) { return -std::log(1.0 - uniform()) / rate; }
    // Standard normal by the ziggurat method (256 layers): one random word and a compare for
    // about 99 % of draws, exact in distribution.
    [[gnu::always_inline]] double normal();

  private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state_[4]{};
};

// Layer edges x[i] of the 256-layer ziggurat for the standard normal density f(x) = exp(-x^2/2)
// (tail start R and layer area V from Marsaglia and Tsang, 2000), and f at each edge.
struct Ziggurat {
    static constexpr int LAYERS = 256;
    static constexpr double R = 3.6541528853610088;
    static constexpr double V = 0.00492867323399;
    double x[LAYERS + 1];
    double f[LAYERS + 1];
    Ziggurat() {
        const auto density = [](double v) { return std::exp(-0.5 * v * v); };
        x[0] = V / density(R);  // the base layer, tail included, as a rectangle
        x[1] = R;
        for (int i = 2; i < LAYERS; ++i)
            x[i] = std::sqrt(-2.0 * std::log(V / x[i - 1] + density(x[i - 1])));
        x[LAYERS] = 0.0;
        for (int i = 0; i <= LAYERS; ++i) f[i] = density(x[i]);
    }
};

const Ziggurat ZIGGURAT;

// The draws that miss the layer's inner rectangle: the wedges and the tail.
[[gnu::noinline]] double normal_slow(Random& rng, std::uint64_t bits);

inline double Random::normal() {
    const Ziggurat& z = ZIGGURAT;
    const std::uint64_t bits = next();
    const auto layer = static_cast<std::size_t>(bits & 0xFF);
    const double x = static_cast<double>(bits >> 11) * 0x1.0p-53 * z.x[layer];
    if (x < z.x[layer + 1]) [[likely]]
        return (bits & 0x100) != 0 ? -x : x;
    return normal_slow(*this, bits);
}

double normal_slow(Random& rng, std::uint64_t bits) {
    const Ziggurat& z = ZIGGURAT;
    while (true) {
        const int layer = static_cast<int>(bits & 0xFF);
        const double sign = (bits & 0x100) != 0 ? -1.0 : 1.0;
        const double u = static_cast<double>(bits >> 11) * 0x1.0p-53;
        const double x = u * z.x[layer];
        if (x < z.x[layer + 1]) return sign * x;
        if (layer == 0) {
            // The tail beyond R.
            double a = 0.0;
            double b = 0.0;
            do {
                a = -std::log(1.0 - rng.uniform()) / Ziggurat::R;
                b = -std::log(1.0 - rng.uniform());
            } while (b + b < a * a);
            return sign * (Ziggurat::R + a);
        }
        if (z.f[layer] + rng.uniform() * (z.f[layer + 1] - z.f[layer]) < std::exp(-0.5 * x * x))
            return sign * x;
        bits = rng.next();
    }
}

// Four xoshiro256** generators side by side, one per vector lane: four words a step, without
// the serial dependency of one generator's state. Seeded like Random, each lane from its own
// word of the seed.
class RandomLanes {
  public:
    explicit RandomLanes(std::uint64_t seed) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::uint64_t x = seed + 0x9E3779B97F4A7C15ull * (lane + 1) + 0xD1B54A32D192ED03ull;
            for (auto& s : state_) {
                x += 0x9E3779B97F4A7C15ull;
                std::uint64_t z = x;
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                s[lane] = z ^ (z >> 31);
            }
        }
    }
    // words[0, 4 * steps): lane l's k-th word at 4 k + l.
    void fill(std::uint64_t* words, std::size_t steps) {
        Words s0 = state_[0], s1 = state_[1], s2 = state_[2], s3 = state_[3];
        for (std::size_t k = 0; k < steps; ++k) {
            // rotl(s1 * 5, 7) * 9, the multiplications as shifts and adds.
            const Words times5 = (s1 << 2) + s1;
            const Words rotated = (times5 << 7) | (times5 >> 57);
            const Words result = (rotated << 3) + rotated;
            const Words t = s1 << 17;
            s2 ^= s0;
            s3 ^= s1;
            s1 ^= s2;
            s0 ^= s3;
            s2 ^= t;
            s3 = (s3 << 45) | (s3 >> 19);
            std::memcpy(words + 4 * k, &result, sizeof result);
        }
        state_[0] = s0;
        state_[1] = s1;
        state_[2] = s2;
        state_[3] = s3;
    }

  private:
    using Words = std::uint64_t __attribute__((vector_size(32)));
    Words state_[4]{};
};

// Standard normals for words[0, n) (n a multiple of 4) by the ziggurat's inner rectangles, four
// at a time in vector code: x = u * X[layer] with u uniform from the word's top 52 bits,
// accepted when below X[layer + 1]. The rest (about 1 %) come back as NaN for normal_slow;
// returns how many.
__attribute__((target_clones("avx2", "default"))) std::size_t normals_fast(
    const std::uint64_t* words, std::size_t n, double* out) {
    using U4 = std::uint64_t __attribute__((vector_size(32)));
    using D4 = double __attribute__((vector_size(32)));
    using M4 = std::int64_t __attribute__((vector_size(32)));
    const Ziggurat& z = ZIGGURAT;
    std::size_t missed = 0;
    for (std::size_t i = 0; i < n; i += 4) {
        U4 w;
        std::memcpy(&w, words + i, sizeof w);
        // 1.m with the word's top 52 bits as m, minus 1: exact, in [0, 1).
        const U4 one_m = (w >> 12) | 0x3FF0000000000000ull;
        D4 u;
        std::memcpy(&u, &one_m, sizeof u);
        u -= 1.0;
        const U4 layer = w & 0xFF;
        const D4 edge = {z.x[layer[0]], z.x[layer[1]], z.x[layer[2]], z.x[layer[3]]};
        const D4 next = {z.x[layer[0] + 1], z.x[layer[1] + 1], z.x[layer[2] + 1],
                         z.x[layer[3] + 1]};
        const D4 x = u * edge;
        const M4 inside = x < next;
        // Bit 8 of the word is the sign.
        U4 bits;
        std::memcpy(&bits, &x, sizeof bits);
        bits ^= (w & 0x100) << 55;
        const U4 nan = U4{} + 0x7FF8000000000000ull;
        const U4 chosen = (bits & reinterpret_cast<const U4&>(inside)) |
                          (nan & ~reinterpret_cast<const U4&>(inside));
        std::memcpy(out + i, &chosen, sizeof chosen);
        // Lanes inside are -1.
        missed += static_cast<std::size_t>(4 + inside[0] + inside[1] + inside[2] + inside[3]);
    }
    return missed;
}

// 1/f noise as a sum of octave-spaced first-order processes of equal power per octave.
class PinkNoise {
  public:
    PinkNoise(double sigma, double fs) {
        if (sigma <= 0.0) return;
        double fc = fs / 4.0;
        while (fc > 0.5 && poles_.size() < 16) {
            poles_.push_back(std::exp(-2.0 * std::numbers::pi * fc / fs));
            fc /= 2.0;
        }
        state_.assign(poles_.size(), 0.0);
        // Each process has unit variance when driven by sqrt(1 - p^2) white noise.
        gain_ = sigma / std::sqrt(static_cast<double>(poles_.size()));
    }
    double next(Random& rng) {
        double sum = 0.0;
        for (std::size_t k = 0; k < poles_.size(); ++k) {
            state_[k] =
                poles_[k] * state_[k] + std::sqrt(1.0 - poles_[k] * poles_[k]) * rng.normal();
            sum += state_[k];
        }
        return sum * gain_;
    }

  private:
    std::vector<double> poles_, state_;
    double gain_ = 0.0;
};

std::string time_stamp(std::int64_t offset_s, const char* format) {
    // A fixed recording start keeps outputs reproducible: 2026-01-05 09:00:00.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_sec = static_cast<int>(offset_s);
    std::mktime(&t);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &t);
    return buf;
}

struct ChimeraScale {
    double vref = 2.5, tia_gain = 1e9, pre_adc_gain = 1.5, pa_offset = 0.0;
    int bits = 14;
    double a() const { return 2.0 * vref * 1e12 / (65536.0 * tia_gain * pre_adc_gain); }
    double c() const { return (pa_offset - vref / (tia_gain * pre_adc_gain)) * 1e12; }
};

Status write_chimera_settings(const std::filesystem::path& log_path, const ChimeraScale& s,
                              double fs) {
    auto mat_path = log_path;
    mat_path.replace_extension(".mat");
    auto loaded = matio();
    if (!loaded) return Status::failure(mat_path.string() + ": " + loaded.error());
    const MatioApi& api = **loaded;
    mat_t* mat = api.create_ver(mat_path.c_str(), nullptr, MAT_FT_MAT5);
    if (mat == nullptr) return Status::failure("cannot create " + mat_path.string());
    const std::pair<const char*, double> vars[] = {{"ADCSAMPLERATE", fs},
                                                   {"SETUP_TIAgain", s.tia_gain},
                                                   {"SETUP_preADCgain", s.pre_adc_gain},
                                                   {"SETUP_pAoffset", s.pa_offset},
                                                   {"SETUP_mVoffset", 0.0},
                                                   {"SETUP_ADCVREF", s.vref},
                                                   {"SETUP_ADCBITS", static_cast<double>(s.bits)}};
    bool ok = true;
    for (const auto& [name, value] : vars) {
        std::size_t dims[2] = {1, 1};
        double v = value;
        matvar_t* var = api.var_create(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &v, 0);
        ok = ok && var != nullptr && api.var_write(mat, var, MAT_COMPRESSION_NONE) == 0;
        if (var != nullptr) api.var_free(var);
    }
    api.close(mat);
    if (!ok) return Status::failure("cannot write " + mat_path.string());

    // The text form the app writes beside each .log when it maps the set.
    auto settings_path = log_path;
    settings_path.replace_extension(".settings");
    std::string text = "__header__=MATLAB 5.0 MAT-file\n__version__=1.0\n__globals__=[]\n";
    for (const auto& [name, value] : vars)
        text += std::string(name) + "=" + format_double(value, true) + "\n";
    if (!replace_file_text(settings_path, text))
        return Status::failure("cannot write " + settings_path.string());
    return Status::success();
}

// Adds sigma * noise to in and stores 16-bit codes: round half away from zero of
// clamp((x - offset) * per_pA, lo, hi), masked, as int16 (is_signed) or uint16. The same
// operations as encode() one sample at a time; no fused multiply-add is enabled in either clone,
// so both give the same codes.
__attribute__((target_clones("avx2", "default"))) void encode_codes16(
    const double* in, const double* noise, std::size_t n, double sigma, double offset,
    double per_pA, double lo, double hi, std::uint16_t mask, bool is_signed, char* dst) {
    for (std::size_t i = 0; i < n; ++i) {
        double code = (in[i] + sigma * noise[i] - offset) * per_pA;
        code = code < lo ? lo : (hi < code ? hi : code);
        const auto whole = static_cast<std::int32_t>(code + (code >= 0.0 ? 0.5 : -0.5));
        const auto bits =
            is_signed ? static_cast<std::uint16_t>(static_cast<std::int16_t>(whole))
                      : static_cast<std::uint16_t>(static_cast<std::uint16_t>(whole) & mask);
        std::memcpy(dst + 2 * i, &bits, 2);
    }
}

}  // namespace

std::vector<TruthEvent> plan_events(const SimulationParams& p, std::int64_t n_samples) {
    // Its own generator, so the plan does not depend on how much noise was drawn.
    Random rng(p.seed * 7919 + 17);
    std::vector<TruthEvent> events;
    const double us = p.rate_hz * 1e-6;  // samples per microsecond
    double t = p.min_gap_us * us;
    if (p.events_per_s <= 0.0) return events;
    while (true) {
        t += rng.exponential(p.events_per_s / p.rate_hz);
        TruthEvent ev;
        ev.start_sample = static_cast<std::int64_t>(std::llround(t));
        const int n_levels =
            static_cast<int>(std::floor(rng.uniform(p.min_levels, p.max_levels + 1)));
        std::int64_t pos = ev.start_sample;
        double previous_depth = 0.0;
        for (int j = 0; j < std::max(1, std::min(n_levels, p.max_levels)); ++j) {
            double depth = rng.uniform(p.depth_min_pA, p.depth_max_pA);
            for (int tries = 0;
                 tries < 50 && j > 0 && std::abs(depth - previous_depth) < p.min_step_pA; ++tries) {
                depth = rng.uniform(p.depth_min_pA, p.depth_max_pA);
            }
            previous_depth = depth;
            const double dwell = rng.uniform(p.dwell_min_us, p.dwell_max_us);
            const std::int64_t len = std::max<std::int64_t>(1, std::llround(dwell * us));
            const double base =
                p.baseline_pA + p.drift_pA_per_s * static_cast<double>(ev.start_sample) / p.rate_hz;
            const double sign = base >= 0.0 ? 1.0 : -1.0;
            ev.level_pA.push_back(base + (p.enhancement ? 1.0 : -1.0) * sign * depth);
            ev.dwell_us.push_back(static_cast<double>(len) / us);
            pos += len;
        }
        ev.end_sample = pos;
        // Keep a full gap of open pore after the event before the end of the recording.
        if (static_cast<double>(ev.end_sample) + p.min_gap_us * us >=
            static_cast<double>(n_samples))
            break;
        events.push_back(ev);
        t = static_cast<double>(ev.end_sample) + p.min_gap_us * us;
    }
    return events;
}

namespace {

// The sample count of p, or why p cannot be simulated. The count sizes every loop and file of
// the run; one that does not fit a count (or a length past any disk) is refused before anything
// is written.
Result<std::int64_t> checked_sample_count(const SimulationParams& p) {
    using Out = Result<std::int64_t>;
    if (!(p.rate_hz > 0.0) || !(p.seconds > 0.0) || p.files < 1 || p.n_arrays < 1 ||
        p.array_index < 0 || p.array_index >= p.n_arrays || p.header_bytes < 0 ||
        p.min_levels < 1 || p.max_levels < p.min_levels) {
        return Out::failure("simulate: inconsistent parameters");
    }
    if (p.shaping_bessel_poles < 0 || p.shaping_bessel_poles > 10)
        return Out::failure("simulate: the amplifier's Bessel low-pass takes 1 to 10 poles");
    if (p.shaping_bessel_poles > 0 && p.shaping_cutoff_hz > 0.0 &&
        !(2.0 * p.shaping_cutoff_hz / bessel_3db_ratio(p.shaping_bessel_poles) <
          BESSEL_FINE * p.rate_hz))
        return Out::failure("simulate: the amplifier's Bessel low-pass lies above what " +
                            format_double(p.rate_hz, false) + " Hz sampling can show");
    const double samples = std::round(p.seconds * p.rate_hz);
    if (!(samples >= 1.0) || !(samples <= MAX_SIMULATED_SAMPLES) ||
        !(p.seconds <= MAX_SIMULATED_SECONDS)) {
        return Out::failure("simulate: " + format_double(p.seconds, false) + " s at " +
                            format_double(p.rate_hz, false) + " Hz is " +
                            format_double(samples, false) + " samples; 1 to " +
                            format_double(MAX_SIMULATED_SAMPLES, false) + " samples and at most " +
                            format_double(MAX_SIMULATED_SECONDS, false) + " s can be simulated");
    }
    return static_cast<std::int64_t>(samples);
}

// Int16: scale so that the baseline, the deepest event and 30 sigma of noise fit.
double int16_scale(const SimulationParams& p) {
    const double span = std::abs(p.baseline_pA) + std::abs(p.drift_pA_per_s) * p.seconds +
                        p.depth_max_pA + 30.0 * (p.noise_pA + p.pink_noise_pA) + 1.0;
    return span / 32000.0;
}

// Nearest code, halves away from zero, clamped to the converter's range; inline, where
// std::round is a library call on the baseline instruction set.
inline std::int32_t to_code(double code, double lo, double hi) {
    code = std::clamp(code, lo, hi);
    return static_cast<std::int32_t>(code + (code >= 0.0 ? 0.5 : -0.5));
}

// The amplifier's Bessel low-pass, run BESSEL_FINE times finer than the sampling on the
// sampled levels held over each sample; the state carries from batch to batch.
class FineBessel {
  public:
    FineBessel(int order, double cutoff_3db_hz, double rate_hz, double start) {
        if (order < 1 || !(cutoff_3db_hz > 0.0)) return;
        const double wn = 2.0 * cutoff_3db_hz / bessel_3db_ratio(order) / (BESSEL_FINE * rate_hz);
        sections_ = design_bessel_lowpass(order, wn).sections;
        // At rest on the first value: each section's steady state for its own input.
        double u = start;
        for (const SecondOrderSection& c : sections_) {
            const double y = u * (c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2);
            const double z2 = c.b2 * u - c.a2 * y;
            state_.push_back({c.b1 * u - c.a1 * y + z2, z2});
            u = y;
        }
    }
    bool on() const { return !sections_.empty(); }
    void run(double* x, std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i) {
            double out = 0.0;
            for (int k = 0; k < BESSEL_FINE; ++k) {
                double u = x[i];
                for (std::size_t s = 0; s < sections_.size(); ++s) {
                    const SecondOrderSection& c = sections_[s];
                    auto& [z1, z2] = state_[s];
                    const double y = c.b0 * u + z1;
                    z1 = c.b1 * u - c.a1 * y + z2;
                    z2 = c.b2 * u - c.a2 * y;
                    u = y;
                }
                out = u;
            }
            x[i] = out;
        }
    }

  private:
    std::vector<SecondOrderSection> sections_;
    std::vector<std::array<double, 2>> state_;
};

// The RC low-pass (pole rc) over x[0, count) from state `state`; returns the final state.
double low_pass(double rc, double* x, std::int64_t count, double state) {
    if (rc > 0.0) {
        // Locals: a member or closure copy would be reloaded after every store through x.
        const double keep = rc;
        const double take = 1.0 - rc;
        for (std::int64_t i = 0; i < count; ++i) {
            state = keep * state + take * x[i];
            x[i] = state;
        }
    }
    return state;
}

constexpr std::size_t LANES = 4;

// The low-pass of several chunks side by side: each step of one chunk waits for its last,
// so independent chunks in one loop keep the processor busy. Each chunk's arithmetic is
// low_pass's, step for step.
void low_pass_lanes(double rc, std::array<double*, LANES> x, std::array<std::int64_t, LANES> count,
                    std::array<double, LANES> state, std::size_t lanes) {
    if (rc <= 0.0) return;
    std::int64_t common = count[0];
    for (std::size_t l = 1; l < lanes; ++l) common = std::min(common, count[l]);
    if (lanes == LANES) {
        const double keep = rc;
        const double take = 1.0 - rc;
        double s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
        double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
        for (std::int64_t i = 0; i < common; ++i) {
            s0 = keep * s0 + take * x0[i];
            s1 = keep * s1 + take * x1[i];
            s2 = keep * s2 + take * x2[i];
            s3 = keep * s3 + take * x3[i];
            x0[i] = s0;
            x1[i] = s1;
            x2[i] = s2;
            x3[i] = s3;
        }
        state = {s0, s1, s2, s3};
    } else {
        common = 0;
    }
    for (std::size_t l = 0; l < lanes; ++l)
        low_pass(rc, x[l] + common, count[l] - common, state[l]);
}

// The records of a simulated recording, batch by batch. The noise-free trace (baseline, drift,
// event levels) is shaped by the RC low-pass, then gets white noise and is encoded, chunk by
// chunk on every core. The low-pass forgets its state within `memory` samples, so a chunk shapes
// its trace itself from that far back; with 1/f noise (a process of long memory) or a very slow
// low-pass, the shaped trace is made in order first. Each chunk's white noise has its own
// generator seeded from (seed, chunk), so the files never depend on the thread count.
class SampleSynthesis {
  public:
    static constexpr std::int64_t CHUNK = 1 << 16;

    SampleSynthesis(const SimulationParams& p, const std::vector<TruthEvent>& events,
                    double i16_scale, const ChimeraScale& chimera);
    std::size_t record_bytes() const { return record_bytes_; }
    // Samples a batch covers from b0 on: a batch keeps every thread busy.
    std::int64_t batch_end(std::int64_t b0, std::int64_t last) const {
        return std::min(last, (b0 / CHUNK + batch_chunks_) * CHUNK);
    }
    // The records of samples [b0, b1); valid until the next call.
    const std::vector<char>& records(std::int64_t b0, std::int64_t b1);

  private:
    // Each thread's buffers, kept from batch to batch: fresh ones would cost page faults and
    // zero-filling every time.
    struct Scratch {
        std::array<std::vector<double>, LANES> buffers;
        std::vector<double> noise;
        std::vector<std::uint64_t> words;
    };
    using Chunk = std::pair<std::int64_t, std::int64_t>;

    void encode(double value, char* dst) const;
    void levels(std::int64_t b0, std::int64_t b1, double* ideal) const;
    void shaped_in_order(std::int64_t b0, std::int64_t b1, double* ideal);
    std::array<const double*, LANES> shaped_chunks(const Chunk* chunk, std::size_t lanes,
                                                   std::vector<double>* buffers) const;
    void finish_chunk(std::int64_t first, std::int64_t count, const double* in, char* dst,
                      std::vector<double>& noise, std::vector<std::uint64_t>& words) const;
    void make_chunks(std::int64_t b0, const std::vector<Chunk>& chunks, char* dst, Scratch& scratch,
                     std::atomic<std::size_t>& next) const;

    const SimulationParams& p_;
    const std::vector<TruthEvent>& events_;
    Random pink_rng_;
    PinkNoise pink_;
    double rc_;
    FineBessel bessel_;
    std::int64_t memory_ = 0;
    bool in_order_ = false;
    double shaped_;

    int value_size_, arrays_, index_;
    std::size_t record_bytes_;
    double chimera_c_, chimera_per_pA_, i16_per_pA_;
    std::uint16_t chimera_mask_;
    std::vector<char> constant_record_;

    unsigned hardware_;
    std::int64_t batch_chunks_;
    std::vector<Scratch> scratch_;
    std::vector<double> trace_;
    std::vector<char> bytes_;
};

SampleSynthesis::SampleSynthesis(const SimulationParams& p, const std::vector<TruthEvent>& events,
                                 double i16_scale, const ChimeraScale& chimera)
    : p_(p),
      events_(events),
      pink_rng_(p.seed),
      pink_(p.pink_noise_pA, p.rate_hz),
      rc_(p.shaping_cutoff_hz > 0.0 && p.shaping_bessel_poles == 0
              ? std::exp(-2.0 * std::numbers::pi * p.shaping_cutoff_hz / p.rate_hz)
              : 0.0),
      bessel_(p.shaping_bessel_poles, p.shaping_cutoff_hz, p.rate_hz, p.baseline_pA),
      shaped_(p.baseline_pA),
      value_size_(p.format == SimulatedFormat::Float64 ? 8 : 2),
      arrays_(p.format == SimulatedFormat::Chimera ? 1 : p.n_arrays),
      index_(p.format == SimulatedFormat::Chimera ? 0 : p.array_index),
      record_bytes_(static_cast<std::size_t>(arrays_ * value_size_)),
      chimera_c_(chimera.c()),
      chimera_per_pA_(1.0 / chimera.a()),
      i16_per_pA_(1.0 / i16_scale),
      chimera_mask_(static_cast<std::uint16_t>(0xFFFFu & ~((1u << (16 - chimera.bits)) - 1u))),
      constant_record_(record_bytes_),
      hardware_(thread_count(p.threads)),
      batch_chunks_(8 * static_cast<std::int64_t>(hardware_)),
      scratch_(hardware_) {
    // Samples after which the low-pass has forgotten its state to 2^-60.
    const double memory_samples =
        rc_ > 0.0 ? std::ceil(-60.0 * std::numbers::ln2 / std::log(rc_)) : 0.0;
    in_order_ = p.pink_noise_pA > 0.0 || !(memory_samples <= CHUNK / 4) || bessel_.on();
    memory_ = static_cast<std::int64_t>(memory_samples);
    // Other channels carry a constant, as a voltage channel would.
    for (int a = 0; a < arrays_; ++a)
        if (a != index_) encode(100.0 * (a + 1), constant_record_.data() + a * value_size_);
}

void SampleSynthesis::encode(double value, char* dst) const {
    if (p_.format == SimulatedFormat::Float64) {
        std::memcpy(dst, &value, 8);
    } else if (p_.format == SimulatedFormat::Int16) {
        const auto v = static_cast<std::int16_t>(to_code(value * i16_per_pA_, -32768.0, 32767.0));
        std::memcpy(dst, &v, 2);
    } else {
        const auto code = to_code((value - chimera_c_) * chimera_per_pA_, 0.0, 65535.0);
        const auto v = static_cast<std::uint16_t>(static_cast<std::uint16_t>(code) & chimera_mask_);
        std::memcpy(dst, &v, 2);
    }
}

// Baseline, drift and event levels of samples [b0, b1) into ideal[0, b1 - b0).
void SampleSynthesis::levels(std::int64_t b0, std::int64_t b1, double* ideal) const {
    const double drift_per_sample = p_.drift_pA_per_s / p_.rate_hz;
    for (std::int64_t g = b0; g < b1; ++g)
        ideal[g - b0] = p_.baseline_pA + drift_per_sample * static_cast<double>(g);
    const auto first_event = std::partition_point(
        events_.begin(), events_.end(), [b0](const TruthEvent& ev) { return ev.end_sample <= b0; });
    for (auto it = first_event; it != events_.end() && it->start_sample < b1; ++it) {
        const TruthEvent& ev = *it;
        std::int64_t level_start = ev.start_sample;
        for (std::size_t l = 0; l < ev.level_pA.size(); ++l) {
            // The last level runs to the event's end; rounding as the plan made it.
            const std::int64_t level_end =
                l + 1 < ev.level_pA.size()
                    ? level_start + std::llround(ev.dwell_us[l] * p_.rate_hz * 1e-6)
                    : ev.end_sample;
            const std::int64_t lo = std::max(level_start, b0);
            const std::int64_t hi = std::min(level_end, b1);
            for (std::int64_t g = lo; g < hi; ++g) ideal[g - b0] = ev.level_pA[l];
            level_start = level_end;
        }
    }
}

// Shaped trace of samples [b0, b1) made in order (1/f noise, slow low-pass, Bessel low-pass).
void SampleSynthesis::shaped_in_order(std::int64_t b0, std::int64_t b1, double* ideal) {
    levels(b0, b1, ideal);
    if (p_.pink_noise_pA > 0.0)
        for (std::int64_t g = b0; g < b1; ++g) ideal[g - b0] += pink_.next(pink_rng_);
    shaped_ = low_pass(rc_, ideal, b1 - b0, shaped_);
    if (bessel_.on()) bessel_.run(ideal, b1 - b0);
}

// Shaped traces of up to LANES chunks into their buffers, each made from `memory` samples back;
// returns where each chunk's samples start in its buffer. From sample 0 the low-pass starts at
// the baseline. A chunk cut by a file boundary is shaped from its whole chunk's start, so the
// samples do not depend on how the recording is split into files.
std::array<const double*, LANES> SampleSynthesis::shaped_chunks(
    const Chunk* chunk, std::size_t lanes, std::vector<double>* buffers) const {
    std::array<double*, LANES> x{};
    std::array<std::int64_t, LANES> count{};
    std::array<double, LANES> state{};
    std::array<const double*, LANES> starts{};
    for (std::size_t l = 0; l < lanes; ++l) {
        const auto [c0, c1] = chunk[l];
        const std::int64_t from = std::max<std::int64_t>(0, c0 / CHUNK * CHUNK - memory_);
        std::vector<double>& buffer = buffers[l];
        buffer.resize(static_cast<std::size_t>(c1 - from));
        levels(from, c1, buffer.data());
        x[l] = buffer.data();
        count[l] = c1 - from;
        state[l] = from == 0 ? p_.baseline_pA : buffer[0];
        starts[l] = buffer.data() + (c0 - from);
    }
    low_pass_lanes(rc_, x, count, state, lanes);
    return starts;
}

// White noise and encoding of one chunk: in[0, count) of samples from `first` on. The draws
// come first, in one tight loop; one-channel 16-bit records are then encoded in vector code
// with the same arithmetic as encode().
void SampleSynthesis::finish_chunk(std::int64_t first, std::int64_t count, const double* in,
                                   char* dst, std::vector<double>& noise,
                                   std::vector<std::uint64_t>& words) const {
    const std::uint64_t chunk_seed =
        p_.seed ^ (0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(first / CHUNK + 1));
    // The words of the chunk's draws come from four generators side by side; the rare
    // draws that need more words take them from a fifth.
    RandomLanes lanes(chunk_seed);
    Random rng(chunk_seed);
    // A piece that starts inside its chunk (after a file boundary) makes and drops the
    // chunk's draws before it, so the samples do not depend on the split.
    const auto skip = static_cast<std::size_t>(first % CHUNK);
    const std::size_t draws = skip + static_cast<std::size_t>(count);
    words.resize((draws + 3) / 4 * 4);
    lanes.fill(words.data(), words.size() / 4);
    noise.resize(words.size());
    const std::size_t missed = normals_fast(words.data(), words.size(), noise.data());
    if (missed > 0) {
        for (std::size_t i = 0; i < draws; ++i)
            if (std::isnan(noise[i])) noise[i] = normal_slow(rng, words[i]);
    }
    const double* draw = noise.data() + skip;
    if (arrays_ == 1 && p_.format != SimulatedFormat::Float64) {
        const bool chimera_codes = p_.format == SimulatedFormat::Chimera;
        encode_codes16(in, draw, static_cast<std::size_t>(count), p_.noise_pA,
                       chimera_codes ? chimera_c_ : 0.0,
                       chimera_codes ? chimera_per_pA_ : i16_per_pA_,
                       chimera_codes ? 0.0 : -32768.0, chimera_codes ? 65535.0 : 32767.0,
                       chimera_codes ? chimera_mask_ : std::uint16_t{0xFFFF}, !chimera_codes, dst);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        char* rec = dst + static_cast<std::size_t>(i) * record_bytes_;
        if (arrays_ > 1) std::memcpy(rec, constant_record_.data(), record_bytes_);
        encode(in[i] + p_.noise_pA * draw[i], rec + index_ * value_size_);
    }
}

// One thread's share of the batch from b0 into dst: LANES chunks at a time, taken from `next`.
void SampleSynthesis::make_chunks(std::int64_t b0, const std::vector<Chunk>& chunks, char* dst,
                                  Scratch& scratch, std::atomic<std::size_t>& next) const {
    for (std::size_t c = next.fetch_add(LANES); c < chunks.size(); c = next.fetch_add(LANES)) {
        const std::size_t lanes = std::min(LANES, chunks.size() - c);
        std::array<const double*, LANES> in{};
        if (in_order_) {
            for (std::size_t l = 0; l < lanes; ++l)
                in[l] = trace_.data() + (chunks[c + l].first - b0);
        } else {
            in = shaped_chunks(&chunks[c], lanes, scratch.buffers.data());
        }
        for (std::size_t l = 0; l < lanes; ++l) {
            const auto [c0, c1] = chunks[c + l];
            finish_chunk(c0, c1 - c0, in[l],
                         dst + static_cast<std::size_t>(c0 - b0) * record_bytes_, scratch.noise,
                         scratch.words);
        }
    }
}

const std::vector<char>& SampleSynthesis::records(std::int64_t b0, std::int64_t b1) {
    bytes_.resize(static_cast<std::size_t>(b1 - b0) * record_bytes_);
    if (in_order_) {
        trace_.resize(static_cast<std::size_t>(b1 - b0));
        shaped_in_order(b0, b1, trace_.data());
    }
    // Chunks are counted from the start of the recording, so a chunk's noise does not
    // depend on how the samples are split into files.
    std::vector<Chunk> chunks;
    for (std::int64_t c0 = b0; c0 < b1; c0 = std::min(b1, (c0 / CHUNK + 1) * CHUNK))
        chunks.emplace_back(c0, std::min(b1, (c0 / CHUNK + 1) * CHUNK));
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < std::min<std::size_t>(hardware_, chunks.size()); ++t) {
            helpers.emplace_back(
                [this, b0, &chunks, &next](Scratch& scratch) {
                    make_chunks(b0, chunks, bytes_.data(), scratch, next);
                },
                std::ref(scratch_[t]));
        }
        make_chunks(b0, chunks, bytes_.data(), scratch_[0], next);
    }
    return bytes_;
}

std::filesystem::path recording_file_path(const SimulationParams& p,
                                          const std::filesystem::path& out_dir, int f,
                                          std::int64_t file_seconds) {
    if (p.format == SimulatedFormat::Chimera)
        return out_dir / (p.stem + "_" + time_stamp(f * file_seconds, "%Y%m%d_%H%M%S") + ".log");
    return out_dir / (p.stem + "_" + time_stamp(f * file_seconds, "%Y_%m_%d_%H_%M_%S") + "_" +
                      std::to_string(std::llround(p.rate_hz)) + "Hz.bin");
}

// Samples [first, last) as one file at path: written under a new name of its own and renamed
// over the target when complete.
Status write_recording_file(const SimulationParams& p, SampleSynthesis& synthesis,
                            const std::filesystem::path& path, std::int64_t first,
                            std::int64_t last) {
    auto temp = make_temporary_beside(path);
    if (!temp) return Status::failure("cannot create " + path.string());
    std::ofstream file(*temp, std::ios::binary | std::ios::trunc);
    if (!file) {
        std::filesystem::remove(*temp);
        return Status::failure("cannot create " + path.string());
    }
    if (p.format != SimulatedFormat::Chimera && p.header_bytes > 0) {
        const std::string header(static_cast<std::size_t>(p.header_bytes), '\x5a');
        file.write(header.data(), static_cast<std::streamsize>(header.size()));
    }
    for (std::int64_t b0 = first; b0 < last;) {
        const std::int64_t b1 = synthesis.batch_end(b0, last);
        const std::vector<char>& bytes = synthesis.records(b0, b1);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        b0 = b1;
    }
    file.close();
    if (!file || !move_into_place(*temp, path)) {
        std::error_code ec;
        std::filesystem::remove(*temp, ec);
        return Status::failure("cannot write " + path.string());
    }
    return Status::success();
}

// The binary reader's settings for the files written, in each section it reads.
Status write_decoder_ini(const SimulationParams& p, double i16_scale,
                         const std::filesystem::path& path) {
    IniFile ini;
    const bool f64 = p.format == SimulatedFormat::Float64;
    for (const char* section : {"Last Used", "Custom", "Kestrun Binary"}) {
        if (std::string(section) == "Last Used")
            ini.set(section, "file_type", p.files > 1 ? "Kestrun Binary" : "Custom");
        ini.set(section, "header_bytes", std::to_string(p.header_bytes));
        ini.set(section, "samplerate", format_double(p.rate_hz, true));
        ini.set(section, "n_arrays", std::to_string(p.n_arrays));
        ini.set(section, "array_index", std::to_string(p.array_index));
        ini.set(section, "data_size", f64 ? "8" : "2");
        ini.set(section, "data_type", f64 ? "f" : "i");
        ini.set(section, "data_order", "<");
        ini.set(section, "bitmask", f64 ? "18446744073709551615" : "65535");
        ini.set(section, "scale", format_double(f64 ? 1.0 : i16_scale, true));
        ini.set(section, "offset", format_double(0.0, true));
    }
    return ini.write_file(path);
}

Status write_truth_csv(const SimulationParams& p, const std::vector<TruthEvent>& events,
                       const std::filesystem::path& path) {
    std::ostringstream truth;
    truth << "start_s,end_s,n_levels,level_current_pA,dwell_us\n";
    const auto join = [](const std::vector<double>& xs) {
        std::string s;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            if (i > 0) s.push_back(';');
            s.append(format_double(xs[i], true));
        }
        return s;
    };
    for (const auto& ev : events) {
        truth << format_double(static_cast<double>(ev.start_sample) / p.rate_hz, true) << ','
              << format_double(static_cast<double>(ev.end_sample) / p.rate_hz, true) << ','
              << ev.level_pA.size() << ',' << join(ev.level_pA) << ',' << join(ev.dwell_us) << '\n';
    }
    if (!replace_file_text(path, truth.str()))
        return Status::failure("cannot write " + path.string());
    return Status::success();
}

}  // namespace

Result<SimulationOutput> simulate_recording(const SimulationParams& p,
                                            const std::filesystem::path& out_dir) {
    using Out = Result<SimulationOutput>;
    const auto samples = checked_sample_count(p);
    if (!samples) return Out::failure(samples.error());
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    if (!std::filesystem::is_directory(out_dir))
        return Out::failure("cannot create " + out_dir.string());

    SimulationOutput out;
    out.samples = *samples;
    out.events = plan_events(p, out.samples);
    const std::int64_t per_file = (out.samples + p.files - 1) / p.files;
    const std::int64_t file_seconds =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(p.seconds / p.files)));
    const double i16_scale = int16_scale(p);
    const ChimeraScale chimera;
    SampleSynthesis synthesis(p, out.events, i16_scale, chimera);

    for (int f = 0; f < p.files; ++f) {
        const std::int64_t first = f * per_file;
        const std::int64_t last = std::min(out.samples, first + per_file);
        const auto path = recording_file_path(p, out_dir, f, file_seconds);
        if (auto s = write_recording_file(p, synthesis, path, first, last); !s)
            return Out::failure(s.message());
        if (p.format == SimulatedFormat::Chimera) {
            if (auto s = write_chimera_settings(path, chimera, p.rate_hz); !s)
                return Out::failure(s.message());
        }
        out.files.push_back(path);
    }

    if (p.format != SimulatedFormat::Chimera) {
        out.decoder_ini = out_dir / "binary_decoder.ini";
        if (auto s = write_decoder_ini(p, i16_scale, out.decoder_ini); !s)
            return Out::failure(s.message());
    }
    out.truth_csv = out_dir / "truth.csv";
    if (auto s = write_truth_csv(p, out.events, out.truth_csv); !s)
        return Out::failure(s.message());
    return out;
}

}  // namespace tessaline
