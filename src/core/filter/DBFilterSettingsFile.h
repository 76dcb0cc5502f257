#pragma once
// The filter module's settings file: "key = value ;comment" lines, one section header.
#include <filesystem>
#include <optional>

#include "core/common/Logging.h"
#include "core/common/RuntimePaths.h"
#include "core/filter/DBFilterContext.h"

namespace tessaline {

// Where the module keeps its settings, relative to the user's settings folder (made from the
// shipped default on first use).
inline const std::filesystem::path DBFILTER_SETTINGS_PATH =
    "modules/db_filter/db_filter_settings.ini";
inline std::filesystem::path dbfilter_settings_path() {
    return user_config_path(DBFILTER_SETTINGS_PATH.generic_string());
}

// "AutosaveLastOpenDir" 1 and "LastOpenDir" "C:".
DBFilterSettings default_dbfilter_settings();

// Every key the file holds, or absent when the file cannot be read or lacks one of the two
// known keys (logged; the caller keeps what it had).
std::optional<DBFilterSettings> load_dbfilter_settings(const std::filesystem::path& path,
                                                       const LoggerPtr& logger);

// Writes the two known keys through "<path>.temp" renamed over the file, so a failed write
// leaves the old file whole. True when the file holds the new settings.
bool save_dbfilter_settings(const std::filesystem::path& path, const DBFilterSettings& settings,
                            const LoggerPtr& logger);

}  // namespace tessaline
