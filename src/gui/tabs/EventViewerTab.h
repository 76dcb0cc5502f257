#pragma once
// Event Viewer tab: one event's current trace with the level fits the detection library wrote,
// optionally normalised to the local baseline, with the intra-event thresholds and crossings.
// An event the library fitted as a short event also shows that fit (the filtered pulse of its
// depth and dwell, from core) with its numbers in the legend.
// Events of a subset are stepped through (buttons, Left/Right while the tab is on show), taken
// out of the subset (Delete) and exported. File reading and the drawing geometry come from core
// (src/core/analysis/EventTrace.h, EventDeletion.h); this class draws and asks.
#include <QVector>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/numerics/PulseResponse.h"
#include "gui/tabs/TabWidget.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QShortcut;

namespace tessaline {

class AnalysisContext;
class DBEventSubset;
class Figure;
class Table;
struct EventTrace;

class EventViewerTab : public TabWidget {
    Q_OBJECT
  public:
    explicit EventViewerTab(AnalysisContext& context, QWidget* parent = nullptr);
    ~EventViewerTab() override;

    // Fills the frames and binds Left, Right and Delete on the main window; called on the
    // first analysis load.
    void layout_event_tab();
    bool laid_out() const { return figure_ != nullptr; }

    // What a loaded analysis gives the viewer; called after every load. A rate table dropped
    // after a failed lookup comes back only this way.
    void set_event_sources(std::filesystem::path events_folder, std::optional<Table> rate,
                           double intra_threshold, double intra_hysteresis);
    // The filters of the run that made the analysis, for the short-event fit's curve.
    void set_run_filters(FilterChain chain) { run_filters_ = std::move(chain); }

    void plot_event();
    void next_event();
    void prev_event();
    void delete_event();
    void export_event_data();

    void update_subset_choices(const std::vector<std::string>& subset_names) override;
    // Back to the new dataset's first event of "Full Dataset", nothing drawn.
    void analysis_replaced() override;

    // State and controls, for the program's own drivers and tests.
    std::int64_t event_index = -1;
    std::string event_norm_string = "No Norm";
    QComboBox* subset_chooser() const { return event_subset_; }
    QComboBox* norm_chooser() const { return norm_; }
    QLineEdit* id_entry() const { return id_entry_; }
    QPushButton* plot_button() const { return plot_button_; }
    QPushButton* export_button() const { return export_button_; }
    QPushButton* delete_button() const { return delete_button_; }
    QPushButton* prev_button() const { return prev_button_; }
    QPushButton* next_button() const { return next_button_; }
    Figure* figure() const { return figure_; }
    bool has_rate_table() const;
    const EventTrace* event_export_file() const { return export_trace_.get(); }
    // The legend line of the short-event fit on view; empty when none is drawn.
    const std::string& short_fit_legend() const { return short_fit_legend_; }

  private:
    std::string subset_name() const;
    // The chosen subset; EntryError when it is gone (another analysis was loaded meanwhile).
    std::shared_ptr<DBEventSubset> chosen_subset() const;
    // The first id of the dataset's events, -1 when there is none.
    std::int64_t first_event_id() const;
    // The id entry as a whole number; EntryError otherwise.
    std::int64_t entry_id() const;
    void show_id(std::int64_t id);
    void clear_figure();
    // Left, Right and Delete act only while this tab is on show and no entry or chooser has
    // the keyboard focus.
    bool keys_are_mine() const;
    // The short-event fit's curve over the drawn event, when the event has one; its legend
    // line goes to short_fit_legend_.
    void draw_short_fit(std::int64_t id, const EventTrace& trace,
                        const std::function<QVector<double>(const std::vector<double>&)>& shown);
    // Room for the legend on the side of the axis rect the event leaves free.
    void place_legend(bool dips);

    AnalysisContext& context_;
    std::filesystem::path events_folder_;
    std::unique_ptr<Table> ratedb_;
    double intra_threshold_ = 0.0;
    double intra_hysteresis_ = 0.0;
    std::unique_ptr<EventTrace> export_trace_;
    FilterChain run_filters_;
    std::string short_fit_legend_;

    QComboBox* event_subset_ = nullptr;
    QComboBox* norm_ = nullptr;
    QLineEdit* id_entry_ = nullptr;
    QPushButton* plot_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* prev_button_ = nullptr;
    QPushButton* next_button_ = nullptr;
    Figure* figure_ = nullptr;
    std::vector<QShortcut*> shortcuts_;
};

}  // namespace tessaline
