#pragma once
// A subset saved to a folder of files and loaded back, for the main window and the command line.
// The files are "<dataset>-<subset><ending>", dataset being the subset's parent dataset: the
// tables "-events.csv", "-sublevels.csv" and "-crossings.csv", "-filter-history.txt",
// "-metadata.tlm" (what a load starts from) and "-filters.tlf". An export holds the tables, the
// metadata and the database "<dataset>-<subset>.sqlite" instead of the history and the filter;
// the window loads it too, without a history or a filter.
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/Result.h"
#include "core/datastore/DBEventSubset.h"

namespace tessaline {

class DBDataManager;
class DBEventDataset;
class DBFilter;

// The folder's files in the order they are written; Tables stands for the three CSV tables.
enum class SubsetFolderFile { Tables, FilterHistory, Metadata, Filter, Database };

inline constexpr SubsetFolderFile SAVED_SUBSET_FILES[] = {
    SubsetFolderFile::Tables, SubsetFolderFile::FilterHistory, SubsetFolderFile::Metadata,
    SubsetFolderFile::Filter};
inline constexpr SubsetFolderFile EXPORTED_SUBSET_FILES[] = {
    SubsetFolderFile::Tables, SubsetFolderFile::Database, SubsetFolderFile::Metadata};

// folder/"<dataset>-<subset><ending>"; absent when a name could leave the folder (a separator,
// "..", empty).
std::optional<std::filesystem::path> subset_folder_path(const std::filesystem::path& folder,
                                                        const std::string& dataset_name,
                                                        const std::string& subset_name,
                                                        const std::string& ending);

// Every file of `files` that saving the subset would write into folder has a safe name the
// folder's file system can hold. Nothing is written.
Status check_subset_folder_names(DBEventSubset& subset, const std::filesystem::path& folder,
                                 std::span<const SubsetFolderFile> files);

// One file of a save (the three tables count as one). path is where it lands in the folder
// (the folder itself for the tables).
struct SubsetFileWrite {
    SubsetFolderFile file = SubsetFolderFile::Tables;
    std::filesystem::path path;
    bool written = false;
    std::vector<std::string> reasons;  // why not, naming the folder's paths
};

struct SubsetFolderSave {
    // Where a save stopped: Names and Folder before anything was written (a refused name; the
    // folder in use or not writable), Files when a file failed, Commit when moving them in did.
    enum class Stop { None, Names, Folder, Files, Commit };
    Stop stop = Stop::None;
    Status status = Status::success();   // failure: why nothing reached the folder
    std::vector<SubsetFileWrite> files;  // each file tried, in order
    bool saved() const { return stop == Stop::None; }
    const SubsetFileWrite* find(SubsetFolderFile file) const;
};

// Writes the files into the existing folder all or none: staged under the folder's lock and
// moved in when every one is complete. The filter file is written from the subset's own filter;
// a subset without one is saved without it (that file's reasons say so), all else is required.
SubsetFolderSave save_subset_folder(DBEventSubset& subset, const std::filesystem::path& folder,
                                    std::span<const SubsetFolderFile> files = SAVED_SUBSET_FILES);

// A saved subset's metadata file, read and checked; nothing else of the folder is read yet.
struct SubsetFolderEntry {
    std::filesystem::path metadata_file;
    std::filesystem::path folder;
    nlohmann::ordered_json metadata;
    std::string name;
    std::string parent_dataset;
    std::string parent_subset;
};

// Messages a load has for its user along the way (the file loads nonetheless).
using LoadNotes = std::function<void(const std::string& text)>;

// Reads the metadata file (plain or zlib) with dataset's reader. Refused, with a reason naming
// the file, when it is no metadata object, lacks the subset's names, or a name could not be
// part of a file name. Notes when the parent dataset is not dataset_name or the parent subset
// is not in dataset.
Result<SubsetFolderEntry> open_subset_folder(DBEventDataset& dataset,
                                             const std::string& dataset_name,
                                             const std::filesystem::path& metadata_file,
                                             const LoadNotes& notes);

// Reads a filter file into the filter manager that keeps it; the filter, or why not.
using SubsetFilterReader =
    std::function<Result<std::shared_ptr<DBFilter>>(const std::filesystem::path& file)>;

// Builds the subset from the entry's folder: the three tables (required), the filter history
// and the filter (a copy, so a later edit of the loaded filter does not change the subset's
// record; both noted and left out when missing or unreadable). The subset belongs to no dataset
// yet.
Result<std::shared_ptr<DBEventSubset>> read_subset_folder(const SubsetFolderEntry& entry,
                                                          DBDataManager& manager,
                                                          const LoggerPtr& logger,
                                                          const SubsetFilterReader& read_filter,
                                                          const LoadNotes& notes);

// Adds the subset to dataset under its name. A taken name is refused unless replace, when the
// subset there is released and replaced; should the add still fail, the old subset stays.
Status add_loaded_subset(DBEventDataset& dataset, const std::shared_ptr<DBEventSubset>& subset,
                         bool replace);

}  // namespace tessaline
