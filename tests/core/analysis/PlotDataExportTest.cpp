// Export of the numbers behind the last plot: titles per layout, side-by-side padding.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/analysis/PlotDataExport.h"

namespace tessaline {
namespace {

// getline drops the line ends, and a final newline adds no empty last line, so the size is the
// header plus the data rows.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

const ExportTitles titles{"Duration", "Blockage", "Depth", "Log(Duration)"};

TEST(PlotDataExport, TitlesOfEveryLayout) {
    // Layouts draw on different titles: the 1-D histogram takes the fourth one, the 2-D histogram
    // leaves out the dataset name, and the capture rate ignores the titles passed in.
    const struct {
        PlotData data;
        std::string header;
    } cases[] = {
        {{EXPORT_SCATTER, {"Full Dataset", "short"}, {{1}, {2}}, {{3}, {4}}, {}},
         "Full Dataset_Duration,Full Dataset_Blockage,short_Duration,short_Blockage"},
        {{EXPORT_HIST1D, {"a", "b"}, {{1}, {2}}, {{3}, {4}}, {}},
         "Log(Duration),a Count,Log(Duration),b Count"},
        {{EXPORT_3D_SCATTER, {"a"}, {{1}}, {{2}}, {{3}}}, "a_Duration,a_Blockage,a_Depth"},
        {{EXPORT_HIST2D, {"a"}, {{1}}, {{2}}, {{3}}}, "Duration,Blockage,Count"},
        {{EXPORT_CAPTURE_RATE, {"a"}, {{1}}, {{2}}, {}}, "a Event Delay (s),a Probability"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.data.export_type);
        EXPECT_EQ(lines(plot_export_csv(plot_export_table(row.data, titles))).front(), row.header);
    }
    EXPECT_THROW(plot_export_table({"pie", {"a"}, {{1}}, {{2}}, {}}, titles),
                 std::invalid_argument);
    // Two names with one series each for x and y do not match up, which is refused just like an
    // unknown layout.
    EXPECT_THROW(plot_export_table({EXPORT_SCATTER, {"a", "b"}, {{1}}, {{2}}, {}}, titles),
                 std::invalid_argument);
}

TEST(PlotDataExport, ShorterSeriesArePaddedWithEmptyCells) {
    PlotData data{EXPORT_HIST1D, {"a", "b"}, {}, {}, {}};
    // Row 0 is the header, so 12 values fill rows 1 to 12 and padding starts at row 13. The longer
    // series sets the size: 20 + 1 = 21.
    data.xdata = {std::vector<double>(12, 0.5), std::vector<double>(20, 1.25)};
    data.ydata = {std::vector<double>(12, 3.0), std::vector<double>(20, 4.0)};
    const std::vector<std::string> rows = lines(plot_export_csv(plot_export_table(data, titles)));
    ASSERT_EQ(rows.size(), 21u);
    EXPECT_EQ(rows[1], "0.5,3,1.25,4");
    EXPECT_EQ(rows[12], "0.5,3,1.25,4");
    EXPECT_EQ(rows[13], ",,1.25,4");
    EXPECT_EQ(rows[20], ",,1.25,4");
}

TEST(PlotDataExport, WritesTheFileAndReportsAFolderThatIsNotThere) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "tessaline_plot_export_test.csv";
    // The values show the number format: no padding zeros, and exponents for very small or large
    // values, as in 2e-05 and 1e+16.
    PlotData data{EXPORT_SCATTER, {"a"}, {{0.1, 2e-5}}, {{1e16, -3}}, {}};
    ASSERT_TRUE(export_plot_data(data, titles, path));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "a_Duration,a_Blockage\n0.1,1e+16\n2e-05,-3\n");
    std::filesystem::remove(path);
    // The export does not create the folder, and the failure comes back as a false result.
    EXPECT_FALSE(export_plot_data(data, titles, "/no/such/folder/plot.csv"));
}

}  // namespace
}  // namespace tessaline
