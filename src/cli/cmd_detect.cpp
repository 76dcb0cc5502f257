// tessaline-cli detect: "New Analysis" and "Save and Run Analysis" without windows, through the
// core's detection run. Each run works in a folder of its own and records nothing of the app's
// (no "Last Used", no configs/config.txt), so any number of detect processes may run from any
// folder: one recording per process, any batch scheduler.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/common/IniFile.h"
#include "core/common/NumberFormat.h"
#include "core/common/OutputFolder.h"
#include "core/common/RuntimePaths.h"
#include "core/detection/AnalysisSummary.h"
#include "core/detection/CusumRun.h"
#include "core/detection/DetectionSettings.h"
#include "core/detection/RecordingRate.h"
#include "core/detection/SettingHelp.h"
#include "core/raw/ABF2Import.h"

namespace fs = std::filesystem;

namespace {

// Exit codes of detect. The library's result codes are moved up by 10 so none of them reads as
// the command line's own "bad input".
constexpr int EXIT_OK = 0;
// Also the fallback for a library code outside 1 to 99, which has no exit code of its own.
constexpr int EXIT_INTERNAL = 1;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int LIBRARY_CODE_OFFSET = 10;

// Written by hand, so it must be changed together with the constants above: the library's code 3
// is listed as 13 because the offset is 10.
constexpr const char* EXIT_CODE_HELP =
    "Exit codes:\n"
    "  0   the analysis folder is complete (summary.txt written)\n"
    "  1   internal error: the detection library cannot be loaded or the run cannot start\n"
    "  2   bad input: arguments, settings, recording files or output folder refused; nothing run\n"
    "  11  the library refused the settings or failed internally (its code 1)\n"
    "  12  the library could not allocate memory (its code 2)\n"
    "  13  the library could not open a file (its code 3)\n"
    "  14  the library could not read the recording (its code 4)\n"
    "  15  the library could not write an output (its code 5)\n"
    "A failed run leaves no summary.txt; its reason is printed on stderr and, when the folder\n"
    "can be written, in detection_log.txt.";

struct DetectArgs {
    std::string output;
    std::string config;
    std::string type;
    std::string decoder;
    std::vector<std::string> sets;
    std::vector<std::string> files;
    bool list_settings = false;
    unsigned threads = 0;
    double recording_filter_hz = 0.0;
    int recording_filter_poles = 4;
};

// Returns the exit code as well as printing, so a caller can refuse in a single return statement.
int fail(const std::string& message) {
    std::cerr << message << '\n';
    return EXIT_BAD_INPUT;
}

// Quotes a field only if it holds a comma, a quote or a newline, and doubles the quotes inside it.
// The text a,"b" becomes "a,""b""" and plain text comes back unchanged.
std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// key,unit,default,meaning for every setting, defaults from the kind's default file in the units
// --set takes.
int list_settings(const DetectArgs& args) {
    using tessaline::RecordingKind;
    const RecordingKind kind =
        args.type == "chimera" ? RecordingKind::Chimera : RecordingKind::Binary;
    const fs::path file = tessaline::runtime_paths().data_file(
        kind == RecordingKind::Chimera ? "configs/default_config_chimera.ini"
                                       : "configs/default_config_binary.ini");
    auto ini = tessaline::IniFile::from_file(file);
    if (!ini) return fail(ini.error());
    const auto rate_text = ini->get(tessaline::DetectionSettings::IO_SECTION, "samplingfreq");
    double rate = 0.0;
    if (rate_text) rate = std::strtod(rate_text->c_str(), nullptr);
    if (!(rate > 0.0)) return fail(file.string() + " has no usable samplingfreq");
    tessaline::DetectionSettings settings(tessaline::runtime_paths().data_dir());
    auto loaded = settings.load_config(kind, rate, false, file);
    if (!loaded) return fail(loaded.error());
    std::cout << "key,unit,default,meaning\n";
    for (const auto& setting : tessaline::detection_setting_table()) {
        std::optional<std::string> value;
        for (const auto& [section, entries] : settings.cusum_config()) {
            for (const auto& [name, v] : entries) {
                if (name != setting.display_name || value) continue;
                if (const auto* d = std::get_if<double>(&v))
                    value = tessaline::format_double(*d, false);
                if (const auto* i = std::get_if<std::int64_t>(&v)) value = std::to_string(*i);
                if (const auto* t = std::get_if<std::string>(&v)) value = *t;
            }
        }
        std::cout << setting.file_key << ',' << csv_field(setting.unit) << ','
                  << csv_field(value.value_or("")) << ','
                  << csv_field(tessaline::setting_meaning(setting.file_key)) << '\n';
    }
    return EXIT_OK;
}

// --set KEY=VALUE in the panel's units, then --threads (the later, more specific word); the
// exit code of a refusal.
std::optional<int> apply_sets(tessaline::DetectionSettings& settings, const DetectArgs& args) {
    for (const auto& assignment : args.sets) {
        const auto eq = assignment.find('=');
        if (eq == std::string::npos) return fail("--set expects KEY=VALUE: " + assignment);
        const std::string key = assignment.substr(0, eq);
        const tessaline::SettingDefinition* setting = tessaline::find_setting_by_key(key);
        if (setting == nullptr)
            return fail("Unknown setting: " + key + " (see detect --list-settings)");
        const auto value =
            tessaline::DetectionSettings::convert(*setting, assignment.substr(eq + 1));
        if (!value) return fail("Not a valid value for " + key + ": " + assignment.substr(eq + 1));
        if (!settings.set_everywhere(setting->display_name, *value)) {
            return fail("The loaded settings have no " + key);
        }
    }

    if (args.threads > 0 &&
        !settings.set_everywhere("Threads", static_cast<std::int64_t>(args.threads))) {
        return fail("The loaded settings have no threads");
    }

    return std::nullopt;
}

// Prints the run's outcome (stdout: the analysis folder alone) and gives the exit code.
int report_outcome(const tessaline::CusumRunResult& result) {
    using Outcome = tessaline::CusumRunOutcome;
    switch (result.outcome) {
        case Outcome::Success: {
            tessaline::cli::note(tessaline::run_done_status(0));
            // Status 0 can still hide a run that skipped much of the recording: say so plainly.
            const auto summary = tessaline::read_analysis_summary(result.analysis_folder);
            if (!summary)
                std::cerr << summary.error() << '\n';
            else if (!tessaline::cli::cli_output().quiet)
                std::cerr << tessaline::describe_analysis(*summary);
            std::cout << "analysis=" << result.analysis_folder.string() << '\n';
            return EXIT_OK;
        }
        case Outcome::LibraryFailed:
            std::cerr << "detection failed with code " << result.code << " ("
                      << tessaline::library_result_meaning(result.code) << "): " << result.reason
                      << '\n';
            return result.code > 0 && result.code < 100 ? LIBRARY_CODE_OFFSET + result.code
                                                        : EXIT_INTERNAL;
        case Outcome::LibraryUnavailable:
            std::cerr << result.reason << '\n';
            return EXIT_INTERNAL;
        case Outcome::Refused:
        case Outcome::Declined:
        case Outcome::Cancelled:
        case Outcome::SetupFailed:
            break;
    }
    return fail(result.title.empty() ? result.reason : result.title + ": " + result.reason);
}

int run_detect(const DetectArgs& args) {
    using tessaline::RecordingKind;
    if (args.list_settings) return list_settings(args);
    if (args.output.empty()) return fail("detect: --output is required");
    if (args.output == "-")
        return fail(
            "detect: --output - is not possible: an analysis is a folder of files; give "
            "the folder to write");
    if (args.files.empty()) return fail("detect: at least one raw FILE is required");
    for (const auto& f : args.files) {
        // "--set a=1 b=2" leaves b=2 here: say what went wrong instead of "File not found".
        const auto eq = f.find('=');
        if (eq != std::string::npos && !fs::exists(f) &&
            tessaline::find_setting_by_key(f.substr(0, eq)) != nullptr)
            return fail("detect: " + f + " is not a file; give each setting its own --set (--set " +
                        "KEY=VALUE --set " + f + ")");
    }
    std::string type = args.type;
    if (type.empty()) {
        const auto extension = fs::path(args.files.front()).extension();
        type = extension == ".log" ? "chimera" : extension == ".abf" ? "abf2" : "binary";
    }
    const RecordingKind kind = type == "chimera" ? RecordingKind::Chimera : RecordingKind::Binary;
    for (const auto& f : args.files) {
        if (!fs::exists(f)) return fail("File not found: " + f);
    }

    tessaline::CusumRunRequest request;
    request.kind = kind;
    if (!(args.recording_filter_hz >= 0.0) || !std::isfinite(args.recording_filter_hz))
        return fail("--recording-filter must be a cutoff in Hz of at least 0");
    if (args.recording_filter_poles < 1 || args.recording_filter_poles > 10)
        return fail("--recording-filter-poles must be 1 to 10");
    request.recording_filter_hz = args.recording_filter_hz;
    request.recording_filter_poles = args.recording_filter_poles;
    // Resolved once, as the system resolves them; the run and the library use these paths.
    request.output_folder = tessaline::resolve_path(args.output);
    request.invocation = tessaline::cli::command_line();
    for (const auto& f : args.files) request.files.push_back(tessaline::resolve_path(f));

    // The layout: an ABF2 file's own header (its current channel) unless a decoder file is
    // given; else the given file's "Last Used", else the runtime folder's.
    if (type == "abf2" && args.decoder.empty()) {
        auto layout = tessaline::abf2_current_layout(args.files.front());
        if (!layout) return fail(args.files.front() + ": " + layout.error());
        request.sampling_rate_hz = layout->samplerate;
        request.decoder = layout.take();
    } else if (kind == RecordingKind::Binary) {
        // The given file's "Last Used", else the user's (read, never written here).
        const fs::path source =
            args.decoder.empty()
                ? tessaline::runtime_paths().settings_file_to_read(tessaline::DEFAULT_DECODER_PATH)
                : fs::path(args.decoder);
        auto layout = tessaline::read_last_used(source);
        if (!layout) return fail(source.string() + ": " + layout.error());
        if (auto checked = tessaline::check_layout(*layout); !checked) {
            return fail(source.string() + ": " + checked.message());
        }
        request.sampling_rate_hz = layout->samplerate;
        // An ABF2 recording is never masked; the library knows the kind only from "file_type".
        const bool abf2 = type == "abf2" && !tessaline::is_abf2_file_type(layout->file_type);
        if (abf2) layout->file_type = "abf2";
        request.decoder = layout.take();
    } else {
        const auto rate = tessaline::chimera_sampling_rate(args.files.front());
        if (!rate) return fail(rate.error());
        request.sampling_rate_hz = *rate;
    }

    tessaline::DetectionSettings settings(tessaline::runtime_paths().data_dir());
    std::optional<fs::path> config_path;
    if (!args.config.empty()) config_path = fs::path(args.config);
    auto loaded = settings.load_config(kind, request.sampling_rate_hz, false, config_path);
    if (!loaded) return fail(loaded.error());
    if (loaded.value()) return fail(loaded.value()->title + ": " + loaded.value()->text);

    if (const auto refused = apply_sets(settings, args)) return *refused;

    // Standard output carries the result alone (the analysis folder); the run's chatter and its
    // progress, a line a second while the library runs, go to stderr unless --quiet.
    tessaline::CusumRunCallbacks callbacks;
    callbacks.status = [](const std::string& text) {
        if (text.rfind("CUSUM Analysis Done", 0) != 0) tessaline::cli::note(text);
    };
    tessaline::Feedback feedback;
    tessaline::cli::show_progress_on_stderr(feedback, "", "samples");
    const auto result = tessaline::run_cusum(settings, request, callbacks, &feedback);
    return report_outcome(result);
}

const tessaline::cli::CliRegistrar registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand("detect", "Run event detection on a recording");
    auto args = std::make_shared<DetectArgs>();
    sub->add_option("--output", args->output, "Analysis folder to write (required)");
    sub->add_option("--config", args->config, "Settings file (default: the type's default file)")
        ->check(CLI::ExistingFile);
    sub->add_option("--type", args->type, "binary, chimera or abf2")
        ->check(CLI::IsMember({"binary", "chimera", "abf2"}));
    sub->add_option("--decoder", args->decoder,
                    "Decoder settings whose \"Last Used\" describes the files")
        ->check(CLI::ExistingFile);
    sub->add_option("--set", args->sets,
                    "KEY=VALUE in the units the panel shows (repeatable); keys: --list-settings")
        ->allow_extra_args(false);
    sub->add_option("--recording-filter", args->recording_filter_hz,
                    "-3 dB frequency (Hz) of the recording's own Bessel low-pass, which the fit of "
                    "short events models (default 0: not known)");
    sub->add_option("--recording-filter-poles", args->recording_filter_poles,
                    "order of that low-pass (default 4)");
    sub->add_flag("--list-settings", args->list_settings,
                  "Print every setting as key,unit,default,meaning (defaults of --type) and exit");
    tessaline::cli::add_threads_option(sub, args->threads);
    sub->add_option("FILE", args->files, "Raw files in time order (required)");
    sub->footer(EXIT_CODE_HELP);
    return tessaline::cli::CliCommand{sub, [args] { return run_detect(*args); }};
}};

}  // namespace
