#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/common/TempDir.h"
#include "core/detection/DetectionSettings.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// Creates configs/ up front because the tests put their default files there and the settings write
// their output there.
fs::path fresh_dir(const std::string& name) {
    const auto dir = tessaline::testing::process_scratch_dir("tessaline_settings", name);
    fs::create_directories(dir / "configs");
    return dir;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next line reads it. Binary mode keeps the line endings exactly as given.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the bytes unchanged, so line endings take part in the comparison; a file that cannot be
// opened gives an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lengths are in samples here. The text mixes an empty value, an upper-case key and blanks around
// the equals sign, and its samplingfreq of 1.0 differs from the rate the tests pass in, so a load
// that kept the file's rate would show up.
const char* const SMALL_BINARY_DEFAULT =
    "[IO Settings]\n"
    "output_folder = \n"
    "datatype = 1\n"
    "samplingfreq = 1.0\n"
    "READLENGTH = 2500000\n"
    "start = 125000\n"
    "[Event Fitting Settings]\n"
    "use_event_filter = 0\n"
    "event_cutoff = 125000\n"
    "event_minpoints = 2.5\n"
    "event_maxpoints = 25\n"
    "attempt_recovery = 1\n";

TEST(DetectionSettings, TableHasTheThirtySixSettingsInOrder) {
    const auto& table = detection_setting_table();
    ASSERT_EQ(table.size(), 36u);
    EXPECT_EQ(table.front().display_name, "Output Folder");
    EXPECT_EQ(table.back().file_key, "event_maxpoints");
    const DetectionSettings settings;
    EXPECT_EQ(settings.config_alias().at("Baseline Wait Time"), "padding_wait");
    EXPECT_EQ(settings.config_units().at("Chunk Size"), "s");
    EXPECT_EQ(settings.config_datatypes().at("Attempt Recovery"), SettingType::Double);
    EXPECT_EQ(settings.config_status().at("Data Type"), SettingVisibility::Hidden);
}

// Empty text passes both checks. An integer may hold digits alone, so "-5" passes only as a float,
// while a lone "-" passes as neither. Blanks are not trimmed and a comma is not a decimal
// separator.
TEST(DetectionSettings, EntryChecks) {
    const struct {
        const char* text;
        bool is_int, is_float;
    } cases[] = {{"", true, true},      {"123", true, true},   {"-", false, false},
                 {"-5", false, true},   {"1.5", false, true},  {"1e-3", false, true},
                 {"abc", false, false}, {"1,5", false, false}, {".5", false, true},
                 {" 5", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(check_int(c.text), c.is_int) << c.text;
        EXPECT_EQ(check_float(c.text), c.is_float) << c.text;
    }
}

TEST(DetectionSettings, LoadConvertsSamplesToShownUnitsAndWritesThemBack) {
    const auto dir = fresh_dir("units");
    write(dir / "configs" / "default_config_binary.ini", SMALL_BINARY_DEFAULT);
    DetectionSettings settings(dir);
    const auto loaded = settings.load_config(RecordingKind::Binary, 250000.0);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_FALSE(loaded.value().has_value());
    EXPECT_EQ(std::get<double>(*settings.get("IO Settings", "Chunk Size")), 10.0);
    EXPECT_EQ(std::get<double>(*settings.get("IO Settings", "Start Time")), 0.0);  // 0.5 to even
    EXPECT_EQ(std::get<double>(*settings.get("IO Settings", "Sampling Frequency")), 250000.0);
    // A file saved before the library took "threads" runs with its default.
    EXPECT_EQ(std::get<std::int64_t>(*settings.get("IO Settings", "Threads")), 0);
    EXPECT_EQ(std::get<std::int64_t>(*settings.get("IO Settings", "Trace Store")), 0);
    EXPECT_EQ(std::get<double>(*settings.get("Event Fitting Settings", "Minimum Event Length")),
              10.0);
    EXPECT_EQ(std::get<double>(*settings.get("Event Fitting Settings", "Maximum Event Length")),
              100.0);

    const std::string text = settings.config_text(250000.0, "\n");
    EXPECT_NE(
        text.find(
            "[IO "
            "Settings]\noutput_folder=\ndatatype=1\nsamplingfreq=250000.0\nreadlength=2500000.0\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("event_minpoints=2.5\n"), std::string::npos);
    EXPECT_NE(text.find("threads=0\n"), std::string::npos);
    EXPECT_NE(text.find("event_maxpoints=24.999999999999996\n"), std::string::npos);
    EXPECT_NE(text.find("attempt_recovery=1.0\n"), std::string::npos);
    EXPECT_NE(text.find("\n\n[Event Fitting Settings]\n"), std::string::npos);
    EXPECT_EQ(settings.config_text(250000.0, "\r\n").find("\n[Event"),
              settings.config_text(250000.0, "\r\n").find("\r\n[Event") + 1);
    // At 10 MHz 25 samples are 2.5 us, shown as 2; 2.5 samples would round to 0 us, so they stay
    // 0.25 us (the library refuses a maximum event length of 0).
    ASSERT_TRUE(settings.load_config(RecordingKind::Binary, 1e7).ok());
    EXPECT_EQ(std::get<double>(*settings.get("Event Fitting Settings", "Maximum Event Length")),
              2.0);
    EXPECT_EQ(std::get<double>(*settings.get("Event Fitting Settings", "Minimum Event Length")),
              0.25);
}

// Covers which file a load takes: a chosen file first, then the previous run's config.txt if it
// fits the recording, then the default file for the recording kind. The two files hold different
// read lengths so that the value shows which one was used.
TEST(DetectionSettings, SourceChoice) {
    const auto dir = fresh_dir("source");
    write(dir / "configs" / "default_config_binary.ini", SMALL_BINARY_DEFAULT);
    write(dir / "configs" / "config.txt",
          "[IO Settings]\noutput_folder=/old\ndatatype=0\nreadlength=250000\n");
    DetectionSettings settings(dir);
    // The previous run was a Chimera one: a binary recording takes the binary default file.
    ASSERT_TRUE(settings.load_config(RecordingKind::Binary, 250000.0).ok());
    // The binary default gives 2500000 / 250000 = 10 s; the previous run's 250000 samples would
    // have given 1 s.
    EXPECT_EQ(std::get<double>(*settings.get("IO Settings", "Chunk Size")), 10.0);
    // A Chimera recording takes the previous run, whatever file it is.
    const auto chimera = settings.load_config(RecordingKind::Chimera, 250000.0);
    ASSERT_TRUE(chimera.ok());
    ASSERT_FALSE(chimera.value().has_value());  // no Chimera default file needed
    EXPECT_EQ(std::get<std::string>(*settings.get("IO Settings", "Output Folder")), "/old");
    // Not the previous run: the default file, which is missing for Chimera.
    const auto missing = settings.load_config(RecordingKind::Chimera, 250000.0, false);
    // A missing default file is not a failed load: the result is ok and carries a message with a
    // title for the user. A caller must therefore look at both levels.
    ASSERT_TRUE(missing.ok());
    ASSERT_TRUE(missing.value().has_value());
    EXPECT_EQ(missing.value()->title, "Missing Configuration File");
    // No recording loaded.
    EXPECT_TRUE(settings.load_config(RecordingKind::None, 250000.0, false).value().has_value());
    // A chosen file wins over everything.
    write(dir / "mine.txt", "[Other]\nthreshold=4.5\n");
    // The chosen file wins although the previous run is allowed as well. Its section [Other] is
    // kept under that name, so the value is looked up there.
    ASSERT_TRUE(settings.load_config(RecordingKind::Binary, 250000.0, true, dir / "mine.txt").ok());
    EXPECT_EQ(std::get<double>(*settings.get("Other", "Detection Threshold")), 4.5);
}

// One unknown key, one fraction for an integer setting, one word for a number and one absent file.
// Unlike a missing default file, these are errors of the load itself.
TEST(DetectionSettings, BadFilesStopTheLoad) {
    const auto dir = fresh_dir("bad");
    DetectionSettings settings(dir);
    write(dir / "unknown.txt", "[IO Settings]\nwhatever=1\n");
    write(dir / "badint.txt", "[IO Settings]\ndatatype=1.5\n");
    write(dir / "badfloat.txt", "[IO Settings]\nthreshold=five\n");
    for (const char* name : {"unknown.txt", "badint.txt", "badfloat.txt", "absent.txt"}) {
        EXPECT_FALSE(settings.load_config(RecordingKind::Binary, 1000.0, true, dir / name).ok())
            << name;
    }
}

TEST(DetectionSettings, RunChecks) {
    const auto dir = fresh_dir("checks");
    write(dir / "c.txt",
          "[IO Settings]\nreadlength=2500000\n"
          "[Event Segmentation Settings]\nuse_data_filter=1\ndata_cutoff=125000\ndata_poles=4\n"
          "[Event Fitting Settings]\nuse_event_filter=1\nevent_cutoff=10000\nevent_poles=4\n");
    DetectionSettings s(dir);
    ASSERT_TRUE(s.load_config(RecordingKind::Binary, 250000.0, true, dir / "c.txt").ok());
    EXPECT_FALSE(s.check_filter_cutoffs(250000.0));  // exactly half passes
    EXPECT_FALSE(s.check_chunk_size());              // 10 s passes
    // Half of 250000 Hz is 125000 Hz, and that limit itself passes, so half a hertz more is the
    // smallest step tried that must be refused.
    s.set("Event Segmentation Settings", "Data Filter Cutoff Frequency", 125000.5);
    ASSERT_TRUE(s.check_filter_cutoffs(250000.0));
    EXPECT_EQ(s.check_filter_cutoffs(250000.0)->text,
              "Cutoff Frequency must be less than half of the sampling rate");
    // The loaded 2500000 samples are 10 s, the longest chunk known to pass here; 10.5 s is
    // refused.
    s.set("IO Settings", "Chunk Size", 10.5);
    ASSERT_TRUE(s.check_chunk_size());
    EXPECT_EQ(s.check_chunk_size()->title, "Invalid Chunk Size");

    s.set("Event Segmentation Settings", "Data Filter Cutoff Frequency", 10000.0);
    // The arguments are the viewer's cutoff and filter order as text, and an empty cutoff means an
    // unfiltered view. Data comes before Event in this pair of questions, while the pair about
    // differing settings below has them the other way round.
    EXPECT_EQ(s.filter_questions("", "4"),
              (std::vector<std::string>{
                  "Data filter is on in settings but the viewer is not filtered. Continue?",
                  "Event filter is on in settings but the viewer is not filtered. Continue?"}));
    EXPECT_TRUE(s.filter_questions("10000", "4").empty());
    EXPECT_EQ(
        s.filter_questions("10000", "6"),
        (std::vector<std::string>{
            "Event filter settings in analysis setup differ from the viewing window. Continue?",
            "Data filter settings in analysis setup differ from the viewing window. Continue?"}));
    // With the event filter off, its settings are no longer compared. The viewer's 20000 differs
    // from the data cutoff of 10000, which leaves one question.
    s.set("Event Fitting Settings", "Use Event Filter", std::int64_t{0});
    EXPECT_EQ(s.filter_questions("20000", "4").size(), 1u);
}

// The shipped defaults are sample counts for a typical rate. At 10 kHz their chunk would be
// 25 s and their cutoffs of 100 kHz above half the rate; as defaults they are held to the
// limits, while the same values from a file the user chose are kept and refused.
TEST(DetectionSettings, DefaultsPassTheRunChecksAtAnyRate) {
    const auto dir = fresh_dir("low_rate");
    write(dir / "configs" / "default_config_binary.ini",
          "[IO Settings]\nreadlength=250000.0\n"
          "[Event Segmentation Settings]\nuse_data_filter=0\ndata_cutoff=100000.0\n"
          "[Event Fitting Settings]\nuse_event_filter=0\nevent_cutoff=100000.0\n");
    const struct {
        double rate;
        double chunk_s;
        double cutoff_hz;
    } cases[] = {{10000.0, 10.0, 5000.0}, {25000.0, 10.0, 12500.0}, {250000.0, 1.0, 100000.0}};
    for (const auto& c : cases) {
        DetectionSettings s(dir);
        ASSERT_TRUE(s.load_config(RecordingKind::Binary, c.rate, false).ok()) << c.rate;
        EXPECT_EQ(std::get<double>(*s.get("IO Settings", "Chunk Size")), c.chunk_s) << c.rate;
        EXPECT_EQ(
            std::get<double>(*s.get("Event Segmentation Settings", "Data Filter Cutoff Frequency")),
            c.cutoff_hz)
            << c.rate;
        EXPECT_EQ(
            std::get<double>(*s.get("Event Fitting Settings", "Event Filter Cutoff Frequency")),
            c.cutoff_hz)
            << c.rate;
        EXPECT_FALSE(s.check_chunk_size()) << c.rate;
        EXPECT_FALSE(s.check_filter_cutoffs(c.rate)) << c.rate;
    }
    DetectionSettings chosen(dir);
    ASSERT_TRUE(chosen
                    .load_config(RecordingKind::Binary, 10000.0, false,
                                 dir / "configs" / "default_config_binary.ini")
                    .ok());
    const auto refused = chosen.check_chunk_size();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text,
              "Chunk should not exceed 10 seconds: set \"Chunk Size\" (readlength) to 10 s or "
              "less; it is 25 s");
    EXPECT_TRUE(chosen.check_filter_cutoffs(10000.0));
}

// Backslashes become slashes, repeated slashes and "." parts go, and a leading slash stays. A ".."
// part is kept, not resolved against the part before it.
TEST(DetectionSettings, InputFileNormalisesPaths) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"C:\\data\\\\run\\.\\a.bin", "C:/data/run/a.bin"},
                 {"/data//x/./y.log", "/data/x/y.log"},
                 {"rel/../b.bin", "rel/../b.bin"},
                 {"./a.bin", "a.bin"}};
    for (const auto& c : cases) EXPECT_EQ(normalise_input_path(c.in), c.out) << c.in;
    // The line ending follows the last path too, so two recordings give two complete lines.
    EXPECT_EQ(DetectionSettings::input_text({"/a//b.bin", "/a/c.bin"}, "\n"),
              "/a/b.bin\n/a/c.bin\n");
}

TEST(DetectionSettings, WritesBothFilesAndTheShippedDefaultsLoad) {
    const auto dir = fresh_dir("write");
    for (const char* name : {"default_config_binary.ini", "default_config_chimera.ini"}) {
        fs::copy_file(fs::path(TESSALINE_RUNTIME_DIR) / "configs" / name, dir / "configs" / name);
    }
    DetectionSettings s(dir);
    for (const auto kind : {RecordingKind::Chimera, RecordingKind::Binary}) {
        const auto loaded = s.load_config(kind, 250000.0, false);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        ASSERT_FALSE(loaded.value().has_value());
        std::size_t count = 0;
        for (const auto& [section, entries] : s.cusum_config()) count += entries.size();
        EXPECT_EQ(count, 36u);  // every setting, each once
    }
    ASSERT_TRUE(s.set_everywhere("Output Folder", std::string("/tmp/x/output")));
    ASSERT_TRUE(s.write_config_files(250000.0, {"/tmp/a.bin"}).ok());
    EXPECT_NE(read(dir / "configs" / "config.txt").find("output_folder=/tmp/x/output"),
              std::string::npos);
    EXPECT_EQ(read(dir / "configs" / "input.txt"), "/tmp/a.bin\n");
}

// What the library would turn into a count, a length, an order or a filter margin is checked
// before anything is written; the message names the setting.
TEST(DetectionSettings, OutOfRangeSettingsAndUnsafePathsAreRefusedBeforeWriting) {
    const auto dir = fresh_dir("ranges");
    fs::copy_file(fs::path(TESSALINE_RUNTIME_DIR) / "configs" / "default_config_binary.ini",
                  dir / "configs" / "default_config_binary.ini");
    DetectionSettings base(dir);
    ASSERT_TRUE(base.load_config(RecordingKind::Binary, 250000.0, false).ok());
    base.set_everywhere("Output Folder", std::string("/tmp/x/output"));
    EXPECT_FALSE(base.check_ranges(250000.0).has_value());
    const struct {
        std::vector<std::pair<const char*, SettingValue>> set;
        const char* says;
    } cases[] = {
        {{{"Maximum Event Length", 1e20}}, "Maximum Event Length"},
        {{{"Maximum Event Length", 0.0}},
         "Maximum Event Length of 0 us is 0 samples at 250000 Hz; at least 1 sample (4 us) is "
         "needed"},
        {{{"Maximum Event Length", 3.0}}, "Maximum Event Length of 3 us is 0.75 samples"},
        {{{"Minimum Event Length", -1e300}}, "Minimum Event Length"},
        {{{"Chunk Size", 1e300}}, "Chunk Size"},
        {{{"Start Time", 1e300}}, "Start Time"},
        {{{"Baseline Wait Time", 1e19}}, "Baseline Wait Time"},
        {{{"Use Data Filter", std::int64_t{1}}, {"Data Filter Order", std::int64_t{12}}},
         "Data Filter Order must be 1 to 10"},
        {{{"Use Event Filter", std::int64_t{1}}, {"Event Filter Order", std::int64_t{0}}},
         "Event Filter Order must be 1 to 10"},
        {{{"Use Data Filter", std::int64_t{1}}, {"Data Filter Cutoff Frequency", 1e-300}},
         "Data Filter Cutoff Frequency of"},
        {{{"Use Event Filter", std::int64_t{1}}, {"Event Filter Cutoff Frequency", 1e-5}},
         "Event Filter Cutoff Frequency of"},
        {{{"Use Event Filter", std::int64_t{1}}, {"Event Filter Cutoff Frequency", 0.0}},
         "Event Filter Cutoff Frequency must be above 0"},
        {{{"Event Direction", std::int64_t{2}}}, "Event Direction must be 0 or 1"},
        {{{"Recording Filter Cutoff Frequency", -1.0}},
         "Recording Filter Cutoff Frequency must be 0 (not known) or more"},
        {{{"Recording Filter Cutoff Frequency", 125000.0}},
         "Recording Filter Cutoff Frequency of 125000 Hz must lie below half the sampling rate "
         "(125000 Hz), or be 0 when not known"},
        {{{"Recording Filter Cutoff Frequency", 1e-5}}, "Recording Filter Cutoff Frequency of"},
        {{{"Recording Filter Cutoff Frequency", 100000.0},
          {"Recording Filter Order", std::int64_t{11}}},
         "Recording Filter Order must be 1 to 10"},
        {{{"Output Folder", std::string("/tmp/x\n[IO Settings]\noutput_folder=/elsewhere")}},
         "line break"},
        {{{"Output Folder", std::string(" /tmp/x")}}, "blank"},
    };
    for (const auto& c : cases) {
        DetectionSettings s = base;
        for (const auto& [name, value] : c.set) ASSERT_TRUE(s.set_everywhere(name, value)) << name;
        fs::remove(dir / "configs" / "config.txt");
        const Status written = s.write_config_files(250000.0, {"/tmp/a.bin"});
        ASSERT_FALSE(written.ok()) << c.says;
        EXPECT_NE(written.message().find(c.says), std::string::npos) << written.message();
        EXPECT_FALSE(fs::exists(dir / "configs" / "config.txt")) << c.says;
    }
    // A recording path that would add a line to input.txt.
    const Status written = base.write_config_files(250000.0, {"/tmp/a.bin\n/tmp/other.bin"});
    EXPECT_FALSE(written.ok());
    EXPECT_NE(written.message().find("line break"), std::string::npos);
    // Cutoffs still in reason pass: 100 Hz at 250 kHz with an order-10 filter.
    DetectionSettings edge = base;
    edge.set_everywhere("Use Data Filter", std::int64_t{1});
    edge.set_everywhere("Data Filter Order", std::int64_t{10});
    edge.set_everywhere("Data Filter Cutoff Frequency", 100.0);
    EXPECT_FALSE(edge.check_ranges(250000.0).has_value());
    // The recording's filter is off (not known) at 0 Hz, whatever its order says.
    DetectionSettings unknown = base;
    unknown.set_everywhere("Recording Filter Cutoff Frequency", 0.0);
    unknown.set_everywhere("Recording Filter Order", std::int64_t{0});
    EXPECT_FALSE(unknown.check_ranges(250000.0).has_value());
    fs::remove_all(dir);
}

// Settings kept from before the library read the recording's filter load with it unknown, and
// the keys reach config.txt; a file that has them keeps their section.
TEST(DetectionSettings, RecordingFilterAddedToOlderSettings) {
    const auto dir = fresh_dir("recording");
    write(dir / "configs" / "default_config_binary.ini", SMALL_BINARY_DEFAULT);
    DetectionSettings old(dir);
    ASSERT_TRUE(old.load_config(RecordingKind::Binary, 250000.0, false).ok());
    const char* fitting = DetectionSettings::FITTING_SECTION;
    EXPECT_EQ(old.get(fitting, "Recording Filter Cutoff Frequency"), SettingValue{0.0});
    EXPECT_EQ(old.get(fitting, "Recording Filter Order"), SettingValue{std::int64_t{4}});
    const std::string text = old.config_text(250000.0, "\n");
    EXPECT_NE(text.find("recording_filter_hz=0.0\nrecording_filter_poles=4\n"), std::string::npos)
        << text;

    const auto chosen = dir / "chosen.ini";
    write(chosen, std::string(SMALL_BINARY_DEFAULT) +
                      "[Recording]\nrecording_filter_hz = 100000\nrecording_filter_poles = 6\n");
    DetectionSettings kept(dir);
    ASSERT_TRUE(kept.load_config(RecordingKind::Binary, 500000.0, false, chosen).ok());
    EXPECT_EQ(kept.get("Recording", "Recording Filter Cutoff Frequency"), SettingValue{100000.0});
    EXPECT_EQ(kept.get("Recording", "Recording Filter Order"), SettingValue{std::int64_t{6}});
    EXPECT_FALSE(kept.get(fitting, "Recording Filter Order"));
    // Set where it is held, added where it is not.
    kept.set_or_add(fitting, "Recording Filter Order", std::int64_t{2});
    EXPECT_EQ(kept.get("Recording", "Recording Filter Order"), SettingValue{std::int64_t{2}});
    DetectionSettings none(dir);
    none.set_or_add(fitting, "Recording Filter Order", std::int64_t{2});
    EXPECT_EQ(none.get(fitting, "Recording Filter Order"), SettingValue{std::int64_t{2}});
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaline
