#pragma once
// The query that a filter's chosen root phrase gives, as the query builder shows it: the root is
// set from the chosen label, checked under a preview SELECT over "(subset)" (the reference
// table is only known when a subset is made), and the preview SELECT is detached again so that
// it never shows up among the phrase's parents.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Result.h"
#include "core/filter/SelectOP.h"

namespace tessaline {

class DBFilter;

struct QueryPreview {
    // What the query entry shows at the end (empty when there is no valid root).
    std::string query;
    // What the root combo box shows: the label, "<custom>" or empty.
    std::string root_label;
    // A root that failed the check: the query shown before the warning, and the check's
    // failures.
    std::optional<std::string> refused_query;
    StatusList check;
};

// The table name that stands for the reference set in previews.
inline constexpr const char* PREVIEW_TABLE = "(subset)";
// Shown as the root of a filter whose filter-wide custom phrase overrides it.
inline constexpr const char* CUSTOM_ROOT_LABEL = "<custom>";

// Sets the filter's root from root_label (an unknown or empty label clears it) and gives the
// query. preview_select is made through the filter on first use and reused afterwards.
QueryPreview preview_filter_query(DBFilter& filter, std::shared_ptr<SelectOP>& preview_select,
                                  const std::string& root_label);

}  // namespace tessaline
