// Splitting ";"-joined list cells of the event table into one row per list entry.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/NumberFormat.h"
#include "core/common/StringUtils.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "core/datastore/DataSetInternals.h"

namespace tessaline {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// One output column: floats until the first piece that is not a number, then text (the earlier
// numbers keep their decimal text), as the typing rule of the database writer asks.
class PieceColumn {
  public:
    void reserve(std::size_t n) { column_.reserve(n); }
    void push_number(double v) {
        if (column_.type() == ColumnType::Text) {
            column_.push_text(format_double(v));
        } else {
            column_.doubles().push_back(v);
            column_.nulls().push_back(0);
        }
    }
    void push_missing() { column_.push_null(); }
    void push_piece(std::string_view piece) {
        // The detection library writes an empty list as an empty cell, which reads back as
        // "nan": a missing number, not text, or the whole column would turn into TEXT and
        // numeric filters would silently compare text with numbers.
        if (piece.empty() || piece == "nan" || piece == "NaN" || piece == "NAN") {
            push_missing();
            return;
        }
        // Fast path for the usual "12.5" or "-3e-05": a digit first (after an optional minus)
        // leaves only the plain decimal forms string_is_float accepts, so from_chars reading
        // the whole piece gives the value parse_double would.
        const bool plain = is_ascii_digit(piece[0]) ||
                           (piece[0] == '-' && piece.size() > 1 && is_ascii_digit(piece[1]));
        if (plain) {
            double v = 0.0;
            const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
            if (ec == std::errc{} && ptr == piece.data() + piece.size()) {
                push_number(v);
                return;
            }
        }
        if (string_is_float(piece)) {
            if (auto v = parse_double(piece)) {
                push_number(*v);
                return;
            }
        }
        if (column_.type() != ColumnType::Text) {
            to_text();
            first_text_ = std::string(piece);
        }
        column_.push_text(piece);
    }
    // The piece that turned the column into text, when one did.
    const std::optional<std::string>& first_text() const { return first_text_; }
    std::size_t size() const { return column_.size(); }
    Column take() { return std::move(column_); }

  private:
    void to_text() { column_ = column_.converted_to(ColumnType::Text); }
    Column column_{ColumnType::Double};
    std::optional<std::string> first_text_;
};

std::size_t push_cell_pieces(const Column& in, std::size_t row, PieceColumn& out) {
    if (in.is_null(row)) {
        out.push_missing();
        return 1;
    }
    switch (in.type()) {
        case ColumnType::Int64:
            out.push_number(static_cast<double>(in.int_at(row)));
            return 1;
        case ColumnType::Double: {
            const double v = in.double_at(row);
            if (v != v) {
                out.push_missing();
            } else {
                out.push_number(v);
            }
            return 1;
        }
        case ColumnType::Text:
            break;
    }
    const std::string_view text = in.text_at(row);
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t pieces = 0;
    for (;;) {
        ++pieces;
        // The usual plain number is read straight up to the ";" that ends it; a number stops
        // at the first byte that cannot continue it, so the piece is exactly what was read.
        if (p < end && (is_ascii_digit(*p) || (*p == '-' && p + 1 < end && is_ascii_digit(p[1])))) {
            double v = 0.0;
            const auto [stop, ec] = std::from_chars(p, end, v);
            if (ec == std::errc{} && (stop == end || *stop == ';')) {
                out.push_number(v);
                if (stop == end) break;
                p = stop + 1;
                continue;
            }
        }
        const char* semicolon = std::find(p, end, ';');
        out.push_piece(std::string_view(p, static_cast<std::size_t>(semicolon - p)));
        if (semicolon == end) break;
        p = semicolon + 1;
    }
    return pieces;
}

// Rows the split makes: the pieces of the first list column (the others must match it).
std::size_t count_pieces(const Column& in) {
    if (in.type() != ColumnType::Text) return in.size();
    std::size_t pieces = 0;
    for (std::string_view text : in.texts())
        pieces += 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), ';'));
    return pieces;
}

std::string key_text(const Column& key, std::size_t row) {
    if (key.is_null(row)) return "NULL";
    switch (key.type()) {
        case ColumnType::Int64:
            return std::to_string(key.int_at(row));
        case ColumnType::Double:
            return format_double(key.double_at(row), false);
        case ColumnType::Text:
            return std::string(key.text_at(row));
    }
    return "";
}

}  // namespace

Table _multientryNcol_to_singleentyNcol_table(const Table& table, const std::string& key_column,
                                              const std::vector<std::string>& value_columns,
                                              bool create_index,
                                              const std::string& index_column_name,
                                              std::vector<std::string>* text_warnings) {
    const Column& key = table.column(key_column);
    std::vector<const Column*> inputs;
    for (const std::string& name : value_columns) inputs.push_back(&table.column(name));
    std::vector<PieceColumn> outputs(inputs.size());
    Column keys(key.type());
    Column index(ColumnType::Int64);
    // Filled once to their final size: no regrowth of a million-row column.
    const std::size_t expected = inputs.empty() ? table.row_count() : count_pieces(*inputs[0]);
    for (PieceColumn& output : outputs) output.reserve(expected);
    keys.reserve(expected);
    if (create_index) index.reserve(expected);

    for (std::size_t row = 0; row < table.row_count(); ++row) {
        std::size_t pieces = 0;
        for (std::size_t c = 0; c < inputs.size(); ++c) {
            const bool was_text = outputs[c].first_text().has_value();
            const std::size_t n = push_cell_pieces(*inputs[c], row, outputs[c]);
            if (!was_text && outputs[c].first_text() && text_warnings != nullptr) {
                text_warnings->push_back(
                    "event " + key_text(key, row) + ": list column '" + value_columns[c] +
                    "' holds the text '" + *outputs[c].first_text() +
                    "', so the whole column is stored as text and compares as text");
            }
            if (c > 0 && n != pieces) {
                throw DBValueError("event " + key_text(key, row) + ": list columns '" +
                                   value_columns[0] + "' (" + std::to_string(pieces) +
                                   " values) and '" + value_columns[c] + "' (" + std::to_string(n) +
                                   " values) differ in length");
            }
            pieces = n;
        }
        if (key.type() == ColumnType::Int64) {
            keys.ints().insert(keys.ints().end(), pieces, key.int_at(row));
            keys.nulls().insert(keys.nulls().end(), pieces, key.nulls()[row]);
        } else {
            for (std::size_t p = 0; p < pieces; ++p) append_cell(key, row, keys);
        }
        for (std::size_t p = 0; create_index && p < pieces; ++p)
            index.push_int(static_cast<std::int64_t>(index.size()));
    }

    Table out;
    if (create_index) out.add_column(index_column_name, std::move(index));
    out.add_column(key_column, std::move(keys));
    for (std::size_t c = 0; c < outputs.size(); ++c) {
        out.add_column(value_columns[c], outputs[c].take());
    }
    return out;
}

}  // namespace tessaline
