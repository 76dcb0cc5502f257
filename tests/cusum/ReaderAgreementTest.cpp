// The app and the detection library read the same recordings and settings alike: the data map
// and the library's reader give the same samples for every layout, and the config.txt the
// settings model writes reads back in the library's parser to the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "DetectionFixtures.h"
#include "core/detection/DetectionSettings.h"
#include "core/detection/RecordingSimulator.h"
#include "core/raw/DataMap.h"
#include "core/raw/DecoderSettings.h"
#include "cusum/LibraryConfig.h"
#include "cusum/RawFileSource.h"
#include "cusum/RunError.h"
#include "support/TestSupport.h"

namespace tessaline::cusum {
namespace {

namespace fs = std::filesystem;

// Equal values, or both NaN: random bytes hold NaN patterns for every float format.
using test::same_or_both_nan;

void expect_same_samples(const std::vector<double>& app, const std::vector<double>& library,
                         const std::string& name) {
    ASSERT_EQ(app.size(), library.size()) << name;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < app.size(); ++i) {
        if (!same_or_both_nan(app[i], library[i]) && differing++ < 3) {
            ADD_FAILURE() << name << " sample " << i << ": data map " << app[i] << ", library "
                          << library[i];
        }
    }
    EXPECT_EQ(differing, 0u) << name;
}

// Each layout is saved once as a decoder file and read by both sides from that same file, so the
// parsing of the layout is compared along with the decoding of the samples.
TEST(ReaderAgreement, DataMapAndLibraryReaderGiveTheSameSamplesForEveryLayout) {
    const auto dir = testing::scratch_dir("reader_agreement");
    // The fixed seed makes a failure repeatable. One generator serves all cases in turn, so a case
    // inserted early changes the bytes of those after it.
    std::mt19937_64 random(7);
    struct Case {
        const char* type;  // "f", "u", "i"
        int size;
        const char* order;  // "<", ">"
        const char* file_type;
    };
    std::vector<Case> cases;
    for (const char* type : {"f", "u", "i"}) {
        for (int size : {2, 4, 8}) {
            for (const char* order : {"<", ">"}) cases.push_back({type, size, order, "Custom"});
        }
    }
    cases.push_back({"u", 2, "<", "abf2"});  // never masked
    // The upper-case spelling checks that both sides also agree when the file type is written
    // differently.
    cases.push_back({"u", 2, ">", "ABF2"});
    for (const auto& c : cases) {
        const std::string name =
            std::string(c.order) + c.type + std::to_string(c.size) + " " + c.file_type;
        DecoderSettings layout;
        layout.file_type = c.file_type;
        layout.header_bytes = 12;
        layout.samplerate = 1000.0;
        // Three arrays with the middle one selected, behind a 12-byte header: an error in offset
        // or stride on one side alone would give different samples.
        layout.n_arrays = 3;
        layout.array_index = 1;
        layout.data_size = c.size;
        layout.data_type = c.type;
        layout.data_order = c.order;
        layout.bitmask = 0xFFFFFFFFFFFFFFFCULL;  // clears two bits where a mask applies
        layout.scale = 0.37;
        layout.offset = -12.5;
        const auto decoder = dir / "decoder.ini";
        // Must come before either reader opens the files, as both take their layout from this
        // path, which is overwritten for every case.
        ASSERT_TRUE(save_last_used(decoder, layout).ok());
        // Three files of random bytes.
        std::vector<fs::path> files;
        for (int f = 0; f < 3; ++f) {
            files.push_back(dir / ("rec" + std::to_string(f) + ".bin"));
            // The lengths differ on purpose: 300, 350 and 400 records, 1050 samples in all, so an
            // error at a file boundary is not hidden by equal sizes. At two bytes per value the
            // first file has 12 + 300 * 3 * 2 = 1812 bytes.
            std::string bytes(static_cast<std::size_t>(12 + (300 + 50 * f) * 3 * c.size), '\0');
            for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
            std::ofstream(files.back(), std::ios::binary) << bytes;
        }
        const std::string type = std::string(c.file_type) == "Custom" ? "binary" : "abf2";
        auto map = DataMap::open(files, type, nullptr, decoder);
        ASSERT_TRUE(map.ok()) << name << ": " << map.error();
        // get_data takes seconds, so the sample count is divided by the layout's rate of 1000:
        // 1050 samples are 1.05 s. A rate changed above must be changed here too.
        const auto app = map->get_data(0.0, static_cast<double>(map->total_samples()) / 1000.0);
        ASSERT_TRUE(app.has_value()) << name;

        const BinaryLayout l = read_decoder_layout(decoder);
        // The source takes one layout per file; the three files share the same one here.
        RawFileSource source(files, {l, l, l});
        // Checked before the buffer is sized from the library's own count, so a lost or extra
        // sample is reported as such.
        ASSERT_EQ(source.size(), map->total_samples()) << name;
        std::vector<double> library(static_cast<std::size_t>(source.size()));
        source.read(0, source.size(), library.data());
        expect_same_samples(*app, library, name);
    }
}

// An ABF2 layout bounds the records to the data section: the bytes after it (other sections,
// here not even whole records) are read by neither reader, and a file too short for the
// records is refused by both.
TEST(ReaderAgreement, BoundedLayoutsReadExactlyTheirRecordsInBothReaders) {
    const auto dir = testing::scratch_dir("reader_agreement_bounded");
    DecoderSettings layout;
    layout.file_type = "abf2";
    layout.header_bytes = 8;
    layout.samplerate = 1000.0;
    layout.n_arrays = 2;
    layout.array_index = 1;
    layout.data_size = 2;
    layout.data_type = "i";
    layout.bitmask = 65535;
    layout.scale = 0.5;
    layout.offset = 10.0;
    layout.n_records = 3;
    const auto decoder = dir / "decoder.ini";
    ASSERT_TRUE(save_last_used(decoder, layout).ok());
    std::string bytes(8, '\0');
    for (std::int16_t v : {0, 2, 0, -4, 0, 6}) bytes.append(reinterpret_cast<const char*>(&v), 2);
    bytes.append(7, '\x7F');  // not samples
    const auto file = dir / "rec.abf";
    std::ofstream(file, std::ios::binary) << bytes;

    auto map = DataMap::open({file}, "abf2", nullptr, decoder);
    ASSERT_TRUE(map.ok()) << map.error();
    EXPECT_EQ(map->total_samples(), 3);
    const auto app = map->get_data(0.0, 1.0);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(*app, (std::vector<double>{11.0, 8.0, 13.0}));
    const BinaryLayout l = read_decoder_layout(decoder);
    EXPECT_EQ(l.n_records, 3);
    RawFileSource source({file}, {l});
    EXPECT_TRUE(source.notes().empty());
    ASSERT_EQ(source.size(), 3);
    std::vector<double> library(3);
    source.read(0, 3, library.data());
    expect_same_samples(*app, library, "bounded");

    layout.n_records = 5;  // one more than the 19 bytes after the header hold
    ASSERT_TRUE(save_last_used(decoder, layout).ok());
    auto cut = DataMap::open({file}, "abf2", nullptr, decoder);
    ASSERT_FALSE(cut.ok());
    EXPECT_NE(cut.error().find("truncated"), std::string::npos) << cut.error();
    try {
        RawFileSource refused({file}, {read_decoder_layout(decoder)});
        ADD_FAILURE() << "a truncated file was read";
    } catch (const RunError& e) {
        EXPECT_EQ(e.code(), RESULT_DATA);
        EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
    }
}

// Reads a simulated recording through both readers. The scaling is not given by the test: each
// side has to work it out from the files the simulator wrote.
TEST(ReaderAgreement, ChimeraRecordingsReadAlike) {
    const auto dir = testing::scratch_dir("reader_agreement_chimera");
    SimulationParams p;
    p.format = SimulatedFormat::Chimera;
    p.seconds = 0.05;
    p.rate_hz = 100000.0;
    p.files = 3;
    p.seed = 3;
    const auto sim = simulate_recording(p, dir);
    ASSERT_TRUE(sim.ok()) << sim.error();
    auto map = DataMap::open(sim->files, "chimera", nullptr);
    ASSERT_TRUE(map.ok()) << map.error();
    const auto app =
        map->get_data(0.0, static_cast<double>(map->total_samples()) / map->samplerate());
    ASSERT_TRUE(app.has_value());
    std::vector<BinaryLayout> layouts;
    // Each log gets a layout of its own, in the same order as the files, since the source pairs
    // the two lists by position.
    for (const auto& f : sim->files) layouts.push_back(read_chimera_layout(f));
    RawFileSource source(sim->files, layouts);
    std::vector<double> library(static_cast<std::size_t>(source.size()));
    source.read(0, source.size(), library.data());
    expect_same_samples(*app, library, "chimera");
}

// The settings model's config.txt, read by the library's parser, gives back every value the
// model holds, converted to samples the way the model writes them.
TEST(ReaderAgreement, SettingsWrittenByTheModelReadBackInTheLibrary) {
    for (const auto& [kind, rate] : {std::pair{RecordingKind::Binary, 250000.0},
                                     std::pair{RecordingKind::Chimera, 4166666.0}}) {
        DetectionSettings settings(TESSALINE_STAGE_DIR "/share/tessaline");
        auto loaded = settings.load_config(kind, rate, false);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        ASSERT_FALSE(loaded.value().has_value());
        settings.set_everywhere("Output Folder", std::string("/data/run 7/output"));
        settings.set_everywhere("Maximum Event Length",
                                100.0);  // 24.999999999999996 samples at 250 kHz
        settings.set_everywhere("Minimum Event Length", 10.0);
        settings.set_everywhere("Use Data Filter", std::int64_t{1});
        settings.set_everywhere("Data Filter Cutoff Frequency", 50000.0);
        settings.set_everywhere("Data Filter Order", std::int64_t{6});
        settings.set_everywhere("Attempt Recovery", 1.0);
        settings.set_everywhere("Read Whole File", std::int64_t{0});
        settings.set_everywhere("Start Time", 0.25);
        settings.set_everywhere("End Time", 0.0);
        const LibraryConfig c = parse_library_config(settings.config_text(rate));
        EXPECT_TRUE(c.unknown_keys.empty());
        // The first place a setting sits, as a double.
        const auto value = [&](const char* name) {
            for (const auto& [section, entries] : settings.cusum_config()) {
                for (const auto& [display, v] : entries) {
                    if (display != name) continue;
                    if (const auto* d = std::get_if<double>(&v)) return *d;
                    if (const auto* i = std::get_if<std::int64_t>(&v))
                        return static_cast<double>(*i);
                }
            }
            ADD_FAILURE() << name << " missing";
            return 0.0;
        };
        // A structured binding cannot be captured by clang 14; a copy can.
        const double fs = rate;
        const auto us = [&](const char* name) { return (value(name) * 1e-6) * fs; };
        const auto s = [&](const char* name) { return value(name) * fs; };
        SCOPED_TRACE(rate);
        EXPECT_EQ(c.output_folder, "/data/run 7/output");
        EXPECT_EQ(c.datatype, kind == RecordingKind::Chimera ? 0 : 1);
        EXPECT_EQ(c.fs, rate);
        EXPECT_EQ(c.readlength, s("Chunk Size") > 0 ? s("Chunk Size") : rate);
        EXPECT_FALSE(c.read_whole_file);
        EXPECT_EQ(c.start, s("Start Time"));
        EXPECT_EQ(c.finish, s("End Time"));
        EXPECT_TRUE(c.use_data_filter);
        EXPECT_EQ(c.data_cutoff, 50000.0);
        EXPECT_EQ(c.data_poles, 6);
        EXPECT_EQ(c.use_event_filter, value("Use Event Filter") != 0.0);
        EXPECT_EQ(c.event_cutoff, value("Event Filter Cutoff Frequency"));
        EXPECT_EQ(c.event_poles, static_cast<int>(value("Event Filter Order")));
        EXPECT_EQ(c.event_direction, static_cast<int>(value("Event Direction")));
        EXPECT_EQ(c.baseline_min, value("Minimum Baseline"));
        EXPECT_EQ(c.baseline_max, value("Maximum Baseline"));
        EXPECT_EQ(c.manual_baseline_override, value("Manual Baseline Override") != 0.0);
        EXPECT_EQ(c.threshold, value("Detection Threshold"));
        EXPECT_EQ(c.hysteresis, value("Detection Hysteresis"));
        EXPECT_EQ(c.cusum_delta, value("Sensitivity"));
        EXPECT_EQ(c.cusum_elasticity, value("Elasticity"));
        EXPECT_EQ(c.cusum_minstep, value("Minimum Step Size"));
        EXPECT_EQ(c.subevent_minpoints, us("Minimum Step Separation"));
        EXPECT_EQ(c.intra_threshold, value("Internal Detection Threshold"));
        EXPECT_EQ(c.intra_hysteresis, value("Internal Detection Hysteresis"));
        EXPECT_EQ(c.padding_wait, us("Baseline Wait Time"));
        EXPECT_EQ(c.stepfit_samples, us("Nonlinear Fit Threshold"));
        EXPECT_TRUE(c.attempt_recovery);
        EXPECT_EQ(c.event_minpoints, us("Minimum Event Length"));
        EXPECT_EQ(c.event_maxpoints, us("Maximum Event Length"));
        if (rate == 250000.0) {
            EXPECT_EQ(c.event_maxpoints, 24.999999999999996);
        }
    }
}

}  // namespace
}  // namespace tessaline::cusum
