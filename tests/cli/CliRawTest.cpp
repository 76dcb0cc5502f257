// The raw-recording subcommands of tessaline-cli, run as a user would run them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "CliRunner.h"
#include "core/raw/DataMap.h"
#include "core/raw/RawTestFiles.h"

namespace tessaline {
namespace {

using testing::CliResult;
using testing::run_cli;
using Args = std::vector<std::string>;

Args concat(Args first, const Args& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) values.push_back(std::stod(line));
    return values;
}

void write_decoder(const std::filesystem::path& path, double samplerate) {
    std::ofstream(path) << "[Last Used]\nfile_type = Custom\nheader_bytes = 0\nsamplerate = "
                        << samplerate
                        << "\nn_arrays = 1\narray_index = 0\ndata_size = 2\ndata_type = u\n"
                           "data_order = <\nbitmask = 65532\nscale = 0.25\noffset = -100.0\n";
}

TEST(RawCli, TracePrintsTheWindowAndRefusalsExitTwo) {
    test::TempDir dir;
    test::write_u16_le(dir / "r.bin", {1, 2, 7, 400, 65535, 12});
    write_decoder(dir / "dec.ini", 2.0);
    const Args base{"trace", "--type", "binary", "--decoder", (dir / "dec.ini").string()};
    const std::string file = (dir / "r.bin").string();

    CliResult ok = run_cli(concat(base, {"--start", "0.5", "--end", "2.5", file}));
    ASSERT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out,
              "-1.000000000000000000e+02\n"
              "-9.900000000000000000e+01\n"
              "0.000000000000000000e+00\n"
              "1.628300000000000000e+04\n");
    EXPECT_EQ(ok.err, "");

    CliResult refused = run_cli(concat(base, {"--start", "3", "--end", "4", file}));
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Invalid Data Request: Invalid data selection: 3.0 to 4.0s\n");

    // A refused filter is a message, not a refusal: the unfiltered window still prints.
    CliResult unfiltered = run_cli(
        concat(base, {"--start", "0", "--end", "1", "--cutoff", "5", "--order", "4", file}));
    EXPECT_EQ(unfiltered.exit_code, 0);
    EXPECT_EQ(numbers(unfiltered.out), (std::vector<double>{-100.0, -100.0}));
    EXPECT_EQ(unfiltered.err.rfind("Invalid Bessel Filter: Digital filter cutoff frequency", 0),
              0U);

    CliResult missing = run_cli(
        {"trace", "--type", "chimera", "--start", "0", "--end", "1", (dir / "x.log").string()});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err,
              "Data file not found: File missing or renamed: " + (dir / "x.log").string() +
                  "\nNo Data: No timeseries has been loaded\n");
}

TEST(RawCli, Abf2InfoAndTraceUseTheComputedLayoutWithoutWritingSettings) {
    test::TempDir dir;
    test::Abf2Fixture f;
    test::Abf2Channel voltage;
    voltage.name = "Vm";
    voltage.units = "mV";
    voltage.instrument_scale = 0.25f;
    test::Abf2Channel current;
    current.name = "Im";
    current.units = "nA";
    current.instrument_scale = 0.5f;  // scale 1 / 0.5 x 10 / 32768, then x 1000 for nA
    f.channels = {voltage, current};
    for (std::int16_t r = 0; r < 4; ++r) {
        test::append_value(f.data, static_cast<std::int16_t>(-5 * r));    // Vm
        test::append_value(f.data, static_cast<std::int16_t>(1000 + r));  // Im
    }
    test::write_bytes(dir / "f.abf", test::build_abf2(f));

    CliResult info = run_cli({"abf2-info", (dir / "f.abf").string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(info.out,
              "version=ABF2\nchannels=Vm,Im\nunits=mV,nA\n"
              "scale_factors=0.001220703125,0.0006103515625\noffsets=0,0\n"
              "samplerate=2.500000000000000000e+05\nsamples_per_channel=4\n"
              "duration_s=1.6e-05\ndata_format=<i2\nheader_bytes=2048\n"
              "guessed_channel=Im\n");

    const auto decoder = dir / "configs_not_written.ini";
    CliResult trace = run_cli({"trace", "--type", "abf2", "--decoder", decoder.string(), "--start",
                               "0", "--end", "1", (dir / "f.abf").string()});
    ASSERT_EQ(trace.exit_code, 0) << trace.err;
    const double scale = 10.0 / 32768.0 / 0.5 * 1000.0;
    EXPECT_EQ(numbers(trace.out),
              (std::vector<double>{1000 * scale, 1001 * scale, 1002 * scale, 1003 * scale}));
    EXPECT_FALSE(std::filesystem::exists(decoder));

    // The voltage channel by name: no unit factor, and an unknown name is refused.
    CliResult vm = run_cli({"trace", "--type", "abf2", "--channel", "Vm", "--start", "0", "--end",
                            "1", (dir / "f.abf").string()});
    ASSERT_EQ(vm.exit_code, 0) << vm.err;
    EXPECT_EQ(numbers(vm.out)[1], -5 * 0.001220703125);
    CliResult unknown = run_cli({"trace", "--type", "abf2", "--channel", "X", "--start", "0",
                                 "--end", "1", (dir / "f.abf").string()});
    EXPECT_EQ(unknown.exit_code, 2);

    test::write_bytes(dir / "old.abf", {'A', 'B', 'F', ' ', 0, 0, 0, 0});
    CliResult old = run_cli({"abf2-info", (dir / "old.abf").string()});
    EXPECT_EQ(old.exit_code, 2);
    EXPECT_EQ(old.err,
              "Unsupported Filetype: ABF1 files are not supported. Contact Kestrun for more "
              "information\n");
    // Anything else is not called ABF1.
    test::write_bytes(dir / "notes.abf", {'n', 'o', 't', 'e', 's', '\n', 0, 0});
    CliResult other = run_cli({"abf2-info", (dir / "notes.abf").string()});
    EXPECT_EQ(other.exit_code, 2);
    EXPECT_EQ(other.err,
              "Unsupported Filetype: This is not an ABF file: it does not start with an ABF "
              "signature\n");
}

// A window longer than the pieces the trace streams in, filtered or not, prints exactly what
// printf("%.18e") made of the window read whole.
TEST(RawCli, AStreamedTracePrintsTheWholeWindowsText) {
    test::TempDir dir;
    std::vector<std::uint16_t> samples(150001);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint16_t>(20000 + (i * 7919) % 1031 + (i / 5000) * 40);
    test::write_u16_le(dir / "long.bin", samples);
    write_decoder(dir / "dec.ini", 100000.0);
    auto map = DataMap::open(
        {dir / "long.bin"}, "binary", [](const RawMessage&) {}, dir / "dec.ini");
    ASSERT_TRUE(map.ok()) << map.error();
    for (const bool filtered : {false, true}) {
        const auto window =
            filtered ? map->get_data(0.1, 1.49, 20000.0, 4) : map->get_data(0.1, 1.49);
        ASSERT_TRUE(window);
        std::string expected;
        for (const double x : *window) {
            char text[64];
            expected.append(
                text, static_cast<std::size_t>(std::snprintf(text, sizeof text, "%.18e\n", x)));
        }
        Args args{"trace",   "--type", "binary", "--decoder", (dir / "dec.ini").string(),
                  "--start", "0.1",    "--end",  "1.49"};
        if (filtered) args = concat(args, {"--cutoff", "20000", "--order", "4"});
        args.push_back((dir / "long.bin").string());
        const CliResult run = run_cli(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(window->size(), 139000U);
        EXPECT_TRUE(run.out == expected) << "filtered " << filtered;
    }
}

TEST(RawCli, PsdAndBaselineOfGaussianNoise) {
    test::TempDir dir;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 40.0);
    std::vector<std::uint16_t> samples(20000);
    for (auto& s : samples) s = static_cast<std::uint16_t>(std::lround(20000.0 + noise(rng)));
    test::write_u16_le(dir / "n.bin", samples);
    write_decoder(dir / "dec.ini", 10000.0);
    const Args args{"--type", "binary", "--decoder", (dir / "dec.ini").string(), "--start",
                    "0",      "--end",  "2",         (dir / "n.bin").string()};

    CliResult psd = run_cli(concat({"psd"}, args));
    ASSERT_EQ(psd.exit_code, 0) << psd.err;
    std::istringstream lines(psd.out);
    std::string line;
    std::size_t count = 0;
    double last_rms = 0.0;
    while (std::getline(lines, line)) {
        double f, p, rms;
        char c1, c2;
        std::istringstream fields(line);
        ASSERT_TRUE(fields >> f >> c1 >> p >> c2 >> rms) << line;
        char text[96];
        std::snprintf(text, sizeof text, "%.18e,%.18e,%.18e", f, p, rms);
        EXPECT_EQ(line, text);  // 19 digits read back exactly, so this is printf's form
        EXPECT_DOUBLE_EQ(f, 0.5 * static_cast<double>(count));  // one segment of 20000 samples
        last_rms = rms;
        ++count;
    }
    EXPECT_EQ(count, 10001U);
    // The cumulative noise reaches the window's deviation (0.25 pA a count).
    EXPECT_NEAR(last_rms, 10.0, 0.5);

    CliResult baseline = run_cli(concat({"baseline"}, args));
    ASSERT_EQ(baseline.exit_code, 0) << baseline.err;
    const auto comma = baseline.out.find(',');
    ASSERT_NE(comma, std::string::npos) << baseline.out;
    // Masked to multiples of 4 counts, 0.25 pA each, less 100 pA.
    EXPECT_NEAR(std::stod(baseline.out.substr(0, comma)), 0.25 * 19998.5 - 100.0, 1.0);
    EXPECT_NEAR(std::stod(baseline.out.substr(comma + 1)), 10.0, 1.0);
}

}  // namespace
}  // namespace tessaline
