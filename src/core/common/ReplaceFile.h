#pragma once
// Every file the program writes goes through here: a temporary file made new in the target's own
// folder (never opened through a link, never an existing file), written, synced and renamed over
// the target. A failed or partial write leaves the old file as it was, and a link standing at the
// target's name is replaced, never followed out of the folder.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/common/Result.h"

namespace tessaline {

// write returns false on a short write; errno then names the cause. Without sync the data are
// not forced to the disk before the rename (files rewritten many times a second).
Status replace_file(const std::filesystem::path& path,
                    const std::function<bool(std::FILE* file)>& write, bool sync = true);

Status replace_file_text(const std::filesystem::path& path, std::string_view text,
                         bool sync = true);

// A new empty file beside path ("<name>.tmp.<pid>.<n>"), made exclusively and not through a link,
// for writers that need a name rather than a stream (SQLite). The caller fills it and hands it
// to move_into_place, or removes it.
Result<std::filesystem::path> make_temporary_beside(const std::filesystem::path& path);

// Syncs temp and renames it over target (same folder); temp is removed when that fails.
Status move_into_place(const std::filesystem::path& temp, const std::filesystem::path& target);

}  // namespace tessaline
