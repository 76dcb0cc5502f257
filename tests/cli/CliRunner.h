#pragma once
// Runs the staged tessaline-cli as a child process and captures what it prints.
#include <filesystem>
#include <string>
#include <vector>

namespace tessaline::testing {

struct CliResult {
    int exit_code = -1;  // 128 + signal number when the process was killed by a signal
    std::string out;
    std::string err;

    std::vector<std::string> out_lines() const;
};

// args exclude the program name. Standard input is /dev/null. The working directory is the
// test's (the stage) unless working_dir is given; environment entries "NAME=value" replace the
// test's own.
CliResult run_cli(const std::vector<std::string>& args,
                  const std::filesystem::path& working_dir = {},
                  const std::vector<std::string>& environment = {});

// The fixture analysis of five events (tests/data/datastore/analysis_small).
std::filesystem::path small_analysis_dir();

// Every entry below root, relative to it, sorted (to check nothing else was written).
std::vector<std::string> list_tree(const std::filesystem::path& root);

std::string read_file_text(const std::filesystem::path& path);
void write_file_text(const std::filesystem::path& path, const std::string& text);

// Splits a line of a CSV without quoted fields.
std::vector<std::string> split_fields(const std::string& line);

}  // namespace tessaline::testing
