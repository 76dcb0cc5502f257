#pragma once
// Raw Data tab: a time window of the loaded recording, optionally low-pass filtered, and the
// power spectral density of that window with its cumulative RMS noise. The samples, the filter
// and the spectrum come from core (DataMap, Welch); this class asks, draws and keeps the state.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/tabs/TabWidget.h"

class QLineEdit;
class QPushButton;

namespace tessaline {

class AnalysisContext;
class DataMap;
class Figure;

class RawDataTab : public TabWidget {
    Q_OBJECT
  public:
    explicit RawDataTab(AnalysisContext& context, QWidget* parent = nullptr);
    ~RawDataTab() override;

    // Builds the controls grid and the figure; called once by the main window.
    void layout_timeseries_tab();

    // File > "Load Timeseries" commands. Binary recordings are mapped with the layout held in
    // "Last Used" of the decoder settings; the picked file alone is loaded.
    void load_chimera_data();
    void load_arbitrary_binary_data();

    // Reads [start, end) into timeseries_data(); each argument overrides its entry.
    void load_mapped_data(std::optional<double> start = std::nullopt,
                          std::optional<double> end = std::nullopt,
                          std::optional<double> cutoff = std::nullopt,
                          std::optional<int> order = std::nullopt);
    void update_trace();
    void update_psd();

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
    Figure* figure() const { return figure_; }

  private:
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
    std::filesystem::path picked_path_;
    double start_ = 0.0, end_ = 0.0;
    std::optional<std::vector<double>> timeseries_data_;
    bool window_read_ = false;  // some window has been read since the recording was loaded
    std::vector<double> frequencies_, density_, rms_;
};

}  // namespace tessaline
