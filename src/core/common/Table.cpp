/*
 * Stores a table as named columns, each made of one typed vector plus a null mask. The push
 * functions append to both, so one row number indexes value and mask alike. Text cells are views
 * into shared byte blocks: copied text goes into the column's current block, stored text points
 * into memory handed over by its owner, and selected rows share the blocks of their source. The
 * table finds columns by a linear name search and checks names and lengths when a column is added.
 */
#include "core/common/Table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/common/HugePages.h"
#include "core/common/NumberFormat.h"

namespace tessaline {

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Below this a reserve is left to fault page by page (a system call costs a few faults).
constexpr std::size_t PREFAULT_MIN = std::size_t{256} << 10;

// A large vector just reserved is untouched memory: huge pages under it, or mapping it in one
// go, save most of the page faults its filling would take.
template <class T>
void reserve_vector(std::vector<T>& v, std::size_t n) {
    // Room that is already there may be in use and mapped, so only a fresh allocation gets the
    // page advice.
    if (n <= v.capacity()) return;
    v.reserve(n);
    // Existing elements were moved into the new allocation by reserve, so only the part past
    // size() is still untouched. An empty vector of doubles reserving 100,000 gives 800,000 bytes,
    // above PREFAULT_MIN (262,144).
    const std::size_t bytes = (n - v.size()) * sizeof(T);
    if (bytes >= HUGE_PAGE_BUFFER_MIN) {
        advise_huge_pages(v.data() + v.size(), bytes);
    } else if (bytes >= PREFAULT_MIN) {
        prefault_pages(v.data() + v.size(), bytes);
    }
}
}  // namespace

void Column::reserve(std::size_t n) {
    reserve_vector(nulls_, n);
    switch (type_) {
        case ColumnType::Int64:
            reserve_vector(ints_, n);
            break;
        case ColumnType::Double:
            reserve_vector(doubles_, n);
            break;
        case ColumnType::Text:
            reserve_vector(texts_, n);
            break;
    }
}

void Column::push_int(std::int64_t v) {
    switch (type_) {
        case ColumnType::Int64:
            ints_.push_back(v);
            break;
        case ColumnType::Double:
            // Integers beyond 2^53 in magnitude may be rounded here.
            doubles_.push_back(static_cast<double>(v));
            break;
        case ColumnType::Text:
            texts_.push_back(store_copy(std::to_string(v)));
            break;
    }
    nulls_.push_back(0);
}

void Column::push_double(double v) {
    switch (type_) {
        case ColumnType::Int64:
            // The throw comes before any vector is touched, so values and null mask keep equal
            // lengths.
            throw std::logic_error("Column::push_double: column holds integers");
        case ColumnType::Double:
            doubles_.push_back(v);
            break;
        case ColumnType::Text:
            texts_.push_back(store_copy(format_double(v)));
            break;
    }
    nulls_.push_back(0);
}

void Column::push_text(std::string_view v) {
    if (type_ != ColumnType::Text) {
        throw std::logic_error("Column::push_text: column is not a text column");
    }
    texts_.push_back(store_copy(v));
    nulls_.push_back(0);
}

void Column::keep_text_store(std::shared_ptr<const void> owner) {
    // shared_ptr equality compares the stored pointers, so an owner handed over repeatedly is kept
    // once. The search is linear in the number of stores, which suits one call per store rather
    // than one per cell.
    if (std::find(text_stores_.begin(), text_stores_.end(), owner) == text_stores_.end())
        text_stores_.push_back(std::move(owner));
}

void Column::push_stored_text(std::string_view v) {
    if (type_ != ColumnType::Text) {
        throw std::logic_error("Column::push_stored_text: column is not a text column");
    }
    // Only pointer and length are kept, so the owner of the bytes has to be in text_stores_ for as
    // long as the cell is read.
    texts_.push_back(v);
    nulls_.push_back(0);
}

void Column::set_text(std::size_t row, std::string_view v) {
    if (type_ != ColumnType::Text) {
        throw std::logic_error("Column::set_text: column is not a text column");
    }
    // The replaced bytes stay in their block, which other columns may share, so repeated edits use
    // up more memory. at() throws on a bad row before the unchecked write to nulls_ below.
    texts_.at(row) = store_copy(v);
    nulls_[row] = 0;
}

// Emptying the source matters because its blocks move away with the column: its next store_copy
// finds left = 0 and opens a new block instead of writing into one it no longer owns.
Column::TextCursor& Column::TextCursor::operator=(TextCursor&& other) noexcept {
    next = std::exchange(other.next, nullptr);
    left = std::exchange(other.left, 0);
    last_block = std::exchange(other.last_block, 0);
    return *this;
}

// The returned view stays valid while the stores grow, since growing text_stores_ moves the
// pointers and not the characters they point to.
std::string_view Column::store_copy(std::string_view v) {
    if (v.empty()) return {};
    if (v.size() > cursor_.left) {
        // Blocks double from 256 bytes up to 1 MiB, so a column of a few cells stays small and a
        // large one costs one allocation per MiB. A cell larger than half a block gets a block of
        // its own and leaves the current tail in use.
        constexpr std::size_t FIRST_BLOCK = 256;
        constexpr std::size_t LARGEST_BLOCK = std::size_t{1} << 20;
        // The first block comes from 2 * 0, raised to 256; then 512, 1024 and so on, until 2 MiB
        // is cut back to 1 MiB.
        const std::size_t block = std::clamp(2 * cursor_.last_block, FIRST_BLOCK, LARGEST_BLOCK);
        // With last_block = 256, block is 512: a 300-byte cell gets its own allocation and the
        // cursor stays put, while a 200-byte cell that no longer fits opens the 512-byte block and
        // gives up the old tail.
        if (v.size() > block / 2) {
            auto own = std::make_shared_for_overwrite<char[]>(v.size());
            std::memcpy(own.get(), v.data(), v.size());
            const std::string_view copy(own.get(), v.size());
            text_stores_.push_back(std::move(own));
            return copy;
        }
        auto fresh = std::make_shared_for_overwrite<char[]>(block);
        cursor_.next = fresh.get();
        cursor_.left = block;
        cursor_.last_block = block;
        text_stores_.push_back(std::move(fresh));
    }
    std::memcpy(cursor_.next, v.data(), v.size());
    const std::string_view copy(cursor_.next, v.size());
    cursor_.next += v.size();
    cursor_.left -= v.size();
    return copy;
}

// Cells go through the push functions, so a pair of types they refuse, such as Text to Double,
// throws std::logic_error at the first cell that is not null. An empty or all-null column converts
// to any type.
Column Column::converted_to(ColumnType to) const {
    Column out(to);
    out.reserve(nulls_.capacity());
    for (std::size_t r = 0; r < size(); ++r) {
        if (is_null(r)) {
            out.push_null();
            continue;
        }
        switch (type_) {
            case ColumnType::Int64:
                out.push_int(ints_[r]);
                break;
            case ColumnType::Double:
                out.push_double(doubles_[r]);
                break;
            case ColumnType::Text:
                out.push_text(texts_[r]);
                break;
        }
    }
    return out;
}

// Row numbers may repeat or come in any order, and {2, 0, 2} gives three cells, but each must be
// below size() because the reads are unchecked. Placeholder values of null cells are copied along
// with their mask.
Column Column::select_rows(std::span<const std::size_t> rows) const {
    Column out(type_);
    out.nulls_.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out.nulls_[i] = nulls_[rows[i]];
    switch (type_) {
        case ColumnType::Int64:
            out.ints_.resize(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) out.ints_[i] = ints_[rows[i]];
            break;
        case ColumnType::Double:
            out.doubles_.resize(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) out.doubles_[i] = doubles_[rows[i]];
            break;
        case ColumnType::Text:
            // Every store is shared, so even a one-row selection keeps all the text of its source
            // alive. The cursor of the new column starts empty, so text pushed later goes into a
            // block of its own.
            out.text_stores_ = text_stores_;
            out.texts_.resize(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) out.texts_[i] = texts_[rows[i]];
            break;
    }
    return out;
}

// The placeholder value keeps the typed vector as long as the mask. An integer null reads as 0
// through int_at, so callers need is_null to tell it from a real zero.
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
    // Without this test an integer null would come out as 0.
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
    // The first column may have any length and then sets row_count() for those that follow.
    if (!columns_.empty() && column.size() != row_count()) {
        throw std::invalid_argument("Table: column '" + name + "' has " +
                                    std::to_string(column.size()) + " rows, table has " +
                                    std::to_string(row_count()));
    }
    // names_ and columns_ run in parallel, so a name's index is also the index of its column.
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
    // The filled column now has row_count() cells and passes the length check; a duplicate name
    // still throws there.
    return add_column(std::move(name), std::move(column));
}

void Table::drop_column(std::string_view name) {
    const int i = column_index(name);
    // An unknown name is ignored here, whereas rename_column throws for one.
    if (i < 0) return;
    names_.erase(names_.begin() + i);
    columns_.erase(columns_.begin() + i);
}

void Table::rename_column(std::string_view from, std::string to) {
    const int i = column_index(from);
    if (i < 0) throw std::out_of_range("Table: no column '" + std::string(from) + "'");
    // Without this return, the duplicate check below would find the column itself and throw.
    if (from == to) return;
    if (has_column(to)) throw std::invalid_argument("Table: duplicate column '" + to + "'");
    names_[static_cast<std::size_t>(i)] = std::move(to);
}

}  // namespace tessaline
