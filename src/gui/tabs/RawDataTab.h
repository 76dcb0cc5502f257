#pragma once
// Raw Data tab: a time window of the loaded recording, optionally low-pass filtered, and the
// power spectral density of that window with its cumulative RMS noise; the baseline fit and
// threshold drawn over it, the loaded analysis's events and baseline blocks, and the detection
// setup (settings panel, run). The samples, filter, spectrum, fit, settings and run come from
// core; this class asks, draws and keeps the state.
#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/TraceOverlay.h"
#include "core/common/RuntimePaths.h"
#include "core/detection/DetectionSettings.h"
#include "core/raw/DecoderSettings.h"
#include "gui/tabs/TabWidget.h"

class QCPGraph;
class QColor;
class QDialog;
class QLineEdit;
class QPushButton;

namespace tessaline {

class AnalysisContext;
class DataMap;
class DetectionPanel;
class Figure;

class RawDataTab : public TabWidget {
    Q_OBJECT
  public:
    explicit RawDataTab(AnalysisContext& context, QWidget* parent = nullptr);
    ~RawDataTab() override;

    // Builds the controls grid and the figure; called once by the main window.
    void layout_timeseries_tab();

    // File > "Load Timeseries" commands. Binary and ABF2 recordings are described in their
    // decoder dialog first and mapped with the layout it leaves in "Last Used".
    void load_chimera_data();
    void load_arbitrary_binary_data();
    void load_abf_data();
    // The file set of a binary recording by the decoder's file type: the folder's "Kestrun
    // Binary" or "eOne dat" set in time order, else the picked file alone.
    std::vector<std::filesystem::path> sort_filenames(const std::filesystem::path& picked,
                                                      const std::optional<std::string>& file_type);
    // Runs each decoder dialog in place of its modal loop (scripted drives); none: exec().
    void set_dialog_driver(std::function<void(QDialog&)> driver) {
        dialog_driver_ = std::move(driver);
    }

    // Reads [start, end) into timeseries_data(); each argument overrides its entry.
    void load_mapped_data(std::optional<double> start = std::nullopt,
                          std::optional<double> end = std::nullopt,
                          std::optional<double> cutoff = std::nullopt,
                          std::optional<int> order = std::nullopt);
    void update_trace();
    void update_psd();
    // "Export Trace" / "Export PSD": the last window read and the last spectrum as CSV; the
    // buttons are on once there is something to write.
    void export_trace();
    void export_psd();

    // Detection setup and run. Data > "New Analysis": an output folder, a settings set, the
    // baseline fit of the current window and the setup panel.
    void generate_config();
    // "Save and Run Analysis": the checks and questions, then run_cusum.
    void print_config();
    // The detection run off the GUI thread behind a modal progress dialog; on result 0 the
    // analysis folder is loaded.
    void run_cusum();
    // "Load Previous Config".
    void get_config_path();
    // The viewer's Cutoff and Filter Order copied into the settings.
    void update_cutoffs();
    // A panel entry lost the focus: redraws the baseline or threshold overlay it governs.
    void update_baseline_overlay(const std::string& field_name);

    // Baseline and threshold. fit_baseline gives (mean, stdev) in pA, absent when no peak.
    std::optional<std::pair<double, double>> fit_baseline();
    void set_threshold();
    void save_threshold(double threshold);

    // "chimera" or "binary" once a recording has been loaded.
    const std::optional<std::string>& data_loaded() const { return data_loaded_; }
    const std::vector<std::filesystem::path>& sorted_files() const { return sorted_files_; }
    const std::optional<std::vector<double>>& timeseries_data() const { return timeseries_data_; }
    double samplerate() const { return samplerate_; }
    double window_start() const { return start_; }
    double window_end() const { return end_; }
    const std::vector<double>& psd_frequencies() const { return frequencies_; }
    const std::vector<double>& psd_density() const { return density_; }
    const std::vector<double>& psd_rms() const { return rms_; }

    // Controls, for the program's own drivers and tests.
    QLineEdit* start_entry() const { return start_entry_; }
    QLineEdit* end_entry() const { return end_entry_; }
    QLineEdit* cutoff_entry() const { return cutoff_entry_; }
    QLineEdit* order_entry() const { return order_entry_; }
    QPushButton* trace_button() const { return trace_button_; }
    QPushButton* psd_button() const { return psd_button_; }
    QPushButton* export_trace_button() const { return export_trace_button_; }
    QPushButton* export_psd_button() const { return export_psd_button_; }
    Figure* figure() const { return figure_; }
    DetectionPanel* detection_panel() const { return panel_; }
    DetectionSettings& detection_settings() { return settings_; }
    const std::optional<std::filesystem::path>& analysis_folder() const { return analysis_folder_; }
    std::optional<std::pair<double, double>> baseline_fit() const { return baseline_fit_; }
    // Overlay lines on the trace, null when not drawn.
    QCPGraph* threshold_line() const;
    QCPGraph* baseline_line() const;
    QCPGraph* baseline_band() const;
    QCPGraph* manual_baseline_line() const;
    // The loaded analysis's events and baseline blocks over the drawn window.
    const std::vector<EventBand>& drawn_event_bands() const { return drawn_bands_; }
    const std::vector<BaselineSegment>& drawn_baseline_segments() const { return drawn_blocks_; }
    // The detection library; empty means the installation's lib/tessaline/libcusum.so.
    void set_detection_library(std::filesystem::path path) { library_path_ = std::move(path); }
    // The support contact the result-code messages name.
    std::string support_address() const;

  private:
    enum class Overlay { Threshold, Baseline, Band, ManualBaseline };
    void build_detection_panel(const std::string& section);
    void run_dialog(QDialog& dialog);
    RecordingKind recording_kind() const;
    // Horizontal line across the drawn window, with its legend label.
    void draw_level(Overlay which, double level_pA, const QColor& colour, const QString& label);
    void draw_band(double low_pA, double high_pA, const QString& label);
    // True when something was on the plot.
    bool remove_overlay(Overlay which);
    void show_legend();
    // The loaded analysis's event bands (under the samples) and baseline blocks (over them).
    void draw_event_bands();
    void draw_baseline_blocks();

    // Replaces the recording by a fresh map of files; false when the map could not be made.
    bool open_recording(std::vector<std::filesystem::path> files, const std::string& type,
                        const std::string& kind, const std::filesystem::path& picked);

    AnalysisContext& context_;
    QLineEdit* start_entry_ = nullptr;
    QLineEdit* end_entry_ = nullptr;
    QLineEdit* cutoff_entry_ = nullptr;
    QLineEdit* order_entry_ = nullptr;
    QPushButton* trace_button_ = nullptr;
    QPushButton* export_trace_button_ = nullptr;
    QPushButton* psd_button_ = nullptr;
    QPushButton* export_psd_button_ = nullptr;
    Figure* figure_ = nullptr;

    std::optional<std::string> data_loaded_;
    std::unique_ptr<DataMap> datamap_;
    double samplerate_ = 0.0;
    std::vector<std::filesystem::path> sorted_files_;
    // The binary or ABF2 layout the recording was mapped with; the run hands it to the library.
    std::optional<DecoderSettings> layout_;
    std::filesystem::path picked_path_;
    double start_ = 0.0, end_ = 0.0;
    std::optional<std::vector<double>> timeseries_data_;
    bool window_read_ = false;  // some window has been read since the recording was loaded
    std::vector<double> frequencies_, density_, rms_;

    DetectionSettings settings_{runtime_paths().state_dir(), runtime_paths().data_dir()};
    DetectionPanel* panel_ = nullptr;
    std::optional<std::filesystem::path> analysis_folder_;
    std::optional<std::pair<double, double>> baseline_fit_;  // mean, stdev in pA
    std::filesystem::path library_path_;
    std::function<void(QDialog&)> dialog_driver_;
    std::vector<EventBand> drawn_bands_;
    std::vector<BaselineSegment> drawn_blocks_;
    // Owned by the plot; the pointers go null when a redraw clears it.
    std::map<Overlay, QPointer<QCPGraph>> overlays_;
    QPointer<QCPGraph> band_lower_;  // the band's lower edge, filled up to its upper edge
};

}  // namespace tessaline
