#pragma once
// The filter history file saved beside a subset: a header line, then one line per step of the
// subset's filter history (index from 0, parent set or subset, filter text, resulting subset),
// fields separated by a tab.
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/Result.h"
#include "core/datastore/DBEventSubset.h"

namespace tessaline {

// Fields are written as they are; one holding a tab, a quote or a line break is quoted as CSV
// does, so that it reads back unchanged.
std::string filter_history_text(const std::vector<FilterTriple>& history);
Status write_filter_history_file(const std::filesystem::path& path,
                                 const std::vector<FilterTriple>& history);

// The entries (parent, filter text, result) of the text, read with CSV quoting and a tab as
// separator; the header line and every line's index are dropped. A line without four fields
// fails, naming the line.
Result<std::vector<FilterTriple>> parse_filter_history(const std::string& text);
Result<std::vector<FilterTriple>> read_filter_history_file(const std::filesystem::path& path);

}  // namespace tessaline
