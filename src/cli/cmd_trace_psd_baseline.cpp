// tessaline-cli trace / psd / baseline: the Raw Data tab's reads of a window of a recording
// without windows. Numbers print as '%.18e' unless a command says otherwise; messages
// (title: text) go to stderr; exit 2 when the request is refused.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/common/NumberFormat.h"
#include "core/numerics/BaselineFit.h"
#include "core/numerics/Welch.h"
#include "core/raw/ABF2Header.h"
#include "core/raw/ABF2Import.h"
#include "core/raw/DataMap.h"
#include "core/raw/RawMessages.h"

using tessaline::cli::EXIT_BAD_INPUT;
using tessaline::cli::EXIT_OK;
using tessaline::cli::refuse;

namespace fs = std::filesystem;
using namespace tessaline;

namespace {

struct WindowArgs {
    std::string type;
    std::string decoder =
        tessaline::runtime_paths().settings_file_to_read(tessaline::DEFAULT_DECODER_PATH).string();
    std::optional<std::string> channel;
    double start_s = 0.0;
    double end_s = 0.0;
    std::optional<double> cutoff_hz;
    std::optional<int> order;
    std::vector<std::string> files;
    bool header = false;  // a first row naming the columns (trace: with a time column)
    bool json = false;    // one JSON document instead of rows
};

// A number as JSON: non-finite values have no JSON form and become null.
std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void print_message(const RawMessage& message) {
    std::cerr << message.title << ": " << message.text << '\n';
}

// The layout the ABF2 import would write, computed from the first file's header.
Result<DecoderSettings> abf2_cli_layout(const fs::path& path,
                                        const std::optional<std::string>& channel) {
    using R = Result<DecoderSettings>;
    auto header = ABF2Header::read(path);
    if (!header) return R::failure(header.error());
    if (!header->is_supported()) {
        return R::failure(std::string(raw_messages::UNSUPPORTED_FILETYPE_TITLE) + ": " +
                          abf2_refusal_text(*header));
    }
    const auto guess = guess_current_channel(*header);
    std::size_t chosen = guess.value_or(0);
    if (channel) {
        auto named = header->get_channel_index_by_name(*channel);
        if (!named) return R::failure("ABF File Decoder: no channel named \"" + *channel + "\"");
        chosen = *named;
    }
    // Without a current channel the import offers a manual scale and offset, both 1.0.
    std::optional<ManualScaling> manual;
    if (!guess) {
        print_message({RawMessageLevel::Warning, "ABF File Decoder",
                       std::string(raw_messages::NO_CURRENT_CHANNEL_TEXT)});
        manual = ManualScaling{1.0, 1.0};
    }
    return abf2_layout(*header, chosen, manual);
}

// The recording of args; absent after the refusal was reported.
std::optional<DataMap> open_recording(const WindowArgs& args) {
    std::vector<fs::path> files(args.files.begin(), args.files.end());
    Result<DataMap> map = Result<DataMap>::failure("");
    if (args.type == "abf2") {
        auto layout = abf2_cli_layout(files.front(), args.channel);
        if (!layout) {
            std::cerr << layout.error() << '\n';
            return std::nullopt;
        }
        map = DataMap::open_with_layout(files, args.type, *layout, print_message);
    } else {
        map = DataMap::open(files, args.type, print_message, args.decoder);
    }
    if (!map) {
        refuse("Load Error", map.error());
        return std::nullopt;
    }
    return map.take();
}

// Lines of '%.18e' numbers into one large buffer written with fwrite: printf's own formatting
// was most of a trace's time.
class NumberLines {
  public:
    NumberLines() : buffer_(std::size_t{1} << 16) {}
    ~NumberLines() { flush(); }
    NumberLines(const NumberLines&) = delete;
    NumberLines& operator=(const NumberLines&) = delete;
    // One line of the values, comma-separated.
    void line(std::initializer_list<double> values) {
        if (buffer_.size() - used_ < values.size() * (SCIENTIFIC18_MAX + 1)) flush();
        char* p = buffer_.data() + used_;
        for (const double v : values) {
            p = put_scientific18(p, v);
            *p++ = ',';
        }
        p[-1] = '\n';
        used_ = static_cast<std::size_t>(p - buffer_.data());
    }
    void flush() {
        if (used_ > 0) std::fwrite(buffer_.data(), 1, used_, stdout);
        used_ = 0;
    }

  private:
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Reads the window; absent after the refusal was reported (exit code in *code).
std::optional<std::pair<std::vector<double>, double>> read_window(const WindowArgs& args,
                                                                  int* code) {
    *code = 2;
    auto map = open_recording(args);
    if (!map) return std::nullopt;
    try {
        auto samples = map->get_data(args.start_s, args.end_s, args.cutoff_hz, args.order);
        if (!samples) return std::nullopt;
        *code = 0;
        return std::make_pair(std::move(*samples), map->samplerate());
    } catch (const RawDataError& e) {
        refuse("Data Error", e.what());
        return std::nullopt;
    }
}

// Streams the window: a long window never has to fit in memory unfiltered.
int run_trace(const WindowArgs& args) {
    if (args.json) {
        int code = 0;
        auto window = read_window(args, &code);
        if (!window) return code;
        // Plain references: clang 14 cannot capture a structured binding in a lambda.
        const std::vector<double>& samples = window->first;
        const double samplerate = window->second;
        // The first sample is the one at trunc(start * rate), as the reader takes it.
        const double first_index = std::trunc(args.start_s * samplerate);
        const auto time_s = [&](std::size_t k) {
            return (first_index + static_cast<double>(k)) / samplerate;
        };
        std::printf("{\"samplerate_hz\": %s, \"time_s\": [", json_number(samplerate).c_str());
        for (std::size_t k = 0; k < samples.size(); ++k)
            std::printf("%s%s", k ? ", " : "", json_number(time_s(k)).c_str());
        std::printf("], \"current_pA\": [");
        for (std::size_t k = 0; k < samples.size(); ++k)
            std::printf("%s%s", k ? ", " : "", json_number(samples[k]).c_str());
        std::printf("]}\n");
        return EXIT_OK;
    }
    auto map = open_recording(args);
    if (!map) return EXIT_BAD_INPUT;
    const double samplerate = map->samplerate();
    // The first sample is the one at trunc(start * rate), as the reader takes it.
    const double first_index = std::trunc(args.start_s * samplerate);
    if (args.header) std::fputs("time_s,current_pA\n", stdout);
    NumberLines out;
    try {
        constexpr std::size_t PIECE = std::size_t{1} << 16;
        double index = first_index;
        const bool read = map->stream_data(args.start_s, args.end_s, args.cutoff_hz, args.order,
                                           PIECE, [&](const double* samples, std::size_t n) {
                                               for (std::size_t i = 0; i < n; ++i, index += 1.0) {
                                                   if (args.header)
                                                       out.line({index / samplerate, samples[i]});
                                                   else
                                                       out.line({samples[i]});
                                               }
                                           });
        return read ? 0 : 2;
    } catch (const RawDataError& e) {
        out.flush();
        return refuse("Data Error", e.what());
    }
}

int run_psd(const WindowArgs& args) {
    int code = 0;
    auto window = read_window(args, &code);
    if (!window) return code;
    const auto& [samples, samplerate] = *window;
    if (samples.size() < 2) return refuse("Data Error", "a spectrum needs at least two samples");
    auto spectrum = raw_trace_psd(samples, samplerate);
    if (!spectrum) return refuse("Data Error", spectrum.error());
    const auto rms = integrate_noise(spectrum->frequencies_hz, spectrum->density);
    if (args.json) {
        const auto array = [](const std::vector<double>& values) {
            std::string out = "[";
            for (std::size_t k = 0; k < values.size(); ++k)
                out += (k ? ", " : "") + json_number(values[k]);
            return out + "]";
        };
        std::printf("{\"frequency_hz\": %s, \"psd_pA2_per_hz\": %s, \"cumulative_rms_pA\": %s}\n",
                    array(spectrum->frequencies_hz).c_str(), array(spectrum->density).c_str(),
                    array(rms).c_str());
        return EXIT_OK;
    }
    if (args.header) std::fputs("frequency_hz,psd_pA2_per_hz,cumulative_rms_pA\n", stdout);
    NumberLines out;
    for (std::size_t k = 0; k < rms.size(); ++k)
        out.line({spectrum->frequencies_hz[k], spectrum->density[k], rms[k]});
    return EXIT_OK;
}

int run_baseline(const WindowArgs& args) {
    int code = 0;
    auto window = read_window(args, &code);
    if (!window) return code;
    const auto fit = fit_baseline(window->first);
    switch (fit.error) {
        case BaselineFitError::None:
            // The fitted width may come out negative; its magnitude is the deviation.
            if (args.json) {
                std::printf("{\"mean_pA\": %s, \"stdev_pA\": %s}\n",
                            json_number(fit.mean_pA).c_str(),
                            json_number(std::fabs(fit.stdev_pA)).c_str());
                return EXIT_OK;
            }
            if (args.header) std::printf("mean_pA,stdev_pA\n");
            std::printf("%.17g,%.17g\n", fit.mean_pA, std::fabs(fit.stdev_pA));
            return EXIT_OK;
        case BaselineFitError::NoPeak:
            std::cerr << "Fit Failed: Baseline fit failed. Try a different data segment or "
                         "specify the baseline manually\n";
            return 3;
        case BaselineFitError::NotConverged:
            std::cerr << "Fit Failed: " << fit.status.message() << '\n';
            return 1;
        case BaselineFitError::NoSamples:
        case BaselineFitError::BadSamples:
            break;
    }
    return refuse("Data Error", fit.status.message());
}

void add_window_options(CLI::App* sub, WindowArgs& args) {
    sub->add_option("--type", args.type, "recording type")
        ->required()
        ->check(CLI::IsMember({"chimera", "binary", "abf2"}));
    sub->add_option("--decoder", args.decoder,
                    "decoder settings; \"Last Used\" is the binary layout")
        ->capture_default_str();
    sub->add_option("--channel", args.channel,
                    "ABF2 channel name (default: the guessed current channel)");
    sub->add_option("--start", args.start_s, "window start (s)")->required();
    sub->add_option("--end", args.end_s, "window end (s)")->required();
    // Filtering needs both; either alone reads the window unfiltered.
    sub->add_option("--cutoff", args.cutoff_hz, "Bessel low-pass cutoff (Hz)");
    sub->add_option("--order", args.order, "Bessel filter order");
    sub->add_option("FILE", args.files, "the recording's files in time order")->required();
    sub->add_flag("--header", args.header, "a first row naming the columns");
    sub->add_flag("--json", args.json, "one JSON object instead of CSV rows")
        ->excludes(sub->get_option("--header"));
}

template <class Run>
tessaline::cli::CliCommand window_command(CLI::App& app, const char* name, const char* help,
                                          Run run) {
    auto* sub = app.add_subcommand(name, help);
    auto args = std::make_shared<WindowArgs>();
    add_window_options(sub, *args);
    return tessaline::cli::CliCommand{sub, [args, run] { return run(*args); }};
}

const tessaline::cli::CliRegistrar trace_registrar{[](CLI::App& app) {
    auto command = window_command(app, "trace",
                                  "Print a window of a raw recording in pA (with --header or "
                                  "--json also each sample's time)",
                                  run_trace);
    return command;
}};
const tessaline::cli::CliRegistrar psd_registrar{[](CLI::App& app) {
    return window_command(app, "psd",
                          "Print the Welch spectrum and cumulative RMS noise of a window", run_psd);
}};
const tessaline::cli::CliRegistrar baseline_registrar{[](CLI::App& app) {
    auto command = window_command(
        app, "baseline", "Fit the open-pore baseline of a window: mean_pA,stdev_pA", run_baseline);
    command.subcommand->footer(tessaline::cli::exit_code_help(
        {"3   no baseline found in the window (no peak in its histogram)"}));
    return command;
}};
}  // namespace
