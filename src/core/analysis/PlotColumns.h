#pragma once
// Which event columns the plots offer, under which display names, and what the column choosers
// show first after a load.
#include <map>
#include <string>
#include <vector>

namespace tessaline {

class DBEventDataSetBase;

struct ColumnNames {
    std::map<std::string, std::string> alias_dict;    // column -> display name
    std::map<std::string, std::string> unalias_dict;  // display name -> column (later column wins)
    // Plottable columns: single-entry columns, then multi-entry columns that are not also
    // single-entry, each with the column property plottable "True"; sorted by display name
    // (own name when none), equal display names by column name.
    std::vector<std::string> column_list;

    // The display name, or the column's own name when it has none.
    std::string display_name(const std::string& column) const;
    // The column behind a display name; a name that is not one is used unchanged.
    std::string column_name(const std::string& display) const;
    // Display names of column_list, in its order.
    std::vector<std::string> display_names() const;
};

// alias_dict and unalias_dict only (the empty dataset at start-up has no column list).
ColumnNames alias_columns(const DBEventDataSetBase& dataset);
ColumnNames plottable_columns(DBEventDataSetBase& dataset);

struct AxisChoices {
    std::string x, y, z;  // display names
};
// Entries 1, 2 and 4 of the column list. With fewer columns: X the first, Y the second (the
// first when there is one), Z the last column not already on X or Y (else the last); all empty
// for an empty list.
AxisChoices initial_axis_choices(const ColumnNames& names);

}  // namespace tessaline
