// The Clustering tab on small analyses: run buttons, parameters, feature rows, the labels it
// writes, the cluster plot and its colours, merging, refusals, failures and cancelling.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <cmath>
#include <map>

#include "core/datastore/DBEventSubset.h"
#include "gui/dialogs/ProgressRunner.h"
#include "gui/plotting/DenseScatter.h"
#include "gui/plotting/Figure.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/ClusteringTab.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

// Three tight groups of events by duration and baseline, and far_out lone events.
std::vector<test::EventRow> grouped_events(int per_group, int far_out = 0) {
    std::vector<test::EventRow> rows;
    const double centres[3][2] = {{100.0, -100.0}, {400.0, 0.0}, {900.0, 100.0}};
    long id = 1;
    for (int group = 0; group < 3; ++group) {
        for (int i = 0; i < per_group; ++i) {
            const double jitter = 0.5 * ((i * 7) % 5 - 2);
            rows.push_back({id,
                            0.1 * static_cast<double>(id),
                            centres[group][0] + jitter,
                            centres[group][1] + jitter,
                            {100, 60, 100}});
            ++id;
        }
    }
    for (int i = 0; i < far_out; ++i) {
        rows.push_back({id,
                        0.1 * static_cast<double>(id),
                        5000.0 + 3000.0 * i,
                        900.0 - 700.0 * i,
                        {100, 60, 100}});
        ++id;
    }
    return rows;
}

class ClusteringTabTest : public test::AnalysisAppTest {
  protected:
    void load_rows(const std::vector<test::EventRow>& rows) {
        test::write_analysis(folder("a"), rows);
        load(folder("a"));
        tab = app->clustering_tab;
        ASSERT_TRUE(tab->laid_out());
    }
    // Sets row's column (display name) as a user picks it.
    void pick(std::size_t row, const std::string& display, const std::string& norm = "Default",
              bool log = false) {
        QComboBox* chooser = tab->feature_rows()[row].feature_col_options;
        chooser->setCurrentText(QString::fromStdString(display));
        ASSERT_EQ(chooser->currentText().toStdString(), display);
        emit chooser->textActivated(chooser->currentText());
        tab->feature_rows()[row].norm_options->setCurrentText(QString::fromStdString(norm));
        tab->feature_rows()[row].feature_options_log->setChecked(log);
    }
    void event_features() {
        pick(0, "Duration (us)", "None");
        pick(1, "Baseline Before (pA)", "None");
    }
    void set_parameter(const std::string& label, const std::string& text) {
        QLineEdit* entry = tab->parameter_entry(label);
        ASSERT_NE(entry, nullptr) << label;
        entry->setText(QString::fromStdString(text));
    }
    std::vector<double> column(const std::string& table, const std::string& name) {
        auto subset = app->get_subset("eventsdb", "Full Dataset");
        auto fetch = subset->get_columns(table, {name});
        return fetch.columns.empty() || !fetch.columns.front() ? std::vector<double>{}
                                                               : *fetch.columns.front();
    }
    // The drawn series by legend text.
    std::map<std::string, DenseScatter*> drawn() const {
        std::map<std::string, DenseScatter*> series;
        QCustomPlot* plot = tab->figure()->plot();
        for (int i = 0; i < plot->plottableCount(); ++i)
            if (auto* points = qobject_cast<DenseScatter*>(plot->plottable(i)))
                series[points->name().toStdString()] = points;
        return series;
    }
    // The four result columns, to show that nothing was written.
    std::vector<std::vector<double>> results() {
        return {column("events", "cluster_id"), column("events", "cluster_confidence"),
                column("sublevels", "sublevel_labels"),
                column("sublevels", "sublevel_label_confidence")};
    }
    static bool same(const std::vector<std::vector<double>>& a,
                     const std::vector<std::vector<double>>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].size() != b[i].size()) return false;
            for (std::size_t j = 0; j < a[i].size(); ++j)
                if (!test::same_or_both_nan(a[i][j], b[i][j])) return false;
        }
        return true;
    }

    ClusteringTab* tab = nullptr;
};

TEST_F(ClusteringTabTest, LayoutDefaultsAndMethodParameters) {
    load_rows(test::three_events());
    EXPECT_EQ(tab->subset_chooser()->currentText(), "Full Dataset");
    EXPECT_EQ(tab->method_chooser()->currentText(), "Gaussian Mixtures");
    ASSERT_EQ(tab->feature_rows().size(), 2U);
    const std::vector<std::string> shown = app->column_names().display_names();
    for (std::size_t row = 0; row < 2; ++row) {
        const auto& r = tab->feature_rows()[row];
        EXPECT_EQ(r.feature_col_options->currentText().toStdString(), shown[row]);
        EXPECT_TRUE(r.plot_options->isChecked());
        EXPECT_FALSE(r.feature_options_log->isChecked());
        EXPECT_EQ(r.norm_options->currentText(), "Default");
        EXPECT_EQ(r.delete_feature_button, nullptr);
    }
    // The merge row waits for the first run.
    for (QWidget* w : {static_cast<QWidget*>(tab->left_cluster_chooser()),
                       static_cast<QWidget*>(tab->right_cluster_chooser()),
                       static_cast<QWidget*>(tab->merge_type_chooser()),
                       static_cast<QWidget*>(tab->merge_button())})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(tab->merge_type_chooser()->currentText(), "Merge Sublevels");

    const struct {
        const char* method;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        {"HDBscan", {{"Min Cluster Size", "30"}, {"Min Samples", "1"}, {"Sensitivity", "1.0"}}},
        {"Gaussian Mixtures", {{"Number of Clusters", "4"}, {"Stability", "100"}}},
    };
    set_parameter("Stability", "7");
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            tab->method_chooser()->setCurrentText(c.method);
            for (const auto& [label, text] : c.entries) {
                ASSERT_NE(tab->parameter_entry(label), nullptr) << c.method << " " << label;
                EXPECT_EQ(tab->parameter_entry(label)->text().toStdString(), text) << label;
            }
            EXPECT_EQ(tab->parameter_frame()->findChildren<QLineEdit*>().size(), c.entries.size());
            for (const auto& [label, text] : c.entries) set_parameter(label, "99");
        }
    }
}

TEST_F(ClusteringTabTest, RunButtonsFollowTheFeatureColumns) {
    load_rows(test::three_events());
    pick(0, "Level Current (pA)");
    pick(1, "Duration (us)");
    EXPECT_TRUE(tab->update_sublevels_button()->isEnabled());
    EXPECT_FALSE(tab->update_events_button()->isEnabled());
    pick(0, "Start Time (s)");
    EXPECT_FALSE(tab->update_sublevels_button()->isEnabled());
    EXPECT_TRUE(tab->update_events_button()->isEnabled());
    // An added row counts too, and deleting it counts again.
    tab->add_feature_button()->click();
    pick(2, "Level Blockage (pA)");
    EXPECT_TRUE(tab->update_sublevels_button()->isEnabled());
    tab->feature_rows()[2].delete_feature_button->click();
    EXPECT_TRUE(tab->update_events_button()->isEnabled());
}

TEST_F(ClusteringTabTest, ButtonsThatDoNotFitTheFeaturesAreRefusedOnTheStatusLine) {
    load_rows(test::three_events());
    pick(0, "Duration (us)");
    pick(1, "Start Time (s)");
    const auto before = results();
    tab->update_cluster(true);
    EXPECT_EQ(app->status_string,
              "At least one of the feature columns must be a sublevel column to cluster sublevels");
    pick(1, "Level Current (pA)");
    tab->update_cluster(false);
    EXPECT_EQ(app->status_string, "None of the columns may be a sublevel column to cluster events");
    EXPECT_TRUE(same(results(), before));
    EXPECT_TRUE(failures.empty());
}

TEST_F(ClusteringTabTest, SublevelLabelsOfTheFirstAndLastLevelsAreMinusTwo) {
    // Events with 4, 3 and 2 levels: inner levels 2, 1 and 0.
    load_rows({{1, 0.5, 100.0, -100.0, {100, 80, 60, 100}},
               {2, 1.0, 200.0, -50.0, {100, 70, 100}},
               {3, 2.5, 400.0, 20.0, {100, 100}}});
    tab->build_sublevel_column({0, 1, 2}, "Full Dataset", {0.9, 0.8, 0.7});
    EXPECT_EQ(column("sublevels", "sublevel_labels"),
              (std::vector<double>{-2, 0, 1, -2, -2, 2, -2, -2, -2}));
    EXPECT_EQ(column("sublevels", "sublevel_label_confidence"),
              (std::vector<double>{1, 0.9, 0.8, 1, 1, 0.7, 1, 1, 1}));
}

TEST_F(ClusteringTabTest, ThreePlotBoxesDisableTheRestAndDeletedRowsMoveUp) {
    load_rows(test::three_events());
    tab->add_feature_button()->click();
    tab->add_feature_button()->click();
    const auto& rows = tab->feature_rows();
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[2].feature_col_options->currentText(), "Number of Levels");
    EXPECT_FALSE(rows[2].plot_options->isChecked());
    for (const auto& row : rows) EXPECT_TRUE(row.plot_options->isEnabled());

    rows[2].plot_options->setChecked(true);
    EXPECT_TRUE(rows[2].plot_options->isEnabled());
    EXPECT_FALSE(rows[3].plot_options->isEnabled());
    rows[0].plot_options->setChecked(false);
    for (const auto& row : rows) EXPECT_TRUE(row.plot_options->isEnabled());

    // The first "X" belongs to row 3; row 4 takes its grid row and "Add Feature" moves up.
    pick(3, "Start Time (s)");
    QPushButton* fourth_x = rows[3].delete_feature_button;
    rows[2].delete_feature_button->click();
    ASSERT_EQ(tab->feature_rows().size(), 3U);
    EXPECT_EQ(tab->feature_rows()[2].feature_col_options->currentText(), "Start Time (s)");
    EXPECT_EQ(tab->feature_rows()[2].delete_feature_button, fourth_x);
    int row = -1, col = -1, row_span = 0, col_span = 0;
    QGridLayout* grid = tab->feature_grid();
    grid->getItemPosition(grid->indexOf(fourth_x), &row, &col, &row_span, &col_span);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 4);
    grid->getItemPosition(grid->indexOf(tab->add_feature_button()), &row, &col, &row_span,
                          &col_span);
    EXPECT_EQ(row, 4);
    EXPECT_EQ(col_span, 5);
}

TEST_F(ClusteringTabTest, EventClustersAreWrittenDrawnAndMerged) {
    load_rows(grouped_events(10));
    event_features();
    set_parameter("Number of Clusters", "3");
    set_parameter("Stability", "5");
    tab->update_events_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;

    const auto labels = column("events", "cluster_id");
    ASSERT_EQ(labels.size(), 30U);
    for (int group = 0; group < 3; ++group)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(labels[group * 10 + i], labels[group * 10]);
    EXPECT_EQ(tab->merge_type_chooser()->currentText(), "Merge Event IDs");
    EXPECT_TRUE(tab->merge_button()->isEnabled());
    ASSERT_EQ(tab->left_cluster_chooser()->count(), 3);
    EXPECT_EQ(tab->left_cluster_chooser()->itemText(2), "2");

    auto series = drawn();
    ASSERT_EQ(series.size(), 3U);
    for (const auto& [label, points] : series) {
        EXPECT_EQ(points->point_count(), 10U);
        EXPECT_EQ(points->colour().rgb(), cycle_colour(std::stoul(label)).rgb()) << label;
        EXPECT_NEAR(points->colour().alphaF(), 0.5, 0.01);
    }
    EXPECT_EQ(tab->figure()->plot()->xAxis->label(), "Duration (us)");

    // Merging 2 into 0: confidence 1 and the colour of 0; 2 stays listed.
    tab->left_cluster_chooser()->setCurrentText("2");
    tab->right_cluster_chooser()->setCurrentText("0");
    tab->merge_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    const auto merged = column("events", "cluster_id");
    const auto confidence = column("events", "cluster_confidence");
    for (std::size_t i = 0; i < merged.size(); ++i) {
        EXPECT_NE(merged[i], 2.0);
        if (labels[i] == 2.0) {
            EXPECT_EQ(merged[i], 0.0);
            EXPECT_EQ(confidence[i], 1.0);
        }
    }
    series = drawn();
    ASSERT_EQ(series.size(), 2U);
    EXPECT_EQ(series.at("0")->point_count(), 20U);
    EXPECT_EQ(series.at("0")->colour().rgb(), cycle_colour(0).rgb());
    EXPECT_EQ(tab->left_cluster_chooser()->count(), 3);
}

TEST_F(ClusteringTabTest, HdbscanNoiseHasAColourOfItsOwn) {
    load_rows(grouped_events(10, 2));
    event_features();
    tab->method_chooser()->setCurrentText("HDBscan");
    set_parameter("Min Cluster Size", "5");
    set_parameter("Min Samples", "3");
    set_parameter("Sensitivity", "0");
    tab->update_events_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    const auto labels = column("events", "cluster_id");
    ASSERT_EQ(labels.size(), 32U);
    EXPECT_EQ(labels[30], -1.0);
    EXPECT_EQ(labels[31], -1.0);

    const auto series = drawn();
    ASSERT_EQ(series.size(), 4U);  // -1, 0, 1, 2
    const QRgb noise = series.at("-1")->colour().rgb();
    EXPECT_EQ(noise, noise_colour().rgb());
    for (const QColor& colour : plot_style().colour_cycle) EXPECT_NE(colour.rgb(), noise);
    EXPECT_EQ(series.at("-1")->point_count(), 2U);

    // Item: figures. Merging clusters changes the largest label, not the colour of noise.
    tab->left_cluster_chooser()->setCurrentText("2");
    tab->right_cluster_chooser()->setCurrentText("0");
    tab->merge_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    const auto merged = drawn();
    ASSERT_EQ(merged.size(), 3U);  // -1, 0, 1
    EXPECT_EQ(merged.at("-1")->colour().rgb(), noise);
}

TEST_F(ClusteringTabTest, SublevelRunWritesEveryLevelAndPlotsInnerOnes) {
    std::vector<test::EventRow> rows;
    for (long id = 1; id <= 20; ++id) {
        const double deep = id % 2 ? 30.0 : 70.0;
        rows.push_back({id,
                        0.1 * static_cast<double>(id),
                        100.0 + static_cast<double>(id),
                        -10.0,
                        {100, deep, deep + 0.5, 100}});
    }
    load_rows(rows);
    pick(0, "Level Current (pA)", "None");
    pick(1, "Duration (us)", "None", true);
    set_parameter("Number of Clusters", "2");
    set_parameter("Stability", "3");
    tab->update_sublevels_button()->click();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    const auto labels = column("sublevels", "sublevel_labels");
    ASSERT_EQ(labels.size(), 80U);
    for (std::size_t i = 0; i < labels.size(); i += 4) {
        EXPECT_EQ(labels[i], -2.0);
        EXPECT_EQ(labels[i + 3], -2.0);
        EXPECT_GE(labels[i + 1], 0.0);
    }
    const auto series = drawn();
    ASSERT_EQ(series.size(), 2U);  // the -2 of the baselines is not drawn
    EXPECT_EQ(series.at("0")->point_count() + series.at("1")->point_count(), 40U);
    EXPECT_EQ(tab->figure()->plot()->yAxis->label(), "Log(Duration (us))");
    EXPECT_EQ(tab->merge_type_chooser()->currentText(), "Merge Sublevels");
}

TEST_F(ClusteringTabTest, MadOfMostlyEqualValuesDividesByOne) {
    // "Number of Levels" is 3 for every event: its MAD is 0, so the divisor becomes 1 and the
    // run goes through instead of producing non-finite points.
    load_rows(grouped_events(10));
    pick(0, "Duration (us)", "None");
    pick(1, "Number of Levels", "MAD");
    set_parameter("Number of Clusters", "3");
    set_parameter("Stability", "3");
    tab->update_events_button()->click();
    EXPECT_TRUE(failures.empty()) << failures.front().message;
    const auto labels = column("events", "cluster_id");
    ASSERT_EQ(labels.size(), 30U);
    EXPECT_NE(labels[0], labels[10]);
    EXPECT_NE(labels[10], labels[20]);
    EXPECT_NE(labels[0], labels[20]);
}

TEST_F(ClusteringTabTest, AFailedRunReachesTheErrorHandlerAndWritesNothing) {
    load_rows(test::three_events());
    event_features();
    set_parameter("Number of Clusters", "5");
    const auto before = results();
    tab->update_events_button()->click();
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_NE(failures[0].message.find("cannot fit 5 clusters to 3 points"), std::string::npos)
        << failures[0].message;
    EXPECT_TRUE(same(results(), before));
    EXPECT_FALSE(tab->merge_button()->isEnabled());

    // A parameter that is not a number is named.
    set_parameter("Number of Clusters", "four");
    tab->update_events_button()->click();
    ASSERT_EQ(failures.size(), 2U);
    EXPECT_NE(failures[1].message.find("Number of Clusters"), std::string::npos);
}

TEST_F(ClusteringTabTest, CancelledRunWritesNothing) {
    std::vector<test::EventRow> rows = grouped_events(1000);
    load_rows(rows);
    event_features();
    set_parameter("Number of Clusters", "4");
    set_parameter("Stability", "1000");
    // Cancel once the progress dialog is up, before the work starts: on any machine the work
    // then sees the cancel, however fast it would have run.
    bool pressed = false;
    const ScopedProgressDialogHook cancel([&](QProgressDialog& dialog) {
        auto* button = dialog.findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), "Cancel");
        button->click();
        pressed = true;
    });
    const auto before = results();
    tab->update_events_button()->click();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(app->status_string, "Clustering cancelled; no labels were written");
    EXPECT_TRUE(same(results(), before));
    EXPECT_FALSE(tab->merge_button()->isEnabled());
}

}  // namespace
}  // namespace tessaline
