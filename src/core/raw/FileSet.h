#pragma once
// The file set of a recording: the files that belong with the one the user picked, in time order.
#include <filesystem>
#include <string>
#include <vector>

namespace tessaline {

// Chimera: the picked ".log" name ends in a 15-character stamp "%Y%m%d_%H%M%S" and ".log"; every
// "<prefix>*.log" of its folder belongs to the set, sorted by its stamp read as local time (equal
// times keep the listing order). Throws std::invalid_argument for a picked name too short to
// hold a stamp and for a member whose stamp does not parse.
std::vector<std::filesystem::path> chimera_file_set(const std::filesystem::path& picked);

}  // namespace tessaline
