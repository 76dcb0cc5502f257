#include "gui/tabs/RawDataTab.h"

#include <qcustomplot.h>

#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <stdexcept>

#include "core/analysis/TraceExport.h"
#include "core/common/NumberFormat.h"
#include "core/common/RuntimePaths.h"
#include "core/common/TraceScope.h"
#include "core/numerics/Welch.h"
#include "core/raw/DataMap.h"
#include "core/raw/DecoderSettings.h"
#include "core/raw/FileSet.h"
#include "gui/dialogs/ABF2Map.h"
#include "gui/dialogs/BinaryMap.h"
#include "gui/plotting/DenseScatter.h"
#include "gui/plotting/Figure.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/EntryCheck.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/tabs/AnalysisContext.h"
#include "gui/tabs/DetectionPanel.h"

namespace tessaline {
namespace {

constexpr const char* PICK_TITLE = "Please select a file set to analyze";
constexpr const char* NO_DATASET = "You must load a dataset to use the viewer";
// Upper end of the spectrum's frequency axis when the Cutoff entry is blank.
constexpr double DEFAULT_FMAX_HZ = 2000000.0;

// A number entry; a text that is not a number stops the update with a plain message.
double number_of(const QLineEdit* entry, const char* what) {
    return number_in(*entry, what, std::nullopt, std::nullopt);
}

// The save dialogs' default extension.
std::filesystem::path with_csv_suffix(const std::string& chosen) {
    std::filesystem::path path(chosen);
    if (!path.has_extension()) path += ".csv";
    return path;
}

QPen solid_pen(const QColor& colour) {
    QPen pen(colour);
    pen.setWidthF(1.5);
    return pen;
}

}  // namespace

RawDataTab::RawDataTab(AnalysisContext& context, QWidget* parent)
    : TabWidget("Raw Data", "Raw Data Controls", true, parent), context_(context) {}

// Defined here rather than in the header because unique_ptr needs the complete DataMap to delete
// it, and the header only forward-declares that class.
RawDataTab::~RawDataTab() = default;

void RawDataTab::layout_timeseries_tab() {
    if (figure_ != nullptr) return;
    QGroupBox* controls = control_frame();
    QGridLayout* grid = control_grid();
    auto entry = [controls](const char* text) { return new QLineEdit(text, controls); };
    start_entry_ = entry("0");
    end_entry_ = entry("1");
    cutoff_entry_ = entry("");
    order_entry_ = entry("8");
    limit_to_numbers(start_entry_, "Start Time (s)", 0.0, std::nullopt);
    limit_to_numbers(end_entry_, "End Time (s)", 0.0, std::nullopt);
    limit_to_numbers(cutoff_entry_, "Cutoff (Hz), empty for none", 0.0, std::nullopt);
    limit_to_whole_numbers(order_entry_, "Filter Order", 0, 1000);
    grid->addWidget(new QLabel("Start Time (s)", controls), 0, 0);
    grid->addWidget(start_entry_, 0, 1);
    grid->addWidget(new QLabel("End Time (s)", controls), 0, 2);
    grid->addWidget(end_entry_, 0, 3);
    grid->addWidget(new QLabel("Cutoff (Hz)", controls), 1, 0);
    grid->addWidget(cutoff_entry_, 1, 1);
    grid->addWidget(new QLabel("Filter Order", controls), 1, 2);
    grid->addWidget(order_entry_, 1, 3);
    trace_button_ = new QPushButton("Update Trace", controls);
    export_trace_button_ = new QPushButton("Export Trace", controls);
    psd_button_ = new QPushButton("Update PSD", controls);
    export_psd_button_ = new QPushButton("Export PSD", controls);
    export_trace_button_->setEnabled(false);
    export_psd_button_->setEnabled(false);
    grid->addWidget(trace_button_, 2, 0);
    grid->addWidget(export_trace_button_, 2, 1);
    grid->addWidget(psd_button_, 2, 2);
    grid->addWidget(export_psd_button_, 2, 3);
    grid->setRowStretch(3, 1);

    figure_ = new Figure(context_.prompts(), plot_frame());
    plot_grid()->addWidget(figure_, 0, 0);

    connect(trace_button_, &QPushButton::clicked, this,
            guarded("App.update_trace", [this] { update_trace(); }));
    connect(psd_button_, &QPushButton::clicked, this,
            guarded("App.update_psd", [this] { update_psd(); }));
    connect(export_trace_button_, &QPushButton::clicked, this,
            guarded("App.export_trace", [this] { export_trace(); }));
    connect(export_psd_button_, &QPushButton::clicked, this,
            guarded("App.export_psd", [this] { export_psd(); }));
    for (QLineEdit* entry : {cutoff_entry_, order_entry_})
        connect(entry, &QLineEdit::textChanged, this,
                guarded("App.update_cutoffs", [this] { update_cutoffs(); }));
}

bool RawDataTab::open_recording(std::vector<std::filesystem::path> files, const std::string& type,
                                const std::string& kind, const std::filesystem::path& picked) {
    UserPrompts& prompts = context_.prompts();
    RawMessageSink sink = [&prompts](const RawMessage& message) {
        if (message.level == RawMessageLevel::Warning)
            prompts.warning(message.title, message.text);
        else
            prompts.error(message.title, message.text);
    };
    // The layout is read once: the recording is drawn and analysed with the same one, whatever
    // another run writes to "Last Used" meanwhile.
    std::optional<DecoderSettings> layout;
    if (type != "chimera") {
        auto last_used = read_last_used(user_config_path(DEFAULT_DECODER_PATH));
        if (!last_used) throw std::runtime_error(last_used.error());
        layout = last_used.take();
    }
    Result<DataMap> map = layout ? DataMap::open_with_layout(files, type, *layout, sink)
                                 : DataMap::open(files, type, sink);
    if (!map) throw std::runtime_error(map.error());
    datamap_ = std::make_unique<DataMap>(std::move(*map));
    layout_ = std::move(layout);
    sorted_files_ = std::move(files);
    samplerate_ = datamap_->samplerate();
    data_loaded_ = kind;
    picked_path_ = picked;
    timeseries_data_.reset();
    window_read_ = false;
    frequencies_.clear();
    density_.clear();
    rms_.clear();
    export_trace_button_->setEnabled(false);
    export_psd_button_->setEnabled(false);
    // An earlier "no dataset" or export note is about a recording that is no longer on view.
    context_.set_status_string("Loaded " + picked.filename().string());
    return true;
}

void RawDataTab::load_chimera_data() {
    TESSALINE_TRACE("RawDataTab.load_chimera_data");
    const std::optional<std::string> picked = context_.prompts().ask_open_file(
        PICK_TITLE, context_.default_folder_for("chimera_folder"), "VC100 logfiles (*.log)");
    // A cancelled picker and an empty path are handled alike: only the status text changes, and a
    // recording loaded earlier stays usable.
    if (!picked || picked->empty()) {
        context_.set_status_string(NO_DATASET);
        return;
    }
    const std::filesystem::path path(*picked);
    context_.update_folder_history("chimera_folder", path.parent_path().string());
    std::vector<std::filesystem::path> files = chimera_file_set(path);
    if (open_recording(std::move(files), "chimera", "chimera", path)) update_trace();
}

void RawDataTab::load_arbitrary_binary_data() {
    TESSALINE_TRACE("RawDataTab.load_arbitrary_binary_data");
    const std::optional<std::string> picked = context_.prompts().ask_open_file(
        PICK_TITLE, context_.default_folder_for("binary_folder"),
        "Binary files (*.bin);;eOne dat files (*.dat);;Igor opt files (*.opt);;All files (*.*)");
    if (!picked || picked->empty()) {
        context_.set_status_string(NO_DATASET);
        return;
    }
    const std::filesystem::path path(*picked);
    BinaryMap dialog(window(), context_.prompts(), user_config_path(DEFAULT_DECODER_PATH).string());
    run_dialog(dialog);
    if (dialog.cancel_flag().value_or(false)) return;
    std::vector<std::filesystem::path> files = sort_filenames(path, dialog.file_type());
    if (open_recording(std::move(files), "binary", "binary", path)) update_trace();
}

void RawDataTab::load_abf_data() {
    TESSALINE_TRACE("RawDataTab.load_abf_data");
    const std::optional<std::string> picked = context_.prompts().ask_open_file(
        PICK_TITLE, context_.default_folder_for("binary_folder"), "ABF2 files (*.abf)");
    if (!picked || picked->empty()) {
        context_.set_status_string(NO_DATASET);
        return;
    }
    const std::filesystem::path path(*picked);
    ABF2Map dialog(window(), context_.prompts(), path,
                   user_config_path(DEFAULT_DECODER_PATH).string());
    if (dialog.supported()) run_dialog(dialog);
    if (dialog.cancel_flag().value_or(false)) return;
    std::vector<std::filesystem::path> files = sort_filenames(path, dialog.file_type());
    if (open_recording(std::move(files), "abf2", "binary", path)) update_trace();
}

// Returns once the dialog is finished. The callers own it and read its cancel flag and file type
// afterwards, so a driver must leave it alive.
void RawDataTab::run_dialog(QDialog& dialog) {
    if (dialog_driver_) {
        dialog_driver_(dialog);
        return;
    }
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

std::vector<std::filesystem::path> RawDataTab::sort_filenames(
    const std::filesystem::path& picked, const std::optional<std::string>& file_type) {
    TESSALINE_TRACE("RawDataTab.sort_filenames");
    const std::string folder = picked.parent_path().string();
    const std::string type = file_type.value_or("");
    // Only these two types form sets of several files. Of the rest, which give the picked file
    // alone, just the ABF2 types update the remembered folder; an absent type counts as "".
    if (type != "Kestrun Binary" && type != "eOne dat") {
        if (is_abf2_file_type(type)) context_.update_folder_history("binary_folder", folder);
        return {picked};
    }
    context_.update_folder_history("binary_folder", folder);
    BinaryFileSet set =
        type == "Kestrun Binary" ? kestrun_binary_file_set(picked) : eone_dat_file_set(picked);
    // The warning does not stop the load; the files found are still returned.
    if (!set.warning.empty()) context_.prompts().warning("Filename Warning", set.warning);
    // The move is needed because a member of a local object is not moved implicitly on return;
    // without it the list would be copied.
    return std::move(set.files);
}

void RawDataTab::load_mapped_data(std::optional<double> start, std::optional<double> end,
                                  std::optional<double> cutoff, std::optional<int> order) {
    TESSALINE_TRACE("RawDataTab.load_mapped_data");
    UserPrompts& prompts = context_.prompts();
    if (!data_loaded_ || !datamap_) {
        prompts.error("No Data Loaded", "Load a timeseries first");
        return;
    }
    if (!start)
        start = start_entry_->text().isEmpty() ? 0.0 : number_of(start_entry_, "Start Time");
    if (!end) {
        const std::string text = end_entry_->text().toStdString();
        if (text.empty()) {
            prompts.error("Start Time Missing", "Please specify a time range to plot");
            return;
        }
        end = parse_double(text);
        if (!end) {
            prompts.error("End Time Missing", "Please specify a time range to plot");
            return;
        }
    }
    if (!cutoff && !cutoff_entry_->text().isEmpty()) cutoff = number_of(cutoff_entry_, "Cutoff");
    if (!order && !order_entry_->text().isEmpty()) {
        order = static_cast<int>(whole_number_in(*order_entry_, "Filter Order", 0, 1000));
    }
    start_ = *start;
    end_ = *end;
    timeseries_data_ = datamap_->get_data(*start, *end, cutoff, order);
    window_read_ = true;
}

void RawDataTab::update_trace() {
    TESSALINE_TRACE("RawDataTab.update_trace");
    load_mapped_data();
    if (!window_read_) {
        context_.prompts().error("Data Error", "Plot the timeseries first");
        return;
    }
    // A read without samples ends quietly, and the plot keeps what it showed.
    if (!timeseries_data_) return;

    QCustomPlot* plot = figure_->plot();
    // Clearing deletes the plottables, overlay lines included, so the overlay map is emptied along
    // with them.
    plot->clearPlottables();
    plot->clearItems();
    plot->clearGraphs();
    overlays_.clear();
    plot->legend->setVisible(false);
    // Undoes what update_psd sets: logarithmic axes, a visible right axis and coloured tick
    // labels.
    set_log_scale(*plot->xAxis, false);
    set_log_scale(*plot->yAxis, false);
    plot->yAxis2->setVisible(false);
    plot->xAxis->setTickLabelColor(Qt::black);
    plot->yAxis->setTickLabelColor(Qt::black);
    // Drawn before the samples are added, so the bands lie beneath them.
    draw_event_bands();

    // Sample k of the window lies at start + (k + 1) / rate.
    const std::vector<double>& samples = *timeseries_data_;
    std::vector<double> times(samples.size());
    // With a start of 2 s and a rate of 250000 Hz, the first sample falls at 2.000004 s and sample
    // index 249999 at 3 s.
    for (std::size_t k = 0; k < samples.size(); ++k)
        times[k] = start_ + static_cast<double>(k + 1) / samplerate_;
    auto* scatter = new DenseScatter(plot->xAxis, plot->yAxis);
    scatter->set_marker_diameter(1.0);
    scatter->set_data(std::move(times), samples);
    // The plot lists new plottables in its legend by itself; removing this one keeps the legend
    // for the overlays.
    scatter->removeFromLegend();
    // Over the samples, where the dense dots cannot hide them.
    draw_baseline_blocks();
    plot->xAxis->setLabel("Time (s)");
    plot->yAxis->setLabel("Current (pA)");
    // Has to follow the drawing, since the ranges are taken from the plottables present at this
    // moment.
    plot->rescaleAxes();
    export_trace_button_->setEnabled(true);
    // Replaces the formatter of a former spectrum, which also reports a value on the right axis,
    // hidden here.
    figure_->set_coordinate_formatter(Figure::default_coordinates);
    plot->replot();
    figure_->reset_view_history();
    context_.set_current_plot(figure_, plot->axisRect());
}

void RawDataTab::update_psd() {
    TESSALINE_TRACE("RawDataTab.update_psd");
    load_mapped_data();
    if (!window_read_) {
        context_.prompts().error("Data Error", "Plot the timeseries first");
        return;
    }
    if (!timeseries_data_) return;
    const double fmax = cutoff_entry_->text().isEmpty() ? DEFAULT_FMAX_HZ
                                                        : 2.0 * number_of(cutoff_entry_, "Cutoff");
    Result<PowerSpectrum> spectrum = raw_trace_psd(*timeseries_data_, samplerate_);
    if (!spectrum) throw std::runtime_error(spectrum.error());
    frequencies_ = std::move(spectrum->frequencies_hz);
    density_ = std::move(spectrum->density);
    rms_ = integrate_noise(frequencies_, density_);
    const std::optional<std::pair<double, double>> range =
        psd_vertical_range(frequencies_, density_, fmax);

    QCustomPlot* plot = figure_->plot();
    plot->clearPlottables();
    plot->clearItems();
    overlays_.clear();
    plot->legend->setVisible(false);
    set_log_scale(*plot->xAxis, true);
    set_log_scale(*plot->yAxis, true);
    // The RMS noise spans a decade or two: 1-2-5 ticks label all of it.
    set_log_scale_125(*plot->yAxis2);
    plot->yAxis2->setVisible(true);
    plot->yAxis2->setTickLabels(true);

    // From the second frequency on: the first is 0 Hz, off a logarithmic axis.
    const auto from_second = [](const std::vector<double>& v) {
        return v.size() > 1 ? QVector<double>(v.begin() + 1, v.end()) : QVector<double>{};
    };
    const QColor blue(0x1F, 0x77, 0xB4), red(0xD6, 0x27, 0x28);
    QCPGraph* psd = plot->addGraph(plot->xAxis, plot->yAxis);
    psd->setData(from_second(frequencies_), from_second(density_), true);
    psd->setPen(solid_pen(blue));
    QCPGraph* noise = plot->addGraph(plot->xAxis, plot->yAxis2);
    noise->setData(from_second(frequencies_), from_second(rms_), true);
    noise->setPen(solid_pen(red));

    plot->xAxis->setLabel("Frequency (Hz)");
    plot->yAxis->setLabel(QString::fromUtf8("Spectral Power (pA\u00B2/Hz)"));
    plot->yAxis2->setLabel("RMS Noise (pA)");
    plot->yAxis->setTickLabelColor(blue);
    plot->yAxis2->setTickLabelColor(red);
    plot->xAxis->setRange(1.0, fmax);
    if (range)
        plot->yAxis->setRange(range->first, range->second);
    else
        plot->yAxis->rescale();
    noise->rescaleValueAxis();

    QCPAxis* left = plot->yAxis;
    QCPAxis* right = plot->yAxis2;
    figure_->set_coordinate_formatter([left, right](double key, double value) {
        const double other = right->pixelToCoord(left->coordToPixel(value));
        const QString l = QString::asprintf("(%.3f, %.3f)", key, value);
        const QString r = QString::asprintf("(%.3f, %.3f)", key, other);
        return QString("Left: %1    Right: %2").arg(l, -40).arg(r);
    });
    plot->replot();
    figure_->reset_view_history();
    context_.set_current_plot(figure_, plot->axisRect());
    export_psd_button_->setEnabled(true);
}

// Writes the last window read, which may come from update_psd as well as update_trace. Entries
// edited since then have no effect.
void RawDataTab::export_trace() {
    TESSALINE_TRACE("RawDataTab.export_trace");
    if (!timeseries_data_) {
        context_.prompts().error("Export Error", "Plot the timeseries first");
        return;
    }
    const std::optional<std::string> path = context_.prompts().ask_save_file(
        "Save the timeseries", context_.default_folder_for("export_folder"), "CSV files (*.csv)");
    if (!path || path->empty()) {
        context_.set_status_string("Save timeseries aborted");
        return;
    }
    const std::filesystem::path file = with_csv_suffix(*path);
    // The start and rate go along so the times can be rebuilt from the sample positions.
    const Status written =
        write_export_file(file, trace_csv_text(start_, samplerate_, *timeseries_data_));
    if (!written) {
        context_.prompts().error("Export Error", written.message());
        return;
    }
    // Reached only after a successful write, so a folder that failed is not remembered.
    context_.update_folder_history("export_folder", file.parent_path().string());
    context_.set_status_string("Timeseries saved to " + file.string());
}

void RawDataTab::export_psd() {
    TESSALINE_TRACE("RawDataTab.export_psd");
    // Empty until the first spectrum and again after a new recording is opened. A later trace
    // update leaves the spectrum alone, so it may describe an earlier window than the one drawn.
    if (frequencies_.empty()) {
        context_.prompts().error("Export Error", "Plot the PSD first");
        return;
    }
    const std::optional<std::string> path = context_.prompts().ask_save_file(
        "Save the PSD", context_.default_folder_for("export_folder"), "CSV files (*.csv)");
    if (!path || path->empty()) {
        context_.set_status_string("Save PSD aborted");
        return;
    }
    const std::filesystem::path file = with_csv_suffix(*path);
    const Status written = write_export_file(file, psd_csv_text(frequencies_, density_, rms_));
    if (!written) {
        context_.prompts().error("Export Error", written.message());
        return;
    }
    context_.update_folder_history("export_folder", file.parent_path().string());
    context_.set_status_string("PSD saved to " + file.string());
}

}  // namespace tessaline
