// App: the subset actions of the filter workbench (reset, delete, show filters) and the folder
// of files a subset is saved to and loaded from.
#include <QApplication>
#include <nlohmann/json.hpp>

#include "core/common/Csv.h"
#include "core/common/OutputFolder.h"
#include "core/common/TraceScope.h"
#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"
#include "core/datastore/SubsetHistoryFile.h"
#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterModuleInterface.h"
#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/dialogs/FiltersUsedWindow.h"
#include "gui/prompts/UserPrompts.h"

namespace tessaline {

namespace {

// Each name becomes part of one CSV file name: dataset "d" and subset "s" give "d-s-events.csv",
// "d-s-sublevels.csv" and "d-s-crossings.csv". load_subsets needs all three files and hands
// "events" over separately from the other two.
constexpr const char* SUBSET_TABLES[] = {"events", "sublevels", "crossings"};

// "{dataset}-{subset}{ending}" inside folder. Names come from metadata files and from the user:
// one that could leave the folder (a separator, "..", empty) gives no path at all.
std::optional<std::filesystem::path> subset_file(const std::filesystem::path& folder,
                                                 const std::string& dataset_name,
                                                 const std::string& subset_name,
                                                 const std::string& ending) {
    // Both names are checked before any path is built. The ending is not checked, so callers must
    // pass fixed text, as the ones below do.
    if (!is_safe_file_name_part(dataset_name) || !is_safe_file_name_part(subset_name))
        return std::nullopt;
    return folder / (dataset_name + "-" + subset_name + ending);
}

// Lines joined by line feeds, without one after the last.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    // The line feed goes in front of each line but the first, so {"a", "b"} gives "a\nb" and an
    // empty list gives an empty text.
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

// The text member of a metadata map, absent when missing or not a text.
std::optional<std::string> text_member(const nlohmann::ordered_json& object, const char* key) {
    // The type is tested before get(), which would throw on a number or null. A member of the
    // wrong type is thus treated like a missing one.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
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
    // The full dataset is never removed: both answers only lead to messages, and the return skips
    // the removal and the refresh below.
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
    // An unknown name asks nothing and changes nothing, but still reaches the refresh at the end.
    if (dataset->subset_exists(subset_name)) {
        if (prompts_.ask_yes_no("Delete Subset", "Delete " + subset_name + "?")) {
            std::shared_ptr<DBEventSubset> removed = dataset->remove_subset(subset_name);
            // The plot and filter entries go by name and are erased even if remove_subset returned
            // null, so neither list keeps an entry for a subset that is gone.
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
    // Runs after a deletion, a refusal and an unknown name alike.
    update_subset_related_ui_elements();
}

void App::display_subset_filter(const std::string& dataset_name, const std::string& subset_name) {
    TESSALINE_TRACE("App.display_subset_filter");
    std::shared_ptr<DBEventSubset> subset = get_subset(dataset_name, subset_name);
    // show() returns at once, so the window is made on the heap: a local object would be destroyed
    // as soon as this function ends.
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
    std::shared_ptr<DBEventSubset> subset = get_subset(dataset_name, subset_name);
    const std::string& current = currently_active_dataset_name;

    // A refused name writes nothing, not even the folder's lock file.
    if (Status names = subset->check_export_names(folder); !names) {
        set_status_string("Did not save " + subset_name + " because: unsafe name, " +
                          names.message());
        return;
    }
    // Written aside under the folder's lock; the files reach the folder only when the tables
    // and the metadata that loads them back are complete.
    auto staged = StagedFiles::begin(folder);
    if (!staged) {
        set_status_string("Subset [ " + subset_name + " ] not saved: " + staged.error());
        return;
    }
    const std::filesystem::path& staging = staged->staging();
    std::vector<std::string> messages;
    const auto add_messages = [&](const StatusList& result) {
        for (const std::string& message : result.messages)
            messages.push_back(staged->shown(message));
    };
    const StatusList tables = subset->save_csv(staging);
    add_messages(tables);
    bool complete = tables.ok();
    std::vector<std::string> saved;
    if (tables.ok()) {
        saved.push_back("Subset [ " + subset_name + " ] saved to folder [ " + folder.string() +
                        " ]");
        const auto history_path = subset_file(folder, current, subset_name, "-filter-history.txt");
        const Status history =
            history_path ? write_filter_history_file(staging / history_path->filename(),
                                                     subset->get_filter_metadata().filter_history)
                         : Status::failure("unsafe name");
        if (history) {
            saved.push_back("Subset [ " + subset_name + " ] filter history file saved to [ " +
                            history_path->string() + " ]");
        } else {
            const std::string shown = history_path ? history_path->string() : subset_name;
            log_at(program_logger(), LogLevel::Warning,
                   "App > save_subset: " + shown + ": " + staged->shown(history.message()));
            messages.push_back("Could not open/read [ " + shown +
                               " ]. Fitler text file not saved.");
        }
        const StatusList metadata = subset->save_metadata(staging, std::nullopt);
        complete = metadata.ok();
        if (metadata.ok()) {
            saved.push_back("Subset [ " + subset_name + " ] metadata saved to folder [ " +
                            folder.string() + " ]");
        } else {
            add_messages(metadata);
        }
    }
    const auto filter_path = subset_file(folder, current, subset_name, "-filters.tlf");
    if (complete && filter_path &&
        save_subset_filter(current, subset_name, staging / filter_path->filename())) {
        saved.push_back("Subset [ " + subset_name + " ] filter definition file saved to [ " +
                        filter_path->string() + " ]");
    } else {
        messages.push_back("Could not save filter definition file for [ " + subset_name +
                           " ]. Fitler definition might not exist, or write error. Check log.");
    }
    if (complete) {
        if (Status moved = staged->commit(); !moved) {
            messages.push_back("Subset [ " + subset_name + " ] not saved: " + moved.message());
            saved.clear();
        }
    } else {
        messages.push_back("Nothing of subset [ " + subset_name + " ] was saved to folder [ " +
                           folder.string() + " ]");
    }
    if (!saved.empty()) {
        // In the order the files were written, before any message about the ones that failed.
        messages.insert(messages.begin(), saved.begin(), saved.end());
    }
    set_status_string(joined_lines(messages));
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

    for (const std::string& file : files) {
        Result<nlohmann::ordered_json> metadata = dataset->load_metadata(file, false, std::nullopt);
        // Metadata files may also be written compressed.
        if (!metadata) metadata = dataset->load_metadata(file, false, std::string("zlib"));
        if (!metadata || !metadata->is_object()) {
            say("Load error: '" + file + "' is an invalid subset metadata file");
            continue;
        }
        const auto subset_metadata = metadata->find("subset_metadata");
        if (subset_metadata == metadata->end() || !subset_metadata->is_object()) {
            say("Load error: '" + file + "' missing subset metadata");
            continue;
        }
        const auto parent_dataset = text_member(*subset_metadata, "parent_dataset");
        const auto parent_subset = text_member(*subset_metadata, "parent_subset");
        const auto name = text_member(*subset_metadata, "name");
        if (!parent_dataset || !parent_subset) {
            say("Load error: '" + file + "' missing subset parent information");
            continue;
        }
        if (!name || name->empty()) {
            say("Load error: '" + file + "' missing subset name");
            continue;
        }
        const std::string& subset_name = *name;
        const std::filesystem::path folder = std::filesystem::path(file).parent_path();
        // The names make the file names read next: none may lead out of the folder.
        if (!subset_file(folder, *parent_dataset, subset_name, "")) {
            say("Load error: '" + file + "' names its subset '" + subset_name + "' of dataset '" +
                *parent_dataset + "', which cannot be used in a file name");
            continue;
        }

        if (*parent_dataset != current) {
            say("Load warning: '" + file + "' parent dataset is '" + *parent_dataset +
                "', being loaded into '" + current + "'");
        }
        if (!dataset->subset_exists(*parent_subset) && *parent_subset != current) {
            say("Load warning: '" + file + "' parent subset '" + *parent_subset +
                "' not found in the database");
        }
        const bool overwrite = dataset->subset_exists(subset_name);
        if (overwrite) {
            if (!prompts_.ask_yes_no("Overwrite Subset",
                                     "Subset ''" + subset_name + "' already exists. Overwrite?")) {
                say("Load warning: subset '" + subset_name + "' not overwritten, did not load");
                continue;
            }
            say("Load warning: user specified overwrite for existing subset '" + subset_name + "'");
        }

        std::vector<FilterTriple> history;
        Result<std::vector<FilterTriple>> read_history = read_filter_history_file(
            *subset_file(folder, *parent_dataset, subset_name, "-filter-history.txt"));
        if (read_history) {
            history = read_history.take();
        } else {
            say("Load warning: unable to import filter history for '" + subset_name +
                "' because '" + read_history.error() + "'");
        }

        std::optional<Table> events;
        OrderedMap<Table> other_tables;
        bool tables_read = true;
        for (const char* table : SUBSET_TABLES) {
            Result<Table> read = read_csv_file(*subset_file(folder, *parent_dataset, subset_name,
                                                            std::string("-") + table + ".csv"));
            if (!read) {
                say("Load error: unable to import " + std::string(table) + " table for '" +
                    subset_name + "' because '" + read.error() + "'");
                tables_read = false;
                break;
            }
            if (std::string(table) == "events")
                events = read.take();
            else
                other_tables.set(table, read.take());
        }
        if (!tables_read) continue;

        std::shared_ptr<DBEventSubset> subset;
        try {
            DataSetArgs args;
            args.logger = program_logger();
            args.events_db = std::move(events);
            args.other_tables = std::move(other_tables);
            args.db_metadata = &*metadata;
            SubsetArgs subset_args;
            subset_args.parent_subset = *parent_subset;
            subset_args.parent_dataset = *parent_dataset;
            subset = std::dynamic_pointer_cast<DBEventSubset>(data_manager->make_dataset(
                "EventSubset", subset_name, std::move(args), std::move(subset_args)));
        } catch (const std::exception& e) {
            say("Load error: unable to build subset '" + subset_name + "' because '" + e.what() +
                "'");
            continue;
        }
        if (!subset) {
            say("Load error: unable to build subset '" + subset_name + "'");
            continue;
        }
        subset->update_filter_metadata(history, "", true);

        const std::shared_ptr<DBFilter> filter = dbfilter_module->load_subset_filter(
            *subset_file(folder, *parent_dataset, subset_name, "-filters.tlf"), true);
        if (filter) {
            // A copy, as for subsets made in the workbench: editing the filter's tab later must
            // not change what this subset records.
            subset->set_filter(filter->deep_copy());
        } else {
            say("Load warning: failed to import filter file for '" + subset_name +
                "' because 'reasons'");
        }

        if (overwrite) {
            if (std::shared_ptr<DBEventSubset> old = dataset->remove_subset(subset_name))
                old->release_db();
        }
        if (Status added = dataset->add_subset(subset_name, subset); !added) {
            subset->release_db();
            say("Load warning: subset '" + subset_name + "' not loaded: " + added.message());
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
