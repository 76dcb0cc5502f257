#include "core/analysis/SummaryFile.h"

#include <array>
#include <fstream>

#include "core/common/NumberFormat.h"
#include "core/common/StringUtils.h"

namespace tessaline {

namespace {

// The position of a row in the table below is its type number, so rows must not be reordered. The
// first two have to stay the accepted ones, because is_accepted_event_type tests for 0 and 1
// without consulting the table.
struct TypeText {
    std::string_view name;
    std::string_view meaning;
};

// The detection library's event types (docs/detection.md, "Event types").
constexpr std::array<TypeText, 8> TYPE_TEXTS{{
    {"Accepted (CUSUM levels)",
     "Accepted: the CUSUM segmentation found at least one level inside the event."},
    {"Accepted (step fit)",
     "Accepted: a short or single-level event, described by one fitted step with exponential "
     "(RC) edges."},
    {"Too short", "Rejected: shorter than the minimum event length; not fitted."},
    {"Too long", "Rejected: no return to the baseline within the maximum event length."},
    {"Baseline out of range",
     "Rejected: the baseline before or after the event lies outside the baseline range."},
    {"No levels found", "Rejected: CUSUM found no inner level and the fallback step fit failed."},
    {"Step fit failed", "Rejected: the step fit did not converge to a valid step."},
    {"Incomplete",
     "Rejected: cut by the start or end of the analysed range (no room for padding or no "
     "end)."},
}};

}  // namespace

std::optional<double> summary_number(const std::vector<SummaryEntry>& entries,
                                     std::string_view key) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // The last match decides even when it does not parse: an earlier readable entry with the
        // same key is not tried.
        if (it->key == key) return parse_double(it->value);
    }
    return std::nullopt;
}

bool is_accepted_event_type(std::int64_t type) {
    return type == 0 || type == 1;
}

std::string_view event_type_name(std::int64_t type) {
    // The range is tested before the cast, since -1 would become a huge index and operator[] does
    // not check bounds.
    if (type < 0 || type >= static_cast<std::int64_t>(TYPE_TEXTS.size())) return "Unknown type";
    return TYPE_TEXTS[static_cast<std::size_t>(type)].name;
}

std::string_view event_type_meaning(std::int64_t type) {
    if (type < 0 || type >= static_cast<std::int64_t>(TYPE_TEXTS.size()))
        return "A type this program does not know; counted as rejected.";
    return TYPE_TEXTS[static_cast<std::size_t>(type)].meaning;
}

}  // namespace tessaline
