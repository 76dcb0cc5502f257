// RawDataTab: the open-pore baseline fit of the drawn window, the detection threshold drawn from
// it, and the overlays the setup panel's baseline and threshold fields redraw.
#include <qcustomplot.h>

#include <QLineEdit>
#include <cmath>
#include <stdexcept>

#include "core/common/NumberFormat.h"
#include "core/common/TraceScope.h"
#include "core/numerics/BaselineFit.h"
#include "gui/plotting/Figure.h"
#include "gui/plotting/PlotStyle.h"
#include "gui/prompts/EntryCheck.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/tabs/AnalysisContext.h"
#include "gui/tabs/DetectionPanel.h"
#include "gui/tabs/RawDataTab.h"

namespace tessaline {

namespace {

constexpr const char* SEGMENTATION = DetectionSettings::SEGMENTATION_SECTION;
const QColor GREEN(0x2C, 0xA0, 0x2C);
const QColor RED(0xD6, 0x27, 0x28);

// Zero gives 0, not 1, so a level computed from a mean of exactly 0 falls on the mean itself.
double sign_of(double x) {
    return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

// Two decimals keep the panel's fields short: 90.123 becomes 90.12. std::round takes halves away
// from zero, so negative values mirror positive ones.
double round2(double x) {
    return std::round(x * 100.0) / 100.0;
}

// The format decides the number of decimals and must hold exactly one conversion that takes a
// double.
QString one_decimal(const char* format, double value) {
    return QString::asprintf(format, value);
}

// A panel field's number; a text that is not one stops with a plain message.
double field_number(const DetectionPanel& panel, const char* name) {
    return number_in(panel.var(name), name, std::nullopt, std::nullopt);
}

}  // namespace

// Null when no such overlay is on record. The graph belongs to the plot, so callers must not
// delete it.
QCPGraph* RawDataTab::threshold_line() const {
    const auto found = overlays_.find(Overlay::Threshold);
    return found == overlays_.end() ? nullptr : found->second.data();
}
QCPGraph* RawDataTab::baseline_line() const {
    const auto found = overlays_.find(Overlay::Baseline);
    return found == overlays_.end() ? nullptr : found->second.data();
}
// Gives the upper edge, which carries the fill and the legend entry. The lower edge is held apart
// in band_lower_.
QCPGraph* RawDataTab::baseline_band() const {
    const auto found = overlays_.find(Overlay::Band);
    return found == overlays_.end() ? nullptr : found->second.data();
}
QCPGraph* RawDataTab::manual_baseline_line() const {
    const auto found = overlays_.find(Overlay::ManualBaseline);
    return found == overlays_.end() ? nullptr : found->second.data();
}

std::optional<std::pair<double, double>> RawDataTab::fit_baseline() {
    TESSALINE_TRACE("RawDataTab.fit_baseline");
    if (!timeseries_data_)
        throw std::runtime_error("Baseline fit: no window of the recording is held");
    const BaselineFitResult fit = tessaline::fit_baseline(*timeseries_data_);
    if (fit.error == BaselineFitError::NoPeak) return std::nullopt;
    if (!fit.ok()) throw std::runtime_error("Baseline fit: " + fit.status.message());
    return std::make_pair(fit.mean_pA, fit.stdev_pA);
}

// Forgets the overlay and deletes its graph, and returns true only if the plot really removed one.
// It does not replot, so the old line stays on screen until the caller does.
bool RawDataTab::remove_overlay(Overlay which) {
    const auto found = overlays_.find(which);
    if (found == overlays_.end()) return false;
    QCustomPlot* plot = figure_->plot();
    bool removed = false;
    if (found->second) removed = plot->removePlottable(found->second.data());
    // The band consists of two graphs, and only the upper one is in overlays_. Without this step
    // the invisible lower edge would stay in the plot.
    if (which == Overlay::Band && band_lower_) {
        plot->removePlottable(band_lower_.data());
        band_lower_ = nullptr;
    }
    overlays_.erase(found);
    return removed;
}

// Draws a horizontal line over the window and records it under its kind. Neither the axis ranges
// nor the screen are updated here; show_legend() does the replot for the callers.
void RawDataTab::draw_level(Overlay which, double level_pA, const QColor& colour,
                            const QString& label) {
    QCustomPlot* plot = figure_->plot();
    // The end follows from the samples held: from 10 s, 5000 samples at 1000 Hz reach to 15 s.
    // Without samples the window's nominal end is used.
    const double right = timeseries_data_
                             ? start_ + static_cast<double>(timeseries_data_->size()) / samplerate_
                             : end_;
    QCPGraph* line = plot->addGraph(plot->xAxis, plot->yAxis);
    // Two points are enough for a level. The last argument tells QCustomPlot that the keys are
    // already in ascending order, so it skips the sort.
    line->setData(QVector<double>{start_, right}, QVector<double>{level_pA, level_pA}, true);
    QPen pen(colour);
    pen.setWidthF(2.0);
    line->setPen(pen);
    line->setName(label);
    // Replaces the recorded pointer without deleting an earlier graph, so the caller has to call
    // remove_overlay() for this kind first.
    overlays_[which] = line;
}

// QCustomPlot fills between two graphs, so the band is made of two lines without a pen, the upper
// one filled down to the lower one.
void RawDataTab::draw_band(double low_pA, double high_pA, const QString& label) {
    QCustomPlot* plot = figure_->plot();
    const double right = timeseries_data_
                             ? start_ + static_cast<double>(timeseries_data_->size()) / samplerate_
                             : end_;
    QColor fill = GREEN;
    // A quarter opaque, so the trace stays visible through the band.
    fill.setAlphaF(0.25);
    QCPGraph* lower = plot->addGraph(plot->xAxis, plot->yAxis);
    lower->setData(QVector<double>{start_, right}, QVector<double>{low_pA, low_pA}, true);
    lower->setPen(Qt::NoPen);
    // A new graph joins the legend by itself; taking this one out leaves one entry for the whole
    // band.
    lower->removeFromLegend();
    QCPGraph* upper = plot->addGraph(plot->xAxis, plot->yAxis);
    upper->setData(QVector<double>{start_, right}, QVector<double>{high_pA, high_pA}, true);
    upper->setPen(Qt::NoPen);
    upper->setBrush(fill);
    upper->setChannelFillGraph(lower);
    upper->setName(label);
    band_lower_ = lower;
    overlays_[Overlay::Band] = upper;
}

// Also does the replot that makes the overlay changes before it visible, so it has to be called
// last.
void RawDataTab::show_legend() {
    QCustomPlot* plot = figure_->plot();
    QFont font = plot->legend->font();
    font.setPointSize(10);
    plot->legend->setFont(font);
    plot->legend->setVisible(true);
    plot->replot();
}

// Fits the baseline of the held window, draws threshold, noise band and mean, and stores the
// values derived from them. It needs held samples, since fit_baseline() throws without them.
void RawDataTab::set_threshold() {
    TESSALINE_TRACE("RawDataTab.set_threshold");
    remove_overlay(Overlay::Threshold);
    remove_overlay(Overlay::Baseline);
    remove_overlay(Overlay::Band);
    const std::optional<std::pair<double, double>> fit = fit_baseline();
    if (!fit) {
        // The old overlays are already gone from the plot but not from the screen, and this path
        // never reaches show_legend().
        figure_->plot()->replot();
        context_.prompts().error(
            "Fit Failed",
            "Baseline fit failed. Try a different data segment or specify the baseline manually");
        return;
    }
    // Must be stored before save_threshold(), which reads it and returns at once when it is empty.
    baseline_fit_ = fit;
    const auto [mean, stdev] = *fit;
    const std::optional<SettingValue> setting = settings_.get(SEGMENTATION, "Detection Threshold");
    // The setting may be held as a double or a whole number, and both are accepted below. A
    // missing value or a text stops the drawing.
    if (!setting || std::holds_alternative<std::string>(*setting))
        throw std::runtime_error("Detection Threshold is not set in " + std::string(SEGMENTATION));
    const double threshold = std::holds_alternative<double>(*setting)
                                 ? std::get<double>(*setting)
                                 : static_cast<double>(std::get<std::int64_t>(*setting));
    // The threshold counts standard deviations from the mean towards zero. Mean 100, stdev 2 and
    // threshold 5 give 100 - 10 = 90; with mean -100 the level is -90.
    const double level = mean - sign_of(mean) * threshold * stdev;
    draw_level(Overlay::Threshold, level, RED, one_decimal("Threshold: %.1f pA", level));
    // Gets the multiple back from the drawn level: |90 - 100| / 2 = 5. With a stdev of zero the
    // division is impossible, so the configured value is passed on.
    save_threshold(stdev > 0.0 ? std::abs(level - mean) / stdev : threshold);
    // For mean 100 and stdev 2 the band runs from 92 to 108, the same limits that save_threshold()
    // stores as minimum and maximum baseline.
    draw_band(mean - 4.0 * stdev, mean + 4.0 * stdev, one_decimal("RMS Noise: %.1f pA", stdev));
    draw_level(Overlay::Baseline, mean, GREEN, one_decimal("Baseline: %.1f pA", mean));
    show_legend();
}

// Needs a stored fit, because the baseline limits come from its mean and stdev and not from the
// argument.
void RawDataTab::save_threshold(double threshold) {
    TESSALINE_TRACE("RawDataTab.save_threshold");
    if (!baseline_fit_) return;
    const auto [mean, stdev] = *baseline_fit_;
    const double low = round2(mean - 4.0 * stdev);
    const double high = round2(mean + 4.0 * stdev);
    // During the first "New Analysis" the threshold is set before a panel exists, so the fields
    // are filled only when there is one.
    if (panel_ != nullptr) {
        panel_->set_var("Detection Threshold", format_double(round2(threshold)));
        // The hysteresis is kept one above the threshold: 5 gives 6. update_baseline_overlay()
        // keeps the same distance when the threshold is edited.
        panel_->set_var("Detection Hysteresis", format_double(round2(threshold + 1.0)));
        panel_->set_var("Minimum Baseline", format_double(low));
        panel_->set_var("Maximum Baseline", format_double(high));
    }
    // Written straight into the settings, also while the panel does not pass edits on.
    settings_.set(SEGMENTATION, "Minimum Baseline", low);
    // Together with the minimum above, this lets a panel that is built afterwards start from the
    // fitted limits.
    settings_.set(SEGMENTATION, "Maximum Baseline", high);
}

// Called with the lower-case name of the field that was left. Each branch redraws only the
// overlays that depend on that field, and other names end without a replot.
void RawDataTab::update_baseline_overlay(const std::string& field_name) {
    TESSALINE_TRACE("RawDataTab.update_baseline_overlay");
    // save_vars() is false while the settings are rebuilt or the panel is being replaced, and
    // field events in that time must not redraw anything.
    if (panel_ == nullptr || !panel_->save_vars() || !figure_) return;
    bool removed = false;
    if (field_name == "maximum baseline" || field_name == "minimum baseline") {
        if (!baseline_fit_) return;
        const auto [mean, stdev] = *baseline_fit_;
        // Both fields are read before any overlay is removed, so a text that is not a number
        // throws with the plot still intact.
        const double low = field_number(*panel_, "Minimum Baseline");
        const double high = field_number(*panel_, "Maximum Baseline");
        removed |= remove_overlay(Overlay::Baseline);
        removed |= remove_overlay(Overlay::Band);
        removed |= remove_overlay(Overlay::ManualBaseline);
        draw_level(Overlay::Baseline, mean, GREEN, one_decimal("Baseline: %.1f pA", mean));
        // The edges come from the edited fields, while the label still shows the fitted stdev.
        draw_band(low, high, one_decimal("RMS Noise: %.1f pA", stdev));
    } else if (field_name == "detection threshold") {
        const double threshold = field_number(*panel_, "Detection Threshold");
        // Updated before the test for a fit, so the hysteresis follows the threshold even when no
        // line can be drawn.
        panel_->set_var("Detection Hysteresis", format_double(threshold + 1.0));
        if (!baseline_fit_) return;
        const auto [mean, stdev] = *baseline_fit_;
        removed |= remove_overlay(Overlay::Threshold);
        const double level = mean - sign_of(mean) * threshold * stdev;
        draw_level(Overlay::Threshold, level, RED, one_decimal("Threshold: %.1f pA", level));
    } else if (field_name == "manual baseline mean" || field_name == "manual baseline stdev") {
        // The manual values stand in for the fit, so this branch works without one. All its fields
        // are read before the first overlay goes.
        const double manual_mean = field_number(*panel_, "Manual Baseline Mean");
        const double manual_stdev = field_number(*panel_, "Manual Baseline Stdev");
        const double threshold = field_number(*panel_, "Detection Threshold");
        removed |= remove_overlay(Overlay::Threshold);
        removed |= remove_overlay(Overlay::Baseline);
        // The first of the band and the manual line found.
        if (!remove_overlay(Overlay::Band))
            removed |= remove_overlay(Overlay::ManualBaseline);
        else
            removed = true;
        draw_level(Overlay::ManualBaseline, manual_mean, GREEN,
                   QString::asprintf("Baseline Stats: %.1f/%.1f pA", manual_mean, manual_stdev));
        // The same rule as for the fitted baseline: mean -50, stdev 1.5 and threshold 6 give -50 +
        // 9 = -41.
        const double level = manual_mean - sign_of(manual_mean) * threshold * manual_stdev;
        draw_level(Overlay::Threshold, level, RED, one_decimal("Threshold: %.1f pA", level));
    } else {
        return;
    }
    // Drawn at once, whether or not an earlier line made way for the new one.
    (void)removed;
    show_legend();
}

// Marks the events of the shown window. It neither removes earlier rectangles nor replots; both
// are left to the caller.
void RawDataTab::draw_event_bands() {
    // Cleared before the flags are tested, so the list is empty whenever no bands are drawn.
    drawn_bands_.clear();
    const TraceOverlaySources sources = context_.trace_overlay_sources();
    if (!sources.events_flag || !sources.overlay_flag || sources.rate == nullptr) return;
    QCustomPlot* plot = figure_->plot();
    drawn_bands_ = event_bands(*sources.rate, start_, end_);
    for (const EventBand& band : drawn_bands_) {
        // Every kind other than Accepted is shown in red.
        QColor fill = band.kind == EventBandKind::Accepted ? GREEN : RED;
        fill.setAlphaF(0.3);
        auto* rect = new QCPItemRect(plot);
        // Start and end follow the time axis in seconds, while the height is a fraction of the
        // axis rectangle, so zooming in current does not shorten the bands.
        rect->topLeft->setTypeX(QCPItemPosition::ptPlotCoords);
        rect->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
        rect->bottomRight->setTypeX(QCPItemPosition::ptPlotCoords);
        rect->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
        rect->topLeft->setCoords(band.start_s, 0.0);
        rect->bottomRight->setCoords(band.end_s, 1.0);
        rect->setPen(Qt::NoPen);
        rect->setBrush(fill);
    }
}

// Draws the levels of each baseline segment in the window. As with the event bands, the list is
// emptied first and the replot is left to the caller.
void RawDataTab::draw_baseline_blocks() {
    drawn_blocks_.clear();
    const TraceOverlaySources sources = context_.trace_overlay_sources();
    if (!sources.baseline_flag || sources.baseline == nullptr) return;
    QCustomPlot* plot = figure_->plot();
    drawn_blocks_ =
        baseline_segments(*sources.baseline, start_, end_, sources.threshold, sources.hysteresis);
    const QColor yellow(0xE6, 0xC2, 0x00);
    for (const BaselineSegment& block : drawn_blocks_) {
        const struct {
            double level;
            QColor colour;
        } lines[] = {{block.hysteresis_level_pA, yellow},
                     {block.threshold_level_pA, yellow},
                     {block.mean_pA, Qt::black}};
        // The mean comes last, so its black line is painted over a yellow one at the same level.
        for (const auto& line : lines) {
            auto* item = new QCPItemLine(plot);
            // Line items use plot coordinates by default, so time and level can be given directly.
            item->start->setCoords(block.start_s, line.level);
            item->end->setCoords(block.end_s, line.level);
            QPen pen(line.colour);
            pen.setStyle(Qt::DashLine);
            pen.setWidthF(1.5);
            item->setPen(pen);
        }
    }
}

}  // namespace tessaline
