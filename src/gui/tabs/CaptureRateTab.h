#pragma once
// Capture Rate tab: the exponential fit to the inter-event delays of one subset, drawn as the
// histogram of log10 delays with the fitted curve, and beside it the maximum-likelihood rate
// above the dead time with its curve. The numbers come from core
// (src/core/analysis/SubsetCaptureRate.h); this class draws and asks.
#include <optional>
#include <string>
#include <vector>

#include "gui/tabs/TabWidget.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tessaline {

class AnalysisContext;
class Figure;
struct CaptureRateFit;

class CaptureRateTab : public TabWidget {
    Q_OBJECT
  public:
    explicit CaptureRateTab(AnalysisContext& context, QWidget* parent = nullptr);
    ~CaptureRateTab() override;

    // Fills the frames; called on the first analysis load.
    void layout_rate_tab();
    bool laid_out() const { return figure_ != nullptr; }

    // "Fit Capture Rate": fits the chosen subset and replaces the picture.
    void capture_rate();

    void update_subset_choices(const std::vector<std::string>& subset_names) override;

    // Controls, for the program's own drivers and tests.
    QComboBox* subset_chooser() const { return rate_subset_; }
    QLineEdit* bins_entry() const { return bins_; }
    QLineEdit* dead_time_entry() const { return dead_time_; }
    QPushButton* fit_button() const { return fit_button_; }
    Figure* figure() const { return figure_; }
    // The legend text of the fitted curve of the last fit; empty before any.
    const std::string& last_legend() const { return last_legend_; }
    // The legend of the maximum-likelihood curve of the last fit; empty when it had none.
    const std::string& last_mle_legend() const { return last_mle_legend_; }

  private:
    // Empty entry: automatic; otherwise a whole number, or std::invalid_argument.
    std::optional<std::int64_t> bins_of() const;
    // Empty entry: estimated; otherwise seconds >= 0, or std::invalid_argument.
    std::optional<double> dead_time_of() const;

    AnalysisContext& context_;
    QComboBox* rate_subset_ = nullptr;
    QLineEdit* bins_ = nullptr;
    QLineEdit* dead_time_ = nullptr;
    QPushButton* fit_button_ = nullptr;
    Figure* figure_ = nullptr;
    std::string last_legend_;
    std::string last_mle_legend_;
};

}  // namespace tessaline
