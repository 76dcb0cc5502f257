#include "gui/tabs/EventViewerTab.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>
#include <stdexcept>

#include "core/analysis/EventDeletion.h"
#include "core/analysis/EventTrace.h"
#include "core/analysis/ShortEventFitCurve.h"
#include "core/common/Logging.h"
#include "core/common/NumberFormat.h"
#include "core/common/Table.h"
#include "core/common/TraceScope.h"
#include "core/datastore/DBEventDataset.h"
#include "core/datastore/DBEventSubset.h"
#include "gui/plotting/Figure.h"
#include "gui/plotting/LegendPlacement.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/EntryCheck.h"
#include "gui/prompts/KeyboardFocus.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/tabs/AnalysisContext.h"

namespace tessaline {

namespace {

// Puts the tab's name before the message, so its lines can be told apart in the program's log.
void log_viewer(LogLevel level, const std::string& text) {
    log_at(program_logger(), level, "EventViewerTab > " + text);
}

// Copies the values, because QCustomPlot takes keys and values as QVector.
QVector<double> to_qvector(const std::vector<double>& values) {
    return {values.begin(), values.end()};
}

}  // namespace

// The controls stay null until layout_event_tab() runs. The context is held by reference and has
// to outlive the tab.
EventViewerTab::EventViewerTab(AnalysisContext& context, QWidget* parent)
    : TabWidget("Event Viewer", "Event View Controls", false, parent), context_(context) {}

// Defined here, where Table and EventTrace are complete types. The header only declares them, and
// the unique_ptr members need the full types to destroy what they hold.
EventViewerTab::~EventViewerTab() = default;

void EventViewerTab::layout_event_tab() {
    TESSALINE_TRACE("App.layout_event_tab");
    if (laid_out()) return;
    QGroupBox* controls = control_frame();
    QGridLayout* grid = control_grid();

    event_subset_ = new QComboBox(controls);
    // Editable only so a chosen subset that is gone stays shown; typing is not offered.
    event_subset_->setEditable(true);
    event_subset_->lineEdit()->setReadOnly(true);
    event_subset_->addItem("Full Dataset");
    norm_ = new QComboBox(controls);
    norm_->addItems({"None", "Gaussian", "Baseline"});
    // "No Norm" is shown until a choice is made; it draws as "None".
    norm_->setEditable(true);
    norm_->lineEdit()->setReadOnly(true);
    norm_->setCurrentText("No Norm");
    id_entry_ = new QLineEdit(controls);
    limit_to_whole_numbers(id_entry_, "Event ID", std::nullopt, std::nullopt);
    plot_button_ = new QPushButton("Plot Event", controls);
    export_button_ = new QPushButton("Export Data", controls);
    delete_button_ = new QPushButton("Delete", controls);
    prev_button_ = new QPushButton("Prev", controls);
    next_button_ = new QPushButton("Next", controls);
    grid->addWidget(event_subset_, 0, 0);
    grid->addWidget(norm_, 0, 1);
    grid->addWidget(id_entry_, 1, 0);
    grid->addWidget(plot_button_, 1, 1);
    grid->addWidget(export_button_, 2, 0);
    grid->addWidget(delete_button_, 2, 1);
    grid->addWidget(prev_button_, 3, 0);
    grid->addWidget(next_button_, 3, 1);
    grid->setRowStretch(4, 1);

    figure_ = new Figure(context_.prompts(), plot_frame());
    plot_grid()->addWidget(figure_, 0, 0, 1, 6);

    event_index = first_event_id();
    id_entry_->setText(QString::number(event_index));

    connect(plot_button_, &QPushButton::clicked, this,
            guarded("App.plot_event", [this] { plot_event(); }));
    connect(export_button_, &QPushButton::clicked, this,
            guarded("App.export_event_data", [this] { export_event_data(); }));
    connect(delete_button_, &QPushButton::clicked, this,
            guarded("App.delete_event", [this] { delete_event(); }));
    connect(prev_button_, &QPushButton::clicked, this,
            guarded("App.prev_event", [this] { prev_event(); }));
    connect(next_button_, &QPushButton::clicked, this,
            guarded("App.next_event", [this] { next_event(); }));
    connect(event_subset_, &QComboBox::textActivated, this,
            guarded("App.update_count",
                    [this](const QString& name) { context_.update_count(name.toStdString()); }));
    // A new normalisation redraws the event on view.
    connect(norm_, &QComboBox::textActivated, this,
            guarded("App.plot_event", [this](const QString& choice) {
                event_norm_string = choice.toStdString();
                if (export_trace_) plot_event();
            }));

    // Bound on the main window, but acting only while this tab is the one on show and the focus
    // is not in an entry or a chooser: a key must never change data the user cannot see.
    const struct {
        Qt::Key key;
        const char* name;
        void (EventViewerTab::*operation)();
    } keys[] = {{Qt::Key_Right, "App.right_key_press", &EventViewerTab::next_event},
                {Qt::Key_Left, "App.left_key_press", &EventViewerTab::prev_event},
                {Qt::Key_Delete, "App.delete_key_press", &EventViewerTab::delete_event}};
    for (const auto& binding : keys) {
        auto* shortcut = new QShortcut(QKeySequence(binding.key), window());
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this,
                guarded(binding.name, [this, op = binding.operation] {
                    if (keys_are_mine()) (this->*op)();
                }));
        shortcuts_.push_back(shortcut);
    }
}

bool EventViewerTab::keys_are_mine() const {
    return isVisible() && !entry_or_chooser_has_focus();
}

// Draws nothing itself: the new values take effect at the next plot_event().
void EventViewerTab::set_event_sources(std::filesystem::path events_folder,
                                       std::optional<Table> rate, double intra_threshold,
                                       double intra_hysteresis) {
    events_folder_ = std::move(events_folder);
    // Without a rate the old table is released, so no event is looked up in the table of an
    // earlier analysis.
    ratedb_ = rate ? std::make_unique<Table>(std::move(*rate)) : nullptr;
    intra_threshold_ = intra_threshold;
    intra_hysteresis_ = intra_hysteresis;
}

bool EventViewerTab::has_rate_table() const {
    return ratedb_ != nullptr;
}

void EventViewerTab::update_subset_choices(const std::vector<std::string>& subset_names) {
    // Before the layout there is no chooser to fill, and the names are not kept for later.
    if (!event_subset_) return;
    replace_entries(event_subset_, subset_names);
}

// Goes by the shown text and not by the list index, so a subset that has left the list still gives
// its name.
std::string EventViewerTab::subset_name() const {
    return event_subset_->currentText().toStdString();
}

std::shared_ptr<DBEventSubset> EventViewerTab::chosen_subset() const {
    const std::string name = subset_name();
    const std::vector<std::string> names = context_.subset_names();
    if (std::find(names.begin(), names.end(), name) == names.end())
        throw EntryError("The subset \"" + name +
                         "\" no longer exists; choose one from the Event Viewer's list.");
    return context_.get_subset(context_.active_dataset_name(), name);
}

void EventViewerTab::analysis_replaced() {
    if (!laid_out()) return;
    // Nothing of the previous analysis stays on view: its subsets and events are gone.
    event_subset_->setCurrentText("Full Dataset");
    export_trace_.reset();
    clear_figure();
    event_index = first_event_id();
    id_entry_->setText(QString::number(event_index));
}

std::int64_t EventViewerTab::first_event_id() const {
    if (auto dataset = context_.get_dataset(context_.active_dataset_name())) {
        const Table first = dataset->query_db_via_sql("SELECT id FROM events LIMIT 1");
        if (first.row_count() > 0 && first.has_column("id") && !first.column("id").is_null(0))
            return static_cast<std::int64_t>(first.column("id").as_double(0));
    }
    return -1;
}

std::int64_t EventViewerTab::entry_id() const {
    return whole_number_in(*id_entry_, "Event ID", std::nullopt, std::nullopt);
}

// Sets the entry as well as event_index, because plot_event() takes its id from the entry and not
// from the member.
void EventViewerTab::show_id(std::int64_t id) {
    event_index = id;
    id_entry_->setText(QString::number(id));
}

void EventViewerTab::clear_figure() {
    short_fit_legend_.clear();
    QCustomPlot* plot = figure_->plot();
    plot->clearPlottables();
    plot->clearItems();
    plot->legend->setVisible(false);
    plot->replot();
}

void EventViewerTab::plot_event() {
    TESSALINE_TRACE("App.plot_event");
    const auto subset = chosen_subset();
    const SubsetEventIds ids = subset_event_ids(*subset);
    const std::int64_t id = entry_id();
    event_index = id;
    if (ids.position_of(id) < 0) {
        clear_figure();
        context_.set_status_string("Requested event not found in active subset");
        return;
    }
    Result<EventTrace> trace = read_event_trace(events_folder_, id, ids.type_of(id));
    if (!trace) {
        log_viewer(LogLevel::Warning,
                   "plot_event: event " + std::to_string(id) + ": " + trace.error());
        clear_figure();
        return;
    }
    export_trace_ = std::make_unique<EventTrace>(*trace);

    std::optional<EventRateInfo> rate;
    if (ratedb_) {
        Result<EventRateInfo> found = lookup_event_rate(*ratedb_, id);
        if (found) {
            rate = found.take();
        } else {
            // Not trusted again until the next analysis load.
            log_viewer(LogLevel::Warning, "plot_event: rate table dropped: " + found.error());
            ratedb_.reset();
        }
    }

    const double sign = event_sign(*trace);
    event_norm_string = norm_->currentText().toStdString();
    const EventNormalisation norm = event_normalisation(event_norm_string, sign, rate);
    if (!norm.fallback_note.empty()) context_.set_status_string(norm.fallback_note);
    auto shown = [&](const std::vector<double>& values) {
        QVector<double> out(static_cast<qsizetype>(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i)
            out[i] = sign * (values[i] - norm.offset) / norm.divisor;
        return out;
    };

    QCustomPlot* plot = figure_->plot();
    plot->clearPlottables();
    plot->clearItems();
    plot->legend->setVisible(false);
    QCPAxisRect* axis = plot->axisRect();
    QCPAxis* x_axis = axis->axis(QCPAxis::atBottom);
    QCPAxis* y_axis = axis->axis(QCPAxis::atLeft);
    x_axis->setLabel("Time (us)");
    y_axis->setLabel(QString::fromStdString(norm.y_title));

    const QVector<double> time = to_qvector(trace->time_us);
    std::vector<const std::vector<double>*> traces = {&trace->current, &trace->cusum};
    if (trace->has_stepfit()) traces.push_back(&trace->stepfit);
    const char* names[] = {"Current", "CUSUM levels", "Step fit"};
    const double width = plot_style().line_width;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        QCPGraph* graph = plot->addGraph(x_axis, y_axis);
        // The raw current thinner, so the fits over it stay visible.
        graph->setPen(QPen(cycle_colour(i), i == 0 ? width / 2 : width));
        graph->setData(time, shown(*traces[i]));
        graph->setName(names[i]);
    }
    plot->rescaleAxes();

    if (intra_threshold_ > 0 && rate && ratedb_) {
        const ThresholdLevels levels =
            threshold_levels(*rate, norm, sign, intra_threshold_, intra_hysteresis_);
        const double t0 = trace->time_us.front();
        const double t1 = trace->time_us.back();
        const struct {
            double y;
            const char* colour;
        } lines[] = {{levels.threshold, "y"}, {levels.hysteresis, "g"}};
        for (const auto& line : lines) {
            QCPGraph* graph = plot->addGraph(x_axis, y_axis);
            QPen pen(colour_from_code(line.colour).value_or(Qt::yellow), width, Qt::DashLine);
            graph->setPen(pen);
            graph->setData(QVector<double>{t0, t1}, QVector<double>{line.y, line.y});
            graph->removeFromLegend();
        }
        QColor band = colour_from_code("g").value_or(Qt::green);
        band.setAlphaF(0.3);
        for (const auto& [start, end] : rate->crossings_us) {
            auto* rect = new QCPItemRect(plot);
            rect->setClipAxisRect(axis);
            rect->topLeft->setTypeX(QCPItemPosition::ptPlotCoords);
            rect->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
            rect->bottomRight->setTypeX(QCPItemPosition::ptPlotCoords);
            rect->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
            rect->topLeft->setCoords(start, 0);
            rect->bottomRight->setCoords(end, 1);
            rect->setPen(Qt::NoPen);
            rect->setBrush(band);
            rect->setLayer("background");
        }
        // The lines may lie outside the trace's range.
        y_axis->setRange(std::min({y_axis->range().lower, levels.threshold, levels.hysteresis}),
                         std::max({y_axis->range().upper, levels.threshold, levels.hysteresis}));
    }
    y_axis->scaleRange(1.05);
    draw_short_fit(id, *trace, shown);
    figure_->reset_view_history();
    plot->replot();
}

void EventViewerTab::draw_short_fit(
    std::int64_t id, const EventTrace& trace,
    const std::function<QVector<double>(const std::vector<double>&)>& shown) {
    short_fit_legend_.clear();
    const auto dataset = context_.get_dataset(context_.active_dataset_name());
    if (!dataset) return;
    std::string columns;
    for (const char* column : SHORT_FIT_COLUMNS)
        columns += std::string(columns.empty() ? "" : ", ") + column;
    std::optional<ShortFitValues> fit;
    try {
        fit = short_fit_of(dataset->query_db_via_sql(
            "SELECT " + columns + " FROM events WHERE id = " + std::to_string(id) + " LIMIT 1"));
    } catch (const std::exception& e) {
        // A table made without the short-event columns: nothing to draw.
        log_viewer(LogLevel::Info, "draw_short_fit: " + std::string(e.what()));
    }
    if (!fit) return;
    const Result<ShortFitCurve> curve = short_fit_curve(trace, *fit, run_filters_);
    if (!curve) {
        log_viewer(LogLevel::Warning,
                   "draw_short_fit: event " + std::to_string(id) + ": " + curve.error());
        return;
    }
    QCustomPlot* plot = figure_->plot();
    QCPAxisRect* axis = plot->axisRect();
    QCPGraph* graph = plot->addGraph(axis->axis(QCPAxis::atBottom), axis->axis(QCPAxis::atLeft));
    QPen pen(cycle_colour(3), plot_style().line_width, Qt::DashLine);
    graph->setPen(pen);
    const QVector<double> values = shown(curve->current);
    graph->setData(to_qvector(curve->time_us), values, true);
    short_fit_legend_ = tessaline::short_fit_legend(*fit);
    graph->setName(QString::fromStdString(short_fit_legend_));
    // The fit's filtered edges may ring beyond the trace's range.
    QCPAxis* y_axis = axis->axis(QCPAxis::atLeft);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double pad = 0.025 * y_axis->range().size();
    y_axis->setRange(std::min(y_axis->range().lower, *low - pad),
                     std::max(y_axis->range().upper, *high + pad));
    // After the sign correction a blockage dips: its legend goes below the trace.
    const QVector<double> current = shown(trace.current);
    const double first = current.front();
    const double deepest = *std::min_element(current.begin(), current.end());
    const double highest = *std::max_element(current.begin(), current.end());
    place_legend(first - deepest >= highest - first);
}

void EventViewerTab::place_legend(bool dips) {
    QCustomPlot* plot = figure_->plot();
    QCPAxisRect* axis = plot->axisRect();
    plot->legend->setVisible(true);
    plot->legend->setFont(QFont(plot_style().font_family, plot_style().legend_pt));
    plot->legend->setBrush(QColor(255, 255, 255, 210));
    axis->insetLayout()->setInsetAlignment(
        0, Qt::AlignRight | (dips ? Qt::AlignBottom : Qt::AlignTop));
    keep_legend_clear_of_data(*plot, *axis, dips);
}

void EventViewerTab::next_event() {
    TESSALINE_TRACE("App.next_event");
    const auto subset = chosen_subset();
    const std::optional<std::int64_t> next =
        next_event_id(subset_event_ids(*subset).ids, entry_id());
    if (!next) return;
    show_id(*next);
    plot_event();
}

void EventViewerTab::prev_event() {
    TESSALINE_TRACE("App.prev_event");
    const auto subset = chosen_subset();
    const std::optional<std::int64_t> prev =
        prev_event_id(subset_event_ids(*subset).ids, entry_id());
    if (!prev) return;
    show_id(*prev);
    plot_event();
}

void EventViewerTab::delete_event() {
    TESSALINE_TRACE("App.delete_event");
    const std::string name = subset_name();
    const auto subset = chosen_subset();
    const SubsetEventIds ids = subset_event_ids(*subset);
    const std::int64_t id = entry_id();
    const std::int64_t position = ids.position_of(id);
    const auto count = static_cast<std::int64_t>(ids.ids.size());

    // The view moves first, so the neighbour is shown once the event is gone.
    if (position < count - 1) {
        next_event();
    } else if (position > 0) {
        prev_event();
    } else if (!ids.ids.empty()) {
        show_id(ids.ids.front());
        plot_event();
    }

    const auto dataset = context_.get_dataset(context_.active_dataset_name());
    Result<std::int64_t> left = delete_event_from_subset(*dataset, name, id);
    if (left) {
        context_.set_status_string(name + ": " + std::to_string(*left) + " events");
    } else {
        log_viewer(LogLevel::Error, "delete_event: " + left.error());
        context_.prompts().warning(
            "Event Deletion Error",
            "Could not delete event " + std::to_string(id) + " from subset " + name);
    }
    context_.record_event_deletion(name, "id != " + std::to_string(id), id);
}

void EventViewerTab::export_event_data() {
    TESSALINE_TRACE("App.export_event_data");
    if (!export_trace_) {
        context_.prompts().info("Export Data",
                                "No event has been drawn yet: plot an event, then export it.");
        return;
    }
    std::optional<std::string> path = context_.prompts().ask_save_file(
        "Export Event Data", context_.default_folder_for("analysis_folder"),
        "CSV files (*.csv);;All files (*)");
    // A cancelled dialog gives no path and ends the export without a message.
    if (!path || path->empty()) return;
    std::filesystem::path target(*path);
    // Only a name without an extension gets one: "event7" becomes "event7.csv", while "event7.txt"
    // stays. += extends the name itself, where /= would add a folder level.
    if (!target.has_extension()) target += ".csv";
    const Status written = write_event_samples(*export_trace_, target);
    if (!written)
        context_.prompts().error("Export Error",
                                 "Could not write " + target.string() + ": " + written.message());
}

}  // namespace tessaline
