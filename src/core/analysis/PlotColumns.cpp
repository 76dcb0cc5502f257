/*
 * Builds the list of columns the plots can offer and translates between column names and display
 * names. alias_columns fills the two dictionaries from the dataset; plottable_columns starts from
 * them, because its sort order depends on display names, and adds the filtered column list.
 * initial_axis_choices then picks the starting axes from that list by position.
 */
#include "core/analysis/PlotColumns.h"

#include <algorithm>
#include <tuple>

#include "core/datastore/DBEventDataSetBase.h"

namespace tessaline {

std::string ColumnNames::display_name(const std::string& column) const {
    const auto found = alias_dict.find(column);
    return found == alias_dict.end() ? column : found->second;
}

std::string ColumnNames::column_name(const std::string& display) const {
    const auto found = unalias_dict.find(display);
    return found == unalias_dict.end() ? display : found->second;
}

std::vector<std::string> ColumnNames::display_names() const {
    std::vector<std::string> names;
    names.reserve(column_list.size());
    for (const std::string& column : column_list) names.push_back(display_name(column));
    return names;
}

ColumnNames alias_columns(const DBEventDataSetBase& dataset) {
    ColumnNames names;
    for (const auto& [column, display] : dataset.get_alias_dict()) {
        names.alias_dict[column] = display;
        // If columns a and b are both shown as "Time", the one visited later takes this entry,
        // while alias_dict keeps both.
        names.unalias_dict[display] = column;
    }
    return names;
}

ColumnNames plottable_columns(DBEventDataSetBase& dataset) {
    ColumnNames names = alias_columns(dataset);
    const std::vector<std::string> single = dataset.get_singleentry_column_list();
    auto plottable = [&](const std::string& column) {
        // A column without the property counts as not plottable, and the comparison is exact, so
        // "true" would not pass.
        return dataset.get_column_property(column, "plottable").value_or("") == "True";
    };
    for (const std::string& column : single)
        if (plottable(column)) names.column_list.push_back(column);
    // Columns already in the single-entry list are skipped, so no column is offered twice for
    // being in both lists.
    for (const std::string& column : dataset.get_multientry_column_list())
        if (std::find(single.begin(), single.end(), column) == single.end() && plottable(column))
            names.column_list.push_back(column);
    std::stable_sort(names.column_list.begin(), names.column_list.end(),
                     [&](const std::string& a, const std::string& b) {
                         // std::tie binds references and cannot take temporaries, hence the two
                         // named strings.
                         const std::string shown_a = names.display_name(a),
                                           shown_b = names.display_name(b);
                         return std::tie(shown_a, a) < std::tie(shown_b, b);
                     });
    return names;
}

AxisChoices initial_axis_choices(const ColumnNames& names) {
    const std::vector<std::string> shown = names.display_names();
    AxisChoices choices;
    if (shown.empty()) return choices;
    choices.x = shown[0];
    choices.y = shown.size() > 1 ? shown[1] : shown[0];
    // Five columns give entries 1, 2 and 4; three give 1, 2 and 3; two give 1, 2 and 2; one fills
    // all three axes.
    if (shown.size() > 3)
        choices.z = shown[3];
    else
        choices.z = shown.size() > 2 ? shown[2] : shown.back();
    return choices;
}

}  // namespace tessaline
