/*
 * Finds the recordings that belong with a picked file by listing its folder, reading a time or
 * sequence number out of each matching name and sorting by it. The three public functions differ
 * in how they match names and where they look for the key, but share the same path: list in name
 * order, pair each path with its key, stable-sort, then drop the keys. Since the key's position is
 * mostly taken from the picked name, one matching file with an unreadable key makes the call throw
 * instead of being skipped. For the two binary conventions, a picked name without the expected
 * marks yields that file alone and a warning.
 */
#include "core/raw/FileSet.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <utility>

namespace tessaline {
namespace {

constexpr std::size_t STAMP_AND_SUFFIX = 19;  // "YYYYmmdd_HHMMSS.log"
constexpr std::size_t STAMP = 15;

// "YYYYmmdd_HHMMSS" as local time.
std::int64_t local_time_of(const std::string& stamp, const std::string& name) {
    const auto field = [&](std::size_t at, std::size_t width) {
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (stamp[i] < '0' || stamp[i] > '9')
                throw std::invalid_argument("no valid time stamp in file name: " + name);
            value = value * 10 + (stamp[i] - '0');
        }
        return value;
    };
    // Must come before the first call of field, which indexes the stamp without a bounds check of
    // its own.
    if (stamp.size() != STAMP || stamp[8] != '_')
        throw std::invalid_argument("no valid time stamp in file name: " + name);
    std::tm t{};
    t.tm_year = field(0, 4) - 1900;
    t.tm_mon = field(4, 2) - 1;
    t.tm_mday = field(6, 2);
    t.tm_hour = field(9, 2);
    t.tm_min = field(11, 2);
    t.tm_sec = field(13, 2);
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
        t.tm_min > 59 || t.tm_sec > 61)
        throw std::invalid_argument("no valid time stamp in file name: " + name);
    // A negative value lets mktime work out whether daylight saving time applies. The zero left by
    // the initializer would declare standard time and shift summer stamps by an hour.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

// The regular files of the picked file's folder whose names match a shell pattern, in name
// order (the listing order is unspecified), written as the picked path is (relative or not).
std::vector<std::filesystem::path> matching_files(const std::filesystem::path& picked,
                                                  const std::string& pattern) {
    std::filesystem::path folder = picked.parent_path();
    // A bare file name has no parent path, and directory_iterator needs a folder to open. The "./"
    // this puts before each entry is removed again below, so results look like the picked path.
    if (folder.empty()) folder = ".";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        // FNM_PERIOD keeps a leading "*" from matching a leading dot, so hidden files stay out of
        // the set.
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
        files.push_back(picked.has_parent_path() ? entry.path() : entry.path().filename());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// "%Y_%m_%d_%H_%M_%S" as a sortable number (no time zone: only the order matters).
std::int64_t underscore_stamp(const std::string& stamp, const std::string& name) {
    const auto bad = [&] {
        return std::invalid_argument("no valid time stamp in file name: " + name);
    };
    if (stamp.size() != 19) throw bad();
    std::int64_t key = 0;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        // True at 4, 7, 10, 13 and 16, the places of the underscores. Index 1 also leaves
        // remainder 1 but is a digit of the year, hence the second condition.
        if (i % 3 == 1 && i > 3) {
            if (stamp[i] != '_') throw bad();
            continue;
        }
        if (stamp[i] < '0' || stamp[i] > '9') throw bad();
        key = key * 10 + (stamp[i] - '0');
    }
    return key;
}

}  // namespace

BinaryFileSet kestrun_binary_file_set(const std::filesystem::path& picked) {
    const std::string name = picked.filename().string();
    const auto u = name.rfind('_');
    const auto h = name.rfind("Hz.bin");
    if (u == std::string::npos || h == std::string::npos) {
        return {{picked},
                "Filename does not conform to Kestrun binary convention. Only the selected file "
                "will be loaded"};
    }
    // 28 is the 5 leading plus 23 trailing characters left out: a 40-character name keeps the 12
    // from index 5 on. A name of 28 or fewer leaves nothing, and the pattern then matches every
    // ".bin" file that is not hidden.
    const std::string middle = name.size() > 28 ? name.substr(5, name.size() - 28) : "";
    // Keeps u - 19 below from wrapping around, as both are unsigned.
    if (u < 19) throw std::invalid_argument("no valid time stamp in file name: " + name);
    std::vector<std::pair<std::int64_t, std::filesystem::path>> stamped;
    for (auto& path : matching_files(picked, "*" + middle + "*.bin")) {
        const std::string own = path.filename().string();
        // The stamp is cut at the picked name's position u, not at the member's own last
        // underscore. With u = 30 it covers indices 11 to 29, so a member needs at least 30
        // characters.
        if (own.size() < u) throw std::invalid_argument("no valid time stamp in file name: " + own);
        stamped.emplace_back(underscore_stamp(own.substr(u - 19, 19), own), std::move(path));
    }
    std::stable_sort(stamped.begin(), stamped.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    BinaryFileSet set;
    for (auto& [time, path] : stamped) set.files.push_back(std::move(path));
    return set;
}

BinaryFileSet eone_dat_file_set(const std::filesystem::path& picked) {
    const std::string name = picked.filename().string();
    const auto t = name.rfind('_');
    const auto e = name.rfind(".dat");
    if (t == std::string::npos || e == std::string::npos) {
        return {{picked},
                "Filename does not conform to recognized convention, only the selected file "
                "will be loaded"};
    }
    std::vector<std::pair<std::int64_t, std::filesystem::path>> numbered;
    // The pattern leaves out the underscore at t, so picking "run_3.dat" also matches "run.dat",
    // which has no digits after t and makes the call throw below.
    for (auto& path : matching_files(picked, name.substr(0, t) + "*.dat")) {
        const std::string own = path.filename().string();
        // Up to the member's own ".dat": a number wider than the picked one's (10 after 9) keeps
        // all its digits, where the picked name's positions would cut it and misorder the set.
        const auto own_e = own.rfind(".dat");
        // For "run_10.dat" with t = 3 the member's ".dat" starts at 6, which gives the 2
        // characters "10" from index 4.
        const std::string digits =
            own_e != std::string::npos && own_e > t + 1 ? own.substr(t + 1, own_e - t - 1) : "";
        std::int64_t number = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The test of end rejects text that only begins with a number, such as "3a", which
        // from_chars alone would read as 3.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            throw std::invalid_argument("no valid sequence number in file name: " + own);
        numbered.emplace_back(number, std::move(path));
    }
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    BinaryFileSet set;
    for (auto& [number, path] : numbered) set.files.push_back(std::move(path));
    return set;
}

std::vector<std::filesystem::path> chimera_file_set(const std::filesystem::path& picked) {
    const std::string full = picked.string();
    // The name is measured as well as the full path: behind a long folder path, a short name would
    // pass the first test and the prefix would be cut inside the folder part.
    if (full.size() < STAMP_AND_SUFFIX || picked.filename().string().size() < STAMP_AND_SUFFIX)
        throw std::invalid_argument("file name has no time stamp: " + full);
    const std::string prefix = full.substr(0, full.size() - STAMP_AND_SUFFIX);
    std::filesystem::path folder = picked.parent_path();
    if (folder.empty()) folder = ".";

    std::vector<std::filesystem::path> listing;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::filesystem::path path = entry.path();
        // The prefix comes from the path as picked, so entries must be written the same way before
        // the texts are compared.
        if (!picked.has_parent_path()) path = path.filename();
        const std::string text = path.string();
        // The 4 extra characters keep ".log" from overlapping the prefix. This is a plain text
        // comparison, so "*" or "[" in a name stands for itself.
        if (text.size() >= prefix.size() + 4 && text.compare(0, prefix.size(), prefix) == 0 &&
            text.ends_with(".log"))
            listing.push_back(path);
    }
    // The directory order is unspecified; the name order stands in for a listing order.
    std::sort(listing.begin(), listing.end());

    std::vector<std::pair<std::int64_t, std::filesystem::path>> stamped;
    for (auto& path : listing) {
        const std::string name = path.filename().string();
        // Needed although the prefix matched: what follows the prefix may be shorter than a stamp,
        // and the subtraction below would wrap around.
        if (name.size() < STAMP_AND_SUFFIX)
            throw std::invalid_argument("file name has no time stamp: " + name);
        const std::string stamp = name.substr(name.size() - STAMP_AND_SUFFIX, STAMP);
        stamped.emplace_back(local_time_of(stamp, name), std::move(path));
    }
    // Stable, so files with equal times keep the name order set above.
    std::stable_sort(stamped.begin(), stamped.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::filesystem::path> files;
    for (auto& [time, path] : stamped) files.push_back(std::move(path));
    return files;
}

}  // namespace tessaline
