#include "core/common/Logging.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/common/TraceScope.h"

namespace tessaline {

namespace {

// "%e" is the milliseconds; "%&" and "%*" have a meaning only through the flags that
// make_formatter registers.
constexpr const char* FILE_PATTERN = "%Y-%m-%d %H:%M:%S,%e: %&%v";
constexpr const char* CONSOLE_PATTERN = "%Y-%m-%d %H:%M:%S,%e: %*: %&%v";

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Info:
            return spdlog::level::info;
        case LogLevel::Warning:
            return spdlog::level::warn;
        case LogLevel::Error:
            return spdlog::level::err;
        case LogLevel::Critical:
            return spdlog::level::critical;
    }
    // Reached only by a value outside the enumerators, such as a cast integer; it is then logged
    // as info.
    return spdlog::level::info;
}

// "%*": the level as the program names it (spdlog's own names are lower case and "warning").
class LevelNameFlag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace:
            // The program has no level below Debug, so spdlog's trace shares its name.
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            case spdlog::level::info:
                name = "INFO";
                break;
            case spdlog::level::warn:
                name = "WARNING";
                break;
            case spdlog::level::err:
                name = "ERROR";
                break;
            case spdlog::level::critical:
                name = "CRITICAL";
                break;
            default:
                name = "NOTSET";
                break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

std::string adapter_indent() {
    std::string out;
    // Depth 6 gives two indent characters; at depth 4 or less the loop does not run and the text
    // is empty.
    for (int i = trace_counters().depth - 4; i > 0; --i) out += LOG_INDENT_CHAR;
    return out;
}

// "%&": the debug build's CustomAdapter indentation; empty in the normal build.
class IndentFlag : public spdlog::custom_flag_formatter {
  public:
    explicit IndentFlag(bool enabled) : enabled_(enabled) {}
    void format(const spdlog::details::log_msg&, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        if (!enabled_) return;
        // The depth is read while the record is being formatted, which a plain spdlog::logger does
        // inside the logging call, so the indent matches the caller's depth at that moment.
        const std::string indent = adapter_indent();
        dest.append(indent.data(), indent.data() + indent.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        // The formatter places clones of a registered flag in its pattern, so the clone must carry
        // enabled_ along.
        return std::make_unique<IndentFlag>(enabled_);
    }

  private:
    bool enabled_;
};

std::unique_ptr<spdlog::formatter> make_formatter(const char* pattern, bool indent) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // Both flags must be registered before set_pattern, which compiles the pattern and looks them
    // up at that point.
    formatter->add_flag<LevelNameFlag>('*');
    formatter->add_flag<IndentFlag>('&', indent);
    formatter->set_pattern(pattern);
    return formatter;
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so an empty LOGLEVEL still leads to the DEBUG
    // default.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// A start at 09:03:07 gives a name ending in "-09-03-07.log". The resolution is one second, so two
// starts within the same second get the same name and, as the file is opened for appending, share
// it.
std::string local_time_name(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d-%H-%M-%S", &tm);
    return std::string(buf) + ".log";
}

bool is_permission_error(int err) {
    return err == EACCES || err == EPERM;
}

LogSetupResult fail(int err, const std::string& what) {
    LogSetupResult result;
    result.failure =
        is_permission_error(err) ? LogSetupFailure::PermissionDenied : LogSetupFailure::Other;
    result.setup = Failure{what + ": " + std::strerror(err)};
    return result;
}

// The mutex and the slot are function-local statics, built on first use, so logging also works
// during static initialization of other files.
std::mutex& program_logger_mutex() {
    static std::mutex m;
    return m;
}

// Hands out a reference to the shared pointer itself; hold program_logger_mutex for as long as it
// is used.
LoggerPtr& program_logger_slot() {
    static LoggerPtr logger;
    return logger;
}

}  // namespace

// Folds ASCII letters to upper case and then needs an exact match: "warn" gives Warning, while an
// empty name or one with blanks around it gives nullopt.
std::optional<LogLevel> parse_log_level(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "DEBUG") return LogLevel::Debug;
    if (upper == "INFO") return LogLevel::Info;
    if (upper == "WARNING" || upper == "WARN") return LogLevel::Warning;
    if (upper == "ERROR") return LogLevel::Error;
    if (upper == "CRITICAL" || upper == "FATAL") return LogLevel::Critical;
    return std::nullopt;
}

LogSetupResult setup_logging(const LogOptions& options) {
    const std::string level_name =
        options.loglevel ? *options.loglevel : env("LOGLEVEL").value_or("DEBUG");
    const std::optional<LogLevel> parsed_level = parse_log_level(level_name);
    const LogLevel level = parsed_level.value_or(LogLevel::Debug);

    // logs/ is made even when LOGFILE points elsewhere.
    std::error_code ec;
    std::filesystem::create_directories(options.logs_dir, ec);
    if (ec) return fail(ec.value(), "cannot create log folder " + options.logs_dir.string());

    const std::optional<std::string> logfile = options.logfile ? options.logfile : env("LOGFILE");
    const std::filesystem::path path = logfile
                                           ? std::filesystem::path(*logfile)
                                           : options.logs_dir / local_time_name(options.start_time);

    // Opened once here so a permission failure is told apart from other failures by errno.
    if (std::FILE* probe = std::fopen(path.string().c_str(), "a")) {
        std::fclose(probe);
    } else {
        return fail(errno, "cannot create log file " + path.string());
    }

    std::vector<spdlog::sink_ptr> sinks;
    try {
        auto file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
        file_sink->set_formatter(make_formatter(FILE_PATTERN, options.debug_build));
        sinks.push_back(file_sink);
        if (options.debug_build) {
            auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
            console->set_level(spdlog::level::debug);
            console->set_formatter(make_formatter(CONSOLE_PATTERN, true));
            sinks.push_back(console);
        }
    } catch (const std::exception& e) {
        LogSetupResult result;
        result.failure = LogSetupFailure::Other;
        result.setup =
            Failure{std::string("cannot open log file ") + path.string() + ": " + e.what()};
        return result;
    }

    auto logger = std::make_shared<spdlog::logger>("tessaline", sinks.begin(), sinks.end());
    logger->set_level(to_spdlog(level));
    logger->flush_on(spdlog::level::trace);  // records reach the file at once, even before a crash
    if (!parsed_level) {
        log_at(logger, LogLevel::Warning,
               "LOGLEVEL '" + level_name + "' is not a level name; logging at DEBUG");
    }

    LogSetupResult result;
    result.setup = LogSetup{logger, path};
    return result;
}

void set_program_logger(LoggerPtr logger) {
    std::lock_guard lock(program_logger_mutex());
    // A null logger empties the slot, and the next program_logger call then creates a new FakeLog.
    program_logger_slot() = std::move(logger);
}

LoggerPtr program_logger() {
    std::lock_guard lock(program_logger_mutex());
    LoggerPtr& slot = program_logger_slot();
    if (!slot) slot = FakeLog::create();
    // Returned as a copy of the shared pointer, so a caller's logger stays alive even if another
    // thread replaces the program's one.
    return slot;
}

void set_log_level(const LoggerPtr& logger, LogLevel level) {
    if (logger) logger->set_level(to_spdlog(level));
}

void log_at(const LoggerPtr& logger, LogLevel level, std::string_view message) {
    if (!logger) return;
    // Passed as a plain string view, not as a format string, so braces in a message are printed as
    // they are and no terminating null is needed.
    logger->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

LoggerPtr FakeLog::create() {
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("FakeLog", std::move(sink));
    // The lowest level lets every LogLevel through, whatever LOGLEVEL says.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

CustomAdapter::CustomAdapter(LoggerPtr logger) : logger_(std::move(logger)) {}

std::string CustomAdapter::process(std::string_view message) const {
    return adapter_indent() + std::string(message);
}

void CustomAdapter::log(LogLevel level, std::string_view message) const {
    log_at(logger_, level, process(message));
}

}  // namespace tessaline
