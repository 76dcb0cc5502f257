// tessaline-cli detect: "New Analysis" and "Save and Run Analysis" without windows. Writes
// configs/config.txt and configs/input.txt in the working directory and calls
// lib/libcusum.so; one recording per process, so any batch scheduler can spread the work.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "cli/CliRegistry.h"
#include "core/common/IniFile.h"
#include "core/detection/AnalysisSummary.h"
#include "core/detection/DLLWrapper.h"
#include "core/detection/DetectionSettings.h"
#include "core/detection/RecordingRate.h"

namespace fs = std::filesystem;

namespace {

struct DetectArgs {
    std::string output;
    std::string config;
    std::string type;
    std::string decoder;
    std::vector<std::string> sets;
    std::vector<std::string> files;
};

int fail(const std::string& message) {
    std::cerr << message << '\n';
    return 2;
}

int run_detect(const DetectArgs& args) {
    using tessaline::RecordingKind;
    std::string type = args.type;
    if (type.empty()) type = fs::path(args.files.front()).extension() == ".log" ? "chimera" : "binary";
    const RecordingKind kind = type == "chimera" ? RecordingKind::Chimera : RecordingKind::Binary;
    for (const auto& f : args.files) {
        if (!fs::exists(f)) return fail("File not found: " + f);
    }

    // The decoder settings the library reads: the given preset becomes "Last Used".
    const fs::path decoder_path = "configs/binary_decoder.ini";
    if (kind == RecordingKind::Binary && !args.decoder.empty()) {
        auto given = tessaline::IniFile::from_file(args.decoder);
        if (!given) return fail(given.error());
        if (!given->has_section("Last Used")) return fail(args.decoder + " has no \"Last Used\" section");
        tessaline::IniFile target;
        if (fs::exists(decoder_path)) {
            auto current = tessaline::IniFile::from_file(decoder_path);
            if (!current) return fail(current.error());
            target = current.take();
        }
        target.add_section("Last Used");
        for (const auto& [key, value] : given->items("Last Used")) target.set("Last Used", key, value);
        if (!target.has_section("Custom")) target.add_section("Custom");
        std::error_code ec;
        fs::create_directories("configs", ec);
        if (auto s = target.write_file(decoder_path); !s) return fail(s.message());
    }

    const auto found_rate = kind == RecordingKind::Chimera
                                ? tessaline::chimera_sampling_rate(args.files.front())
                                : tessaline::decoder_sampling_rate(decoder_path);
    if (!found_rate) return fail(found_rate.error());
    const double rate = *found_rate;

    const fs::path output = fs::absolute(args.output).lexically_normal();
    std::error_code ec;
    fs::create_directories(output / "events", ec);
    if (!fs::is_directory(output / "events")) {
        return fail("Failed to create " + (output / "events").string() +
                    ", verify that you have permission to do so and that the files are not currently in use");
    }

    tessaline::DetectionSettings settings(".");
    std::optional<fs::path> config_path;
    if (!args.config.empty()) config_path = fs::path(args.config);
    auto loaded = settings.load_config(kind, rate, false, config_path);
    if (!loaded) return fail(loaded.error());
    if (loaded.value()) return fail(loaded.value()->title + ": " + loaded.value()->text);
    std::string folder = output.generic_string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    settings.set_everywhere("Output Folder", folder);

    for (const auto& assignment : args.sets) {
        const auto eq = assignment.find('=');
        if (eq == std::string::npos) return fail("--set expects KEY=VALUE: " + assignment);
        const std::string key = assignment.substr(0, eq);
        const tessaline::SettingDefinition* setting = tessaline::find_setting_by_key(key);
        if (setting == nullptr) return fail("Unknown setting: " + key);
        const auto value = tessaline::DetectionSettings::convert(*setting, assignment.substr(eq + 1));
        if (!value) return fail("Not a valid value for " + key + ": " + assignment.substr(eq + 1));
        if (!settings.set_everywhere(setting->display_name, *value)) {
            return fail("The loaded settings have no " + key);
        }
    }

    if (const auto m = settings.check_filter_cutoffs(rate)) return fail(m->title + ": " + m->text);
    if (const auto m = settings.check_chunk_size()) return fail(m->title + ": " + m->text);

    std::vector<std::string> files;
    for (const auto& f : args.files) files.push_back(fs::absolute(f).lexically_normal().generic_string());
    if (auto s = settings.write_config_files(rate, files); !s) return fail(s.message());

    std::cout << "Attempting to run CUSUSM analysis. This may takes a few minutes" << std::endl;
    const tessaline::DLLWrapper library("lib/libcusum.so");
    const auto status = library.run();
    if (!status) {
        std::cerr << status.error() << '\n';
        return 1;
    }
    std::cout << "CUSUM Analysis Done with status " << *status << '\n';
    // Status 0 can still hide a run that skipped much of the recording: say so plainly.
    if (*status == 0) {
        const auto summary = tessaline::read_analysis_summary(output);
        std::cerr << (summary ? tessaline::describe_analysis(*summary) : summary.error() + "\n");
    }
    return *status;
}

const tessaline::cli::CliRegistrar registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand("detect", "Run event detection on a recording");
    auto args = std::make_shared<DetectArgs>();
    sub->add_option("--output", args->output, "Analysis folder to write")->required();
    sub->add_option("--config", args->config, "Settings file (default: the type's default file)")
        ->check(CLI::ExistingFile);
    sub->add_option("--type", args->type, "binary, chimera or abf2")
        ->check(CLI::IsMember({"binary", "chimera", "abf2"}));
    sub->add_option("--decoder", args->decoder, "Decoder settings whose \"Last Used\" describes the files")
        ->check(CLI::ExistingFile);
    sub->add_option("--set", args->sets, "KEY=VALUE in the units the panel shows (repeatable)")
        ->allow_extra_args(false);
    sub->add_option("FILE", args->files, "Raw files in time order")->required();
    return tessaline::cli::CliCommand{sub, [args] { return run_detect(*args); }};
}};

}  // namespace
