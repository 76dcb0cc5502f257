#include "cli/CliSupport.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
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

int refuse(std::string_view title, std::string_view text) {
    std::cerr << title << ": " << text << '\n';
    return EXIT_BAD_INPUT;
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

}  // namespace

LoggerPtr stderr_logger(const std::string& name) {
    auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<UserMessageSink>());
    set_log_level(logger, cli_output().log_level);
    return logger;
}

void note(const std::string& text) {
    if (!cli_output().quiet) std::cerr << "note: " << text << '\n';
}

void show_progress_on_stderr(Feedback& feedback, std::string what, std::string unit) {
    // From the start: work done within a second shows no line at all. The feedback calls its
    // listener one call at a time, so the time needs no lock of its own.
    feedback.set_progress_listener([last = std::chrono::steady_clock::now(), what = std::move(what),
                                    unit = std::move(unit)](std::uint64_t done,
                                                            std::uint64_t total) mutable {
        if (cli_output().quiet || total == 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::seconds(1)) return;
        last = now;
        char line[160];
        std::snprintf(line, sizeof line, "progress: %s%.1f %% (%lld of %lld %s)\n", what.c_str(),
                      100.0 * static_cast<double>(done) / static_cast<double>(total),
                      static_cast<long long>(done), static_cast<long long>(total), unit.c_str());
        std::cerr << line << std::flush;
    });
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

std::string table_json(const Table& table) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    const auto& names = table.column_names();
    for (std::size_t row = 0; row < table.row_count(); ++row) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (std::size_t c = 0; c < names.size(); ++c) {
            const Column& column = table.column(c);
            nlohmann::ordered_json& cell = object[names[c]];
            if (column.is_null(row)) continue;  // stays null
            switch (column.type()) {
                case ColumnType::Int64:
                    cell = column.int_at(row);
                    break;
                case ColumnType::Double:
                    if (std::isfinite(column.double_at(row))) cell = column.double_at(row);
                    break;
                case ColumnType::Text:
                    cell = std::string(column.text_at(row));
                    break;
            }
        }
        rows.push_back(std::move(object));
    }
    // Text that is not UTF-8 is replaced rather than refused.
    return rows.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string argument_or_stdin(const std::string& argument) {
    if (argument != "-") return argument;
    return std::string(std::istreambuf_iterator<char>(std::cin), {});
}

void add_output_options(CLI::App& app, std::string& log_level) {
    app.add_flag("-q,--quiet", cli_output().quiet,
                 "no notes or progress on stderr (errors and results only)");
    app.add_option("--log-level", log_level, "lowest level of the core's log lines on stderr")
        ->capture_default_str()
        ->check(CLI::IsMember({"debug", "info", "warning", "error", "critical"}, CLI::ignore_case));
}

void apply_output_options(const std::string& log_level) {
    cli_output().log_level = parse_log_level(log_level).value_or(LogLevel::Error);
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
