#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/numerics/ZeroPhaseFilter.h"
#include "core/raw/DataMap.h"
#include "core/raw/RawTestFiles.h"

namespace tessaline {
namespace {

// Records every message the map sends.
struct MessageLog {
    std::vector<RawMessage> messages;
    // The sink holds this object's address, so the log must stay in place and outlive any map that
    // was given the sink.
    RawMessageSink sink() {
        return [this](const RawMessage& m) { messages.push_back(m); };
    }
    // Joins title and text so one comparison covers both; with no message yet it gives an empty
    // string.
    std::string last() const {
        return messages.empty() ? "" : messages.back().title + " / " + messages.back().text;
    }
};

// Values wrap modulo 65536, so a step of 65533 acts as -3: starting from 65535 the ramp runs
// 65535, 65532, 65529.
std::vector<std::uint16_t> ramp(std::size_t n, std::uint16_t from, std::uint16_t step) {
    std::vector<std::uint16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>(from + step * i);
    return v;
}

// A stored value v becomes v * 0.5 + 10, so 4 reads as 12 and 0 as 10. The mask 65535 keeps all 16
// bits. Fields not set here keep their defaults, and tests change single fields of the returned
// copy.
DecoderSettings u16_layout(double samplerate = 1000.0) {
    DecoderSettings s;
    s.file_type = "Custom";
    s.samplerate = samplerate;
    s.data_size = 2;
    s.data_type = "u";
    s.data_order = "<";
    s.bitmask = 65535;
    s.scale = 0.5;
    s.offset = 10.0;
    return s;
}

// Three Chimera pieces at 1000 Hz (the third recorded at another rate), each with its own gain.
class ChimeraSet : public ::testing::Test {
  protected:
    // Gains, offset and bit depth differ between the files, so scaling a sample with a
    // neighbouring file's settings gives a wrong value. The 16-bit third file also starts at raw
    // 65535, which a 14-bit mask would turn into 65532.
    void SetUp() override {
        fixtures_[0].samplerate = 1000.9;  // rounded down to 1000 Hz
        fixtures_[1].samplerate = 1000.0;
        fixtures_[1].tia_gain = 50e6;
        fixtures_[1].pa_offset = 2e-12;
        fixtures_[2].samplerate = 2000.0;  // ignored: the first file's rate rules
        fixtures_[2].adc_bits = 16;
        fixtures_[2].pre_adc_gain = 1.0;
        samples_ = {ramp(1000, 3, 61), ramp(500, 40000, 7), ramp(1000, 65535, 65533)};
        for (int i = 0; i < 3; ++i) {
            files_.push_back(test::write_chimera_pair(dir_.path(), "run_" + std::to_string(i),
                                                      samples_[i], fixtures_[i]));
        }
    }
    // Walks the files, taking off each length until the index falls inside one: 1600 - 1000 - 500
    // leaves sample 100 of the third file. The index must be below the total of 2500, since
    // nothing stops the walk at the last file.
    double expected(std::size_t global) const {
        std::size_t file = 0;
        while (global >= samples_[file].size()) global -= samples_[file++].size();
        return test::chimera_expected_pA(samples_[file][global], fixtures_[file]);
    }

    test::TempDir dir_;
    test::ChimeraFixture fixtures_[3];
    std::vector<std::vector<std::uint16_t>> samples_;
    std::vector<std::filesystem::path> files_;
    MessageLog log_;
};

TEST_F(ChimeraSet, WindowAcrossThreeFilesUsesEachFilesSettings) {
    auto map = DataMap::open(files_, "chimera", log_.sink());
    ASSERT_TRUE(map.ok()) << map.error();
    EXPECT_EQ(map->samplerate(), 1000.0);
    EXPECT_EQ(map->total_samples(), 2500);
    // Each start is the sum of the lengths before it: 0, 1000, then 1000 + 500.
    EXPECT_EQ(map->file_start_index(), (std::vector<std::int64_t>{0, 1000, 1500}));
    // Viewing writes nothing beside the recording.
    for (const auto& f : files_)
        EXPECT_FALSE(std::filesystem::exists(chimera_settings_path(f))) << f;

    // Tail of the first (900..1000), whole second, head of the third (1500..1600).
    auto window = map->get_data(0.9, 1.6);
    ASSERT_TRUE(window.has_value()) << log_.last();
    // 100 samples from the first file, 500 from the second and 100 from the third.
    ASSERT_EQ(window->size(), 700U);
    for (std::size_t k = 0; k < window->size(); ++k) {
        // The conversion is applied as one scale and offset, so it matches the formula to
        // rounding.
        const double want = expected(900 + k);
        // The tolerance is relative for large values and falls back to 1e-12 near zero, where a
        // purely relative bound would shrink to nothing.
        ASSERT_NEAR((*window)[k], want, 1e-12 * std::max(1.0, std::fabs(want)))
            << "sample " << 900 + k;
    }
    EXPECT_TRUE(log_.messages.empty());
}

TEST_F(ChimeraSet, ViewingLeavesAPersonsSettingsFileAsItWas) {
    const auto settings = chimera_settings_path(files_[0]);
    { std::ofstream(settings) << "written by hand\n"; }
    auto map = DataMap::open(files_, "chimera", log_.sink());
    ASSERT_TRUE(map.ok()) << map.error();
    ASSERT_TRUE(map->get_data(0.0, 0.5).has_value()) << log_.last();
    // The file is read back only after a window has been fetched, so both opening and reading are
    // covered.
    std::ifstream in(settings);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "written by hand\n");
}

TEST_F(ChimeraSet, WindowEndsClipAndInvalidWindowsAreRefused) {
    auto map = DataMap::open(files_, "chimera", log_.sink());
    ASSERT_TRUE(map.ok());
    // Past the end: clipped, no message.
    auto tail = map->get_data(2.0, 10.0);
    ASSERT_TRUE(tail.has_value());
    // 2.0 s is sample 2000 and the recording ends at 2500, so 500 samples are left of the 8 s
    // asked for.
    EXPECT_EQ(tail->size(), 500U);
    EXPECT_NEAR(tail->back(), expected(2499), 1e-12 * std::max(1.0, std::fabs(expected(2499))));
    EXPECT_TRUE(log_.messages.empty());
    // A window ending exactly at a file boundary takes an empty piece of the next file.
    auto first_file = map->get_data(0.0, 1.0);
    ASSERT_TRUE(first_file.has_value());
    EXPECT_EQ(first_file->size(), 1000U);

    struct Case {
        double start, end;
        const char* text;
    };
    // The text repeats the times as requested, not as indices. 0.1001 s and 0.1009 s are 100.1 and
    // 100.9 samples; both drop to index 100, which leaves an empty window, whereas rounding to
    // nearest would give 100 and 101. NaN needs its own case because every ordered comparison with
    // it is false, so a test such as start >= end does not catch it.
    const Case refused[] = {
        {2.5, 3.0, "Invalid data selection: 2.5 to 3.0s"},              // starts at the end
        {4.0, 5.0, "Invalid data selection: 4.0 to 5.0s"},              // beyond it
        {0.1001, 0.1009, "Invalid data selection: 0.1001 to 0.1009s"},  // same index
        {0.5, 0.25, "Invalid data selection: 0.5 to 0.25s"},
        {-0.5, 0.25, "Invalid data selection: -0.5 to 0.25s"},
        {NAN, 1.0, "Invalid data selection: nan to 1.0s"},
    };
    for (const auto& c : refused) {
        // Cleared per case, so the count below proves that one refusal sends exactly one message.
        log_.messages.clear();
        EXPECT_FALSE(map->get_data(c.start, c.end).has_value()) << c.text;
        ASSERT_EQ(log_.messages.size(), 1U) << c.text;
        EXPECT_EQ(log_.messages[0].title, "Invalid Data Request");
        EXPECT_EQ(log_.messages[0].text, c.text);
    }
    // Refusals leave the cache as it was.
    ASSERT_TRUE(map->cache().has_value());
    // The last window accepted was 0 to 1 s, hence samples 0 to 1000.
    EXPECT_EQ(map->cache()->first, 0);
    EXPECT_EQ(map->cache()->last, 1000);
}

TEST_F(ChimeraSet, MissingFilesLeaveTheMapEmpty) {
    for (const char* missing : {"log", "mat"}) {
        MessageLog log;
        // The middle file is the one removed, so a check of only the first or last file would miss
        // it. Both halves of the pair count: the samples and their settings.
        const auto gone = std::string(missing) == "log" ? files_[1] : chimera_mat_path(files_[1]);
        const auto moved = dir_ / "moved";
        std::filesystem::rename(gone, moved);
        auto map = DataMap::open(files_, "chimera", log.sink());
        // Put back before any assertion, because a failing ASSERT leaves the test at once and the
        // next round needs the complete set.
        std::filesystem::rename(moved, gone);
        // A missing file is no error result: opening succeeds with an empty map and the reason
        // goes to the sink. Later requests then return nothing and send a different message.
        ASSERT_TRUE(map.ok()) << map.error();
        EXPECT_TRUE(map->empty());
        EXPECT_EQ(log.last(), "Data file not found / File missing or renamed: " + gone.string());
        EXPECT_FALSE(map->get_data(0, 1).has_value());
        EXPECT_EQ(log.last(), "No Data / No timeseries has been loaded");
    }
}

TEST_F(ChimeraSet, BrokenFilesStopTheLoadWithAClearError) {
    // A MAT-file lacking a conversion variable fails at the first read of its file.
    test::write_mat(chimera_mat_path(files_[2]), {{"ADCSAMPLERATE", 1000.0}});
    auto map = DataMap::open(files_, "chimera", log_.sink());
    ASSERT_TRUE(map.ok()) << map.error();
    // Samples 0 to 500 lie in the first file, so the spoiled third one is not touched.
    EXPECT_TRUE(map->get_data(0.0, 0.5).has_value());
    // 1.4 to 1.6 s covers samples 1400 to 1600 and crosses into the third file at 1500. The
    // failure is thrown, unlike a refused window, which returns an empty optional.
    EXPECT_THROW(map->get_data(1.4, 1.6), RawDataError);

    struct Case {
        const char* label;
        // A plain function pointer is enough because the lambdas capture nothing; their auto
        // parameter is deduced from this signature.
        void (*spoil)(const std::vector<std::filesystem::path>&);
        const char* expected;
    };
    const Case cases[] = {
        {"odd .log length",
         [](const auto& files) {
             // Samples are two bytes wide, so three bytes cannot be a whole number of them.
             test::write_bytes(files[1], {1, 2, 3});
         },
         "odd length"},
        {"no ADCSAMPLERATE in the first file",
         [](const auto& files) {
             test::write_mat(chimera_mat_path(files[0]), {{"SETUP_TIAgain", 1.0}});
         },
         "ADCSAMPLERATE"},
        {"MAT-file that is not one",
         [](const auto& files) { test::write_bytes(chimera_mat_path(files[0]), {'x'}); },
         "MAT-file"},
    };
    for (const auto& c : cases) {
        // A fresh directory per case keeps one case's damage out of the next.
        test::TempDir dir;
        std::vector<std::filesystem::path> files;
        for (int i = 0; i < 2; ++i) {
            files.push_back(
                test::write_chimera_pair(dir.path(), "r" + std::to_string(i), ramp(10, 0, 1), {}));
        }
        c.spoil(files);
        auto broken = DataMap::open(files, "chimera", log_.sink());
        ASSERT_FALSE(broken.ok()) << c.label;
        EXPECT_NE(broken.error().find(c.expected), std::string::npos)
            << c.label << ": " << broken.error();
    }
}

// A binary recording of 4000 samples at 1000 Hz in one file.
class BinaryRecording : public ::testing::Test {
  protected:
    // A slow sine of about 8 Hz (0.05 rad a sample at 1000 Hz) carries jitter of 0 to 96 counts:
    // 0, 62, 27 and so on. A 100 Hz low-pass keeps the first and smooths the second, so filtering
    // visibly changes the data. Values stay near 28000 to 32100, well inside 16 bits.
    void SetUp() override {
        std::vector<std::uint16_t> samples(4000);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::uint16_t>(30000 + 2000 * std::sin(0.05 * double(i)) +
                                                    (i * 7919) % 97);
        }
        test::write_u16_le(dir_ / "rec.bin", samples);
        auto map =
            DataMap::open_with_layout({dir_ / "rec.bin"}, "binary", u16_layout(), log_.sink());
        ASSERT_TRUE(map.ok()) << map.error();
        map_.emplace(map.take());
        // This also leaves the whole recording in the cache unfiltered, so a test's first filtered
        // request must not be answered from it.
        unfiltered_ = *map_->get_data(0.0, 4.0);
    }
    test::TempDir dir_;
    MessageLog log_;
    // Declared after the directory and the log: members are destroyed in reverse order, so the map
    // goes before the log its sink points to.
    std::optional<DataMap> map_;
    std::vector<double> unfiltered_;
};

TEST_F(BinaryRecording, FilteredReadsMatchTheFilterAppliedToTheBlock) {
    auto filtered = map_->get_data(1.0, 3.0, 100.0, 4);
    ASSERT_TRUE(filtered.has_value());
    std::vector<double> expected(unfiltered_.begin() + 1000, unfiltered_.begin() + 3000);
    // Filters the cut-out block in place, so edge effects arise at samples 1000 and 3000 exactly
    // as in the map. Filtering the full recording and cutting afterwards would give other values
    // near the ends.
    ASSERT_TRUE(bessel_lowpass_zero_phase(expected, 100.0, 4, 1000.0).ok());
    EXPECT_EQ(*filtered, expected);
    // Guards against both sides being equal merely because no filtering took place.
    EXPECT_NE(*filtered,
              std::vector<double>(unfiltered_.begin() + 1000, unfiltered_.begin() + 3000));
    EXPECT_TRUE(log_.messages.empty());
}

TEST_F(BinaryRecording, CacheServesSubWindowsOfTheSameFilterOnly) {
    auto block = map_->get_data(1.0, 3.0, 100.0, 4);
    ASSERT_TRUE(block.has_value());
    // Same filter, sub-window: a slice of the cached (filtered) block; the cache stays.
    auto slice = map_->get_data(1.5, 2.0, 100.0, 4);
    ASSERT_TRUE(slice.has_value());
    // The block starts at sample 1000, so 1.5 s, sample 1500, is at index 500 in it. Exact
    // equality shows that the slice was not filtered again on its own, which would change its
    // edges.
    EXPECT_EQ(*slice, std::vector<double>(block->begin() + 500, block->begin() + 1000));
    EXPECT_EQ(map_->cache()->first, 1000);
    EXPECT_EQ(map_->cache()->last, 3000);
    // Another cutoff: read and filtered afresh over the sub-window alone.
    auto fresh = map_->get_data(1.5, 2.0, 50.0, 4);
    ASSERT_TRUE(fresh.has_value());
    std::vector<double> expected(unfiltered_.begin() + 1500, unfiltered_.begin() + 2000);
    ASSERT_TRUE(bessel_lowpass_zero_phase(expected, 50.0, 4, 1000.0).ok());
    EXPECT_EQ(*fresh, expected);
    EXPECT_EQ(map_->cache()->first, 1500);
    // The cache records the cutoff with the range; without it a block filtered at 100 Hz could be
    // returned for a 50 Hz request.
    EXPECT_EQ(map_->cache()->cutoff_hz, 50.0);
}

TEST_F(BinaryRecording, CutoffOrOrderAloneDoesNotFilter) {
    const std::vector<double> plain(unfiltered_.begin() + 100, unfiltered_.begin() + 900);
    // A filter needs both parameters; with one missing the request is an ordinary unfiltered read,
    // not an error.
    EXPECT_EQ(*map_->get_data(0.1, 0.9, 100.0, std::nullopt), plain);
    EXPECT_EQ(*map_->get_data(0.1, 0.9, std::nullopt, 4), plain);
    EXPECT_TRUE(log_.messages.empty());
}

TEST_F(BinaryRecording, RefusedFiltersReturnTheBlockOnceWithAMessage) {
    struct Case {
        double cutoff;
        int order;
        const char* text_start;
    };
    // At 1000 Hz the limit is 500 Hz, and 500 itself is refused, so the bound is strict. At 1 Hz,
    // order 10, the cutoff is only 0.002 of that limit, which crowds the poles of the filter close
    // together.
    const Case cases[] = {
        {500.0, 4, "Digital filter cutoff frequency must be less than half"},
        {-1.0, 4, "Digital filter cutoff frequency must be less than half"},
        {1.0, 10, "Digital filter may be unstable"},
        {100.0, 0, ""},  // orders the design cannot make: the numerics' own text
    };
    for (const auto& c : cases) {
        log_.messages.clear();
        const std::vector<double> plain(unfiltered_.begin(), unfiltered_.begin() + 2000);
        auto first = map_->get_data(0.0, 2.0, c.cutoff, c.order);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, plain);
        ASSERT_EQ(log_.messages.size(), 1U) << c.cutoff << " " << c.order;
        EXPECT_EQ(log_.messages[0].title, "Invalid Bessel Filter");
        EXPECT_EQ(log_.messages[0].text.rfind(c.text_start, 0), 0U) << log_.messages[0].text;
        EXPECT_NE(log_.messages[0].text.find("Data has not been filtered"), std::string::npos);
        // The identical request comes from the cache, silently.
        EXPECT_EQ(*map_->get_data(0.0, 2.0, c.cutoff, c.order), plain);
        EXPECT_EQ(log_.messages.size(), 1U);
    }
}

// The 65532 mask clears the two low bits of unsigned binary data only.
TEST(DataMapBinary, MaskRuleByTypeAndRecordingKind) {
    test::TempDir dir;
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t v : {0x0007, 0x3C03, 0xFFFF}) test::append_value(bytes, v);
    test::write_bytes(dir / "m.bin", bytes);
    struct Case {
        const char* type;
        const char* data_type;
        std::vector<double> expected;
    };
    // Unsigned binary is masked: 7 becomes 4, 0x3C03 becomes 0x3C00 and 65535 becomes 65532.
    // Signed values keep their bits, so 0xFFFF is -1. As half floats, 7 is the subnormal 7 *
    // 2^-24, 0x3C03 is 1 + 3/1024 and 0xFFFF is NaN. The abf2 row has the same type and mask as
    // the first, yet stays unmasked.
    const Case cases[] = {
        {"binary", "u", {4, 0x3C00, 65532}},
        {"binary", "i", {7, 0x3C03, -1}},
        {"binary", "f", {0x0007 * std::ldexp(1.0, -24), 1.0029296875, NAN}},
        {"abf2", "u", {7, 0x3C03, 65535}},
    };
    for (const auto& c : cases) {
        DecoderSettings layout = u16_layout();
        layout.bitmask = 65532;
        layout.scale = 1.0;
        layout.offset = 0.0;
        layout.data_type = c.data_type;
        MessageLog log;
        auto map = DataMap::open_with_layout({dir / "m.bin"}, c.type, layout, log.sink());
        ASSERT_TRUE(map.ok()) << map.error();
        // Three samples last 3 ms at 1000 Hz; the longer window is clipped to them.
        auto data = map->get_data(0.0, 1.0);
        ASSERT_TRUE(data.has_value());
        ASSERT_EQ(data->size(), 3U);
        for (std::size_t i = 0; i < 3; ++i) {
            // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan((*data)[i]));
            } else {
                EXPECT_EQ((*data)[i], c.expected[i]) << c.type << " " << c.data_type << " #" << i;
            }
        }
    }
}

// Big-endian half floats, three values a record after a 5-byte header, split over two files.
TEST(DataMapBinary, BigEndianHalfFloatsAcrossFiles) {
    test::TempDir dir;
    DecoderSettings layout = u16_layout(10.0);
    // Five header bytes and 6-byte records put the wanted value at offset 5 + 6r + 2, which is
    // odd, so reading cannot rely on 2-byte alignment.
    layout.header_bytes = 5;
    layout.n_arrays = 3;
    layout.array_index = 1;
    layout.data_type = "f";
    layout.data_order = ">";
    layout.scale = 2.0;
    layout.offset = 0.0;
    const std::uint16_t halves[] = {0x3C00, 0xC000, 0x3800, 0x4200};  // 1, -2, 0.5, 3
    for (int file = 0; file < 2; ++file) {
        std::vector<std::uint8_t> bytes(5, 0xEE);
        for (int r = 0; r < 2; ++r) {
            // The neighbours are +infinity and, after the value, -infinity, so a wrong array index
            // shows up at once. The template argument is needed because the literal is an int and
            // would be written with its full width.
            test::append_value<std::uint16_t>(bytes, 0x7C00, true);
            test::append_value(bytes, halves[2 * file + r], true);
            test::append_value<std::uint16_t>(bytes, 0xFC00, true);
        }
        test::write_bytes(dir / ("h" + std::to_string(file) + ".bin"), bytes);
    }
    MessageLog log;
    auto map =
        DataMap::open_with_layout({dir / "h0.bin", dir / "h1.bin"}, "binary", layout, log.sink());
    ASSERT_TRUE(map.ok()) << map.error();
    // Four samples at 10 Hz last 0.4 s; doubled by the scale, 1, -2, 0.5 and 3 become the values
    // listed, in file order.
    EXPECT_EQ(*map->get_data(0.0, 0.4), (std::vector<double>{2.0, -4.0, 1.0, 6.0}));
}

TEST(DataMapBinary, MessagesAndBadFiles) {
    test::TempDir dir;
    test::write_u16_le(dir / "a.bin", ramp(10, 0, 1));
    {
        MessageLog log;
        auto map = DataMap::open_with_layout({dir / "a.bin", dir / "gone.bin"}, "binary",
                                             u16_layout(), log.sink());
        ASSERT_TRUE(map.ok());
        EXPECT_TRUE(map->empty());
        EXPECT_EQ(
            log.last(),
            "File Not Found / At least one of the input raw data files is missing or renamed");
    }
    {
        MessageLog log;
        // The warning does not stop the load: the same 10-sample file given twice still yields 20
        // samples.
        auto map = DataMap::open_with_layout({dir / "a.bin", dir / "a.bin"}, "abf2", u16_layout(),
                                             log.sink());
        ASSERT_TRUE(map.ok());
        EXPECT_EQ(map->total_samples(), 20);
        ASSERT_EQ(log.messages.size(), 1U);
        EXPECT_EQ(log.messages[0].level, RawMessageLevel::Warning);
        EXPECT_EQ(log.last(), "Data Warning / Concatenation of abf2 files is not yet supported");
    }
    struct Case {
        const char* label;
        void (*spoil)(DecoderSettings&);
        const char* expected;
    };
    // The file is 20 bytes long. Three arrays make 6-byte records, which do not divide 20; a
    // 22-byte header exceeds it; and index 1 lies outside a record that holds a single value.
    const Case cases[] = {
        {"records not whole", [](DecoderSettings& s) { s.n_arrays = 3; },
         "not a whole number of records"},
        {"header longer than the file", [](DecoderSettings& s) { s.header_bytes = 22; },
         "longer than the file"},
        {"array index outside the record", [](DecoderSettings& s) { s.array_index = 1; },
         "array_index"},
        {"unknown value type", [](DecoderSettings& s) { s.data_type = "q"; }, "data_type"},
    };
    for (const auto& c : cases) {
        DecoderSettings layout = u16_layout();
        c.spoil(layout);
        // No sink is passed, so the reason has to arrive through the returned error.
        auto map = DataMap::open_with_layout({dir / "a.bin"}, "binary", layout, {});
        ASSERT_FALSE(map.ok()) << c.label;
        EXPECT_NE(map.error().find(c.expected), std::string::npos)
            << c.label << ": " << map.error();
    }
    EXPECT_FALSE(DataMap::open({dir / "a.bin"}, "wav", {}).ok());
    // Without an explicit layout a binary file depends on the decoder file, and this path was
    // never created.
    EXPECT_FALSE(DataMap::open({dir / "a.bin"}, "binary", {}, dir / "no_decoder.ini").ok());
}

TEST(DataMapBinary, MemoryStaysFlatForRecordingsLargerThanMemory) {
    const auto memory = static_cast<std::uintmax_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uintmax_t>(::sysconf(_SC_PAGE_SIZE));
    test::TempDir dir;
    const auto path = dir / "huge.bin";
    { std::ofstream(path, std::ios::binary); }
    std::error_code ec;
    std::filesystem::resize_file(path, 2 * memory, ec);
    if (ec) GTEST_SKIP() << "no sparse file of " << 2 * memory << " bytes here: " << ec.message();

    MessageLog log;
    auto map = DataMap::open_with_layout({path}, "binary", u16_layout(1e6), log.sink());
    ASSERT_TRUE(map.ok()) << map.error();
    EXPECT_EQ(map->total_samples(), static_cast<std::int64_t>(memory));  // 2 bytes a sample
    const double end_s = static_cast<double>(memory) / 1e6;
    auto window = map->get_data(end_s - 1.0, end_s + 1.0);
    ASSERT_TRUE(window.has_value()) << log.last();
    EXPECT_NEAR(static_cast<double>(window->size()), 1e6, 1.0);
    EXPECT_EQ(window->front(), 10.0);  // zeros of the sparse file, scaled and offset
    EXPECT_EQ(window->back(), 10.0);
}

// Another program may cut a recording short while it is viewed: the next window read reports
// the file by name instead of killing the process. Binary and Chimera files alike.
TEST(DataMapBinary, ARecordingThatShrinksWhileViewedGivesAnError) {
    test::TempDir dir;
    test::write_u16_le(dir / "rec.bin", ramp(100000, 0, 1));
    test::ChimeraFixture chimera_settings;
    chimera_settings.samplerate = 1000.0;  // as the binary layout
    const auto log_file =
        test::write_chimera_pair(dir.path(), "run", ramp(100000, 0, 1), chimera_settings);
    struct Case {
        std::string type;
        std::filesystem::path path;
    };
    for (const Case& c : {Case{"binary", dir / "rec.bin"}, Case{"chimera", log_file}}) {
        MessageLog log;
        auto map = c.type == "binary"
                       ? DataMap::open_with_layout({c.path}, "binary", u16_layout(), log.sink())
                       : DataMap::open({c.path}, "chimera", log.sink());
        ASSERT_TRUE(map.ok()) << map.error();
        ASSERT_TRUE(map->get_data(0.0, 1.0).has_value()) << log.last();
        // 1000 bytes leave 500 samples, or 0.5 s. The map still has the old length, so a later
        // request is accepted as valid, and touching a mapped page beyond the end of a file raises
        // SIGBUS on POSIX systems. The window at 90 s lies outside the cached first second, so it
        // has to go to the file.
        std::filesystem::resize_file(c.path, 1000);
        try {
            (void)map->get_data(90.0, 99.0);
            ADD_FAILURE() << c.type << ": a read past the new end succeeded";
        } catch (const RawDataError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.path.string()), std::string::npos) << what;
            EXPECT_NE(what.find("changed while in use"), std::string::npos) << what;
        }
        // What is still there reads as before.
        auto head = map->get_data(0.0, 0.4);
        ASSERT_TRUE(head.has_value()) << c.type;
        // 400 samples fit in the 500 left on disk and also in the block cached by the first read.
        EXPECT_EQ(head->size(), 400u);
    }
}

}  // namespace
}  // namespace tessaline
