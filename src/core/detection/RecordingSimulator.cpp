#include "core/detection/RecordingSimulator.h"

#include <matio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <numbers>

#include "core/common/IniFile.h"
#include "core/common/NumberFormat.h"

namespace tessaline {

namespace {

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
    double normal() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u = 0.0;
        while (u <= 0.0) u = uniform();
        const double v = uniform();
        const double r = std::sqrt(-2.0 * std::log(u));
        spare_ = r * std::sin(2.0 * std::numbers::pi * v);
        has_spare_ = true;
        return r * std::cos(2.0 * std::numbers::pi * v);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state_[4]{};
    double spare_ = 0.0;
    bool has_spare_ = false;
};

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
            state_[k] = poles_[k] * state_[k] + std::sqrt(1.0 - poles_[k] * poles_[k]) * rng.normal();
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

Status write_chimera_settings(const std::filesystem::path& log_path, const ChimeraScale& s, double fs) {
    auto mat_path = log_path;
    mat_path.replace_extension(".mat");
    mat_t* mat = Mat_CreateVer(mat_path.c_str(), nullptr, MAT_FT_MAT5);
    if (mat == nullptr) return Status::failure("cannot create " + mat_path.string());
    const std::pair<const char*, double> vars[] = {
        {"ADCSAMPLERATE", fs},           {"SETUP_TIAgain", s.tia_gain},
        {"SETUP_preADCgain", s.pre_adc_gain}, {"SETUP_pAoffset", s.pa_offset},
        {"SETUP_mVoffset", 0.0},         {"SETUP_ADCVREF", s.vref},
        {"SETUP_ADCBITS", static_cast<double>(s.bits)}};
    bool ok = true;
    for (const auto& [name, value] : vars) {
        std::size_t dims[2] = {1, 1};
        double v = value;
        matvar_t* var = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &v, 0);
        ok = ok && var != nullptr && Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE) == 0;
        if (var != nullptr) Mat_VarFree(var);
    }
    Mat_Close(mat);
    if (!ok) return Status::failure("cannot write " + mat_path.string());

    // The text form the app writes beside each .log when it maps the set.
    auto settings_path = log_path;
    settings_path.replace_extension(".settings");
    std::ofstream out(settings_path, std::ios::binary);
    out << "__header__=MATLAB 5.0 MAT-file\n__version__=1.0\n__globals__=[]\n";
    for (const auto& [name, value] : vars) out << name << "=" << format_double(value, true) << "\n";
    if (!out) return Status::failure("cannot write " + settings_path.string());
    return Status::success();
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
        const int n_levels = static_cast<int>(std::floor(rng.uniform(p.min_levels, p.max_levels + 1)));
        std::int64_t pos = ev.start_sample;
        double previous_depth = 0.0;
        for (int j = 0; j < std::max(1, std::min(n_levels, p.max_levels)); ++j) {
            double depth = rng.uniform(p.depth_min_pA, p.depth_max_pA);
            for (int tries = 0; tries < 50 && j > 0 && std::abs(depth - previous_depth) < p.min_step_pA; ++tries) {
                depth = rng.uniform(p.depth_min_pA, p.depth_max_pA);
            }
            previous_depth = depth;
            const double dwell = rng.uniform(p.dwell_min_us, p.dwell_max_us);
            const std::int64_t len = std::max<std::int64_t>(1, std::llround(dwell * us));
            const double base = p.baseline_pA + p.drift_pA_per_s * static_cast<double>(ev.start_sample) / p.rate_hz;
            const double sign = base >= 0.0 ? 1.0 : -1.0;
            ev.level_pA.push_back(base + (p.enhancement ? 1.0 : -1.0) * sign * depth);
            ev.dwell_us.push_back(static_cast<double>(len) / us);
            pos += len;
        }
        ev.end_sample = pos;
        // Keep a full gap of open pore after the event before the end of the recording.
        if (static_cast<double>(ev.end_sample) + p.min_gap_us * us >= static_cast<double>(n_samples)) break;
        events.push_back(ev);
        t = static_cast<double>(ev.end_sample) + p.min_gap_us * us;
    }
    return events;
}

Result<SimulationOutput> simulate_recording(const SimulationParams& p, const std::filesystem::path& out_dir) {
    using Out = Result<SimulationOutput>;
    if (!(p.rate_hz > 0.0) || !(p.seconds > 0.0) || p.files < 1 || p.n_arrays < 1 ||
        p.array_index < 0 || p.array_index >= p.n_arrays || p.header_bytes < 0 ||
        p.min_levels < 1 || p.max_levels < p.min_levels) {
        return Out::failure("simulate: inconsistent parameters");
    }
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    if (!std::filesystem::is_directory(out_dir)) return Out::failure("cannot create " + out_dir.string());

    SimulationOutput out;
    out.samples = static_cast<std::int64_t>(std::llround(p.seconds * p.rate_hz));
    out.events = plan_events(p, out.samples);
    const std::int64_t per_file = (out.samples + p.files - 1) / p.files;
    const std::int64_t file_seconds = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(p.seconds / p.files)));

    // Int16: scale so that the baseline, the deepest event and 30 sigma of noise fit.
    const double span = std::abs(p.baseline_pA) + std::abs(p.drift_pA_per_s) * p.seconds +
                        p.depth_max_pA + 30.0 * (p.noise_pA + p.pink_noise_pA) + 1.0;
    const double i16_scale = span / 32000.0;
    const ChimeraScale chimera;

    Random rng(p.seed);
    PinkNoise pink(p.pink_noise_pA, p.rate_hz);
    const double rc = p.shaping_cutoff_hz > 0.0
                          ? std::exp(-2.0 * std::numbers::pi * p.shaping_cutoff_hz / p.rate_hz)
                          : 0.0;
    double shaped = p.baseline_pA;
    std::size_t next_event = 0;
    std::size_t level = 0;
    std::int64_t level_end = 0;

    std::vector<char> bytes;
    for (int f = 0; f < p.files; ++f) {
        const std::int64_t first = f * per_file;
        const std::int64_t last = std::min(out.samples, first + per_file);
        std::filesystem::path path;
        if (p.format == SimulatedFormat::Chimera) {
            path = out_dir / (p.stem + "_" + time_stamp(f * file_seconds, "%Y%m%d_%H%M%S") + ".log");
        } else {
            path = out_dir / (p.stem + "_" + time_stamp(f * file_seconds, "%Y_%m_%d_%H_%M_%S") + "_" +
                              std::to_string(std::llround(p.rate_hz)) + "Hz.bin");
        }
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) return Out::failure("cannot create " + path.string());
        if (p.format != SimulatedFormat::Chimera && p.header_bytes > 0) {
            const std::string header(static_cast<std::size_t>(p.header_bytes), '\x5a');
            file.write(header.data(), static_cast<std::streamsize>(header.size()));
        }
        const int value_size = p.format == SimulatedFormat::Float64 ? 8 : 2;
        const int arrays = p.format == SimulatedFormat::Chimera ? 1 : p.n_arrays;
        const int index = p.format == SimulatedFormat::Chimera ? 0 : p.array_index;
        constexpr std::int64_t block = 1 << 16;
        for (std::int64_t b0 = first; b0 < last; b0 += block) {
            const std::int64_t b1 = std::min(last, b0 + block);
            bytes.assign(static_cast<std::size_t>((b1 - b0) * arrays * value_size), 0);
            for (std::int64_t g = b0; g < b1; ++g) {
                double ideal = p.baseline_pA + p.drift_pA_per_s * static_cast<double>(g) / p.rate_hz;
                while (next_event < out.events.size() && g >= out.events[next_event].end_sample) {
                    ++next_event;
                    level = 0;
                }
                if (next_event < out.events.size() && g >= out.events[next_event].start_sample) {
                    const TruthEvent& ev = out.events[next_event];
                    if (g == ev.start_sample) {
                        level = 0;
                        level_end = ev.start_sample + std::llround(ev.dwell_us[0] * p.rate_hz * 1e-6);
                    }
                    while (g >= level_end && level + 1 < ev.level_pA.size()) {
                        ++level;
                        level_end += std::llround(ev.dwell_us[level] * p.rate_hz * 1e-6);
                    }
                    ideal = ev.level_pA[level];
                }
                if (p.pink_noise_pA > 0.0) ideal += pink.next(rng);
                shaped = rc > 0.0 ? rc * shaped + (1.0 - rc) * ideal : ideal;
                const double x = shaped + p.noise_pA * rng.normal();
                char* rec = bytes.data() + (g - b0) * arrays * value_size;
                for (int a = 0; a < arrays; ++a) {
                    // Other channels carry a constant, as a voltage channel would.
                    const double value = a == index ? x : 100.0 * (a + 1);
                    char* dst = rec + a * value_size;
                    if (p.format == SimulatedFormat::Float64) {
                        std::memcpy(dst, &value, 8);
                    } else if (p.format == SimulatedFormat::Int16) {
                        const double code = std::clamp(std::round(value / i16_scale), -32768.0, 32767.0);
                        const auto v = static_cast<std::int16_t>(code);
                        std::memcpy(dst, &v, 2);
                    } else {
                        const std::uint16_t mask = static_cast<std::uint16_t>(0xFFFFu & ~((1u << (16 - chimera.bits)) - 1u));
                        const double code = std::clamp(std::round((value - chimera.c()) / chimera.a()), 0.0, 65535.0);
                        const auto v = static_cast<std::uint16_t>(static_cast<std::uint16_t>(code) & mask);
                        std::memcpy(dst, &v, 2);
                    }
                }
            }
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        file.close();
        if (!file) return Out::failure("cannot write " + path.string());
        if (p.format == SimulatedFormat::Chimera) {
            if (auto s = write_chimera_settings(path, chimera, p.rate_hz); !s) return Out::failure(s.message());
        }
        out.files.push_back(path);
    }

    if (p.format != SimulatedFormat::Chimera) {
        IniFile ini;
        const bool f64 = p.format == SimulatedFormat::Float64;
        for (const char* section : {"Last Used", "Custom", "Kestrun Binary"}) {
            if (std::string(section) == "Last Used") ini.set(section, "file_type", p.files > 1 ? "Kestrun Binary" : "Custom");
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
        out.decoder_ini = out_dir / "binary_decoder.ini";
        if (auto s = ini.write_file(out.decoder_ini); !s) return Out::failure(s.message());
    }

    out.truth_csv = out_dir / "truth.csv";
    std::ofstream truth(out.truth_csv, std::ios::binary | std::ios::trunc);
    truth << "start_s,end_s,n_levels,level_current_pA,dwell_us\n";
    const auto join = [](const std::vector<double>& xs) {
        std::string s;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            if (i > 0) s.push_back(';');
            s.append(format_double(xs[i], true));
        }
        return s;
    };
    for (const auto& ev : out.events) {
        truth << format_double(static_cast<double>(ev.start_sample) / p.rate_hz, true) << ','
              << format_double(static_cast<double>(ev.end_sample) / p.rate_hz, true) << ','
              << ev.level_pA.size() << ',' << join(ev.level_pA) << ',' << join(ev.dwell_us) << '\n';
    }
    truth.close();
    if (!truth) return Out::failure("cannot write " + out.truth_csv.string());
    return out;
}

}  // namespace tessaline
