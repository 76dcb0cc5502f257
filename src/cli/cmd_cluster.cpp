// tessaline-cli cluster: the Clustering tab's run without windows. Loads ANALYSIS_DIR into
// "eventsdb", clusters the "Full Dataset" events (or their inner sublevels with --sublevels)
// and prints "label,confidence" rows, one per point, confidences as '%.17g'. With --write the
// result columns are written into "Full Dataset" as the tab does, and "label,count" rows are
// printed instead. Errors go to stderr; exit 2 when the request is refused.

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/analysis/EventClustering.h"
#include "core/common/StringUtils.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"

using tessaline::cli::EXIT_BAD_INPUT;

namespace {

struct ClusterArgs {
    std::string dir;
    std::string method = "gmm";
    std::vector<std::string> features;
    bool sublevels = false;
    int k = 4;
    int stability = 100;
    int min_cluster_size = 30;
    int min_samples = 1;
    double epsilon = 1.0;
    std::optional<std::uint64_t> seed;
    bool write = false;
    unsigned threads = 0;
    bool json = false;
};

int refuse(const std::string& text) {
    return tessaline::cli::refuse("cluster", text);
}

// "COLUMN[:log][:NORM]"; NORM one of Default, Max, Gauss, MAD, None (any letter case).
std::optional<tessaline::FeatureSpec> parse_feature(const std::string& text, std::string& error) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ':')) parts.push_back(part);
    if (parts.empty() || parts.front().empty()) {
        error = "empty feature column in '" + text + "'";
        return std::nullopt;
    }
    tessaline::FeatureSpec feature;
    feature.column = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string lower = tessaline::ascii_lower(parts[i]);
        if (lower == "log") {
            feature.log = true;
            continue;
        }
        bool found = false;
        for (const char* name : {"Default", "Max", "Gauss", "MAD", "None"}) {
            if (tessaline::ascii_lower(name) == lower) {
                feature.norm = *tessaline::parse_normalization(name);
                found = true;
            }
        }
        if (!found) {
            error = "unknown feature option '" + parts[i] + "' in '" + text +
                    "' (expected log, Default, Max, Gauss, MAD or None)";
            return std::nullopt;
        }
    }
    return feature;
}

int run_cluster(const ClusterArgs& args) {
    tessaline::ClusterRequest request;
    if (args.method == "gmm") {
        request.method = tessaline::ClusterMethod::GaussianMixtures;
    } else if (args.method == "hdbscan") {
        request.method = tessaline::ClusterMethod::Hdbscan;
    } else {
        return refuse("unknown method '" + args.method + "' (expected gmm or hdbscan)");
    }
    for (const auto& text : args.features) {
        std::string error;
        auto feature = parse_feature(text, error);
        if (!feature) return refuse(error);
        request.features.push_back(*feature);
    }
    request.sublevels = args.sublevels;
    request.point_ids = true;
    request.gaussian_mixture.n_components = args.k;
    request.gaussian_mixture.n_init = args.stability;
    // Without --seed every run draws its own, as the tab does.
    request.gaussian_mixture.seed = args.seed ? *args.seed : std::random_device{}();
    request.hdbscan.min_cluster_size = args.min_cluster_size;
    request.hdbscan.min_samples = args.min_samples;
    request.hdbscan.cluster_selection_epsilon = args.epsilon;
    request.gaussian_mixture.n_threads = args.threads;
    request.hdbscan.n_threads = args.threads;

    // The data store's errors go to stderr so stdout stays machine-readable; its load warnings
    // are printed below.
    auto logger = tessaline::cli::stderr_error_logger("cluster");
    const auto folder = tessaline::cli::complete_analysis_folder(args.dir);
    if (!folder) return EXIT_BAD_INPUT;
    tessaline::DBDataManager manager(logger);
    auto dataset = tessaline::load_analysis_dataset(*folder, manager, logger);
    if (!dataset) return refuse(dataset.error());
    tessaline::cli::print_load_warnings((*dataset)->load_warnings());
    auto subset = (*dataset)->get_subset(tessaline::FULL_DATASET_NAME);
    if (!subset) return refuse("the analysis has no subset \"Full Dataset\"");

    // Many restarts or a large HDBSCAN run take a while: say how far it got.
    tessaline::Feedback feedback;
    tessaline::cli::show_progress_on_stderr(feedback, "clustering ", "steps");
    int code = 0;
    if (args.write) {
        const auto outcome = tessaline::update_cluster(*subset, request, &feedback);
        // Counted from the columns as stored, so the output shows what was written.
        const auto stored =
            outcome ? tessaline::read_cluster_labels(*subset, args.sublevels)
                    : tessaline::Result<tessaline::ClusterOutcome>::failure(outcome.error());
        if (!stored) {
            code = refuse(stored.error());
        } else {
            std::map<int, std::size_t> counts;
            for (int label : stored->labels) ++counts[label];
            if (args.json) {
                std::printf("[");
                bool first = true;
                for (const auto& [label, count] : counts) {
                    std::printf("%s{\"label\": %d, \"count\": %zu}", first ? "" : ", ", label,
                                count);
                    first = false;
                }
                std::printf("]\n");
            } else {
                std::printf("label,count\n");
                for (const auto& [label, count] : counts) std::printf("%d,%zu\n", label, count);
            }
        }
    } else {
        const auto outcome = tessaline::compute_clusters(*subset, request, &feedback);
        if (!outcome) {
            code = refuse(outcome.error());
        } else {
            // Each row names its point: the event's id, and for sublevels the level's index.
            const bool ids = outcome->event_ids.size() == outcome->labels.size();
            const bool levels = ids && outcome->level_indices.size() == outcome->labels.size();
            if (!args.json)
                std::printf("%slabel,confidence\n", levels ? "id,level," : ids ? "id," : "");
            else
                std::printf("[");
            for (std::size_t i = 0; i < outcome->labels.size(); ++i) {
                const char* open = args.json ? (i ? ", {" : "{") : "";
                std::printf("%s", open);
                if (ids)
                    std::printf(args.json ? "\"id\": %lld, " : "%lld,",
                                static_cast<long long>(outcome->event_ids[i]));
                if (levels)
                    std::printf(args.json ? "\"level\": %lld, " : "%lld,",
                                static_cast<long long>(outcome->level_indices[i]));
                const double confidence = outcome->confidences[i];
                char number[40] = "null";
                if (std::isfinite(confidence))
                    std::snprintf(number, sizeof number, "%.17g", confidence);
                if (args.json)
                    std::printf("\"label\": %d, \"confidence\": %s}", outcome->labels[i], number);
                else
                    std::printf("%d,%.17g\n", outcome->labels[i], confidence);
            }
            if (args.json) std::printf("]\n");
        }
    }
    (*dataset)->release_db();
    return code;
}

tessaline::cli::CliRegistrar registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand("cluster", "Cluster the events or sublevels of an analysis");
    auto args = std::make_shared<ClusterArgs>();
    sub->add_option("ANALYSIS_DIR", args->dir, "Analysis folder holding events.csv")->required();
    sub->add_option("--method", args->method, "gmm or hdbscan")->capture_default_str();
    sub->add_option("--feature", args->features, "COLUMN[:log][:NORM], one per feature")
        ->required();
    sub->add_flag("--sublevels", args->sublevels, "Cluster inner sublevels instead of events");
    // The tab's bounds: each sizes work and memory.
    sub->add_option("--k", args->k, "Number of Clusters (gmm)")
        ->check(CLI::Range(1, tessaline::MAX_GMM_COMPONENTS))
        ->capture_default_str();
    sub->add_option("--stability", args->stability, "Initialisations (gmm)")
        ->check(CLI::Range(1, tessaline::MAX_GMM_INITIALISATIONS))
        ->capture_default_str();
    sub->add_option("--min-cluster-size", args->min_cluster_size, "Min Cluster Size (hdbscan)")
        ->capture_default_str();
    sub->add_option("--min-samples", args->min_samples,
                    "Min Samples (hdbscan), counting the point itself")
        ->capture_default_str();
    sub->add_option("--epsilon", args->epsilon, "Sensitivity: cluster selection epsilon (hdbscan)")
        ->capture_default_str();
    sub->add_option("--seed", args->seed, "Seed of the gmm initialisations (default: random)");
    sub->add_flag("--write", args->write, "Write the labels into \"Full Dataset\"");
    tessaline::cli::add_threads_option(sub, args->threads);
    sub->add_flag("--json", args->json, "The rows as a JSON array of objects instead of CSV");
    return tessaline::cli::CliCommand{sub, [args] { return run_cluster(*args); }};
}};

}  // namespace
