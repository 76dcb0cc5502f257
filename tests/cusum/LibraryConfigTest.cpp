#include <gtest/gtest.h>

#include "DetectionFixtures.h"
#include "cusum/LibraryConfig.h"
#include "cusum/RunError.h"

namespace tessaline::cusum {
namespace {

using testing::config_text;
using testing::default_settings;

int code_of(const testing::Settings& s) {
    try {
        parse_library_config(config_text(s));
        return 0;
    } catch (const RunError& e) {
        return e.code();
    }
}

TEST(LibraryConfig, ReadsKeysAcrossSectionsCaseAndForms) {
    const std::string text =
        "[IO Settings]\r\n"
        "OUTPUT_FOLDER = C:/data/run 1/output\r\n"
        "datatype=1\n"
        "samplingfreq=2500000.0\n"
        "; a comment\n"
        "[Event Segmentation Settings]\n"
        "threshold=5.0\nbaseline_min=0\nbaseline_max=200\n"
        "use_data_filter=True\ndata_cutoff=1e5\n"
        "[Event Fitting Settings]\n"
        "cusum_delta=3\ncusum_elasticity=4\ncusum_minstep=2\npadding_wait=24.999999999999996\n"
        "event_minpoints=2.5\nevent_maxpoints=1e6\nattempt_recovery=1.0\nmystery=3\n";
    const LibraryConfig c = parse_library_config(text);
    EXPECT_EQ(c.output_folder, "C:/data/run 1/output");  // split at the first '=' only
    EXPECT_DOUBLE_EQ(c.fs, 2.5e6);
    EXPECT_DOUBLE_EQ(c.readlength, 2.5e6);  // absent: one second
    EXPECT_TRUE(c.use_data_filter);
    EXPECT_DOUBLE_EQ(c.data_cutoff, 1e5);
    EXPECT_DOUBLE_EQ(c.hysteresis, 6.0);  // absent: T + 1
    EXPECT_DOUBLE_EQ(c.padding_wait, 24.999999999999996);
    EXPECT_TRUE(c.attempt_recovery);
    ASSERT_EQ(c.unknown_keys.size(), 1u);
    EXPECT_EQ(c.unknown_keys[0], "mystery");
}

TEST(LibraryConfig, InvalidConfigsGiveCodeOne) {
    const auto base = default_settings("/tmp/out", 250000.0);
    EXPECT_EQ(code_of(base), 0);
    const struct {
        const char* key;
        const char* value;  // nullptr: remove the key
    } cases[] = {{"threshold", nullptr},        {"threshold", "five"},   {"threshold", "0"},
                 {"samplingfreq", "-1"},        {"cusum_delta", "0"},    {"cusum_elasticity", "-2"},
                 {"padding_wait", nullptr},     {"event_maxpoints", "1,5"}, {"baseline_min", "nan"},
                 {"output_folder", nullptr},    {"datatype", ""}};
    for (const auto& c : cases) {
        auto s = base;
        if (c.value == nullptr) s.erase(c.key);
        else s[c.key] = c.value;
        EXPECT_EQ(code_of(s), RESULT_INTERNAL) << c.key << "=" << (c.value ? c.value : "(missing)");
    }
    auto manual = base;
    manual.insert_or_assign("manual_baseline_override", std::string("1"));
    manual.insert_or_assign("manual_baseline", std::string("100"));
    manual.insert_or_assign("manual_baseline_std", std::string("0"));
    EXPECT_EQ(code_of(manual), RESULT_INTERNAL);
    manual.insert_or_assign("manual_baseline_std", std::string("2"));
    EXPECT_EQ(code_of(manual), 0);
}

}  // namespace
}  // namespace tessaline::cusum
