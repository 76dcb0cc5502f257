/*
 * Reads and writes the start folders kept in an ini file, so that a missing or unreadable file
 * still gives a usable history.
 */
#include "gui/app/FolderHistory.h"

#include <system_error>

namespace tessaline {

namespace {

IniFile empty_history() {
    IniFile history;
    history.add_section(HISTORY_SECTION);
    return history;
}

}  // namespace

LoadedFolderHistory read_folder_history(const std::filesystem::path& file) {
    LoadedFolderHistory loaded;
    std::error_code ec;
    // With an error code, exists() returns false instead of throwing, so a failed check is handled
    // like a missing file.
    if (std::filesystem::exists(file, ec)) {
        auto read = IniFile::from_file(file);
        if (read) {
            loaded.history = read.take();
        } else {
            loaded.history = empty_history();
            loaded.error = read.error().empty() ? "unreadable file" : read.error();
        }
    } else {
        loaded.history = empty_history();
    }
    // Fills in every key, also when the file holds only some of them.
    for (const char* key : HISTORY_KEYS)
        loaded.folders[key] = loaded.history.get(HISTORY_SECTION, key).value_or(".");
    return loaded;
}

Status write_folder_history(const IniFile& history, const std::filesystem::path& file) {
    std::error_code ec;
    // A bare file name has no folder to create. A folder that already exists is not an error.
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec)
            return Status::failure("cannot create " + file.parent_path().string() + ": " +
                                   ec.message());
    }
    return history.write_file(file);
}

}  // namespace tessaline
