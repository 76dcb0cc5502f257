// Recordings from real rigs, written by nobody on this team, read against the figures of their
// folder's README (the public readers' readings). Skipped when the folder is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "RealData.h"
#include "core/raw/ABF2Header.h"
#include "core/raw/ABF2Import.h"
#include "core/raw/DataMap.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

struct Range {
    double min = 0.0;
    double max = 0.0;
    double tolerance = 0.0;  // half a unit of the README's last digit
};

struct AbfCase {
    const char* file;
    const char* channel;  // the channel read
    std::size_t channels;
    double samplerate;
    std::uint64_t samples;  // per channel
    std::optional<Range> range;
};

// Reads every sample of the channel through the layout the import writes and the data map.
std::vector<double> read_channel(const fs::path& path, const ABF2Header& header,
                                 std::size_t channel, std::vector<RawMessage>& messages) {
    auto map = DataMap::open_with_layout({path}, "abf2", abf2_layout(header, channel),
                                         [&](const RawMessage& m) { messages.push_back(m); });
    EXPECT_TRUE(map.ok()) << path << ": " << map.error();
    if (!map) return {};
    EXPECT_EQ(map->total_samples(), static_cast<std::int64_t>(header.get_samples_per_channel()));
    // The whole recording, and a window asked to run past its end.
    auto samples = map->get_data(0.0, header.get_duration_s() + 1.0);
    EXPECT_TRUE(samples.has_value()) << path;
    return samples.value_or(std::vector<double>{});
}

TEST(RealRecordings, Abf2FilesReadTheCountsAndValuesOfTheReadme) {
    TESSALINE_REAL_DATA_OR_SKIP(dir, "abf");
    // README of real-data/abf (pyABF's readings; the .abfinfo dumps agree on the counts).
    const AbfCase cases[] = {
        {"File_axon_1.abf", "ImRK01G20", 1, 10000.0, 1912832, std::nullopt},
        {"test_0001.abf", "I2", 16, 10000.0, 12896, std::nullopt},
        {"18425108.abf", "Imemb", 2, 25000.0, 250000, std::nullopt},
        {"171116sh_0015.abf", "IN 0", 1, 10000.0, 300000, Range{-355.2, 76.4, 0.05}},
        {"16d22006_kim_gapfree.abf", "IN 2", 2, 10000.0, 483000, std::nullopt},
        {"180415_aaron_temp.abf", "IN 1", 2, 100000.0, 100000, Range{24.99, 25.05, 0.005}},
        {"sine sweep magnitude 20.abf", "IN 0", 1, 10000.0, 100000, Range{-20.0, 20.0, 0.05}},
        {"File_axon_7.abf", "IN 1", 1, 1e6 / 2480.0, 19380, Range{-666.14, 4.54, 0.005}},
        {"user-list-durations.abf", "IN 0", 2, 2000.0, 154836, std::nullopt},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / c.file;
        auto header = ABF2Header::read(path);
        ASSERT_TRUE(header.ok()) << c.file << ": " << header.error();
        ASSERT_TRUE(header->is_supported()) << c.file;
        EXPECT_EQ(header->get_num_channels(), c.channels) << c.file;
        EXPECT_DOUBLE_EQ(header->get_samplerate(), c.samplerate) << c.file;
        EXPECT_EQ(header->get_samples_per_channel(), c.samples) << c.file;
        const auto channel = header->get_channel_index_by_name(c.channel);
        ASSERT_TRUE(channel.has_value()) << c.file << ": no channel " << c.channel;
        std::vector<RawMessage> messages;
        const auto samples = read_channel(path, *header, *channel, messages);
        ASSERT_EQ(samples.size(), c.samples) << c.file;
        EXPECT_TRUE(messages.empty()) << c.file << ": " << messages.front().text;
        const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
        std::cout << c.file << " \"" << c.channel << "\": " << samples.size()
                  << " samples per channel, " << *lo << " ... " << *hi << "\n";
        if (c.range) {
            EXPECT_NEAR(*lo, c.range->min, c.range->tolerance) << c.file;
            EXPECT_NEAR(*hi, c.range->max, c.range->tolerance) << c.file;
        }
    }
}

TEST(RealRecordings, Abf2HeaderFieldsOfTheReadme) {
    TESSALINE_REAL_DATA_OR_SKIP(dir, "abf");
    auto axon = ABF2Header::read(dir / "File_axon_1.abf");
    ASSERT_TRUE(axon.ok()) << axon.error();
    EXPECT_EQ(axon->get_channels(), std::vector<std::string>{"ImRK01G20"});
    EXPECT_EQ(axon->get_channel_units(0), "pA");
    EXPECT_EQ(axon->get_header_bytes(), 4608U);
    EXPECT_EQ(axon->get_data_format(), "<i2");
    EXPECT_NEAR(axon->get_scale_factor(0), -0.0030517577670252653, 1e-15);
    EXPECT_EQ(guess_current_channel(*axon), 0U);

    auto many = ABF2Header::read(dir / "test_0001.abf");
    ASSERT_TRUE(many.ok()) << many.error();
    EXPECT_EQ(many->get_header_bytes(), 7168U);

    // 18425108: "Imemb" in nA, so pA = the nA reading x 1000; 250,000 samples end at 10.0 s.
    auto imemb = ABF2Header::read(dir / "18425108.abf");
    ASSERT_TRUE(imemb.ok()) << imemb.error();
    EXPECT_EQ(imemb->get_channels(), (std::vector<std::string>{"Imemb", "10_Vm"}));
    EXPECT_EQ(imemb->get_channel_units(0), "nA");
    EXPECT_EQ(imemb->get_channel_units(1), "mV");
    EXPECT_DOUBLE_EQ(imemb->get_duration_s(), 10.0);
    EXPECT_DOUBLE_EQ(abf2_layout(*imemb, 0).scale, imemb->get_scale_factor(0) * 1000.0);

    // 180415_aaron_temp "IN 1": gain 0.0030517578 and fInstrumentOffset +2.3 deg C.
    auto temp = ABF2Header::read(dir / "180415_aaron_temp.abf");
    ASSERT_TRUE(temp.ok()) << temp.error();
    EXPECT_EQ(temp->get_channel_units(1), "deg C");
    EXPECT_NEAR(temp->get_scale_factor(1), 0.0030517578, 1e-10);
    EXPECT_NEAR(temp->get_offset(1), 2.3, 1e-6);

    // Float data: as stored.
    for (const char* file : {"sine sweep magnitude 20.abf", "File_axon_7.abf"}) {
        auto h = ABF2Header::read(dir / file);
        ASSERT_TRUE(h.ok()) << file << ": " << h.error();
        EXPECT_EQ(h->get_data_format(), "<f4") << file;
        EXPECT_EQ(h->get_scale_factor(0), 1.0) << file;
        EXPECT_EQ(h->get_offset(0), 0.0) << file;
    }

    // Telegraph on channel 0 only: channel 1's gain field of 0 refuses nothing.
    auto telegraph = ABF2Header::read(dir / "user-list-durations.abf");
    ASSERT_TRUE(telegraph.ok()) << telegraph.error();
    EXPECT_EQ(telegraph->get_channel_units(0), "pA");
    EXPECT_EQ(telegraph->get_data_format(), "<f4");

    // 16d22006: no current channel (dB and mV).
    auto gapfree = ABF2Header::read(dir / "16d22006_kim_gapfree.abf");
    ASSERT_TRUE(gapfree.ok()) << gapfree.error();
    EXPECT_FALSE(guess_current_channel(*gapfree).has_value());

    auto old = ABF2Header::read(dir / "18425108_abf1.abf");
    ASSERT_TRUE(old.ok()) << old.error();
    EXPECT_FALSE(old->is_supported());
    EXPECT_EQ(abf2_refusal_text(*old),
              "ABF1 files are not supported. Contact Kestrun for more information");
}

// Every channel of every file in the folder opens, or is refused with a message; none crashes.
TEST(RealRecordings, EveryAbfChannelReadsOrIsRefused) {
    TESSALINE_REAL_DATA_OR_SKIP(dir, "abf");
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".abf") continue;
        auto header = ABF2Header::read(entry.path());
        ASSERT_TRUE(header.ok()) << entry.path() << ": " << header.error();
        if (!header->is_supported()) continue;
        for (std::size_t ch = 0; ch < header->get_num_channels(); ++ch) {
            std::vector<RawMessage> messages;
            const auto samples = read_channel(entry.path(), *header, ch, messages);
            EXPECT_EQ(samples.size(), header->get_samples_per_channel()) << entry.path();
            EXPECT_TRUE(std::all_of(samples.begin(), samples.end(),
                                    [](double v) { return std::isfinite(v); }))
                << entry.path() << " channel " << ch;
        }
    }
}

TEST(RealRecordings, ChimeraRecordingReadsTheMeanAndDeviationOfTheReadme) {
    TESSALINE_REAL_DATA_OR_SKIP(dir, "chimera");
    const fs::path log = dir / "spheres_20140114_154938_beginning.log";
    std::vector<RawMessage> messages;
    auto map = DataMap::open({log}, "chimera", [&](const RawMessage& m) { messages.push_back(m); });
    ASSERT_TRUE(map.ok()) << map.error();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(map->samplerate(), 6250000.0);
    ASSERT_EQ(map->total_samples(), 102400);
    const auto samples = map->get_data(0.0, 1.0);
    ASSERT_TRUE(samples.has_value());
    double sum = 0.0;
    for (double v : *samples) sum += v;
    const double mean = sum / static_cast<double>(samples->size());
    double squares = 0.0;
    for (double v : *samples) squares += (v - mean) * (v - mean);
    // The instrument maker's script takes MATLAB's std, over N - 1.
    const double sigma = std::sqrt(squares / static_cast<double>(samples->size() - 1));
    std::cout << "chimera: " << samples->size() << " samples, mean " << mean << " pA, sigma "
              << sigma << " pA\n";
    // pypore's test: 7.57604 nA and 1.15445 nA.
    EXPECT_NEAR(mean, 7576.04, 0.005);
    EXPECT_NEAR(sigma, 1154.45, 0.005);
}

}  // namespace
}  // namespace tessaline
