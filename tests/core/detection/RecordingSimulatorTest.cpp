#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/common/IniFile.h"
#include "core/common/TempDir.h"
#include "core/detection/RecordingRate.h"
#include "core/detection/RecordingSimulator.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// A folder that does not exist yet (the simulator makes it); removed when the tests end.
fs::path fresh_dir(const std::string& name) {
    const auto dir = tessaline::testing::process_scratch_dir("tessaline_sim", name);
    fs::remove_all(dir);
    return dir;
}

// 0.2 s at 100000 Hz are 20000 samples, shared by two files as 10000 doubles of 8 bytes each.
// Without noise the samples can be compared with the plan directly.
TEST(RecordingSimulator, Float64FilesFollowTheBinaryNamingAndHoldTheTrace) {
    const auto dir = fresh_dir("f64");
    SimulationParams p;
    p.seconds = 0.2;
    p.rate_hz = 100000.0;
    p.files = 2;
    p.noise_pA = 0.0;
    p.events_per_s = 100.0;
    const auto sim = simulate_recording(p, dir);
    ASSERT_TRUE(sim.ok()) << sim.error();
    ASSERT_EQ(sim->files.size(), 2u);
    const std::regex name(R"(simul_\d{4}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}_100000Hz\.bin)");
    for (const auto& f : sim->files) {
        EXPECT_TRUE(std::regex_match(f.filename().string(), name)) << f;
        EXPECT_EQ(fs::file_size(f), 10000u * 8u);
    }
    // The time stamp in the name runs from year to second with fixed widths, so sorting by name is
    // sorting by time; this needs the two files to carry different seconds.
    EXPECT_LT(sim->files[0].filename(), sim->files[1].filename());  // time order
    ASSERT_FALSE(sim->events.empty());

    // Noise-free: the samples are the baseline and the planned levels.
    std::ifstream in(sim->files[0], std::ios::binary);
    std::vector<double> x(10000);
    in.read(reinterpret_cast<char*>(x.data()), 80000);
    const auto& ev = sim->events.front();
    // start_sample is the first sample inside the event: the one before it still has the baseline
    // of 100 pA, and the event's own first level is 60 pA.
    EXPECT_DOUBLE_EQ(x[static_cast<std::size_t>(ev.start_sample - 1)], 100.0);
    EXPECT_DOUBLE_EQ(x[static_cast<std::size_t>(ev.start_sample)], ev.level_pA[0]);
    EXPECT_DOUBLE_EQ(ev.level_pA[0], 60.0);

    auto ini = IniFile::from_file(sim->decoder_ini);
    ASSERT_TRUE(ini.ok());
    EXPECT_EQ(ini->get("Last Used", "file_type"), "Kestrun Binary");
    EXPECT_EQ(ini->get("Last Used", "data_type"), "f");
    EXPECT_EQ(decoder_sampling_rate(sim->decoder_ini).value(), 100000.0);

    std::ifstream truth(sim->truth_csv);
    std::string header;
    std::getline(truth, header);
    EXPECT_EQ(header, "start_s,end_s,n_levels,level_current_pA,dwell_us");
}

TEST(RecordingSimulator, Int16WithHeaderAndChannels) {
    const auto dir = fresh_dir("i16");
    SimulationParams p;
    p.format = SimulatedFormat::Int16;
    p.seconds = 0.1;
    p.rate_hz = 100000.0;
    p.header_bytes = 16;
    p.n_arrays = 3;
    p.array_index = 2;
    p.baseline_pA = -200.0;
    p.noise_pA = 0.0;
    const auto sim = simulate_recording(p, dir);
    ASSERT_TRUE(sim.ok());
    // 0.1 s at 100000 Hz are 10000 samples per channel; with 3 channels of 2 bytes behind a
    // 16-byte header the file has 60016 bytes.
    EXPECT_EQ(fs::file_size(sim->files[0]), 16u + 10000u * 3u * 2u);
    auto ini = IniFile::from_file(sim->decoder_ini);
    const double scale = std::stod(*ini->get("Last Used", "scale"));
    std::ifstream in(sim->files[0], std::ios::binary);
    // Channels are interleaved, so the first sample of zero-based channel 2 lies two 2-byte values
    // after the header, at byte 20.
    in.seekg(16 + 2 * 2);
    std::int16_t code = 0;
    in.read(reinterpret_cast<char*>(&code), 2);
    // Integer codes round the current, so the value may be off by up to one step of the scale
    // taken from the decoder file.
    EXPECT_NEAR(code * scale, -200.0, scale);
}

TEST(RecordingSimulator, ChimeraSetsCarryTheirSettings) {
    const auto dir = fresh_dir("chimera");
    SimulationParams p;
    p.format = SimulatedFormat::Chimera;
    p.seconds = 0.05;
    p.rate_hz = 4166666.0;
    p.files = 2;
    const auto sim = simulate_recording(p, dir);
    ASSERT_TRUE(sim.ok()) << sim.error();
    ASSERT_EQ(sim->files.size(), 2u);
    const std::regex name(R"(simul_\d{8}_\d{6}\.log)");
    for (const auto& f : sim->files) {
        EXPECT_TRUE(std::regex_match(f.filename().string(), name)) << f;
        EXPECT_TRUE(fs::exists(fs::path(f).replace_extension(".mat")));
        EXPECT_TRUE(fs::exists(fs::path(f).replace_extension(".settings")));
    }
    EXPECT_EQ(chimera_sampling_rate(sim->files[0]).value(), 4166666.0);
    fs::remove(fs::path(sim->files[0]).replace_extension(".settings"));
    EXPECT_EQ(chimera_sampling_rate(sim->files[0]).value(), 4166666.0);  // from the .mat file
    fs::remove(fs::path(sim->files[0]).replace_extension(".mat"));
    EXPECT_TRUE(test::fails_with(chimera_sampling_rate(sim->files[0]), "No settings beside"));
}

// The white noise is a standard normal scaled by noise_pA: its moments and tail fractions on
// 2,000,000 draws, and the same samples however the recording is split into files.
TEST(RecordingSimulator, WhiteNoiseIsGaussianAndIndependentOfTheFileSplit) {
    SimulationParams p;
    p.seconds = 2.0;
    p.rate_hz = 1000000.0;
    // Without events the trace is baseline plus noise throughout, so subtracting 50 and dividing
    // by 4 recovers the normal draws.
    p.events_per_s = 0.0;
    p.baseline_pA = 50.0;
    p.noise_pA = 4.0;
    // Joins the files in the order the simulator lists them, which must be time order for the
    // comparison at the end to hold.
    const auto read_all = [](const SimulationOutput& sim) {
        std::vector<double> x;
        for (const auto& f : sim.files) {
            std::ifstream in(f, std::ios::binary);
            std::vector<double> part(fs::file_size(f) / 8);
            in.read(reinterpret_cast<char*>(part.data()),
                    static_cast<std::streamsize>(part.size() * 8));
            x.insert(x.end(), part.begin(), part.end());
        }
        return x;
    };
    const auto one = simulate_recording(p, fresh_dir("noise_1"));
    ASSERT_TRUE(one.ok()) << one.error();
    const std::vector<double> x = read_all(*one);
    ASSERT_EQ(x.size(), 2000000u);
    double sum = 0.0, sum2 = 0.0, sum4 = 0.0;
    std::size_t beyond[3] = {0, 0, 0};  // |z| > 1, 3, 3.7 (the ziggurat's tail starts at 3.65)
    for (const double v : x) {
        const double z = (v - p.baseline_pA) / p.noise_pA;
        sum += z;
        sum2 += z * z;
        sum4 += z * z * z * z;
        const double a = std::abs(z);
        beyond[0] += a > 1.0;
        beyond[1] += a > 3.0;
        beyond[2] += a > 3.7;
    }
    const double n = static_cast<double>(x.size());
    EXPECT_NEAR(sum / n, 0.0, 0.005);  // 7 standard errors
    // A standard normal has a second moment of 1 and a fourth of 3. On 2,000,000 draws their
    // standard errors are about 0.001 and 0.007, so these tolerances are about 10 and 7 of them.
    EXPECT_NEAR(sum2 / n, 1.0, 0.01);
    EXPECT_NEAR(sum4 / n, 3.0, 0.05);
    // Two-sided normal tail probabilities; tolerances about 5 standard errors.
    EXPECT_NEAR(beyond[0] / n, 0.31731, 0.0017);
    EXPECT_NEAR(beyond[1] / n, 0.0026998, 0.00020);
    EXPECT_NEAR(beyond[2] / n, 0.00021562, 0.000050);

    // Everything but the file count stays the same. 2,000,000 does not divide by 3, so the files
    // differ in length, and vector equality also catches a lost or repeated sample at a boundary.
    p.files = 3;
    const auto split = simulate_recording(p, fresh_dir("noise_3"));
    ASSERT_TRUE(split.ok()) << split.error();
    EXPECT_EQ(read_all(*split), x);
}

// The 16-bit formats take the packed fast path: a file boundary inside a chunk of draws must not
// make the next file start over at the chunk's first draws (it did).
TEST(RecordingSimulator, SixteenBitSamplesAreIndependentOfTheFileSplit) {
    const auto bytes_of = [](const SimulationOutput& sim, std::uintmax_t skip_per_file) {
        std::string all;
        for (const auto& f : sim.files) {
            std::ifstream in(f, std::ios::binary);
            std::string part((std::istreambuf_iterator<char>(in)), {});
            all += part.substr(std::min<std::size_t>(part.size(), skip_per_file));
        }
        return all;
    };
    for (const SimulatedFormat format : {SimulatedFormat::Int16, SimulatedFormat::Chimera}) {
        SCOPED_TRACE(format == SimulatedFormat::Int16 ? "i16" : "chimera");
        SimulationParams p;
        p.format = format;
        p.seconds = 1.0;
        p.rate_hz = 250000.0;
        p.noise_pA = 5.0;
        const std::string tag = format == SimulatedFormat::Int16 ? "i16" : "chimera";
        const auto one = simulate_recording(p, fresh_dir("split16_1_" + tag));
        ASSERT_TRUE(one.ok()) << one.error();
        p.files = 3;
        const auto three = simulate_recording(p, fresh_dir("split16_3_" + tag));
        ASSERT_TRUE(three.ok()) << three.error();
        ASSERT_EQ(three->files.size(), 3u);
        const auto header = static_cast<std::uintmax_t>(p.header_bytes);
        EXPECT_EQ(bytes_of(*three, header), bytes_of(*one, header));
    }
}

TEST(RecordingSimulator, RefusesInconsistentParameters) {
    SimulationParams p;
    p.array_index = 1;  // only one array
    EXPECT_TRUE(test::fails_with(simulate_recording(p, fresh_dir("bad")),
                                 "simulate: inconsistent parameters"));
    p = SimulationParams{};
    p.min_levels = 3;
    p.max_levels = 2;
    EXPECT_TRUE(test::fails_with(simulate_recording(p, fresh_dir("bad2")),
                                 "simulate: inconsistent parameters"));
}

// The amplifier's Bessel low-pass: a short event keeps the fraction of its depth the filter's
// own pulse response gives, a long one reaches it, the baseline before starts at rest.
TEST(RecordingSimulator, BesselShapingAttenuatesShortEventsAsTheFilterDoes) {
    const auto dir = fresh_dir("bessel");
    SimulationParams p;
    p.seconds = 0.2;
    p.rate_hz = 500000.0;
    p.noise_pA = 0.0;
    p.baseline_pA = 136.0;
    p.events_per_s = 200.0;
    p.depth_min_pA = p.depth_max_pA = 88.0;
    p.shaping_cutoff_hz = 100000.0;
    p.shaping_bessel_poles = 4;
    for (const double dwell_us : {4.0, 100.0}) {
        SCOPED_TRACE(dwell_us);
        p.dwell_min_us = p.dwell_max_us = dwell_us;
        const auto sim = simulate_recording(p, dir / std::to_string(int(dwell_us)));
        ASSERT_TRUE(sim.ok()) << sim.error();
        ASSERT_GT(sim->events.size(), 5u);
        std::ifstream in(sim->files[0], std::ios::binary);
        std::vector<double> x(100000);
        in.read(reinterpret_cast<char*>(x.data()), 800000);
        EXPECT_DOUBLE_EQ(x[0], 136.0);
        const auto& ev = sim->events[1];
        const double deepest =
            *std::min_element(x.begin() + ev.start_sample, x.begin() + ev.end_sample + 10);
        // A 2-sample pulse through this filter keeps 0.81 of its depth (core's pulse response).
        const double kept = (136.0 - deepest) / 88.0;
        EXPECT_NEAR(kept, dwell_us < 10.0 ? 0.81 : 1.0, 0.02);
    }
    p.shaping_bessel_poles = 11;
    EXPECT_TRUE(test::fails_with(simulate_recording(p, fresh_dir("bad_bessel")), "1 to 10 poles"));
    p.shaping_bessel_poles = 4;
    p.shaping_cutoff_hz = 1e7;
    EXPECT_TRUE(test::fails_with(simulate_recording(p, fresh_dir("bad_bessel2")),
                                 "lies above what 500000 Hz sampling can show"));
}

// A length whose sample count overflows an int64 ran on with a negative count and exited 0.
TEST(RecordingSimulator, LengthsOutsideTheSampleBoundsAreRefusedWritingNothing) {
    const double seconds[] = {1e300, 1e-9, 1e10, 2e7};
    for (double length : seconds) {
        SCOPED_TRACE(length);
        SimulationParams p;
        p.seconds = length;
        p.rate_hz = length == 2e7 ? 1e6 : 250000.0;  // 2e13 samples: beyond 2^40
        const auto dir = fresh_dir("too_long") / "out";
        const auto result = simulate_recording(p, dir);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find("samples; 1 to 1099511627776 samples"), std::string::npos)
            << result.error();
        EXPECT_FALSE(std::filesystem::exists(dir));
    }
}

}  // namespace
}  // namespace tessaline
