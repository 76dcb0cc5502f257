#pragma once
// The folder history file "configs/history.ini": one section "HISTORY" with up to four start
// folders, "." for any that is missing.
#include <array>
#include <filesystem>
#include <map>
#include <string>

#include "core/common/IniFile.h"
#include "core/common/Result.h"

namespace tessaline {

inline constexpr const char* HISTORY_FILE = "configs/history.ini";
inline constexpr const char* HISTORY_SECTION = "HISTORY";
inline constexpr std::array<const char*, 4> HISTORY_KEYS = {"binary_folder", "chimera_folder",
                                                            "analysis_folder", "config_folder"};

struct LoadedFolderHistory {
    IniFile history;
    std::map<std::string, std::string> folders;  // all four keys
    std::string error;                           // why an existing file could not be read
};

// A missing file gives an empty history with an empty "HISTORY" section; an unreadable one gives
// the same plus the reason in `error`.
LoadedFolderHistory read_folder_history(const std::filesystem::path& file);

// Replaces the file, creating its folder when missing.
Status write_folder_history(const IniFile& history, const std::filesystem::path& file);

}  // namespace tessaline
