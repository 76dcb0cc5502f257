#include "core/analysis/SubsetFolder.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/common/Csv.h"
#include "core/common/OutputFolder.h"
#include "core/common/ReplaceFile.h"
#include "core/datastore/DBDataManager.h"
#include "core/datastore/DBEventDataset.h"
#include "core/datastore/SubsetHistoryFile.h"
#include "core/filter/DBFilter.h"
#include "core/filter/FilterFileWriter.h"

namespace tessaline {

namespace {

constexpr const char* HISTORY_ENDING = "-filter-history.txt";
constexpr const char* FILTER_ENDING = "-filters.tlf";
constexpr const char* SUBSET_TABLES[] = {"events", "sublevels", "crossings"};

// The text member of a metadata map, absent when missing or not a text.
std::optional<std::string> text_member(const nlohmann::ordered_json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The history and filter names are longer than the tables' that check_export_names measures.
Status check_name_fits(const std::filesystem::path& folder, const std::string& file) {
    long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;  // the usual limit where the folder does not say
    constexpr std::size_t BESIDE = 8;   // the ".tmp" of a replaced file stands beside it
    if (file.size() + BESIDE <= static_cast<std::size_t>(name_max)) return Status::success();
    return Status::failure("the file name " + file + " is too long (" +
                           std::to_string(file.size()) + " characters; this folder holds names " +
                           "up to " + std::to_string(static_cast<std::size_t>(name_max) - BESIDE) +
                           ")");
}

const char* own_ending(SubsetFolderFile file) {
    if (file == SubsetFolderFile::FilterHistory) return HISTORY_ENDING;
    if (file == SubsetFolderFile::Filter) return FILTER_ENDING;
    return nullptr;
}

void add_export_result(SubsetFileWrite& write, const StatusList& result,
                       const StagedFiles& staged) {
    write.written = result.ok();
    for (const std::string& message : result.messages)
        write.reasons.push_back(staged.shown(message));
}

void add_status(SubsetFileWrite& write, const Status& status, const StagedFiles& staged) {
    write.written = status.ok();
    if (!status) write.reasons.push_back(staged.shown(status.message()));
}

// One file into the staging folder; the filter file of a subset without a filter is left out.
SubsetFileWrite write_file(DBEventSubset& subset, SubsetFolderFile file,
                           const std::filesystem::path& folder, const StagedFiles& staged) {
    SubsetFileWrite write{file, folder, false, {}};
    const std::string& name = subset.get_name();
    if (const char* ending = own_ending(file)) {
        // Names were checked before anything was staged.
        write.path = *subset_folder_path(folder, subset.get_parent_dataset(), name, ending);
    }
    const std::filesystem::path staged_path = staged.staging() / write.path.filename();
    switch (file) {
        case SubsetFolderFile::Tables:
            add_export_result(write, subset.save_csv(staged.staging()), staged);
            break;
        case SubsetFolderFile::Database:
            add_export_result(write, subset.save_sqlite(staged.staging()), staged);
            break;
        case SubsetFolderFile::Metadata:
            add_export_result(write, subset.save_metadata(staged.staging(), std::nullopt), staged);
            break;
        case SubsetFolderFile::FilterHistory:
            add_status(
                write,
                write_filter_history_file(staged_path, subset.get_filter_metadata().filter_history),
                staged);
            break;
        case SubsetFolderFile::Filter:
            if (const std::shared_ptr<DBFilter> filter = subset.get_filter()) {
                add_status(write,
                           replace_file_text(staged_path, write_filter_document(*filter, name)),
                           staged);
            } else {
                write.reasons.push_back("subset [ " + name + " ] has no filter");
            }
            break;
    }
    return write;
}

}  // namespace

std::optional<std::filesystem::path> subset_folder_path(const std::filesystem::path& folder,
                                                        const std::string& dataset_name,
                                                        const std::string& subset_name,
                                                        const std::string& ending) {
    if (!is_safe_file_name_part(dataset_name) || !is_safe_file_name_part(subset_name))
        return std::nullopt;
    return folder / (dataset_name + "-" + subset_name + ending);
}

Status check_subset_folder_names(DBEventSubset& subset, const std::filesystem::path& folder,
                                 std::span<const SubsetFolderFile> files) {
    if (Status names = subset.check_export_names(folder); !names) return names;
    for (const SubsetFolderFile file : files) {
        const char* ending = own_ending(file);
        if (!ending) continue;
        const auto path =
            subset_folder_path(folder, subset.get_parent_dataset(), subset.get_name(), ending);
        if (!path) return Status::failure("unsafe name");  // check_export_names refuses first
        if (Status fits = check_name_fits(folder, path->filename().string()); !fits) return fits;
    }
    return Status::success();
}

const SubsetFileWrite* SubsetFolderSave::find(SubsetFolderFile file) const {
    const auto found =
        std::find_if(files.begin(), files.end(),
                     [file](const SubsetFileWrite& write) { return write.file == file; });
    return found == files.end() ? nullptr : &*found;
}

SubsetFolderSave save_subset_folder(DBEventSubset& subset, const std::filesystem::path& folder,
                                    std::span<const SubsetFolderFile> files) {
    SubsetFolderSave save;
    const auto stop = [&save](SubsetFolderSave::Stop where, std::string reason) {
        save.stop = where;
        save.status = Status::failure(std::move(reason));
        return save;
    };
    // A refused name writes nothing, not even the folder's lock file.
    if (Status names = check_subset_folder_names(subset, folder, files); !names)
        return stop(SubsetFolderSave::Stop::Names, names.message());
    auto staged = StagedFiles::begin(folder);
    if (!staged) return stop(SubsetFolderSave::Stop::Folder, staged.error());

    bool complete = true;
    for (const SubsetFolderFile file : files) {
        save.files.push_back(write_file(subset, file, folder, *staged));
        const bool optional = file == SubsetFolderFile::Filter && !subset.get_filter();
        if (!save.files.back().written && !optional) complete = false;
    }
    if (!complete) {
        for (const SubsetFileWrite& write : save.files)
            if (!write.reasons.empty())
                return stop(SubsetFolderSave::Stop::Files, write.reasons.front());
        return stop(SubsetFolderSave::Stop::Files, "a file was not written");
    }
    if (Status moved = staged->commit(); !moved)
        return stop(SubsetFolderSave::Stop::Commit, moved.message());
    return save;
}

Result<SubsetFolderEntry> open_subset_folder(DBEventDataset& dataset,
                                             const std::string& dataset_name,
                                             const std::filesystem::path& metadata_file,
                                             const LoadNotes& notes) {
    using R = Result<SubsetFolderEntry>;
    // Built piece by piece: GCC 12 warns falsely (-Wrestrict) on "'" + text.
    std::string file = "'";
    file += metadata_file.string();
    file += "'";
    Result<nlohmann::ordered_json> metadata =
        dataset.load_metadata(metadata_file, false, std::nullopt);
    // Metadata files may also be written compressed.
    if (!metadata) metadata = dataset.load_metadata(metadata_file, false, std::string("zlib"));
    if (!metadata || !metadata->is_object())
        return R::failure(file + " is an invalid subset metadata file");
    const auto subset_metadata = metadata->find("subset_metadata");
    if (subset_metadata == metadata->end() || !subset_metadata->is_object())
        return R::failure(file + " missing subset metadata");
    const auto parent_dataset = text_member(*subset_metadata, "parent_dataset");
    const auto parent_subset = text_member(*subset_metadata, "parent_subset");
    const auto name = text_member(*subset_metadata, "name");
    if (!parent_dataset || !parent_subset)
        return R::failure(file + " missing subset parent information");
    if (!name || name->empty()) return R::failure(file + " missing subset name");

    SubsetFolderEntry entry;
    entry.metadata_file = metadata_file;
    entry.folder = metadata_file.parent_path();
    // The names make the file names read next: none may lead out of the folder.
    if (!subset_folder_path(entry.folder, *parent_dataset, *name, "")) {
        return R::failure(file + " names its subset '" + *name + "' of dataset '" +
                          *parent_dataset + "', which cannot be used in a file name");
    }
    if (*parent_dataset != dataset_name) {
        notes(file + " parent dataset is '" + *parent_dataset + "', being loaded into '" +
              dataset_name + "'");
    }
    if (!dataset.subset_exists(*parent_subset) && *parent_subset != dataset_name)
        notes(file + " parent subset '" + *parent_subset + "' not found in the database");
    entry.metadata = metadata.take();
    entry.name = *name;
    entry.parent_dataset = *parent_dataset;
    entry.parent_subset = *parent_subset;
    return entry;
}

Result<std::shared_ptr<DBEventSubset>> read_subset_folder(const SubsetFolderEntry& entry,
                                                          DBDataManager& manager,
                                                          const LoggerPtr& logger,
                                                          const SubsetFilterReader& read_filter,
                                                          const LoadNotes& notes) {
    using R = Result<std::shared_ptr<DBEventSubset>>;
    const std::string& name = entry.name;
    const auto path = [&entry](const std::string& ending) {
        return *subset_folder_path(entry.folder, entry.parent_dataset, entry.name, ending);
    };
    std::vector<FilterTriple> history;
    if (auto read = read_filter_history_file(path(HISTORY_ENDING)); read) {
        history = read.take();
    } else {
        notes("unable to import filter history for '" + name + "' because '" + read.error() + "'");
    }

    DataSetArgs args;
    args.logger = logger;
    args.db_metadata = &entry.metadata;
    for (const char* table : SUBSET_TABLES) {
        Result<Table> read = read_csv_file(path(std::string("-") + table + ".csv"));
        if (!read) {
            return R::failure("unable to import " + std::string(table) + " table for '" + name +
                              "' because '" + read.error() + "'");
        }
        if (std::string(table) == "events")
            args.events_db = read.take();
        else
            args.other_tables.set(table, read.take());
    }

    std::shared_ptr<DBEventSubset> subset;
    try {
        SubsetArgs subset_args;
        subset_args.parent_subset = entry.parent_subset;
        subset_args.parent_dataset = entry.parent_dataset;
        subset = std::dynamic_pointer_cast<DBEventSubset>(
            manager.make_dataset("EventSubset", name, std::move(args), std::move(subset_args)));
    } catch (const std::exception& e) {
        return R::failure("unable to build subset '" + name + "' because '" + e.what() + "'");
    }
    if (!subset) return R::failure("unable to build subset '" + name + "'");
    subset->update_filter_metadata(history, "", true);

    if (auto filter = read_filter(path(FILTER_ENDING)); filter && *filter) {
        // A copy, as for subsets made in the workbench: editing the loaded filter later must not
        // change what this subset records.
        subset->set_filter((*filter)->deep_copy());
    } else {
        notes("failed to import filter file for '" + name + "' because '" +
              (filter ? std::string("no filter in the file") : filter.error()) + "'");
    }
    return subset;
}

Status add_loaded_subset(DBEventDataset& dataset, const std::shared_ptr<DBEventSubset>& subset,
                         bool replace) {
    const std::string& name = subset->get_name();
    std::shared_ptr<DBEventSubset> old = replace ? dataset.remove_subset(name) : nullptr;
    if (Status added = dataset.add_subset(name, subset); !added) {
        if (old && !dataset.add_subset(name, old).ok()) old->release_db();
        subset->release_db();
        return Status::failure("subset '" + name + "' not loaded: " + added.message());
    }
    if (old) old->release_db();
    return Status::success();
}

}  // namespace tessaline
