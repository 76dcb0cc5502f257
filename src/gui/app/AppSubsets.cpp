// App: the subset actions of the filter workbench (reset, delete, show filters), and saving a
// subset to a folder and loading it back (core/analysis/SubsetFolder), asked for and told here.
#include <QApplication>

#include "core/analysis/SubsetFolder.h"
#include "core/common/OutputFolder.h"
#include "core/common/TraceScope.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"
#include "core/filter/DBFilterModuleInterface.h"
#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/dialogs/FiltersUsedWindow.h"
#include "gui/prompts/UserPrompts.h"

namespace tessaline {

namespace {

// Lines joined by line feeds, without one after the last.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

// The status line of a save: the files saved, in the order written, then what went wrong.
std::string save_status_text(const SubsetFolderSave& save, const std::string& subset_name,
                             const std::filesystem::path& folder) {
    const std::string subset = "Subset [ " + subset_name + " ]";
    using Stop = SubsetFolderSave::Stop;
    if (save.stop == Stop::Names)
        return "Did not save " + subset_name + " because: unsafe name, " + save.status.message();
    if (save.stop == Stop::Folder) return subset + " not saved: " + save.status.message();
    std::vector<std::string> saved;
    std::vector<std::string> messages;
    for (const SubsetFileWrite& write : save.files) {
        const std::string path = write.path.string();
        switch (write.file) {
            case SubsetFolderFile::Tables:
            case SubsetFolderFile::Metadata:
            case SubsetFolderFile::Database:
                if (write.written) {
                    saved.push_back(subset +
                                    (write.file == SubsetFolderFile::Metadata ? " metadata" : "") +
                                    " saved to folder [ " + folder.string() + " ]");
                }
                messages.insert(messages.end(), write.reasons.begin(), write.reasons.end());
                break;
            case SubsetFolderFile::FilterHistory:
            case SubsetFolderFile::Filter: {
                const bool history = write.file == SubsetFolderFile::FilterHistory;
                if (write.written) {
                    saved.push_back(subset +
                                    (history ? " filter history file" : " filter definition file") +
                                    " saved to [ " + path + " ]");
                    break;
                }
                for (const std::string& reason : write.reasons)
                    log_at(program_logger(), LogLevel::Warning,
                           "App > save_subset: " + path + ": " + reason);
                messages.push_back(
                    history ? "Could not open/read [ " + path + " ]. Fitler text file not saved."
                            : "Could not save filter definition file for [ " + subset_name +
                                  " ]. Fitler definition might not exist, or write "
                                  "error. Check log.");
                break;
            }
        }
    }
    if (save.stop == Stop::Files)
        messages.push_back("Nothing of " + subset + " was saved to folder [ " + folder.string() +
                           " ]");
    if (save.stop == Stop::Commit)
        messages.push_back(subset + " not saved: " + save.status.message());
    // Files are said saved only when they reached the folder.
    if (save.saved()) messages.insert(messages.begin(), saved.begin(), saved.end());
    return joined_lines(messages);
}

}  // namespace

void App::reset_subset(const std::string& dataset_name, const std::string& subset_name) {
    TESSALINE_TRACE("App.reset_subset");
    std::shared_ptr<DBEventDataset> dataset = get_dataset(dataset_name);
    Result<std::shared_ptr<DBEventSubset>> made =
        dataset->make_subset_via_sql(subset_name, "SELECT * FROM events");
    if (!made) {
        log_at(program_logger(), LogLevel::Warning, "App > reset_subset: " + made.error());
        prompts_.warning("Subset Error", "Failed to reset subset " + subset_name);
        return;
    }
    std::shared_ptr<DBEventSubset> fresh = made.take();
    std::shared_ptr<DBEventSubset> old = dataset->remove_subset(subset_name);
    if (Status added = dataset->add_subset(subset_name, fresh); !added) {
        // The name was freed just above; should it still be refused, the old subset stays.
        fresh->release_db();
        if (old && !dataset->add_subset(subset_name, old).ok()) old->release_db();
        prompts_.warning("Subset Error",
                         "Failed to reset subset " + subset_name + ": " + added.message());
        return;
    }
    if (old) old->release_db();
    set_status_string(subset_name + ": " + std::to_string(fresh->length()) + " events");
    filter_list.set(subset_name, {});
}

void App::delete_subset(const std::string& dataset_name, const std::string& subset_name) {
    TESSALINE_TRACE("App.delete_subset");
    if (subset_name == FULL_DATASET_NAME) {
        if (prompts_.ask_yes_no("Delete Subset", "Delete " + subset_name + "?")) {
            prompts_.warning("Delete subset",
                             "Correct response is NO, I do not want to delete Full Dataset");
            set_status_string(
                "delete_subset: Would you like to delete Full Dataset? You answered NO");
        } else {
            set_status_string("delete_subset: You were correct");
        }
        return;
    }
    std::shared_ptr<DBEventDataset> dataset = get_dataset(dataset_name);
    if (dataset->subset_exists(subset_name)) {
        if (prompts_.ask_yes_no("Delete Subset", "Delete " + subset_name + "?")) {
            std::shared_ptr<DBEventSubset> removed = dataset->remove_subset(subset_name);
            plot_list.erase(subset_name);
            filter_list.erase(subset_name);
            if (removed) {
                removed->release_db();
                set_status_string("Deleted subset '" + subset_name + "'");
            } else {
                prompts_.warning("Subset Error", "Weird. No subset to delete for subset named '" +
                                                     subset_name + "'");
            }
        } else {
            set_status_string("Spared subset '" + subset_name + "'");
        }
    }
    update_subset_related_ui_elements();
}

void App::display_subset_filter(const std::string& dataset_name, const std::string& subset_name) {
    TESSALINE_TRACE("App.display_subset_filter");
    std::shared_ptr<DBEventSubset> subset = get_subset(dataset_name, subset_name);
    auto* window = new FiltersUsedWindow(&root_, dataset_name, subset_name,
                                         subset->get_filter_metadata().filter_history);
    window->show();
}

void App::save_subset(const std::string& dataset_name, const std::string& subset_name) {
    TESSALINE_TRACE("App.save_subset");
    const std::optional<std::string> chosen = prompts_.ask_directory(
        "Choose subset save directory", default_folder_for("analysis_folder"));
    if (!chosen || chosen->empty()) {
        set_status_string("No folder selected to save subset '" + dataset_name + " : " +
                          subset_name + "' to");
        return;
    }
    const std::filesystem::path folder = resolve_path(*chosen);
    const SubsetFolderSave save =
        save_subset_folder(*get_subset(dataset_name, subset_name), folder);
    set_status_string(save_status_text(save, subset_name, folder));
}

void App::load_subsets() {
    TESSALINE_TRACE("App.load_subsets");
    const std::vector<std::string> files =
        prompts_.ask_open_files("Choose subsets to load", default_folder_for("analysis_folder"),
                                "Subset metadata files (*.tlm);;All files (*.*)");
    if (files.empty()) {
        set_status_string("No subset files selected for import");
        return;
    }
    std::shared_ptr<DBEventDataset> dataset = get_dataset(currently_active_dataset_name);
    const std::string current = currently_active_dataset_name;
    std::string messages;
    const auto say = [&messages](const std::string& text) { messages += text + "\n"; };
    const LoadNotes warn = [&say](const std::string& text) { say("Load warning: " + text); };
    // With the filter window open, a loaded filter opens in a tab of its own.
    const SubsetFilterReader read_filter = [this](const std::filesystem::path& file) {
        return dbfilter_module->read_subset_filter(file, true);
    };

    for (const std::string& file : files) {
        Result<SubsetFolderEntry> entry = open_subset_folder(*dataset, current, file, warn);
        if (!entry) {
            say("Load error: " + entry.error());
            continue;
        }
        const std::string subset_name = entry->name;
        const bool overwrite = dataset->subset_exists(subset_name);
        if (overwrite) {
            if (!prompts_.ask_yes_no("Overwrite Subset",
                                     "Subset ''" + subset_name + "' already exists. Overwrite?")) {
                say("Load warning: subset '" + subset_name + "' not overwritten, did not load");
                continue;
            }
            say("Load warning: user specified overwrite for existing subset '" + subset_name + "'");
        }
        Result<std::shared_ptr<DBEventSubset>> subset =
            read_subset_folder(*entry, *data_manager, program_logger(), read_filter, warn);
        if (!subset) {
            say("Load error: " + subset.error());
            continue;
        }
        if (Status added = add_loaded_subset(*dataset, *subset, overwrite); !added) {
            say("Load warning: " + added.message());
            continue;
        }
        say("Loaded subset '" + subset_name + "' from '" + file + "'");

        modified_subset_callback(subset_name, subset_name);
        if (data_first_loaded) update_plot();
        dbfilter_module->update("subset builder");
    }
    if (!messages.empty()) messages.pop_back();
    set_status_string(messages);
}

}  // namespace tessaline
