/*
 * Checks peak detection against stored reference results and against small signals worked out by
 * hand. The reference test walks one file with a single line cursor: the signal first, then blocks
 * made of a header with the criteria and a peak count, followed by one row per peak. The other
 * tests cover flat tops, signal ends, and the prominence, height and width limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/numerics/PeakFinding.h"
#include "core/numerics/ReferenceData.h"

namespace tessaline {
namespace {

// An empty optional leaves that criterion unset. The word has to be caught first, because
// std::stod throws on text that is not a number.
std::optional<double> limit(const std::string& text) {
    if (text == "none") return std::nullopt;
    return std::stod(text);
}

TEST(FindPeaks, MatchesReferenceOnARoundedRandomWalk) {
    const auto lines = test::data_lines("peaks.txt");
    const auto x = test::numbers(lines[0]);
    std::size_t line = 1;
    int cases = 0;
    while (line < lines.size()) {
        std::istringstream head(lines[line++]);
        std::string word, height, prominence, width;
        std::size_t count = 0;
        head >> word >> height >> prominence >> width >> count;
        ASSERT_EQ(word, "case");
        PeakCriteria criteria;
        criteria.height_min = limit(height);
        criteria.prominence_min = limit(prominence);
        criteria.width_min = limit(width);
        const Peaks peaks = find_peaks(x, criteria);
        // The cursor has already moved past the header, so line - 1 names the current case in
        // failure messages.
        SCOPED_TRACE(lines[line - 1]);
        // Must stop the test on a mismatch: the loop below indexes the peaks by the count from the
        // file.
        ASSERT_EQ(peaks.size(), count);
        for (std::size_t k = 0; k < count; ++k) {
            const auto row = test::numbers(lines[line++]);
            // Row columns are index, left base, right base, prominence, width, left and right
            // crossing, and the height at which the width is measured.
            EXPECT_EQ(peaks.indices[k], static_cast<std::size_t>(row[0]));
            EXPECT_EQ(peaks.left_bases[k], static_cast<std::size_t>(row[1]));
            EXPECT_EQ(peaks.right_bases[k], static_cast<std::size_t>(row[2]));
            EXPECT_DOUBLE_EQ(peaks.prominences[k], row[3]);
            EXPECT_NEAR(peaks.widths[k], row[4], 1e-12);
            EXPECT_NEAR(peaks.left_ips[k], row[5], 1e-12);
            EXPECT_NEAR(peaks.right_ips[k], row[6], 1e-12);
            EXPECT_DOUBLE_EQ(peaks.width_heights[k], row[7]);
        }
        ++cases;
    }
    // Guards against a shortened file, which would otherwise pass with fewer cases.
    EXPECT_EQ(cases, 5);
}

TEST(FindPeaks, PlateausAndEnds) {
    struct Case {
        std::vector<double> x;
        std::vector<std::size_t> peaks;
    };
    const Case cases[] = {
        {{0, 1, 1, 0}, {1}},           // even plateau: left of the middle
        {{0, 1, 1, 1, 0}, {2}},        // odd plateau: its middle
        {{0, 2, 2, 2, 2, 3, 0}, {5}},  // a rising plateau is no peak
        {{0, 1, 1, 1}, {}},            // plateau running to the end
        {{3, 1, 2}, {}},               // ends never hold a peak
        {{1, 2}, {}},
        {{}, {}},
        {{0, 5, 0, 5, 0}, {1, 3}},
    };
    // A flat top reports (first + last) / 2 rounded down: samples 1 to 2 give 1, samples 1 to 3
    // give 2.
    for (const Case& c : cases) EXPECT_EQ(find_peaks(c.x).indices, c.peaks);
}

TEST(FindPeaks, ProminenceAndInterpolatedWidth) {
    // Peak 4 at index 2 with bases 0 (value 0) and 4 (value 1): prominence 4 - 1 = 3, width
    // measured at 2.5 between the interpolated crossings 1.25 and 3.25.
    const std::vector<double> x{0, 2, 4, 3, 1, 6, 0};
    const Peaks all = find_peaks(x);
    ASSERT_EQ(all.indices, (std::vector<std::size_t>{2, 5}));
    EXPECT_DOUBLE_EQ(all.prominences[0], 3.0);
    EXPECT_EQ(all.left_bases[0], 0U);
    EXPECT_EQ(all.right_bases[0], 4U);
    // Half the prominence below the top: 4 - 3 / 2 = 2.5. The left crossing is then 1 + (2.5 - 2)
    // / (4 - 2) = 1.25.
    EXPECT_DOUBLE_EQ(all.width_heights[0], 2.5);
    EXPECT_DOUBLE_EQ(all.left_ips[0], 1.25);   // between 2 (at 1) and 4 (at 2)
    EXPECT_DOUBLE_EQ(all.right_ips[0], 3.25);  // between 3 (at 3) and 1 (at 4)
    EXPECT_DOUBLE_EQ(all.widths[0], 2.0);
    EXPECT_DOUBLE_EQ(all.prominences[1], 6.0);  // nothing higher on either side

    PeakCriteria strict;
    strict.prominence_min = 4.0;
    EXPECT_EQ(find_peaks(x, strict).indices, (std::vector<std::size_t>{5}));
    // Reset between checks, since a leftover prominence limit of 4 would also remove the peak at
    // index 2.
    strict = {};
    strict.height_max = 5.0;
    EXPECT_EQ(find_peaks(x, strict).indices, (std::vector<std::size_t>{2}));
    strict = {};
    // The widths are 2.0 and 1.1 (the second from 4.4 to 5.5, at height 3), so neither peak
    // reaches 2.3.
    strict.width_min = 2.3;
    EXPECT_EQ(find_peaks(x, strict).indices, (std::vector<std::size_t>{}));
}

}  // namespace
}  // namespace tessaline
