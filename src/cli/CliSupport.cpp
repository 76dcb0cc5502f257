#include "cli/CliSupport.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tessaline::cli {

LoggerPtr stderr_error_logger(const std::string& name) {
    auto logger =
        std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_st>());
    logger->set_level(spdlog::level::err);
    logger->set_pattern("%v");
    return logger;
}

namespace {

std::string& command_line_text() {
    static std::string text;
    return text;
}

std::string shell_quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n'\"\\$`*?[]{}();<>&|~#") == std::string::npos)
        return arg;
    std::string out = "'";
    for (const char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

void remember_command_line(int argc, char** argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) text += (i ? " " : "") + shell_quoted(argv[i]);
    command_line_text() = std::move(text);
}

const std::string& command_line() {
    return command_line_text();
}

void add_query_time_limit_option(CLI::App& app, double& seconds) {
    // A query that runs away (a recursive phrase in a filter file, say) is stopped with a
    // message instead of holding a batch job forever.
    app.add_option("--query-time-limit", seconds,
                   "seconds one SQL statement on an analysis may run (0: no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
}

std::optional<int> parse_or_exit_code(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return std::nullopt;
}

}  // namespace tessaline::cli
