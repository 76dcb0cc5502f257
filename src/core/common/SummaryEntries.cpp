#include "core/common/SummaryEntries.h"

#include <fstream>
#include <string_view>

#include "core/common/StringUtils.h"

namespace tessaline {

std::vector<SummaryEntry> read_summary_entries(std::istream& in, BareLines bare) {
    std::vector<SummaryEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view view(line);
        const auto equals = view.find('=');
        if (equals == std::string_view::npos) {
            const auto text = trim_whitespace(view);
            if (bare == BareLines::Keep && !text.empty())
                entries.push_back({std::string(text), std::string(), false});
            continue;
        }
        const auto key = trim_whitespace(view.substr(0, equals));
        if (key.empty()) continue;
        entries.push_back(
            {std::string(key), std::string(trim_whitespace(view.substr(equals + 1)))});
    }
    return entries;
}

Result<std::vector<SummaryEntry>> read_summary_entries(const std::filesystem::path& path,
                                                       BareLines bare) {
    using R = Result<std::vector<SummaryEntry>>;
    std::ifstream in(path, std::ios::binary);
    if (!in) return R::failure(path.filename().string() + " not found in given directory");
    return read_summary_entries(in, bare);
}

}  // namespace tessaline
