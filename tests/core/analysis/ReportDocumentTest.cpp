// The report's text parts: number and text forms on the page, which figures a report has, and
// the page's notes for sections left out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/analysis/ReportDocument.h"

namespace tessaline {
namespace {

TEST(ReportDocument, PageNumbers) {
    // The digit count sets the decimals but never rounds the integer part: 29.8765 with 3 digits
    // gives 29.9, while 12345.6 with 4 still gives 12346. Very small and very large values switch
    // to an exponent, and NaN becomes a dash.
    struct Case {
        double value;
        int significant;
        const char* text;
    } const cases[] = {
        {29.8765, 3, "29.9"},
        {0.0789, 2, "0.079"},
        {12345.6, 4, "12346"},
        {120.5, 4, "120.5"},
        {0.0, 3, "0.00"},
        {-3.14159, 3, "-3.14"},
        {2.5e-5, 3, "2.5e-05"},
        {3.2e9, 3, "3.2e+09"},
        {std::numeric_limits<double>::quiet_NaN(), 3, "–"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_number(c.value, c.significant), c.text) << c.value;
}

TEST(ReportDocument, EscapesEveryTextFromFiles) {
    // The input has its own ampersand, which must be escaped once, without touching those that the
    // other replacements add.
    EXPECT_EQ(html_escape("<b>\"a\" & 'b'</b>"),
              "&lt;b&gt;&quot;a&quot; &amp; &#39;b&#39;&lt;/b&gt;");
}

TEST(ReportDocument, SectionsWithoutDataHaveNoFigureButANote) {
    AnalysisReport report;
    report.analysis_dir = "/data/run<1>";
    report.events_total = 3;
    report.events_rejected = 3;
    // Pairs of type and count: all three events have type 2, whose name is the "Too short" looked
    // for in the page.
    report.type_counts = {{2, 3}};
    report.notes = {{"baseline", "baseline.csv is missing from the analysis folder."},
                    {"events", "no accepted event"}};
    EXPECT_TRUE(report_figures(report).empty());

    const std::string html = report_html(report, {}, {"1.0", "today"});
    EXPECT_NE(html.find("Not shown: baseline.csv is missing"), std::string::npos);
    EXPECT_NE(html.find("/data/run&lt;1&gt;"), std::string::npos);
    EXPECT_NE(html.find("Too short"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);

    const std::string json = report_summary_json(report, {}, {"1.0", "today"});
    // A section without data stays in the JSON as null, and its note names the section, so a
    // reader can tell why it is empty.
    EXPECT_NE(json.find("\"baseline\": null"), std::string::npos);
    EXPECT_NE(json.find("\"section\": \"baseline\""), std::string::npos);
}

}  // namespace
}  // namespace tessaline
