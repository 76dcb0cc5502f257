// tessaline-cli report: handed whole to tessaline-report beside this executable, the one program
// that links the drawing libraries, so every other subcommand starts without Qt. Arguments go
// through unparsed (its --help is tessaline-report's); the exit code is tessaline-report's.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/common/RuntimePaths.h"

namespace fs = std::filesystem;
using tessaline::cli::EXIT_INTERNAL;

namespace {

constexpr const char* REPORT_PROGRAM = "tessaline-report";

int run_report(const CLI::App& root, const CLI::App& sub) {
    std::error_code ec;
    const fs::path program = tessaline::RuntimePaths::executable_dir() / REPORT_PROGRAM;
    if (!fs::exists(program, ec)) {
        std::cerr << "report: " << program.string()
                  << " is missing (it is built and installed with the app's libraries)\n";
        return EXIT_INTERNAL;
    }
    std::vector<std::string> args{program.string()};
    // The global options that bear on the report, as given.
    for (const char* name : {"--query-time-limit", "--log-level"}) {
        if (const CLI::Option* option = root.get_option(name); option->count() > 0)
            args.push_back(std::string(name) + "=" + option->as<std::string>());
    }
    if (root.get_option("--quiet")->count() > 0) args.emplace_back("--quiet");
    for (const std::string& arg : sub.remaining()) args.push_back(arg);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::cout.flush();
    execv(program.c_str(), argv.data());
    std::cerr << "report: cannot start " << program.string() << ": " << std::strerror(errno)
              << '\n';
    return EXIT_INTERNAL;
}

const tessaline::cli::CliRegistrar registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand(
        "report",
        "Write a self-contained report (index.html, figures, summary.json) of an analysis");
    sub->prefix_command();
    sub->set_help_flag();
    sub->allow_extras();
    const CLI::App* root = &app;
    return tessaline::cli::CliCommand{sub, [root, sub] { return run_report(*root, *sub); }};
}};

}  // namespace
