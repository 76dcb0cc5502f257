#pragma once
// What the data subcommands share: an analysis folder loaded the way the app loads it
// ("events.csv" -> "eventsdb" with "Full Dataset"), and what a subset folder save says.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/analysis/SubsetFolder.h"
#include "core/datastore/DBDataManager.h"
#include "core/datastore/DBEventDataset.h"

namespace tessaline::cli {

struct LoadedAnalysis {
    std::unique_ptr<DBDataManager> manager;
    std::shared_ptr<DBEventDataset> dataset;
};

// Absent, with the reason on stderr, when dir holds no finished analysis or it does not load;
// its load warnings go to stderr.
std::optional<LoadedAnalysis> load_analysis(const std::string& dir, const std::string& logger_name);

// Each reason a file of the save was not written, one line each on stderr.
void print_save_reasons(const SubsetFolderSave& save);

}  // namespace tessaline::cli
