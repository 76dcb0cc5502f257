/*
 * Spreads labels held only for inner levels over columns with one entry per table row, and
 * relabels items in such columns. The expansion walks the row ids twice: the first pass counts
 * rows per event, which fixes where each event's slice of the inner arrays starts, and the second
 * fills the output in row order. Rows of different events may therefore be interleaved.
 */
#include "core/numerics/clustering/SublevelLabels.h"

#include <cmath>
#include <map>
#include <string>

namespace tessaline {

Result<SublevelColumns> expand_sublevel_labels(const std::vector<double>& row_event_ids,
                                               const std::vector<int>& inner_labels,
                                               const std::vector<double>& inner_confidences) {
    using R = Result<SublevelColumns>;
    if (inner_labels.size() != inner_confidences.size()) {
        return R::failure("got " + std::to_string(inner_labels.size()) + " labels but " +
                          std::to_string(inner_confidences.size()) + " confidences");
    }
    struct EventRows {
        std::size_t count = 0;
        std::size_t inner_offset = 0;
        std::size_t seen = 0;
    };
    std::map<double, EventRows> events;  // ordered by event id
    for (double id : row_event_ids) {
        // NaN breaks the strict ordering std::map needs for its keys, so it must be refused before
        // the lookup.
        if (std::isnan(id)) return R::failure("a sublevel row has no event id");
        ++events[id].count;
    }
    std::size_t inner_total = 0;
    for (auto& [id, rows] : events) {
        rows.inner_offset = inner_total;
        // The guard keeps the unsigned subtraction from wrapping for a single row. Events 3 and 7
        // with 4 and 3 rows get offsets 0 and 2, and the total is 3.
        inner_total += rows.count >= 2 ? rows.count - 2 : 0;
    }
    if (inner_total != inner_labels.size()) {
        return R::failure("got " + std::to_string(inner_labels.size()) + " labels for " +
                          std::to_string(inner_total) + " inner sublevels");
    }
    SublevelColumns columns;
    columns.labels.reserve(row_event_ids.size());
    columns.confidences.reserve(row_event_ids.size());
    for (double id : row_event_ids) {
        EventRows& rows = events[id];
        const std::size_t position = rows.seen++;
        if (position == 0 || position + 1 == rows.count) {
            columns.labels.push_back(BASELINE_LEVEL_LABEL);
            columns.confidences.push_back(1.0);
        } else {
            const std::size_t inner = rows.inner_offset + position - 1;
            columns.labels.push_back(inner_labels[inner]);
            columns.confidences.push_back(inner_confidences[inner]);
        }
    }
    return columns;
}

std::size_t merge_labels(std::vector<int>& labels, std::vector<double>& confidences, int from,
                         int to) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] != from) continue;
        labels[i] = to;
        // Items beyond the end of confidences change their label only.
        if (i < confidences.size()) confidences[i] = 1.0;
        ++changed;
    }
    return changed;
}

}  // namespace tessaline
