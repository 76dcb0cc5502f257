/*
 * Builds one text block per table, with a heading, a description and a line per entry, tables in
 * name order. The caller's lists stay as they were, because the sorting is done on a by-value
 * copy. The mode decides what stands on the left of each line and whether columns sharing an alias
 * are merged.
 */
#include "core/filter/FilterVariableReference.h"

#include <algorithm>
#include <map>

namespace tessaline {

std::string table_description(const std::string& table) {
    if (table == "events") return " - main events table, uniquely keyed by event number (id)";
    if (table == "sublevels")
        return " - describes all sublevels in each event, non-uniquely keyed by event number (id)";
    // The dataset's table is "crossings"; "crossing" is the name the help has always used.
    if (table == "crossing" || table == "crossings")
        return " - describes crossing times, non-uniquely keyed by event number (id)";
    return " - no discription";
}

std::string build_variable_reference(
    const bidict<std::string, std::string>& aliases,
    std::vector<std::pair<std::string, std::vector<std::string>>> tables,
    VariableReferenceMode mode) {
    std::sort(tables.begin(), tables.end());
    std::string text;
    const auto line = [&text](const std::string& left, const std::string& right) {
        text += left + "\t\t\t\t:\t" + right + "\n";
    };
    for (auto& [table, columns] : tables) {
        std::sort(columns.begin(), columns.end());
        text += "\n\nTable ' " + table + " ' :\n" + table_description(table) + "\n\n";
        if (mode == VariableReferenceMode::Variable) {
            // Every column gets its own line here, even when two of them share an alias.
            for (const std::string& column : columns)
                line(column, aliases.get(column).value_or(column));
            continue;
        }
        // Sorted by alias; the first column in sorted order wins a shared alias.
        std::map<std::string, std::string> by_alias;
        // emplace leaves an existing key alone: if "a" and "b" both have the alias "X", the one
        // line for "X" names "a".
        for (const std::string& column : columns)
            by_alias.emplace(aliases.get(column).value_or(column), column);
        for (const auto& [alias, column] : by_alias) line(alias, column);
    }
    return text;
}

}  // namespace tessaline
