#pragma once
// The event viewer's work on subsets: a subset's ids and types in row order, and taking one
// event out of a subset (the dataset and the other subsets keep it).
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

class DBEventDataset;
class DBEventSubset;

struct SubsetEventIds {
    std::vector<std::int64_t> ids;    // in the events table's row order
    std::vector<std::int64_t> types;  // the "type" of each row; 0 when it has none
    // Position of id among ids, -1 when absent.
    std::int64_t position_of(std::int64_t id) const;
    std::int64_t type_of(std::int64_t id) const;
};

SubsetEventIds subset_event_ids(DBEventSubset& subset);

// Makes "SELECT * FROM events WHERE id != {id}" of the subset under the same name and puts it in
// the dataset in place of the old one, whose database is released. Returns the new subset's
// event count; fails (subset unchanged) when the new subset could not be made.
Result<std::int64_t> delete_event_from_subset(DBEventDataset& dataset,
                                              const std::string& subset_name, std::int64_t id);

}  // namespace tessaline
