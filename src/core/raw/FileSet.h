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

// A set of binary files, or the picked file alone with the warning (shown as "Filename Warning")
// that says why.
struct BinaryFileSet {
    std::vector<std::filesystem::path> files;
    std::string warning;  // empty when the name followed its convention
};

// "Kestrun Binary": with u the last "_" and h the last "Hz.bin" of the picked base name, every
// file of the folder matching "*" + (the base name without its first 5 and last 23 characters)
// + "*.bin", sorted by the 19 characters before position u of its own name read as
// "%Y_%m_%d_%H_%M_%S". Throws std::invalid_argument for a member without a stamp there.
BinaryFileSet kestrun_binary_file_set(const std::filesystem::path& picked);
// "eOne dat": with t the last "_" and e the last ".dat" of the picked base name, every file of
// the folder matching (the base name up to t) + "*.dat", sorted by the whole number after
// position t of its own name, up to its own ".dat" (so 10 sorts after 9 whatever the picked
// number's width). Throws std::invalid_argument for a member without one.
BinaryFileSet eone_dat_file_set(const std::filesystem::path& picked);

}  // namespace tessaline
