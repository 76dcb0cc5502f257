#pragma once
// Small analysis folders written by the tests, and an App made on a scripted prompt set.
#include <QPointer>
#include <filesystem>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/ScriptedUserPrompts.h"

namespace tessaline::test {

struct EventRow {
    long id;
    double start_time_s;
    double duration_us;
    double baseline_before_pA;
    std::vector<double> level_current_pA;  // n_levels values, the first and last the baseline
};

// "events.csv" (and, when asked, "rate.csv", "summary.txt", "baseline.csv") in folder.
struct AnalysisFiles {
    bool rate = true;
    bool summary = true;
    bool baseline = true;
    std::string summary_text =
        "threshold=5\nhysteresis=1\nintra_threshold=3\nintra_hysteresis=0.5\n";
};

inline std::string joined(const std::vector<double>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ';';
        text += std::to_string(values[i]);
    }
    return text;
}

inline void write_analysis(const std::filesystem::path& folder, const std::vector<EventRow>& rows,
                           const AnalysisFiles& files = {}) {
    std::string events =
        "id,type,start_time_s,duration_us,baseline_before_pA,n_levels,level_current_pA,level_"
        "duration_us,"
        "blockages_pA,stdev_pA";
    // The other columns a detection run writes, empty, so the table is complete.
    const char* other_columns[] = {"adj_id",
                                   "threshold",
                                   "event_delay_s",
                                   "baseline_after_pA",
                                   "effective_baseline_pA",
                                   "area_pC",
                                   "average_blockage_pA",
                                   "relative_average_blockage",
                                   "max_blockage_pA",
                                   "relative_max_blockage",
                                   "max_blockage_duration_us",
                                   "min_blockage_pA",
                                   "relative_min_blockage",
                                   "min_blockage_duration_us",
                                   "residual_pA",
                                   "max_deviation_pA",
                                   "first_level",
                                   "last_level",
                                   "count",
                                   "event_shape",
                                   "trimmed_shape",
                                   "trimmed_n_levels",
                                   "rc_const1_us",
                                   "rc_const2_us",
                                   "intra_crossings",
                                   "intra_crossing_times_us"};
    std::string empty_cells;
    for (const char* column : other_columns) {
        events += std::string(",") + column;
        empty_cells += ",";
    }
    events += "\n";
    std::string rate =
        "id,type,start_time_s,end_time_s,local_baseline,local_stdev,intra_crossing_times_us\n";
    for (const EventRow& row : rows) {
        std::vector<double> durations(row.level_current_pA.size(), 10.0), blockages, stdevs;
        for (double level : row.level_current_pA) {
            blockages.push_back(row.level_current_pA.front() - level);
            stdevs.push_back(1.5);
        }
        events += std::to_string(row.id) + ",0," + std::to_string(row.start_time_s) + "," +
                  std::to_string(row.duration_us) + "," + std::to_string(row.baseline_before_pA) +
                  "," + std::to_string(row.level_current_pA.size()) + "," +
                  joined(row.level_current_pA) + "," + joined(durations) + "," + joined(blockages) +
                  "," + joined(stdevs) + empty_cells + "\n";
        rate += std::to_string(row.id) + ",0," + std::to_string(row.start_time_s) + "," +
                std::to_string(row.start_time_s + row.duration_us * 1e-6) + ",100,2,\n";
    }
    write_text(folder / "events.csv", events);
    if (files.rate) write_text(folder / "rate.csv", rate);
    if (files.summary) write_text(folder / "summary.txt", files.summary_text);
    if (files.baseline)
        write_text(folder / "baseline.csv", "time_s,baseline_pA,stdev_pA\n0,100,2\n1,101,2\n");
}

// Three events with 5, 4 and 6 levels.
inline std::vector<EventRow> three_events() {
    return {{1, 0.5, 100.0, -100.0, {100, 80, 60, 80, 100}},
            {2, 1.0, 200.0, -50.0, {100, 70, 70, 100}},
            {3, 2.5, 400.0, 20.0, {100, 90, 50, 40, 90, 100}}};
}

class AnalysisAppTest : public ::testing::Test {
  protected:
    AnalysisAppTest() : root(new RootWindow) {
        root->resize(1200, 800);
        app = new App(*root, 127, prompts);
        set_callback_error_handler(
            [this](const CallbackFailure& failure) { failures.push_back(failure); });
    }
    ~AnalysisAppTest() override {
        set_callback_error_handler(nullptr);
        delete root.data();
    }

    // File > Load Analysis with the folder dialog answering folder.
    void load(const std::filesystem::path& folder) {
        prompts.path_answers.push_back(folder.string());
        app->load_analysis(true);
    }
    std::filesystem::path folder(const std::string& name) const { return scratch.path() / name; }

    ScratchWorkingDir scratch;
    ScriptedUserPrompts prompts;
    QPointer<RootWindow> root;
    App* app = nullptr;
    std::vector<CallbackFailure> failures;
};

}  // namespace tessaline::test
