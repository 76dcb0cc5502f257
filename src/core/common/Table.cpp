#include "core/common/Table.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/common/NumberFormat.h"

namespace tessaline {

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
}

void Column::reserve(std::size_t n) {
    nulls_.reserve(n);
    switch (type_) {
        case ColumnType::Int64:
            ints_.reserve(n);
            break;
        case ColumnType::Double:
            doubles_.reserve(n);
            break;
        case ColumnType::Text:
            texts_.reserve(n);
            break;
    }
}

void Column::push_int(std::int64_t v) {
    switch (type_) {
        case ColumnType::Int64:
            ints_.push_back(v);
            break;
        case ColumnType::Double:
            doubles_.push_back(static_cast<double>(v));
            break;
        case ColumnType::Text:
            texts_.push_back(std::to_string(v));
            break;
    }
    nulls_.push_back(0);
}

void Column::push_double(double v) {
    switch (type_) {
        case ColumnType::Int64:
            throw std::logic_error("Column::push_double: column holds integers");
        case ColumnType::Double:
            doubles_.push_back(v);
            break;
        case ColumnType::Text:
            texts_.push_back(format_double(v));
            break;
    }
    nulls_.push_back(0);
}

void Column::push_text(std::string v) {
    if (type_ != ColumnType::Text) {
        throw std::logic_error("Column::push_text: column is not a text column");
    }
    texts_.push_back(std::move(v));
    nulls_.push_back(0);
}

void Column::push_null() {
    switch (type_) {
        case ColumnType::Int64:
            ints_.push_back(0);
            break;
        case ColumnType::Double:
            doubles_.push_back(NaN);
            break;
        case ColumnType::Text:
            texts_.emplace_back();
            break;
    }
    nulls_.push_back(1);
}

double Column::as_double(std::size_t row) const {
    if (is_null(row)) return NaN;
    switch (type_) {
        case ColumnType::Int64:
            return static_cast<double>(ints_[row]);
        case ColumnType::Double:
            return doubles_[row];
        case ColumnType::Text:
            return NaN;
    }
    return NaN;
}

int Table::column_index(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return static_cast<int>(i);
    }
    return -1;
}

Column& Table::column(std::string_view name) {
    const int i = column_index(name);
    if (i < 0) throw std::out_of_range("Table: no column '" + std::string(name) + "'");
    return columns_[static_cast<std::size_t>(i)];
}

const Column& Table::column(std::string_view name) const {
    const int i = column_index(name);
    if (i < 0) throw std::out_of_range("Table: no column '" + std::string(name) + "'");
    return columns_[static_cast<std::size_t>(i)];
}

Column& Table::add_column(std::string name, Column column) {
    if (has_column(name)) {
        throw std::invalid_argument("Table: duplicate column '" + name + "'");
    }
    if (!columns_.empty() && column.size() != row_count()) {
        throw std::invalid_argument("Table: column '" + name + "' has " +
                                    std::to_string(column.size()) + " rows, table has " +
                                    std::to_string(row_count()));
    }
    names_.push_back(std::move(name));
    columns_.push_back(std::move(column));
    return columns_.back();
}

Column& Table::add_column(std::string name, ColumnType type) {
    Column column(type);
    // A typed column added to a filled table starts as all nulls so lengths stay equal.
    const std::size_t rows = row_count();
    column.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) column.push_null();
    return add_column(std::move(name), std::move(column));
}

void Table::drop_column(std::string_view name) {
    const int i = column_index(name);
    if (i < 0) return;
    names_.erase(names_.begin() + i);
    columns_.erase(columns_.begin() + i);
}

void Table::rename_column(std::string_view from, std::string to) {
    const int i = column_index(from);
    if (i < 0) throw std::out_of_range("Table: no column '" + std::string(from) + "'");
    if (from == to) return;
    if (has_column(to)) throw std::invalid_argument("Table: duplicate column '" + to + "'");
    names_[static_cast<std::size_t>(i)] = std::move(to);
}

}  // namespace tessaline
