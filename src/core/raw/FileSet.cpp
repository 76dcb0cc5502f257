#include "core/raw/FileSet.h"

#include <algorithm>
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
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

}  // namespace

std::vector<std::filesystem::path> chimera_file_set(const std::filesystem::path& picked) {
    const std::string full = picked.string();
    if (full.size() < STAMP_AND_SUFFIX || picked.filename().string().size() < STAMP_AND_SUFFIX)
        throw std::invalid_argument("file name has no time stamp: " + full);
    const std::string prefix = full.substr(0, full.size() - STAMP_AND_SUFFIX);
    std::filesystem::path folder = picked.parent_path();
    if (folder.empty()) folder = ".";

    std::vector<std::filesystem::path> listing;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::filesystem::path path = entry.path();
        if (!picked.has_parent_path()) path = path.filename();
        const std::string text = path.string();
        if (text.size() >= prefix.size() + 4 && text.compare(0, prefix.size(), prefix) == 0 &&
            text.ends_with(".log"))
            listing.push_back(path);
    }
    // The directory order is unspecified; the name order stands in for a listing order.
    std::sort(listing.begin(), listing.end());

    std::vector<std::pair<std::int64_t, std::filesystem::path>> stamped;
    for (auto& path : listing) {
        const std::string name = path.filename().string();
        if (name.size() < STAMP_AND_SUFFIX)
            throw std::invalid_argument("file name has no time stamp: " + name);
        const std::string stamp = name.substr(name.size() - STAMP_AND_SUFFIX, STAMP);
        stamped.emplace_back(local_time_of(stamp, name), std::move(path));
    }
    std::stable_sort(stamped.begin(), stamped.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::filesystem::path> files;
    for (auto& [time, path] : stamped) files.push_back(std::move(path));
    return files;
}

}  // namespace tessaline
