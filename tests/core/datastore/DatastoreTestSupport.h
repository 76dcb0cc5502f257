#pragma once
// Small helpers for the data store tests: tables from CSV text, a scratch folder, and the
// fixture analysis folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/common/Csv.h"
#include "core/common/IniDocument.h"
#include "core/common/Table.h"
#include "support/TestSupport.h"

namespace tessaline::test {

inline Table table_from_csv(const std::string& text) {
    auto table = read_csv_text(text);
    EXPECT_TRUE(table.ok()) << table.error();
    return table.ok() ? table.take() : Table{};
}

inline nlohmann::ordered_json ini_json(const std::string& text) {
    auto doc = IniDocument::from_string(text);
    EXPECT_TRUE(doc.ok()) << doc.error();
    auto json = doc->as_json();
    EXPECT_TRUE(json.ok()) << json.error();
    return json.ok() ? json.value() : nlohmann::ordered_json::object();
}

// Schema components as the schema files give them, small enough to read in a test: "events"
// (base), "sublevels" and "crossings" (multi-entry), a hidden multi-entry table "secrets" and a
// multi-entry table "extras" whose columns no event table holds.
struct SchemaTexts {
    std::string table_info =
        "[default]\nindex = idx\nkey = id\nkey_unique = False\nvisible = True\n"
        "[events]\ntype = base\nkey_unique = True\n"
        "[sublevels]\n[crossings]\n[secrets]\nvisible = False\n[extras]\n";
    std::string column_types =
        "[events]\nidx = INTEGER\nid = INTEGER\nn_levels = INTEGER\nduration_us = REAL\n"
        "label = TEXT\ncluster_id = INTEGER\nnote = NULL\n"
        "[sublevels]\nidx = INTEGER\nid = INTEGER\nlevel_current_pA = REAL\nstdev_pA = REAL\n"
        "[crossings]\nidx = INTEGER\nid = INTEGER\nintra_crossing_times_us = REAL\n"
        "[secrets]\nidx = INTEGER\nid = INTEGER\nsecret = REAL\n"
        "[extras]\nidx = INTEGER\nextra = REAL\n";
    std::string column_names =
        "[events]\nid = Event ID\nduration_us = Duration (us)\n"
        "[sublevels]\nid = Level Event ID\nlevel_current_pA = Level Current (pA)\n"
        "[crossings]\n[secrets]\n[extras]\n";
    std::string column_info =
        "[default]\nvisible = True\nplottable = False\n[idx]\nvisible = False\n"
        "[duration_us]\nplottable = True\n";

    nlohmann::ordered_json components() const {
        return {{"table_info", ini_json(table_info)},
                {"column_types", ini_json(column_types)},
                {"column_names", ini_json(column_names)},
                {"column_properties", ini_json(column_info)}};
    }
};

inline std::filesystem::path fixture_analysis_dir() {
    return std::filesystem::path(TESSALINE_TEST_DATA_DIR) / "datastore" / "analysis_small";
}

using ScratchDir = tessaline::test::TempDir;

}  // namespace tessaline::test
