#include "cli/CliSupport.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <regex>
#include <system_error>

#include "core/common/OutputFolder.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBEventDataSetBase.h"

namespace tessaline::cli {

CliOutput& cli_output() {
    static CliOutput output;
    return output;
}

std::optional<std::filesystem::path> complete_analysis_folder(const std::string& dir) {
    const std::filesystem::path folder = resolve_path(dir);
    if (Status complete = check_analysis_complete(folder); !complete) {
        std::cerr << dir << ": " << complete.message() << '\n';
        return std::nullopt;
    }
    return folder;
}

void add_threads_option(CLI::App* sub, unsigned& threads) {
    sub->add_option("--threads", threads, "Worker threads (0: one per core this process may use)")
        ->check(CLI::Range(0, 256))
        ->capture_default_str();
}

LoggerPtr stderr_error_logger(const std::string& name) {
    return stderr_logger(name);
}

void print_load_warnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) std::cerr << "warning: " << warning << '\n';
}

std::string user_message(std::string_view text) {
    // "DBEventDataSetBase > query_db_via_sql: " and the like name code, not the user's problem.
    static const std::regex internal_prefix(
        R"(^[A-Za-z_][A-Za-z0-9_]* > [A-Za-z_][A-Za-z0-9_.]*: )");
    return std::regex_replace(std::string(text), internal_prefix, "",
                              std::regex_constants::format_first_only);
}

namespace {

// stderr, one record per line, the message text only, internal prefixes left out.
class UserMessageSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string text(msg.payload.data(), msg.payload.size());
        std::cerr << user_message(text) << '\n';
    }
    void flush_() override { std::cerr.flush(); }
};

spdlog::level::level_enum spdlog_level(LogLevel level) {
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
    return spdlog::level::err;
}

}  // namespace

LoggerPtr stderr_logger(const std::string& name) {
    auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<UserMessageSink>());
    logger->set_level(spdlog_level(cli_output().log_level));
    return logger;
}

void note(const std::string& text) {
    if (!cli_output().quiet) std::cerr << "note: " << text << '\n';
}

std::string exit_code_help(std::initializer_list<const char*> own_codes) {
    std::string text = COMMON_EXIT_CODES;
    for (const char* code : own_codes) text += std::string("\n  ") + code;
    return text;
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

namespace {

CLI::Validator number_check(const char* name, const char* rule, bool (*accepts)(double)) {
    return CLI::Validator(
        [rule, accepts](std::string& text) -> std::string {
            double value = 0.0;
            // Infinite and NaN values never pass: they would size loops and buffers.
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || !accepts(value))
                return std::string("must be a number ") + rule + ", not " + text;
            return {};
        },
        name);
}

}  // namespace

CLI::Validator positive_number() {
    return number_check("POSITIVE", "greater than 0", [](double v) { return v > 0.0; });
}

CLI::Validator non_negative_number() {
    return number_check("NONNEGATIVE", "of 0 or more", [](double v) { return v >= 0.0; });
}

void add_query_time_limit_option(CLI::App& app, double& seconds) {
    // A query that runs away (a recursive phrase in a filter file, say) is stopped with a
    // message instead of holding a batch job forever.
    app.add_option("--query-time-limit", seconds,
                   "seconds one SQL statement on an analysis may run (0: no limit)")
        ->capture_default_str()
        ->check(tessaline::cli::non_negative_number());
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
