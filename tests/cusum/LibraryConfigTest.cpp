#include <gtest/gtest.h>

#include <fstream>

#include "DetectionFixtures.h"
#include "cusum/LibraryConfig.h"
#include "cusum/RawFileSource.h"
#include "cusum/RunError.h"

namespace tessaline::cusum {
namespace {

using testing::config_text;
using testing::default_settings;

// Gives 0 when the settings parse and the error's code when they are refused. Only RunError is
// caught, so another exception type escapes and fails the calling test.
int code_of(const testing::Settings& s) {
    try {
        parse_library_config(config_text(s));
        return 0;
    } catch (const RunError& e) {
        return e.code();
    }
}

// The text mixes CRLF and LF line ends, an upper-case key, spaces around '=', a comment line and
// numbers in several notations, all of which must parse. Two keys are left out to pin their
// derived defaults: with threshold 5, hysteresis becomes 6.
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
    // The size check must be an ASSERT, because the next line indexes the first element.
    ASSERT_EQ(c.unknown_keys.size(), 1u);
    EXPECT_EQ(c.unknown_keys[0], "mystery");
}

TEST(LibraryConfig, InvalidConfigsGiveCodeOne) {
    const auto base = default_settings("/tmp/out", 250000.0);
    // The control: the unchanged base must pass, or the refusals below would prove nothing about
    // the changed key.
    EXPECT_EQ(code_of(base), 0);
    const struct {
        const char* key;
        const char* value;  // nullptr: remove the key
    } cases[] = {{"threshold", nullptr},    {"threshold", "five"},
                 {"threshold", "0"},        {"samplingfreq", "-1"},
                 {"cusum_delta", "0"},      {"cusum_elasticity", "-2"},
                 {"padding_wait", nullptr}, {"event_maxpoints", "1,5"},
                 {"baseline_min", "nan"},   {"output_folder", nullptr},
                 {"datatype", ""}};
    // A null value removes the key, while "" keeps it with nothing after the '='; both must be
    // refused. "nan" and "1,5" cover text that a lenient number parser could take in whole or in
    // part.
    for (const auto& c : cases) {
        auto s = base;
        if (c.value == nullptr)
            s.erase(c.key);
        else
            s[c.key] = c.value;
        EXPECT_EQ(code_of(s), RESULT_INTERNAL) << c.key << "=" << (c.value ? c.value : "(missing)");
    }
    // The same override and baseline are tried with two deviations: 0 is refused and 2 passes, so
    // the deviation alone decides.
    auto manual = base;
    manual.insert_or_assign("manual_baseline_override", std::string("1"));
    manual.insert_or_assign("manual_baseline", std::string("100"));
    manual.insert_or_assign("manual_baseline_std", std::string("0"));
    EXPECT_EQ(code_of(manual), RESULT_INTERNAL);
    manual.insert_or_assign("manual_baseline_std", std::string("2"));
    EXPECT_EQ(code_of(manual), 0);
}

// Every count, length, order and cutoff is bounded before it can size a buffer or a loop; the
// message names the key.
TEST(LibraryConfig, OutOfRangeCountsOrdersAndCutoffsGiveCodeOneNamingTheKey) {
    const auto base = default_settings("/tmp/out", 250000.0);
    const struct {
        std::vector<std::pair<const char*, const char*>> set;
        const char* names;
    } cases[] = {
        {{{"event_maxpoints", "2.5e19"}}, "event_maxpoints"},
        {{{"event_maxpoints", "1e300"}}, "event_maxpoints"},
        {{{"event_minpoints", "-1e300"}}, "event_minpoints"},
        {{{"readlength", "1e300"}}, "readlength"},
        {{{"padding_wait", "1e19"}}, "padding_wait"},
        {{{"subevent_minpoints", "1e19"}}, "subevent_minpoints"},
        {{{"stepfit_samples", "1e19"}}, "stepfit_samples"},
        {{{"read_whole_file", "0"}, {"start", "1e300"}}, "start"},
        {{{"finish", "-1e300"}}, "finish"},
        {{{"datatype", "1e300"}}, "datatype"},
        {{{"data_poles", "1e300"}}, "data_poles"},
        {{{"use_data_filter", "1"}, {"data_cutoff", "10000"}, {"data_poles", "12"}},
         "data_poles must be 1 to 10"},
        {{{"use_event_filter", "1"}, {"event_cutoff", "10000"}, {"event_poles", "0"}},
         "event_poles must be 1 to 10"},
        {{{"use_data_filter", "1"}, {"data_cutoff", "1e-300"}}, "data_cutoff"},
        {{{"use_event_filter", "1"}, {"event_cutoff", "1e-5"}}, "event_cutoff"},
        {{{"use_event_filter", "1"}, {"event_cutoff", "0"}}, "event_cutoff"},
        {{{"threads", "-1"}}, "threads must be 0"},
        {{{"threads", "257"}}, "threads must be 0"},
        {{{"threads", "two"}}, "threads"},
        {{{"trace_store", "2"}}, "trace_store must be 0"},
    };
    for (const auto& c : cases) {
        auto s = base;
        for (const auto& [key, value] : c.set) s[key] = value;
        try {
            parse_library_config(config_text(s));
            ADD_FAILURE() << c.names << " accepted";
        } catch (const RunError& e) {
            EXPECT_EQ(e.code(), RESULT_INTERNAL) << c.names;
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
    // Sane values at the edges pass: a 10th-order filter, a cutoff at 100 Hz, a filter that is
    // off whatever its settings say.
    auto edge = base;
    edge["use_data_filter"] = "1";
    edge["data_cutoff"] = "100";
    edge["data_poles"] = "10";
    edge["event_poles"] = "40";
    EXPECT_EQ(code_of(edge), 0);
}

}  // namespace
}  // namespace tessaline::cusum

namespace tessaline::cusum {
namespace {

TEST(RawLayouts, ChimeraSettingsToleratesValueForms) {
    const auto dir = testing::scratch_dir("chimera_forms");
    const auto log = dir / "x_20260105_090000.log";
    std::ofstream(dir / "x_20260105_090000.settings")
        << "__header__=MATLAB 5.0 MAT-file, Created on: Mon Jan  5 09:00:00 2026\n"
        << "SETUP_ADCVREF=np.float64(2.5)\n"
        << "SETUP_TIAgain=[[1e9]]\n"
        << "SETUP_preADCgain='1.5'\n"
        << "SETUP_pAoffset=[[-0.0]]\n"
        << "SETUP_ADCBITS=np.uint8(14)\n";
    const BinaryLayout l = read_chimera_layout(log);
    EXPECT_EQ(l.scaling.bitmask, 65532u);
    EXPECT_TRUE(l.scaling.apply_mask);
    EXPECT_NEAR(l.scaling.scale, 2.0 * 2.5e12 / (65536.0 * 1.5e9), 1e-12);
    EXPECT_NEAR(l.scaling.offset, -2.5e12 / 1.5e9, 1e-9);

    // A variable twice: which one counts would be a guess, as the MAT-file reader says too.
    std::ofstream(dir / "x_20260105_090000.settings", std::ios::app) << "SETUP_TIAgain=1e8\n";
    try {
        read_chimera_layout(log);
        ADD_FAILURE() << "a variable stored twice was read";
    } catch (const RunError& e) {
        EXPECT_EQ(e.code(), RESULT_DATA);
        EXPECT_NE(std::string(e.what()).find("SETUP_TIAgain is stored twice"), std::string::npos)
            << e.what();
    }
}

TEST(RawLayouts, DecoderLayoutChecks) {
    const auto dir = testing::scratch_dir("decoder_forms");
    const auto write = [&](const std::string& body) {
        std::ofstream(dir / "d.ini") << "[Custom]\n\n[Last Used]\n" << body;
        return dir / "d.ini";
    };
    const std::string good =
        "file_type = abf2\nheader_bytes = 6144\nsamplerate = 250000.0\nn_arrays = 2\narray_index = "
        "1\n"
        "data_size = 2\ndata_type = u\ndata_order = >\nbitmask = 65535\nscale = 0.1\noffset = "
        "-5.0\n";
    const BinaryLayout l = read_decoder_layout(write(good));
    EXPECT_EQ(l.header_bytes, 6144);
    EXPECT_EQ(l.format.order, ByteOrder::Big);
    EXPECT_FALSE(l.scaling.apply_mask);  // never for ABF2
    EXPECT_EQ(l.n_records, 0);           // without the key: to the end of the file
    EXPECT_EQ(read_decoder_layout(write(good + "n_records = 1250\n")).n_records, 1250);
    const struct {
        const char* from;
        const char* to;
    } broken[] = {{"array_index = 1", "array_index = 2"},
                  {"data_size = 2", "data_size = 3"},
                  {"data_type = u", "data_type = q"},
                  {"data_order = >", "data_order = |"},
                  {"scale = 0.1", "scale = x"},
                  {"offset = -5.0\n", ""},
                  // The core's check refuses a rate the app's data map refuses too.
                  {"samplerate = 250000.0", "samplerate = 0.0"},
                  {"offset = -5.0\n", "offset = -5.0\nn_records = -1\n"}};
    for (const auto& b : broken) {
        std::string text = good;
        text.replace(text.find(b.from), std::string(b.from).size(), b.to);
        try {
            read_decoder_layout(write(text));
            ADD_FAILURE() << b.to;
        } catch (const RunError& e) {
            EXPECT_EQ(e.code(), RESULT_DATA) << b.to;
        }
    }
}

}  // namespace
}  // namespace tessaline::cusum
