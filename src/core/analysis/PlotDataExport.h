#pragma once
// The numbers behind the last statistics plot, and their CSV export: subsets side by side,
// shorter series padded with empty cells.
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

// export_type values the plots set.
inline constexpr const char* EXPORT_SCATTER = "scatter";
inline constexpr const char* EXPORT_HIST1D = "hist1d";
inline constexpr const char* EXPORT_HIST2D = "hist2d";
inline constexpr const char* EXPORT_3D_SCATTER = "3d_scatter";
inline constexpr const char* EXPORT_CAPTURE_RATE = "capture_rate";

struct PlotData {
    std::string export_type;           // empty: nothing drawn since the last load
    std::vector<std::string> subsets;  // drawn series, in drawing order
    // Per subset (hist2d: one flat series each for X centres, Y centres and counts).
    //   scatter, 3d_scatter: values; hist1d: bin centres (x) and counts (y);
    //   capture_rate: histogram bin centres (x) and counts (y) of each subset's fit.
    std::vector<std::vector<double>> xdata, ydata, zdata;
};

// Display names shown in the column choosers at export time; x_title is the X title of
// "hist1d" ("Log({0})" around the name when the X axis is logged).
struct ExportTitles {
    std::string x, y, z;
    std::string x_title;
};

struct ExportTable {
    std::vector<std::string> header;
    std::vector<std::vector<double>> columns;  // side by side; shorter ones are padded on writing
};

// Throws std::invalid_argument for an unknown or empty export_type or series that do not match
// the subsets.
ExportTable plot_export_table(const PlotData& data, const ExportTitles& titles);
// Header row, then one row per line of the longest column; numbers in their shortest form,
// missing cells empty. Written through a temporary file, so a failure leaves the old file.
std::string plot_export_csv(const ExportTable& table);
Status export_plot_data(const PlotData& data, const ExportTitles& titles,
                        const std::filesystem::path& path);

}  // namespace tessaline
