#include "cli/CliSupport.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/common/OutputFolder.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBEventDataSetBase.h"

namespace tessaline::cli {

void locate_schema_files() {
    if (std::filesystem::exists(schema_config_dir() / "db_table_info.ini")) return;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const auto beside = exe.parent_path() / schema_config_dir();
    if (std::filesystem::exists(beside / "db_table_info.ini")) set_schema_config_dir(beside);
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
    auto logger =
        std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_st>());
    logger->set_level(spdlog::level::err);
    logger->set_pattern("%v");
    return logger;
}

void print_load_warnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) std::cerr << "warning: " << warning << '\n';
}

}  // namespace tessaline::cli
