#include "core/datastore/EventIds.h"

#include <string_view>
#include <unordered_map>

#include "core/common/NumberFormat.h"

namespace tessaline {

std::string event_id_text(const Column& ids, std::size_t row) {
    switch (ids.type()) {
        case ColumnType::Int64:
            return std::to_string(ids.int_at(row));
        case ColumnType::Double:
            return format_double(ids.double_at(row), false);
        case ColumnType::Text: {
            const std::string_view id = ids.text_at(row);
            std::string quoted;
            quoted.reserve(id.size() + 2);
            quoted.append(1, '"').append(id).append(1, '"');
            return quoted;
        }
    }
    return {};
}

namespace {

template <class Key, class KeyOf>
Status find_repeats(const Column& ids, KeyOf key_of) {
    std::unordered_map<Key, std::size_t> first_row;
    first_row.reserve(ids.size());
    for (std::size_t row = 0; row < ids.size(); ++row) {
        if (ids.is_null(row)) {
            return Status::failure("the event in data row " + std::to_string(row + 1) +
                                   " has an empty id; every event needs an id");
        }
        const auto [it, inserted] = first_row.try_emplace(key_of(row), row);
        if (!inserted) {
            return Status::failure("the id " + event_id_text(ids, row) +
                                   " is repeated (data rows " + std::to_string(it->second + 1) +
                                   " and " + std::to_string(row + 1) +
                                   "); every event needs its own id");
        }
    }
    return Status::success();
}

}  // namespace

Status check_event_ids(const Column& ids) {
    switch (ids.type()) {
        case ColumnType::Int64:
            return find_repeats<std::int64_t>(ids, [&](std::size_t r) { return ids.int_at(r); });
        case ColumnType::Double:
            return find_repeats<double>(ids, [&](std::size_t r) { return ids.double_at(r); });
        case ColumnType::Text:
            return find_repeats<std::string_view>(ids,
                                                  [&](std::size_t r) { return ids.text_at(r); });
    }
    return Status::success();
}

}  // namespace tessaline
