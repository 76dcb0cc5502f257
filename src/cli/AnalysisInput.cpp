#include "cli/AnalysisInput.h"

#include <iostream>

#include "cli/CliSupport.h"
#include "core/datastore/AnalysisLoader.h"

namespace tessaline::cli {

std::optional<LoadedAnalysis> load_analysis(const std::string& dir,
                                            const std::string& logger_name) {
    const auto folder = complete_analysis_folder(dir);
    if (!folder) return std::nullopt;
    LoadedAnalysis loaded;
    loaded.manager = std::make_unique<DBDataManager>(stderr_error_logger(logger_name));
    auto result = load_analysis_dataset(*folder, *loaded.manager);
    if (!result) {
        std::cerr << dir << ": " << user_message(result.error()) << '\n';
        return std::nullopt;
    }
    loaded.dataset = result.take();
    print_load_warnings(loaded.dataset->load_warnings());
    return loaded;
}

void print_save_reasons(const SubsetFolderSave& save) {
    for (const SubsetFileWrite& write : save.files) {
        std::string prefix;
        if (write.file == SubsetFolderFile::FilterHistory)
            prefix = write.path.string() + ": could not save the filter history: ";
        if (write.file == SubsetFolderFile::Filter)
            prefix = write.path.string() + ": could not save the subset's filter: ";
        for (const std::string& reason : write.reasons) std::cerr << prefix << reason << '\n';
    }
}

}  // namespace tessaline::cli
