#include <gtest/gtest.h>

#include <cstring>

#include "core/raw/ABF2Header.h"
#include "core/raw/ABF2Import.h"
#include "core/raw/DataMap.h"
#include "core/raw/RawTestFiles.h"

namespace tessaline {
namespace {

// Sets the fields most tests vary and leaves the gains and offsets at the fixture's defaults.
test::Abf2Channel channel(std::string name, std::string units, float instrument_scale) {
    test::Abf2Channel ch;
    ch.name = std::move(name);
    ch.units = std::move(units);
    ch.instrument_scale = instrument_scale;
    return ch;
}

// The file name is fixed, so loops over several fixtures make a new TempDir for each one.
Result<ABF2Header> read_fixture(const test::TempDir& dir, const test::Abf2Fixture& fixture) {
    test::write_bytes(dir / "f.abf", test::build_abf2(fixture));
    return ABF2Header::read(dir / "f.abf");
}

TEST(ABF2Header, ReadsChannelsFormatRateScaleFactorsAndOffsets) {
    test::TempDir dir;
    test::Abf2Fixture f;
    auto current = channel("IN 0", "pA", 0.5f);
    current.signal_gain = 2.0f;
    current.programmable_gain = 4.0f;
    current.telegraph_enable = 1;
    current.telegraph_gain = 5.0f;
    current.instrument_offset = 0.25f;
    current.signal_offset = 0.125f;
    // Telegraph off and its gain field 0, as real files have it for channels without one.
    auto voltage = channel("IN 1", "mV", 0.25f);
    voltage.telegraph_gain = 0.0f;
    f.channels = {current, voltage};
    for (std::int16_t r = 0; r < 3; ++r) {
        test::append_value(f.data, r);
        test::append_value(f.data, r);
    }
    f.trailing.assign(40, 0x7F);
    auto h = read_fixture(dir, f);
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_TRUE(h->is_supported());
    EXPECT_EQ(h->get_abf_version(), "ABF2");
    EXPECT_EQ(h->get_channels(), (std::vector<std::string>{"IN 0", "IN 1"}));
    EXPECT_EQ(h->get_num_channels(), 2U);
    EXPECT_EQ(h->get_channel_units(0), "pA");
    EXPECT_EQ(h->get_channel_units(1), "mV");
    EXPECT_EQ(h->get_data_format(), "<i2");
    EXPECT_EQ(h->get_header_bytes(), test::ABF2_DATA_BLOCK * 512U);
    EXPECT_DOUBLE_EQ(h->get_samplerate(), 250000.0);
    EXPECT_EQ(h->get_channel_index_by_name("IN 1"), 1U);
    EXPECT_FALSE(h->get_channel_index_by_name("IN 7").has_value());
    EXPECT_EQ(h->strings().at(0), "");
    EXPECT_EQ(h->strings().at(1), "Clampex");
    // By hand: 1 / 0.5 / 2 / 4 / 5 (its telegraph) = 0.05, x 10 V / 32768 counts = 2^-16.
    EXPECT_DOUBLE_EQ(h->get_scale_factor(0), 1.52587890625e-05);
    // 0.25 - 0.125: added to the value, not to the factor.
    EXPECT_DOUBLE_EQ(h->get_offset(0), 0.125);
    // 1 / 0.25 x 10 / 32768, no telegraph: channel 0's flag is channel 0's alone.
    EXPECT_DOUBLE_EQ(h->get_scale_factor(1), 0.001220703125);
    EXPECT_EQ(h->get_offset(1), 0.0);
    // Six entries over two channels; the 40 bytes after the data section are not samples.
    EXPECT_EQ(h->get_samples_per_channel(), 3U);
    EXPECT_DOUBLE_EQ(h->get_duration_s(), 1.2e-05);
}

TEST(ABF2Header, FloatDataAreStoredInTheChannelsUnit) {
    test::TempDir dir;
    test::Abf2Fixture f;
    // Gains that would matter for integer data, and zero ones that would refuse it.
    auto current = channel("IN 0", "pA", 0.5f);
    current.signal_gain = 2.0f;
    current.instrument_offset = 3.0f;
    current.programmable_gain = 0.0f;
    f.channels = {current};
    f.data_format = 1;
    f.data_entry_bytes = 4;
    test::append_value(f.data, -20.0f);
    auto h = read_fixture(dir, f);
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(h->get_data_format(), "<f4");
    EXPECT_EQ(h->get_scale_factor(0), 1.0);
    EXPECT_EQ(h->get_offset(0), 0.0);
    EXPECT_EQ(h->get_samples_per_channel(), 1U);
}

TEST(ABF2Header, UnitFactors) {
    // Factors convert to pA, so 1 nA is 1000. Units that are not currents return 1.0 and leave the
    // scale unchanged.
    const std::pair<const char*, double> cases[] = {{"fA", 0.001}, {"pA", 1.0}, {"nA", 1000.0},
                                                    {"uA", 1e6},   {"mA", 1e9}, {"mV", 1.0},
                                                    {"", 1.0}};
    for (const auto& [unit, factor] : cases) {
        EXPECT_EQ(ABF2Header::get_recale_to_pA_factor(unit), factor) << unit;
    }
}

// The current-channel guess and the layout "Accept" writes. Scales by hand: 1 / instrument
// scale x 10 / 32768, times the unit factor.
TEST(ABF2Import, ChannelGuessAndLayout) {
    struct Case {
        const char* label;
        std::vector<test::Abf2Channel> channels;
        std::optional<std::size_t> guess;
        double scale;
    };
    const Case cases[] = {
        {"pA and mV: 1 / 0.5 x 10 / 32768",
         {channel("Im", "pA", 0.5f), channel("Vm", "mV", 0.25f)},
         0,
         0.0006103515625},
        {"nA then pA, nA wins: 1 / 0.5 x 10 / 32768 x 1000",
         {channel("I1", "nA", 0.5f), channel("I2", "pA", 0.25f)},
         0,
         0.6103515625},
        {"micro sign: 1 / 0.5 x 10 / 32768 x 1e6",
         {channel("Vm", "mV", 0.25f), channel("Im",
                                              "\xB5"
                                              "A",
                                              0.5f)},
         1,
         610.3515625},
        {"voltage only: 1 / 0.25 x 10 / 32768",
         {channel("Vm", "mV", 0.25f)},
         std::nullopt,
         0.001220703125},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::Abf2Fixture f;
        f.channels = c.channels;
        f.data.assign(4 * c.channels.size(), 0);  // two records
        auto h = read_fixture(dir, f);
        ASSERT_TRUE(h.ok()) << c.label << ": " << h.error();
        EXPECT_EQ(guess_current_channel(*h), c.guess) << c.label;
        const std::size_t chosen = c.guess.value_or(0);
        const auto layout = abf2_layout(*h, chosen);
        EXPECT_EQ(layout.file_type, "abf2");
        EXPECT_EQ(layout.header_bytes, 2048);
        EXPECT_EQ(layout.samplerate, 250000.0);
        EXPECT_EQ(layout.n_arrays, static_cast<std::int64_t>(c.channels.size()));
        EXPECT_EQ(layout.array_index, static_cast<std::int64_t>(chosen));
        EXPECT_EQ(layout.data_size, 2);
        EXPECT_EQ(layout.data_type, "i");
        EXPECT_EQ(layout.data_order, "<");
        EXPECT_EQ(layout.bitmask, 65535U);
        EXPECT_DOUBLE_EQ(layout.scale, c.scale) << c.label;
        EXPECT_EQ(layout.offset, 0.0);
        EXPECT_EQ(layout.n_records, 2);
    }
    // The micro sign reads as "u".
    test::TempDir dir;
    test::Abf2Fixture f;
    f.channels = {channel("Im",
                          "\xB5"
                          "A",
                          0.5f)};
    EXPECT_EQ(read_fixture(dir, f)->get_channel_units(0), "uA");
}

TEST(ABF2Import, OffsetGoesIntoTheLayoutTimesTheUnitAndManualScale) {
    test::TempDir dir;
    test::Abf2Fixture f;
    auto current = channel("Im", "nA", 0.5f);
    current.instrument_offset = 2.5f;
    current.signal_offset = 0.5f;
    auto temperature = channel("T", "deg C", 0.25f);
    temperature.instrument_offset = 2.25f;
    f.channels = {current, temperature};
    auto h = read_fixture(dir, f);
    ASSERT_TRUE(h.ok()) << h.error();
    // (2.5 - 0.5) nA = 2000 pA.
    const auto nA = abf2_layout(*h, 0);
    EXPECT_DOUBLE_EQ(nA.scale, 0.6103515625);
    EXPECT_DOUBLE_EQ(nA.offset, 2000.0);
    // Manual scale 2 of (raw x 0.001220703125 + 2.25) deg C, then + 1.
    const auto manual = abf2_layout(*h, 1, ManualScaling{2.0, 1.0});
    EXPECT_DOUBLE_EQ(manual.scale, 0.00244140625);
    EXPECT_DOUBLE_EQ(manual.offset, 5.5);
}

TEST(ABF2Import, ManualScaleForAVoltageOnlyFile) {
    test::TempDir dir;
    test::Abf2Fixture f;
    f.channels = {channel("Vm", "mV", 0.25f)};
    auto h = read_fixture(dir, f);
    ASSERT_TRUE(h.ok());
    const auto layout = abf2_layout(*h, 0, ManualScaling{2.0, 1.0});
    // Twice 1 / 0.25 x 10 / 32768.
    EXPECT_DOUBLE_EQ(layout.scale, 0.00244140625);
    EXPECT_EQ(layout.offset, 1.0);
}

// The four ways real files were read wrong, each in a small file of its own, read through the
// layout the import writes and the data map the Raw Data tab uses. Expected currents by hand.
TEST(ABF2Import, RealFileLayoutsReadTheRecordedCurrents) {
    struct Case {
        const char* label;
        test::Abf2Fixture fixture;
        std::size_t channel;
        std::vector<double> expected;  // pA (or the channel's unit when it is not a current)
    };
    std::vector<Case> cases;
    {
        // Tags and a synch array after the data section, 32639 counts each if read as samples.
        test::Abf2Fixture f;
        f.channels = {channel("Im", "pA", 0.5f)};
        for (std::int16_t v : {100, -100}) test::append_value(f.data, v);
        f.trailing.assign(33, 0x7F);
        // 100 x 1 / 0.5 x 10 / 32768.
        cases.push_back({"bytes after the data section", f, 0, {0.06103515625, -0.06103515625}});
    }
    {
        test::Abf2Fixture f;
        auto ch = channel("Im", "pA", 0.5f);
        ch.signal_gain = 2.0f;
        f.channels = {ch};
        f.data_format = 1;
        f.data_entry_bytes = 4;
        for (float v : {-20.0f, 20.0f, 0.5f}) test::append_value(f.data, v);
        cases.push_back({"float data as stored", f, 0, {-20.0, 20.0, 0.5}});
    }
    {
        test::Abf2Fixture f;
        auto ch = channel("Im", "nA", 0.5f);
        ch.instrument_offset = 2.5f;
        ch.signal_offset = 0.5f;
        f.channels = {ch};
        for (std::int16_t v : {0, 1000}) test::append_value(f.data, v);
        // (raw x 1 / 0.5 x 10 / 32768 + 2.5 - 0.5) nA x 1000.
        cases.push_back({"offset added to the value", f, 0, {2000.0, 2610.3515625}});
    }
    {
        test::Abf2Fixture f;
        auto current = channel("Im", "pA", 0.5f);
        current.telegraph_enable = 1;
        current.telegraph_gain = 2.0f;
        auto voltage = channel("Vm", "mV", 0.25f);
        voltage.telegraph_gain = 0.0f;
        f.channels = {current, voltage};
        for (std::int16_t v : {1000, 10, 2000, 20}) test::append_value(f.data, v);
        // 1000 x 1 / 0.5 / 2 x 10 / 32768 pA; 10 x 1 / 0.25 x 10 / 32768 mV.
        cases.push_back({"telegraph of channel 0", f, 0, {0.30517578125, 0.6103515625}});
        cases.push_back({"no telegraph on channel 1", f, 1, {0.01220703125, 0.0244140625}});
    }
    for (const auto& c : cases) {
        test::TempDir dir;
        auto h = read_fixture(dir, c.fixture);
        ASSERT_TRUE(h.ok()) << c.label << ": " << h.error();
        std::vector<RawMessage> messages;
        auto map = DataMap::open_with_layout({dir / "f.abf"}, "abf2", abf2_layout(*h, c.channel),
                                             [&](const RawMessage& m) { messages.push_back(m); });
        ASSERT_TRUE(map.ok()) << c.label << ": " << map.error();
        EXPECT_EQ(map->total_samples(), static_cast<std::int64_t>(c.expected.size())) << c.label;
        const auto samples = map->get_data(0.0, 1.0);
        ASSERT_TRUE(samples.has_value()) << c.label;
        ASSERT_EQ(samples->size(), c.expected.size()) << c.label;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_DOUBLE_EQ((*samples)[i], c.expected[i]) << c.label << " sample " << i;
        }
        EXPECT_TRUE(messages.empty()) << c.label;
    }
}

TEST(ABF2Header, OtherSignaturesAreRefusedBeforeAnySectionIsRead) {
    test::TempDir dir;
    // "ABF " of an older file, and nothing after it that a section read could use.
    test::write_bytes(dir / "old.abf", {'A', 'B', 'F', ' ', 0, 0});
    auto h = ABF2Header::read(dir / "old.abf");
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_FALSE(h->is_supported());
    EXPECT_EQ(h->get_abf_version(), "ABF ");
    EXPECT_EQ(h->get_num_channels(), 0U);
    EXPECT_TRUE(h->is_abf1());
    EXPECT_EQ(abf2_refusal_text(*h),
              "ABF1 files are not supported. Contact Kestrun for more information");

    // Not an ABF file at all: no word of ABF1.
    test::write_bytes(dir / "notes.abf", {'h', 'e', 'l', 'l', 'o', '\n'});
    auto other = ABF2Header::read(dir / "notes.abf");
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_FALSE(other->is_supported());
    EXPECT_FALSE(other->is_abf1());
    EXPECT_EQ(abf2_refusal_text(*other),
              "This is not an ABF file: it does not start with an ABF signature");
}

TEST(ABF2Header, BadFilesGiveClearErrors) {
    test::Abf2Fixture good;
    good.channels = {channel("Im", "pA", 0.5f)};
    const auto bytes = test::build_abf2(good);
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        const char* expected;
    };
    std::vector<Case> cases;
    cases.push_back({"too short for the signature", {'A', 'B'}, "too short"});
    cases.push_back(
        {"cut inside the section table", {bytes.begin(), bytes.begin() + 100}, "too short"});
    cases.push_back(
        {"cut before the ADC section", {bytes.begin(), bytes.begin() + 1030}, "too short"});
    auto bad_index = bytes;
    bad_index[2 * 512 + 74] = 99;  // channel name index beyond the string list
    cases.push_back({"name index outside the strings", bad_index, "outside the string list"});
    auto negative = bytes;
    for (int i = 0; i < 4; ++i) negative[2 * 512 + 78 + i] = 0xFF;  // units index -1
    cases.push_back({"negative units index", negative, "outside the string list"});
    auto no_rate = bytes;
    for (int i = 0; i < 4; ++i) no_rate[512 + 2 + i] = 0;
    cases.push_back({"zero sampling interval", no_rate, "sampling interval"});
    auto odd_size = bytes;
    odd_size[236 + 4] = 3;
    cases.push_back({"data value of 3 bytes", odd_size, "data_size"});
    // ADC section record at 92: block u32, entry size u32 at 96, count i32 at 100.
    auto adc_record = [&](std::uint32_t entry_bytes, std::int32_t count) {
        auto b = bytes;
        std::memcpy(&b[96], &entry_bytes, 4);
        std::memcpy(&b[100], &count, 4);
        return b;
    };
    cases.push_back({"zero ADC entry size", adc_record(0, 3), "entry size of 0 bytes"});
    cases.push_back(
        {"zero entry size, huge count", adc_record(0, 2147483647), "entry size of 0 bytes"});
    cases.push_back({"entries overlapping the fields", adc_record(8, 3), "entry size of 8 bytes"});
    cases.push_back(
        {"more entries than the file holds", adc_record(128, 2147483647), "lie beyond the file"});
    auto far_data = bytes;
    far_data[236 + 3] = 0x7F;  // data block index far past the end
    cases.push_back({"data section past the end", far_data, "data section starts at byte"});
    // Two values of data but an entry count of 3: the file was cut short.
    test::Abf2Fixture cut = good;
    cut.data = {1, 0, 2, 0};
    cut.data_entry_count = 3;
    cases.push_back({"data section cut short", test::build_abf2(cut), "truncated"});
    cut.data_entry_count = -1;
    cases.push_back({"negative entry count", test::build_abf2(cut), "negative"});
    for (const auto& c : cases) {
        test::TempDir dir;
        test::write_bytes(dir / "bad.abf", c.bytes);
        auto h = ABF2Header::read(dir / "bad.abf");
        ASSERT_FALSE(h.ok()) << c.label;
        EXPECT_NE(h.error().find(c.expected), std::string::npos) << c.label << ": " << h.error();
    }
    test::TempDir dir;
    EXPECT_FALSE(ABF2Header::read(dir / "missing.abf").ok());
}

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

TEST(ABF2Import, ManualEntriesMustHoldNumbers) {
    // Both numbers are exact in binary, so plain equality is enough below.
    auto ok = parse_manual_scaling("2.0", "-1.5");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->scale, 2.0);
    EXPECT_EQ(ok->offset, -1.5);
    // The scale is bad in the first pair and the offset in the second, with the other field valid
    // each time; both must lead to the same message.
    for (auto [scale, offset] : {std::pair{"", "1.0"}, std::pair{"1.0", "x"}}) {
        auto bad = parse_manual_scaling(scale, offset);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error(), "All fields are required");
    }
}

}  // namespace
}  // namespace tessaline
