#pragma once
// Writes a report folder: the figures drawn with the program's own plotting code (Figure,
// PlotStyle, DenseScatter) as PNG and SVG under figures/, then index.html and summary.json.
// Runs without any display: a QApplication on the offscreen platform is made when the process
// has none.
#include <filesystem>
#include <memory>
#include <vector>

#include "core/analysis/AnalysisReport.h"
#include "core/analysis/ReportDocument.h"
#include "core/common/Result.h"

class QApplication;

namespace tessaline {

// Keeps a QApplication alive for the report's drawing; does nothing when one exists.
class HeadlessPlotting {
  public:
    HeadlessPlotting();
    ~HeadlessPlotting();
    HeadlessPlotting(const HeadlessPlotting&) = delete;
    HeadlessPlotting& operator=(const HeadlessPlotting&) = delete;

  private:
    std::unique_ptr<QApplication> application_;
};

// Draws every figure of the list into out_dir/figures/ (created when missing).
Status render_report_figures(const AnalysisReport& report, const std::vector<ReportFigure>& figures,
                             const std::filesystem::path& out_dir);

// Figures, index.html and summary.json into out_dir (created when missing). svg false writes
// the figures as PNG only: half the files, for batches on a shared file system.
Status write_report_folder(const AnalysisReport& report, const ReportMeta& meta,
                           const std::filesystem::path& out_dir, bool svg = true);

}  // namespace tessaline
