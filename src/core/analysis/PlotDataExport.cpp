/*
 * Turns the data of a plot into a table of titled columns and writes that table as CSV.
 * export_plot_data runs the whole chain: plot_export_table checks the series and names the
 * columns, plot_export_csv makes the text, and replace_file stores it. Series are matched to
 * subsets by position, so both must be in the same order.
 */
#include "core/analysis/PlotDataExport.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/common/Csv.h"
#include "core/common/NumberFormat.h"
#include "core/common/ReplaceFile.h"

namespace tessaline {

namespace {

// Guards the indexing by subset in plot_export_table; what names the axis in the message.
void require_per_subset(const PlotData& data, const std::vector<std::vector<double>>& series,
                        const char* what) {
    if (series.size() != data.subsets.size())
        throw std::invalid_argument(std::string("plot data: ") + what + " has " +
                                    std::to_string(series.size()) + " series for " +
                                    std::to_string(data.subsets.size()) + " subsets");
}

}  // namespace

ExportTable plot_export_table(const PlotData& data, const ExportTitles& titles) {
    ExportTable table;
    // The values are copied, so the table does not depend on the plot data afterwards.
    auto add = [&](std::string title, const std::vector<double>& column) {
        table.header.push_back(std::move(title));
        table.columns.push_back(column);
    };
    const std::string& kind = data.export_type;
    // Handled before the checks per subset, because this kind has one series per axis however many
    // subsets there are.
    if (kind == EXPORT_HIST2D) {
        if (data.xdata.size() != 1 || data.ydata.size() != 1 || data.zdata.size() != 1)
            throw std::invalid_argument("plot data: a 2-D histogram has one series per axis");
        add(titles.x, data.xdata[0]);
        add(titles.y, data.ydata[0]);
        add("Count", data.zdata[0]);
        return table;
    }
    require_per_subset(data, data.xdata, "X");
    require_per_subset(data, data.ydata, "Y");
    // Only this kind reads zdata by subset, so the others may leave it empty.
    if (kind == EXPORT_3D_SCATTER) require_per_subset(data, data.zdata, "Z");
    for (std::size_t s = 0; s < data.subsets.size(); ++s) {
        const std::string& subset = data.subsets[s];
        if (kind == EXPORT_HIST1D) {
            // The X title carries no subset name, so with two subsets the same title appears
            // twice, each time before that subset's counts.
            add(titles.x_title, data.xdata[s]);
            add(subset + " Count", data.ydata[s]);
        } else if (kind == EXPORT_SCATTER) {
            add(subset + "_" + titles.x, data.xdata[s]);
            add(subset + "_" + titles.y, data.ydata[s]);
        } else if (kind == EXPORT_3D_SCATTER) {
            add(subset + "_" + titles.x, data.xdata[s]);
            add(subset + "_" + titles.y, data.ydata[s]);
            add(subset + "_" + titles.z, data.zdata[s]);
        } else if (kind == EXPORT_CAPTURE_RATE) {
            add(subset + " Event Delay (s)", data.xdata[s]);
            add(subset + " Probability", data.ydata[s]);
        } else {
            throw std::invalid_argument("plot data: unknown plot kind '" + kind + "'");
        }
    }
    return table;
}

std::string plot_export_csv(const ExportTable& table) {
    std::string text;
    for (std::size_t c = 0; c < table.header.size(); ++c) {
        if (c) text += ',';
        text += csv_quote_field(table.header[c]);
    }
    text += '\n';
    std::size_t rows = 0;
    for (const auto& column : table.columns) rows = std::max(rows, column.size());
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            if (c) text += ',';
            // The comma is written even when the cell is empty, which keeps later columns in
            // place: columns 1, 2, 3 and 4 alone give the lines "1,4", "2," and "3,".
            if (r < table.columns[c].size()) text += format_double(table.columns[c][r], false);
        }
        text += '\n';
    }
    return text;
}

Status export_plot_data(const PlotData& data, const ExportTitles& titles,
                        const std::filesystem::path& path) {
    // The text is complete before the file is touched. Series that do not match the subsets leave
    // here as an exception, not as a Status, so callers must handle both.
    const std::string text = plot_export_csv(plot_export_table(data, titles));
    return replace_file(path, [&](std::FILE* file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
}

}  // namespace tessaline
