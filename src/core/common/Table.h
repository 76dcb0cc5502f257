#pragma once
// Columnar table with typed columns (int64, double, text), each with a null mask. Used for CSV
// in and out, staging before SQLite, and query results. Bulk data never goes through variants.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

enum class ColumnType { Int64, Double, Text };

class Column {
  public:
    Column() = default;
    explicit Column(ColumnType type) : type_(type) {}

    ColumnType type() const { return type_; }
    std::size_t size() const { return nulls_.size(); }
    void reserve(std::size_t n);

    // push_int also fills Double and Text columns (converted); push_double also fills Text
    // columns; any other mix is a programming error (std::logic_error).
    void push_int(std::int64_t v);
    void push_double(double v);
    void push_text(std::string_view v);  // copied into the column's own text store
    void push_null();

    // Text that stays where it is: `owner` keeps the bytes alive for as long as this column or a
    // copy of it lives (e.g. a file read whole), so a cell costs no copy. The bytes must not
    // change while any column holds them.
    void keep_text_store(std::shared_ptr<const void> owner);
    // A cell whose bytes lie in a store given to keep_text_store.
    void push_stored_text(std::string_view v);
    // Replaces one text cell (not null afterwards); the bytes are copied.
    void set_text(std::size_t row, std::string_view v);

    bool is_null(std::size_t row) const { return nulls_[row] != 0; }
    std::int64_t int_at(std::size_t row) const { return ints_[row]; }
    double double_at(std::size_t row) const { return doubles_[row]; }
    // Valid while this column (or a copy of it) lives.
    std::string_view text_at(std::size_t row) const { return texts_[row]; }
    // Numeric value of a cell as double (ints converted); NaN for nulls and text.
    double as_double(std::size_t row) const;

    // The given rows in the given order; text cells share this column's stores.
    Column select_rows(std::span<const std::size_t> rows) const;
    // A copy of type `to`, cells converted as push_int and push_double convert (nulls stay
    // null); text is copied into the new column's own store. The reserved room is kept.
    Column converted_to(ColumnType to) const;

    // Typed storage; only the vector of the column's type is filled (nulls hold 0 / NaN / "").
    // Text cells are only written through the push and set functions, which own their bytes.
    std::vector<std::int64_t>& ints() { return ints_; }
    std::vector<double>& doubles() { return doubles_; }
    std::vector<std::uint8_t>& nulls() { return nulls_; }
    const std::vector<std::int64_t>& ints() const { return ints_; }
    const std::vector<double>& doubles() const { return doubles_; }
    const std::vector<std::string_view>& texts() const { return texts_; }
    const std::vector<std::uint8_t>& nulls() const { return nulls_; }

  private:
    // Where the next copied text goes: the free tail of this column's newest block. A copy or a
    // moved-from column starts a block of its own, so two columns never write into one block.
    struct TextCursor {
        char* next = nullptr;
        std::size_t left = 0;
        std::size_t last_block = 0;
        TextCursor() = default;
        TextCursor(const TextCursor&) {}
        TextCursor(TextCursor&& other) noexcept { *this = std::move(other); }
        TextCursor& operator=(const TextCursor&) {
            next = nullptr;
            left = last_block = 0;
            return *this;
        }
        TextCursor& operator=(TextCursor&& other) noexcept;
    };
    std::string_view store_copy(std::string_view v);

    ColumnType type_ = ColumnType::Double;
    std::vector<std::int64_t> ints_;
    std::vector<double> doubles_;
    std::vector<std::string_view> texts_;  // into the stores below
    std::vector<std::shared_ptr<const void>> text_stores_;
    TextCursor cursor_;
    std::vector<std::uint8_t> nulls_;  // 1 = null
};

class Table {
  public:
    std::size_t row_count() const { return columns_.empty() ? 0 : columns_.front().size(); }
    std::size_t column_count() const { return columns_.size(); }
    const std::vector<std::string>& column_names() const { return names_; }

    // -1 when absent.
    int column_index(std::string_view name) const;
    bool has_column(std::string_view name) const { return column_index(name) >= 0; }
    Column& column(std::size_t index) { return columns_[index]; }
    const Column& column(std::size_t index) const { return columns_[index]; }
    // Throws std::out_of_range naming the column when absent.
    Column& column(std::string_view name);
    const Column& column(std::string_view name) const;

    // Appends a column; its length must match the table's rows unless the table is empty.
    // Throws std::invalid_argument on a length mismatch or a duplicate name. The returned
    // reference is valid until the next column is added or dropped. A column added by type to a
    // filled table starts as all nulls.
    Column& add_column(std::string name, Column column);
    Column& add_column(std::string name, ColumnType type);
    void drop_column(std::string_view name);
    void rename_column(std::string_view from, std::string to);

  private:
    std::vector<std::string> names_;
    std::vector<Column> columns_;
};

}  // namespace tessaline
