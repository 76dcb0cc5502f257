#pragma once
// Label bookkeeping on plain arrays: inner-sublevel labels expanded to every level of every
// event, and the merge of one cluster label into another.
#include <cstdint>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

// Label of the first and last level of every event, which are the baselines around it.
inline constexpr int BASELINE_LEVEL_LABEL = -2;

struct SublevelColumns {
    std::vector<int> labels;  // one per level of every event, in event order
    std::vector<double> confidences;
};

// Labels of every row of the sublevels table. row_event_ids gives, in table row order, the
// event each row belongs to; the inner labels are ordered by ascending event id and, within an
// event, by row order (the order the per-event column fetch gives them). For each event its
// first and last row get -2 with confidence 1 and its other rows the next inner labels; an
// event with a single row gets -2. Fails unless the inner labels are used up exactly, when
// labels and confidences differ in length, or when an event id is not a number.
Result<SublevelColumns> expand_sublevel_labels(const std::vector<double>& row_event_ids,
                                               const std::vector<int>& inner_labels,
                                               const std::vector<double>& inner_confidences);

// Every item labelled `from` gets label `to` and confidence 1. Returns how many changed.
std::size_t merge_labels(std::vector<int>& labels, std::vector<double>& confidences, int from,
                         int to);

}  // namespace tessaline
