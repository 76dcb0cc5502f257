#pragma once
// Program logging: one file per start under logs/, level from LOGLEVEL, and the stand-by
// FakeLog that core classes use when no logger is given.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Result.h"

namespace spdlog {
class logger;
}

namespace tessaline {

using LoggerPtr = std::shared_ptr<spdlog::logger>;

// Level numbers as the program's level names use them.
enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING" ("WARN"), "ERROR", "CRITICAL"; case-insensitive.
std::optional<LogLevel> parse_log_level(std::string_view name);

struct LogOptions {
    std::filesystem::path logs_dir = "logs";
    // Unset fields are taken from the environment variables LOGFILE and LOGLEVEL.
    std::optional<std::string> logfile;
    std::optional<std::string> loglevel;
    std::chrono::system_clock::time_point start_time = std::chrono::system_clock::now();
    bool debug_build = false;  // adds the console destination and CustomAdapter indentation
};

struct LogSetup {
    LoggerPtr logger;
    std::filesystem::path path;
};

enum class LogSetupFailure { None, PermissionDenied, Other };

struct LogSetupResult {
    Result<LogSetup> setup = Failure{"logging not set up"};  // failed: why, naming the file
    LogSetupFailure failure = LogSetupFailure::None;         // the kind of a failure
};

// Creates logs_dir when missing and opens the log file ("%Y-%m-%d-%H-%M-%S.log" from the
// local start time, or LOGFILE). Records read "%Y-%m-%d %H:%M:%S,%e: %v".
LogSetupResult setup_logging(const LogOptions& options = {});

// The program-wide logger used by tracing and by the app; a FakeLog until set.
void set_program_logger(LoggerPtr logger);
LoggerPtr program_logger();

// Lowest level the logger writes, in the program's level names.
void set_log_level(const LoggerPtr& logger, LogLevel level);

// Write one record at a program level without including spdlog.
void log_at(const LoggerPtr& logger, LogLevel level, std::string_view message);

// Stand-by logger printing every message to standard output, message text only.
class FakeLog {
  public:
    static LoggerPtr create();
};

// Debug-build adapter: prefixes each message with LOG_INDENT_CHAR x max(0, depth - 4).
class CustomAdapter {
  public:
    explicit CustomAdapter(LoggerPtr logger);
    void log(LogLevel level, std::string_view message) const;
    std::string process(std::string_view message) const;
    const LoggerPtr& logger() const { return logger_; }

  private:
    LoggerPtr logger_;
};

}  // namespace tessaline
