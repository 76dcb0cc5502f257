#include "core/analysis/EventDeletion.h"

#include <algorithm>
#include <cmath>

#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DBEventSubset.h"

namespace tessaline {

std::int64_t SubsetEventIds::position_of(std::int64_t id) const {
    // A linear search that returns the first match, or -1 when the id is absent.
    const auto it = std::find(ids.begin(), ids.end(), id);
    return it == ids.end() ? -1 : static_cast<std::int64_t>(it - ids.begin());
}

std::int64_t SubsetEventIds::type_of(std::int64_t id) const {
    const std::int64_t position = position_of(id);
    // An unknown id and a missing type both give 0, the same value as a real type 0; use
    // position_of to tell whether the id exists.
    return position < 0 || static_cast<std::size_t>(position) >= types.size() ? 0 : types[position];
}

SubsetEventIds subset_event_ids(DBEventSubset& subset) {
    SubsetEventIds out;
    const Table table = subset.query_db_via_sql("SELECT * FROM events");
    if (!table.has_column("id")) return out;
    const Column& ids = table.column("id");
    const int type_index = table.column_index("type");
    out.ids.reserve(ids.size());
    out.types.reserve(ids.size());
    for (std::size_t row = 0; row < ids.size(); ++row) {
        // Skips the row before either vector grows, which keeps them aligned. Ids 4, null, 9 with
        // types 1, 3, null give ids 4, 9 and types 1, 0.
        if (ids.is_null(row)) continue;
        out.ids.push_back(ids.type() == ColumnType::Int64
                              ? ids.int_at(row)
                              : static_cast<std::int64_t>(ids.as_double(row)));
        std::int64_t type = 0;
        if (type_index >= 0) {
            const Column& types = table.column(static_cast<std::size_t>(type_index));
            if (!types.is_null(row) && types.type() != ColumnType::Text) {
                const double value = types.as_double(row);
                // Casting NaN or infinity to an integer is undefined, so such a type stays 0; a
                // fraction is truncated.
                if (std::isfinite(value)) type = static_cast<std::int64_t>(value);
            }
        }
        out.types.push_back(type);
    }
    return out;
}

Result<std::int64_t> delete_event_from_subset(DBEventDataset& dataset,
                                              const std::string& subset_name, std::int64_t id) {
    const std::shared_ptr<DBEventSubset> old_subset = dataset.get_subset(subset_name);
    if (!old_subset) return Result<std::int64_t>::failure("no subset " + subset_name);
    const std::string query = "SELECT * FROM events WHERE id != " + std::to_string(id);
    auto remade = old_subset->make_subset_via_sql(subset_name, query);
    if (!remade) {
        return Result<std::int64_t>::failure("the subset could not be made: " + remade.error());
    }
    const std::shared_ptr<DBEventSubset> made = remade.take();
    dataset.remove_subset(subset_name);
    if (Status added = dataset.add_subset(subset_name, made); !added) {
        // The name was freed just above, so this is not expected; keep the old subset then.
        made->release_db();
        if (Status restored = dataset.add_subset(subset_name, old_subset); !restored)
            return Result<std::int64_t>::failure(added.message() + "; " + restored.message());
        return Result<std::int64_t>::failure(added.message());
    }
    old_subset->release_db();
    return made->length();
}

}  // namespace tessaline
