#include "core/common/SummaryEntries.h"

#include <fstream>
#include <string_view>

#include "core/common/StringUtils.h"

namespace tessaline {

Result<std::vector<SummaryEntry>> read_summary_entries(const std::filesystem::path& path) {
    using R = Result<std::vector<SummaryEntry>>;
    std::ifstream in(path, std::ios::binary);
    if (!in) return R::failure(path.filename().string() + " not found in given directory");
    std::vector<SummaryEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view view(line);
        const auto key = trim_whitespace(view.substr(0, equals));
        if (key.empty()) continue;
        entries.push_back(
            {std::string(key), std::string(trim_whitespace(view.substr(equals + 1)))});
    }
    return entries;
}

}  // namespace tessaline
