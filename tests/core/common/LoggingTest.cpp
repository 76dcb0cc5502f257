#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/TempDir.h"
#include "core/common/TraceScope.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A file that cannot be opened gives an empty list, not an error, so a missing log shows up as a
// mismatch where the caller compares the lines.
std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Message part of each record, after "YYYY-MM-DD HH:MM:SS,mmm: ".
std::vector<std::string> messages(const fs::path& path) {
    // Group 1 keeps leading spaces and tabs of the message, which the indentation tests depend on.
    // Being static, the pattern is compiled once for all calls.
    static const std::regex record(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}: (.*)$)");
    std::vector<std::string> out;
    for (const auto& line : read_lines(path)) {
        std::smatch m;
        // EXPECT is used because ASSERT needs a function that returns void. A line that does not
        // match still adds an entry, an empty one, so later messages keep their positions in the
        // comparison.
        EXPECT_TRUE(std::regex_match(line, m, record)) << line;
        out.push_back(m[1]);
    }
    return out;
}

// Each test gets a clean environment and clean tracing counters.
class LoggingTest : public ::testing::Test {
  protected:
    // Both variables steer setup_logging, so values from the shell or from an earlier test would
    // otherwise change the file path or the level.
    void SetUp() override {
        ::unsetenv("LOGFILE");
        ::unsetenv("LOGLEVEL");
        reset_trace_counters();
    }
    void TearDown() override {
        // A logger installed by the test writes into a folder of this fixture, so it is replaced
        // while the fixture still exists. SetUp does not do this; the next test relies on it
        // having happened here.
        set_program_logger(nullptr);
        reset_trace_counters();
    }

    LogSetup setup(LogOptions options = {}) {
        options.logs_dir = dir_.path() / "logs";
        LogSetupResult result = setup_logging(options);
        EXPECT_EQ(result.failure, LogSetupFailure::None) << result.setup.error();
        if (!result.setup) throw std::runtime_error(result.setup.error());
        return *result.setup;
    }

    // The test framework builds a new fixture object for each test, so log files of different
    // tests do not meet.
    TempDir dir_;
};

// The fields hold local time and mktime reads them as local time, so the expected name is the same
// in every time zone. Months count from 0, so 6 is July and becomes "07" in the name.
TEST_F(LoggingTest, FileNamedByLocalStartTimeInLogsFolder) {
    std::tm tm{};
    tm.tm_year = 2021 - 1900;
    tm.tm_mon = 6;
    tm.tm_mday = 5;
    tm.tm_hour = 19;
    tm.tm_min = 3;
    tm.tm_sec = 3;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    LogOptions options;
    options.start_time = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    const LogSetup s = setup(options);
    EXPECT_EQ(s.path, dir_.path() / "logs" / "2021-07-05-19-03-03.log");
    // The braces must arrive as they are: text handed on as a format string would have them taken
    // for a placeholder.
    log_at(s.logger, LogLevel::Info, "hello {} braces");
    EXPECT_EQ(messages(s.path), std::vector<std::string>{"hello {} braces"});
}

// A call is indented by two spaces per open outer call and keeps its entry number when it leaves.
// With main at depth 0, build_menubar at 1 and flash at 2, flash prints four spaces and number 2
// both times. Scopes end in reverse order of creation, so flash leaves before build_menubar.
TEST_F(LoggingTest, TraceRecordsAreIndentedByDepthAndNumberedByCall) {
    const LogSetup s = setup();
    // The trace macro is given no logger here, so its records reach this file only once the
    // program logger is set.
    set_program_logger(s.logger);
    {
        TESSALINE_TRACE("main");
        {
            TESSALINE_TRACE("App.build_menubar");
            TESSALINE_TRACE("FlashableLabel.flash", LogLevel::Debug);
        }
        TESSALINE_TRACE("App.layout_status_panel");
    }
    EXPECT_EQ(messages(s.path), (std::vector<std::string>{
                                    "Entering main: 0",
                                    "  Entering App.build_menubar: 1",
                                    "    Entering FlashableLabel.flash: 2",
                                    "    Leaving FlashableLabel.flash: 2",
                                    "  Leaving App.build_menubar: 1",
                                    "  Entering App.layout_status_panel: 3",
                                    "  Leaving App.layout_status_panel: 3",
                                    "Leaving main: 0",
                                }));
    // Depth -1 means that no call is open, and pid holds the number the next call would get: 4
    // after calls 0 to 3.
    EXPECT_EQ(trace_counters().depth, -1);
    EXPECT_EQ(trace_counters().pid, 4);
}

// The scope that ends by an exception neither writes a Leaving record nor lowers the depth. After
// load_analysis fails at depth 1, update_plot enters at 2 instead of 1, and main, which entered
// without indent, leaves with two spaces.
TEST_F(LoggingTest, FailedCallWritesNothingAndLeavesDepthRaised) {
    const LogSetup s = setup();
    auto failing = [&] {
        TraceScope scope("App.load_analysis", LogLevel::Info, s.logger);
        throw std::runtime_error("boom");
    };
    {
        TraceScope main_scope("main", LogLevel::Info, s.logger);
        EXPECT_THROW(failing(), std::runtime_error);
        TraceScope after("App.update_plot", LogLevel::Info, s.logger);
    }
    EXPECT_EQ(messages(s.path), (std::vector<std::string>{
                                    "Entering main: 0",
                                    "  Entering App.load_analysis: 1",
                                    "    Entering App.update_plot: 2",
                                    "    Leaving App.update_plot: 2",
                                    "  Leaving main: 0",
                                }));
    EXPECT_EQ(trace_counters().depth, 0);  // one level left raised
}

// The extra depth shifts the Leaving record alone, by one level of two spaces; the call number
// stays 0.
TEST_F(LoggingTest, CallbackErrorLeavesOneLevelDeeper) {
    const LogSetup s = setup();
    {
        TraceScope scope("callback_error", LogLevel::Info, s.logger);
        scope.set_leaving_extra_depth(1);
    }
    EXPECT_EQ(messages(s.path), (std::vector<std::string>{"Entering callback_error: 0",
                                                          "  Leaving callback_error: 0"}));
}

// At WARNING both Info records of the scope are dropped, while the Error record passes with its
// leading tab intact.
TEST_F(LoggingTest, LevelFromLogLevelFiltersTraceRecords) {
    ::setenv("LOGLEVEL", "WARNING", 1);
    const LogSetup s = setup();
    {
        TraceScope scope("main", LogLevel::Info, s.logger);
        log_at(s.logger, LogLevel::Error, "\tUnhandled callback exception");
    }
    EXPECT_EQ(messages(s.path), std::vector<std::string>{"\tUnhandled callback exception"});
}

// Setup itself writes the warning, so it comes before the test's own record. The Debug record that
// follows proves the fallback level is really in force.
TEST_F(LoggingTest, UnknownLogLevelFallsBackToDebugWithAWarning) {
    LogOptions options;
    options.loglevel = "VERBOSE";
    const LogSetup s = setup(options);
    log_at(s.logger, LogLevel::Debug, "debug record");
    const auto lines = messages(s.path);
    // The size check has to stop the test, since the next lines index into the list.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "LOGLEVEL 'VERBOSE' is not a level name; logging at DEBUG");
    EXPECT_EQ(lines[1], "debug record");
}

TEST_F(LoggingTest, LogFileVariableChoosesThePathButLogsFolderIsMade) {
    const fs::path target = dir_.path() / "mine.log";
    ::setenv("LOGFILE", target.c_str(), 1);
    const LogSetup s = setup();
    log_at(s.logger, LogLevel::Info, "x");
    EXPECT_EQ(s.path, target);
    EXPECT_TRUE(fs::is_directory(dir_.path() / "logs"));
    // The folder is made even though LOGFILE points elsewhere, and no default log file may appear
    // in it.
    EXPECT_TRUE(fs::is_empty(dir_.path() / "logs"));
    EXPECT_EQ(messages(target), std::vector<std::string>{"x"});
}

TEST_F(LoggingTest, AppendsToAnExistingLogFile) {
    const fs::path target = dir_.path() / "again.log";
    // The temporary stream closes at the end of the statement, so the old record is in the file
    // before setup opens it. It carries a time stamp because messages checks each line for one.
    std::ofstream(target) << "2021-07-05 19:03:03,123: earlier\n";
    LogOptions options;
    options.logfile = target.string();
    const LogSetup s = setup(options);
    log_at(s.logger, LogLevel::Info, "later");
    EXPECT_EQ(messages(target), (std::vector<std::string>{"earlier", "later"}));
}

// Root ignores folder permissions, so a root run checks them as an ordinary user.
class UnprivilegedScope {
  public:
    // Only the effective user changes, so a root process keeps the right to switch back in the
    // destructor.
    UnprivilegedScope() : was_root_(::geteuid() == 0) {
        if (was_root_) dropped_ = ::seteuid(65534) == 0;  // "nobody"
    }
    ~UnprivilegedScope() {
        // Going on without root rights would quietly affect whatever runs later in the process, so
        // failing to regain them ends it.
        if (dropped_ && ::seteuid(0) != 0) std::abort();
    }
    // True for an ordinary user, who needs no change, and for root after a successful drop.
    bool usable() const { return !was_root_ || dropped_; }

  private:
    bool was_root_;
    bool dropped_ = false;
};

TEST_F(LoggingTest, PermissionDeniedIsReportedAsSuch) {
    const fs::path locked = dir_.path() / "locked";
    fs::create_directories(locked);
    fs::create_directories(dir_.path() / "logs");
    ::chmod(locked.c_str(), 0555);
    UnprivilegedScope unprivileged;
    if (!unprivileged.usable()) GTEST_SKIP() << "cannot drop root rights";
    LogOptions options;
    options.logs_dir = locked / "logs";
    LogSetupResult result = setup_logging(options);
    EXPECT_EQ(result.failure, LogSetupFailure::PermissionDenied);
    EXPECT_FALSE(result.setup.ok());
    EXPECT_NE(result.setup.error().find("logs"), std::string::npos);

    options.logs_dir = dir_.path() / "logs";
    options.logfile = (locked / "x.log").string();
    result = setup_logging(options);
    EXPECT_EQ(result.failure, LogSetupFailure::PermissionDenied);
}

TEST_F(LoggingTest, OtherFailuresAreNotPermissionDenied) {
    LogOptions options;
    options.logs_dir = dir_.path() / "logs";
    options.logfile = (dir_.path() / "logs").string();  // a folder, not a file
    LogSetupResult result = setup_logging(options);
    EXPECT_EQ(result.failure, LogSetupFailure::Other);
    EXPECT_FALSE(result.setup.error().empty());
}

TEST_F(LoggingTest, DebugBuildAddsNamedLevelsOnTheConsoleAndIndentsDeepCalls) {
    LogOptions options;
    options.debug_build = true;
    ::testing::internal::CaptureStdout();
    // Capturing began before setup, so anything setup printed on stdout would be in the text too
    // and break the whole-text match below.
    const LogSetup s = setup(options);
    log_at(s.logger, LogLevel::Warning, "careful");
    // The depth is set by hand in place of seven nested scopes. Indentation starts beyond depth 4,
    // so 6 gives (6 - 4) * 2 = 4 spaces.
    trace_counters().depth = 6;
    log_at(s.logger, LogLevel::Debug, "deep");
    trace_counters().depth = -1;
    s.logger->flush();
    const std::string console = ::testing::internal::GetCapturedStdout();
    static const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}: WARNING: careful\n)"
                                 R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}: DEBUG:     deep\n)");
    // The match must cover the whole output, so an extra console record fails it. The level name
    // is on the console only; the file below has the bare message.
    EXPECT_TRUE(std::regex_match(console, line)) << console;
    EXPECT_EQ(messages(s.path), (std::vector<std::string>{"careful", "    deep"}));
}

TEST_F(LoggingTest, FakeLogPrintsMessagesOnly) {
    LoggerPtr fake = FakeLog::create();
    ::testing::internal::CaptureStdout();
    log_at(fake, LogLevel::Debug, "DBEventDataset > acquire_db: debug");
    log_at(fake, LogLevel::Critical, "critical");
    fake->flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "DBEventDataset > acquire_db: debug\ncritical\n");
}

// Asking twice must give the same object, so the fallback is not made anew on each call. The test
// depends on TearDown of earlier tests having cleared the program logger.
TEST_F(LoggingTest, ProgramLoggerIsAFakeLogUntilSet) {
    LoggerPtr first = program_logger();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(program_logger(), first);
    const LogSetup s = setup();
    set_program_logger(s.logger);
    EXPECT_EQ(program_logger(), s.logger);
}

// This test has no fixture, so it resets the counters itself. The indent is two spaces for each
// level above 4: depth 5 gives 2 and depth 7 gives 6, while 4 and below give none.
TEST(CustomAdapter, IndentsByDepthBeyondFour) {
    reset_trace_counters();
    CustomAdapter adapter(FakeLog::create());
    for (const auto& [depth, expected] : std::vector<std::pair<int, std::string>>{
             {-1, "m"}, {4, "m"}, {5, "  m"}, {7, "      m"}}) {
        trace_counters().depth = depth;
        EXPECT_EQ(adapter.process("m"), expected) << depth;
    }
    reset_trace_counters();
}

// Names match in any case and WARN is a second spelling of WARNING. Numbers and empty text give no
// level, which lets the caller choose a fallback.
TEST(LogLevelNames, ParseCaseInsensitively) {
    EXPECT_EQ(parse_log_level("debug"), LogLevel::Debug);
    EXPECT_EQ(parse_log_level("Info"), LogLevel::Info);
    EXPECT_EQ(parse_log_level("WARN"), LogLevel::Warning);
    EXPECT_EQ(parse_log_level("WARNING"), LogLevel::Warning);
    EXPECT_EQ(parse_log_level("ERROR"), LogLevel::Error);
    EXPECT_EQ(parse_log_level("CRITICAL"), LogLevel::Critical);
    EXPECT_EQ(parse_log_level(""), std::nullopt);
    EXPECT_EQ(parse_log_level("10"), std::nullopt);
}

}  // namespace
}  // namespace tessaline
