// Subcommand "export": "Full Dataset", or a subset made by SQL, written as its CSV tables, its
// SQLite database and its metadata (a folder the window loads as a subset).
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/AnalysisInput.h"
#include "cli/CliRegistry.h"
#include "cli/CliSupport.h"
#include "core/analysis/SubsetFolder.h"
#include "core/common/OutputFolder.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBEventSubset.h"

namespace tessaline::cli {
namespace {

struct ExportArgs {
    std::string dir;
    std::string out_dir;
    std::string sql;
    std::string name;
};

int run_export(const ExportArgs& args) {
    if (args.sql.empty() != args.name.empty()) {
        std::cerr << "--sql and --name go together\n";
        return EXIT_BAD_INPUT;
    }
    const std::filesystem::path out_dir = resolve_path(args.out_dir);
    std::error_code ec;
    if (std::filesystem::exists(out_dir, ec) && !std::filesystem::is_directory(out_dir, ec)) {
        std::cerr << args.out_dir << ": not a folder\n";
        return EXIT_BAD_INPUT;
    }
    auto loaded = load_analysis(args.dir, "datastore-cli");
    if (!loaded) return EXIT_BAD_INPUT;
    std::shared_ptr<DBEventSubset> subset = loaded->dataset->get_subset(FULL_DATASET_NAME);
    if (!args.sql.empty()) {
        auto made = subset->make_subset_via_sql(args.name, args.sql);
        if (!made) {
            std::cerr << "Could not make the subset " << args.name << " from: " << args.sql << ": "
                      << user_message(made.error()) << '\n';
            return EXIT_BAD_INPUT;
        }
        subset = made.take();
    }
    // All files or none: a name refused half-way would leave the files written before it.
    if (Status names = check_subset_folder_names(*subset, out_dir, EXPORTED_SUBSET_FILES); !names) {
        std::cerr << "Did not save " << subset->get_name() << ": " << names.message() << '\n';
        return EXIT_BAD_INPUT;
    }
    // A missing output folder is made, as detect makes its own; nothing is made before the
    // analysis has loaded, the subset exists and its file names are accepted.
    std::filesystem::create_directories(out_dir, ec);
    if (ec || !std::filesystem::is_directory(out_dir)) {
        std::cerr << args.out_dir << ": cannot create the folder"
                  << (ec ? ": " + ec.message() : std::string()) << '\n';
        return EXIT_BAD_INPUT;
    }
    const SubsetFolderSave save = save_subset_folder(*subset, out_dir, EXPORTED_SUBSET_FILES);
    print_save_reasons(save);
    if (save.stop == SubsetFolderSave::Stop::Files) {
        std::cerr << "Nothing was saved to " << out_dir.string() << '\n';
        return EXIT_BAD_INPUT;
    }
    if (!save.saved()) {
        std::cerr << "Did not save " << subset->get_name() << ": " << save.status.message() << '\n';
        return EXIT_BAD_INPUT;
    }
    std::cout << "Saved " << subset->get_name() << " (" << subset->length() << " events) to "
              << out_dir.string() << '\n';
    return EXIT_OK;
}

CliRegistrar export_registrar{[](CLI::App& app) {
    auto* sub = app.add_subcommand(
        "export", "Write \"Full Dataset\" (or a subset made by SQL) as CSV, SQLite and metadata");
    auto args = std::make_shared<ExportArgs>();
    sub->add_option("ANALYSIS_DIR", args->dir, "analysis folder holding events.csv")->required();
    sub->add_option("OUT_DIR", args->out_dir, "existing folder to write into")->required();
    sub->add_option("--sql", args->sql, "query selecting the subset's events (needs --name)");
    sub->add_option("--name", args->name, "name of the subset (needs --sql)");
    return CliCommand{sub, [args] { return run_export(*args); }};
}};

}  // namespace
}  // namespace tessaline::cli
