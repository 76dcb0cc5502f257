/*
 * Tests the reading of ABF2 headers and the import layout derived from them. Fixtures are built as
 * bytes, written to a temporary directory and read back through ABF2Header::read, so the whole
 * file path is covered. From a parsed header the import side guesses the current channel and
 * computes offsets, data type and the scale to pA. Damaged copies of a valid file must each fail
 * with a message that names the actual problem. A file with another signature is different: it
 * reads successfully but reports itself as unsupported.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/raw/ABF2Header.h"
#include "core/raw/ABF2Import.h"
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

TEST(ABF2Header, ReadsChannelsFormatRateAndScaleFactors) {
    test::TempDir dir;
    test::Abf2Fixture f;
    auto current = channel("IN 0", "pA", 0.0005f);
    current.signal_gain = 2.0f;
    current.programmable_gain = 4.0f;
    current.telegraph_gain = 5.0f;
    current.instrument_offset = 0.25f;
    current.signal_offset = 0.125f;
    f.channels = {current, channel("IN 1", "mV", 0.01f)};
    f.telegraph_enable = 1;
    // Format 1 with 4-byte values must read as little-endian float. The layout test further down
    // leaves these fields alone and expects 2-byte integers.
    f.data_format = 1;
    f.data_entry_bytes = 4;
    auto h = read_fixture(dir, f);
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_TRUE(h->is_supported());
    EXPECT_EQ(h->get_abf_version(), "ABF2");
    EXPECT_EQ(h->get_channels(), (std::vector<std::string>{"IN 0", "IN 1"}));
    EXPECT_EQ(h->get_num_channels(), 2U);
    EXPECT_EQ(h->get_channel_units(0), "pA");
    EXPECT_EQ(h->get_channel_units(1), "mV");
    EXPECT_EQ(h->get_data_format(), "<f4");
    // Section positions are stored as block numbers, with 512 bytes to a block.
    EXPECT_EQ(h->get_header_bytes(), test::ABF2_DATA_BLOCK * 512U);
    EXPECT_DOUBLE_EQ(h->get_samplerate(), 250000.0);
    EXPECT_EQ(h->get_channel_index_by_name("IN 1"), 1U);
    EXPECT_FALSE(h->get_channel_index_by_name("IN 7").has_value());
    EXPECT_EQ(h->strings().at(0), "");
    EXPECT_EQ(h->strings().at(1), "Clampex");
    // 1 / 0.0005 / 2 / 4 / 5 (telegraph on) x 10 / 32768, then + 0.25 - 0.125.
    const double expected0 =
        1.0 / double(0.0005f) / 2.0 / 4.0 / 5.0 * 10.0 / 32768.0 + 0.25 - 0.125;
    // Worked through, 1 / 0.0005 is 2000, the three gains reduce it to 50, and 50 * 10 / 32768 +
    // 0.125 is about 0.14026. The expected value widens the float 0.0005f on purpose: the double
    // 0.0005 differs by more than EXPECT_DOUBLE_EQ tolerates.
    EXPECT_DOUBLE_EQ(h->get_scale_factor(0), expected0);
    // The telegraph gain of the first channel decides for all.
    EXPECT_DOUBLE_EQ(h->get_scale_factor(1),
                     1.0 / double(0.01f) / 1.0 / 1.0 / 1.0 * 10.0 / 32768.0);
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

// The current-channel guess and the layout "Accept" writes.
TEST(ABF2Import, ChannelGuessAndLayout) {
    // unit_factor is the expected conversion to pA for the guessed channel, or 1.0 when there is
    // no guess.
    struct Case {
        const char* label;
        std::vector<test::Abf2Channel> channels;
        std::optional<std::size_t> guess;
        double unit_factor;
    };
    // The micro sign is the single byte 0xB5. The literal is split after it because a hex escape
    // takes in every following hex digit, and A is one.
    const Case cases[] = {
        {"pA and mV", {channel("Im", "pA", 0.5f), channel("Vm", "mV", 0.25f)}, 0, 1.0},
        {"nA then pA: nA wins", {channel("I1", "nA", 0.5f), channel("I2", "pA", 0.25f)}, 0, 1000.0},
        {"micro sign",
         {channel("Vm", "mV", 0.25f), channel("Im",
                                              "\xB5"
                                              "A",
                                              0.5f)},
         1,
         1e6},
        {"voltage only", {channel("Vm", "mV", 0.25f)}, std::nullopt, 1.0},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::Abf2Fixture f;
        f.channels = c.channels;
        auto h = read_fixture(dir, f);
        ASSERT_TRUE(h.ok()) << c.label << ": " << h.error();
        EXPECT_EQ(guess_current_channel(*h), c.guess) << c.label;
        // Without a current channel the layout is still computed, for channel 0.
        const std::size_t chosen = c.guess.value_or(0);
        const auto layout = abf2_layout(*h, chosen);
        EXPECT_EQ(layout.file_type, "abf2");
        // Four blocks of 512 bytes come before the samples.
        EXPECT_EQ(layout.header_bytes, 2048);
        EXPECT_EQ(layout.samplerate, 250000.0);
        // Channels are interleaved in the data, so the layout needs their number as well as the
        // index of the chosen one.
        EXPECT_EQ(layout.n_arrays, static_cast<std::int64_t>(c.channels.size()));
        EXPECT_EQ(layout.array_index, static_cast<std::int64_t>(chosen));
        EXPECT_EQ(layout.data_size, 2);
        EXPECT_EQ(layout.data_type, "i");
        EXPECT_EQ(layout.data_order, "<");
        EXPECT_EQ(layout.bitmask, 65535U);
        // The header's factor gives the channel's own unit; the second factor turns that into pA,
        // for example 1000 times larger for nA.
        EXPECT_DOUBLE_EQ(layout.scale, h->get_scale_factor(chosen) * c.unit_factor) << c.label;
        EXPECT_EQ(layout.offset, 0.0);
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

TEST(ABF2Import, ManualScaleForAVoltageOnlyFile) {
    test::TempDir dir;
    test::Abf2Fixture f;
    f.channels = {channel("Vm", "mV", 0.25f)};
    auto h = read_fixture(dir, f);
    ASSERT_TRUE(h.ok());
    // The manual scale multiplies the factor from the header instead of replacing it, whereas the
    // manual offset is taken over unchanged.
    const auto layout = abf2_layout(*h, 0, ManualScaling{2.0, 1.0});
    EXPECT_DOUBLE_EQ(layout.scale, 2.0 * h->get_scale_factor(0));
    EXPECT_EQ(layout.offset, 1.0);
}

TEST(ABF2Header, OtherSignaturesAreRefusedBeforeAnySectionIsRead) {
    test::TempDir dir;
    // "ABF " of an older file, and nothing after it that a section read could use.
    test::write_bytes(dir / "old.abf", {'A', 'B', 'F', ' ', 0, 0});
    auto h = ABF2Header::read(dir / "old.abf");
    // An unsupported version is a successful read, so callers have to ask is_supported() before
    // using channels or scale factors. With just six bytes in the file, reading a section would
    // have failed as too short.
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_FALSE(h->is_supported());
    EXPECT_EQ(h->get_abf_version(), "ABF ");
    EXPECT_EQ(h->get_num_channels(), 0U);
}

TEST(ABF2Header, BadFilesGiveClearErrors) {
    test::Abf2Fixture good;
    good.channels = {channel("Im", "pA", 0.5f)};
    // Valid bytes from which most cases below are derived, by cutting them or changing one field
    // in a copy.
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
    // Block 2 starts at byte 1024 and holds the ADC entries; this is a field of the first entry.
    bad_index[2 * 512 + 74] = 99;  // channel name index beyond the string list
    cases.push_back({"name index outside the strings", bad_index, "outside the string list"});
    auto negative = bytes;
    // Four 0xFF bytes are -1 as a signed 32-bit integer. A check against the upper end of the list
    // alone would let it through.
    for (int i = 0; i < 4; ++i) negative[2 * 512 + 78 + i] = 0xFF;  // units index -1
    cases.push_back({"negative units index", negative, "outside the string list"});
    auto no_rate = bytes;
    // The rate is derived by dividing by this interval, so zero has to be refused.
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
    // A zero entry size makes the total 0 bytes for any count, even 2147483647, so a test of total
    // size against file length would accept it. The entry size has to be checked by itself.
    cases.push_back({"zero ADC entry size", adc_record(0, 3), "entry size of 0 bytes"});
    cases.push_back(
        {"zero entry size, huge count", adc_record(0, 2147483647), "entry size of 0 bytes"});
    // The name and units indices sit at bytes 74 and 78 of an entry, so entries of 8 bytes would
    // run into each other.
    cases.push_back({"entries overlapping the fields", adc_record(8, 3), "entry size of 8 bytes"});
    // 128 * 2147483647 is about 2.7e11 bytes, more than 32 bits can hold; the range check needs
    // wider arithmetic or it would wrap round.
    cases.push_back(
        {"more entries than the file holds", adc_record(128, 2147483647), "lie beyond the file"});
    auto far_data = bytes;
    // This is the highest byte of the little-endian block number, making it at least 2130706432
    // blocks, or about 1.09e12 bytes.
    far_data[236 + 3] = 0x7F;  // data block index far past the end
    cases.push_back({"data section past the end", far_data, "data section starts at byte"});
    for (const auto& c : cases) {
        test::TempDir dir;
        test::write_bytes(dir / "bad.abf", c.bytes);
        auto h = ABF2Header::read(dir / "bad.abf");
        ASSERT_FALSE(h.ok()) << c.label;
        // Matching the text shows that the intended check fired, and not some other one that
        // happened to reject the file.
        EXPECT_NE(h.error().find(c.expected), std::string::npos) << c.label << ": " << h.error();
    }
    test::TempDir dir;
    // A missing file must also come back as an error result.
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
