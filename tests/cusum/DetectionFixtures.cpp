#include "DetectionFixtures.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "core/common/TempDir.h"
#include "cusum/LibraryConfig.h"
#include "cusum/SampleSource.h"

namespace tessaline::cusum::testing {

Trace make_trace(const TraceShape& shape) {
    Trace t;
    std::mt19937_64 rng(shape.seed);
    std::normal_distribution<double> noise(0.0, shape.noise_pA);
    t.samples.resize(static_cast<std::size_t>(shape.n));
    // The product of sign and toward picks the side events lie on: with depth 30, baseline 100
    // goes to 70 and -100 to -70, or to 130 and -130 with enhancement.
    const double sign = shape.baseline_pA >= 0.0 ? 1.0 : -1.0;
    const double toward = shape.enhancement ? 1.0 : -1.0;
    // More than 500 baseline samples stay after the last event. spacing must be positive or the
    // loop cannot end; the default shape gives 100 events, the last at 199000.
    for (std::int64_t s = shape.first; s + shape.event_len + 500 < shape.n; s += shape.spacing) {
        TrueEvent ev{s, s + shape.event_len, {}};
        // Levels step down by equal parts: depths depth*(j+1)/levels for j = 0..levels-1,
        // alternately ordered so consecutive levels always differ.
        for (int j = 0; j < shape.levels; ++j) {
            const double depth = shape.depth_pA * (1.0 + j) / shape.levels;
            ev.levels_pA.push_back(shape.baseline_pA + toward * sign * depth);
        }
        t.events.push_back(ev);
    }
    // Events are in time order, so k only moves forward and one pass over the samples is enough.
    std::size_t k = 0;
    for (std::int64_t g = 0; g < shape.n; ++g) {
        double x = shape.baseline_pA;
        while (k < t.events.size() && g >= t.events[k].end) ++k;
        if (k < t.events.size() && g >= t.events[k].start) {
            const auto& ev = t.events[k];
            // The last level takes the remainder: 100 samples in 3 levels give per = 33, and
            // offset 99 would index level 3 without the clamp. event_len must be at least levels,
            // or per is zero.
            const std::int64_t per =
                (ev.end - ev.start) / static_cast<std::int64_t>(ev.levels_pA.size());
            const auto j = std::min<std::size_t>(static_cast<std::size_t>((g - ev.start) / per),
                                                 ev.levels_pA.size() - 1);
            x = ev.levels_pA[j];
        }
        t.samples[static_cast<std::size_t>(g)] = x + noise(rng);
    }
    return t;
}

Settings default_settings(const std::filesystem::path& output_folder, double fs) {
    return {{"output_folder", output_folder.string()},
            {"datatype", "1"},
            {"samplingfreq", std::to_string(fs)},
            {"readlength", "50000.0"},
            {"read_whole_file", "1"},
            {"baseline_min", "-1000.0"},
            {"baseline_max", "1000.0"},
            {"threshold", "5.0"},
            {"hysteresis", "6.0"},
            {"cusum_delta", "4.0"},
            {"cusum_elasticity", "4.0"},
            {"cusum_minstep", "3.0"},
            {"subevent_minpoints", "4.0"},
            {"padding_wait", "20.0"},
            {"stepfit_samples", "0.0"},
            {"event_minpoints", "3.0"},
            {"event_maxpoints", "20000.0"}};
}

Settings settings_500khz() {
    auto settings = default_settings("", 500000.0);
    settings["threshold"] = "6.0";
    settings["hysteresis"] = "7.0";
    settings["padding_wait"] = "50";
    settings["event_minpoints"] = "6";
    settings["stepfit_samples"] = "40";
    settings["subevent_minpoints"] = "10";
    settings["readlength"] = "100000";
    return settings;
}

std::string config_text(const Settings& settings) {
    std::string out = "[IO Settings]\n";
    for (const auto& [k, v] : settings) out += k + "=" + v + "\n";
    return out;
}

MemoryRun run_in_memory(const std::string& name, Settings settings, std::vector<double> samples) {
    MemoryRun run;
    run.out = scratch_dir(name) / "out";
    settings["output_folder"] = run.out.string();
    const LibraryConfig config = parse_library_config(config_text(settings));
    MemorySource source(std::move(samples));
    run.summary = run_detection(config, source, 8, run.log);
    return run;
}

std::filesystem::path scratch_dir(const std::string& name) {
    return tessaline::testing::process_scratch_dir("tessaline_cusum", name);
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
    // If this throws, the destructor does not run, which is fine because the directory has not
    // changed yet.
    std::filesystem::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
    // The error_code overload keeps a failed restore from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::map<std::string, std::string>> read_csv(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    const auto split = [](const std::string& l) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream ss(l);
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        // getline yields nothing after a final comma, so "a,b," would lose its empty third cell
        // without this.
        if (!l.empty() && l.back() == ',') cells.emplace_back();
        return cells;
    };
    if (!std::getline(in, line)) return rows;
    header = split(line);
    while (std::getline(in, line)) {
        const auto cells = split(line);
        std::map<std::string, std::string> row;
        // The header sets the columns: short rows are padded with empty text and extra cells are
        // dropped.
        for (std::size_t i = 0; i < header.size(); ++i)
            row[header[i]] = i < cells.size() ? cells[i] : "";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<double> split_list(const std::string& cell) {
    std::vector<double> out;
    std::string part;
    std::istringstream ss(cell);
    while (std::getline(ss, part, ';')) out.push_back(std::stod(part));
    return out;
}

MatchStats match_events(const std::vector<std::map<std::string, std::string>>& rows,
                        const std::vector<TrueEvent>& truth, double fs, double tol_samples) {
    MatchStats m;
    m.truth = static_cast<int>(truth.size());
    // Each true event can be claimed once, so a second detection of it counts as accepted but not
    // matched and lowers the precision.
    std::vector<bool> used(truth.size(), false);
    for (const auto& row : rows) {
        const int type = std::stoi(row.at("type"));
        if (type != 0 && type != 1) continue;
        ++m.accepted;
        const double start = std::stod(row.at("start_time_s")) * fs;
        // For example, 400 us at 250 kHz is 100 samples.
        const double end = start + std::stod(row.at("duration_us")) * 1e-6 * fs;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            if (used[i]) continue;
            if (std::abs(start - static_cast<double>(truth[i].start)) <= tol_samples &&
                std::abs(end - static_cast<double>(truth[i].end)) <= tol_samples) {
                used[i] = true;
                ++m.matched;
                break;
            }
        }
    }
    m.recall = m.truth > 0 ? static_cast<double>(m.matched) / m.truth : 1.0;
    m.precision = m.accepted > 0 ? static_cast<double>(m.matched) / m.accepted : 1.0;
    return m;
}

}  // namespace tessaline::cusum::testing
