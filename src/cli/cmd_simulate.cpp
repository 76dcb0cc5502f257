// tessaline-cli simulate: a simulated recording with known events, its decoder settings and
// truth.csv, for tests, benchmarks and demos.
#include <cmath>
#include <iostream>
#include <memory>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/detection/RecordingSimulator.h"

using tessaline::cli::EXIT_BAD_INPUT;
using tessaline::cli::EXIT_OK;

namespace {

// The three vectors hold a MIN MAX pair or a single value, and are copied into params by
// run_simulate. The other numeric options are bound straight to params, so their defaults come
// from SimulationParams.
struct SimulateArgs {
    std::string out;
    std::string format = "f64";
    std::vector<double> depth{40.0, 40.0};
    std::vector<double> dwell{200.0, 200.0};
    std::vector<int> levels{1, 1};
    tessaline::SimulationParams params;
};

int run_simulate(SimulateArgs& args) {
    auto& p = args.params;
    if (args.format == "f64")
        p.format = tessaline::SimulatedFormat::Float64;
    else if (args.format == "i16")
        p.format = tessaline::SimulatedFormat::Int16;
    else
        p.format = tessaline::SimulatedFormat::Chimera;
    p.depth_min_pA = args.depth.front();
    p.depth_max_pA = args.depth.back();
    p.dwell_min_us = args.dwell.front();
    p.dwell_max_us = args.dwell.back();
    p.min_levels = args.levels.front();
    p.max_levels = args.levels.back();
    const auto result = tessaline::simulate_recording(p, args.out);
    if (!result) {
        std::cerr << result.error() << '\n';
        return EXIT_BAD_INPUT;
    }
    for (const auto& f : result->files) std::cout << f.string() << '\n';
    if (!result->decoder_ini.empty()) std::cout << result->decoder_ini.string() << '\n';
    std::cout << result->truth_csv.string() << '\n';
    tessaline::cli::note(std::to_string(result->events.size()) + " events in " +
                         std::to_string(result->samples) + " samples");
    return EXIT_OK;
}

const tessaline::cli::CliRegistrar registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand("simulate", "Write a simulated recording with known events");
    auto args = std::make_shared<SimulateArgs>();
    auto& p = args->params;
    sub->add_option("--out", args->out, "Output folder")->required();
    sub->add_option("--format", args->format, "f64, i16 or chimera")
        ->check(CLI::IsMember({"f64", "i16", "chimera"}));
    sub->add_option("--seconds", p.seconds, "Length in seconds")
        ->check(tessaline::cli::positive_number());
    sub->add_option("--rate-hz", p.rate_hz, "Sampling rate in Hz")
        ->check(tessaline::cli::positive_number());
    sub->add_option("--events-per-s", p.events_per_s, "Mean event rate")
        ->check(tessaline::cli::non_negative_number());
    sub->add_option("--noise-pA", p.noise_pA, "White noise sigma in pA")
        ->check(tessaline::cli::non_negative_number());
    sub->add_option("--pink-noise-pA", p.pink_noise_pA, "1/f noise sigma in pA")
        ->check(tessaline::cli::non_negative_number());
    sub->add_option("--baseline-pA", p.baseline_pA, "Open-pore current in pA (either sign)");
    sub->add_option("--drift-pA-per-s", p.drift_pA_per_s, "Baseline drift");
    sub->add_option("--shaping-hz", p.shaping_cutoff_hz,
                    "Amplifier low-pass cutoff (RC, or -3 dB of the Bessel), 0 = none")
        ->check(tessaline::cli::non_negative_number());
    sub->add_option("--shaping-poles", p.shaping_bessel_poles,
                    "Amplifier low-pass as a Bessel of this order, 0 = the RC")
        ->check(CLI::Range(0, 10));
    sub->add_option("--depth-pA", args->depth, "Blockade depth range MIN MAX in pA")
        ->expected(1, 2);
    sub->add_option("--dwell-us", args->dwell, "Level dwell range MIN MAX in us")->expected(1, 2);
    sub->add_option("--levels", args->levels, "Blockade levels per event MIN MAX")->expected(1, 2);
    sub->add_option("--min-step-pA", p.min_step_pA, "Least depth change between levels");
    sub->add_option("--gap-us", p.min_gap_us, "Least open-pore time between events");
    sub->add_flag("--enhancement", p.enhancement, "Events raise the current magnitude");
    sub->add_option("--files", p.files, "Number of files")->check(CLI::Range(1, 1000));
    sub->add_option("--seed", p.seed, "Random seed");
    tessaline::cli::add_threads_option(sub, p.threads);
    sub->add_option("--header-bytes", p.header_bytes, "Binary header length")
        ->check(tessaline::cli::non_negative_number());
    sub->add_option("--n-arrays", p.n_arrays, "Interleaved channels")->check(CLI::Range(1, 64));
    sub->add_option("--array-index", p.array_index, "Channel carrying the current");
    sub->add_option("--stem", p.stem, "File name prefix");
    return tessaline::cli::CliCommand{sub, [args] { return run_simulate(*args); }};
}};

}  // namespace
