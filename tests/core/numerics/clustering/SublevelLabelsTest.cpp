#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/numerics/clustering/SublevelLabels.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

TEST(SublevelLabels, ExpandsInnerLabelsAroundBaselines) {
    // Three events with 4, 3 and 2 levels; inner labels 0, 1 (first event) and 2 (second).
    const auto columns =
        expand_sublevel_labels({1, 1, 1, 1, 2, 2, 2, 3, 3}, {0, 1, 2}, {0.9, 0.8, 0.7});
    ASSERT_TRUE(columns.ok()) << columns.error();
    EXPECT_EQ(columns->labels, (std::vector<int>{-2, 0, 1, -2, -2, 2, -2, -2, -2}));
    EXPECT_EQ(columns->confidences, (std::vector<double>{1, 0.9, 0.8, 1, 1, 0.7, 1, 1, 1}));
}

TEST(SublevelLabels, RowsFollowTheirEventWhateverTheRowOrder) {
    // Rows of events 7 and 3 interleaved: inner labels come ordered by event id (3 first).
    const auto columns =
        expand_sublevel_labels({7, 3, 7, 3, 7, 3, 3}, {30, 31, 70}, {0.3, 0.4, 0.7});
    ASSERT_TRUE(columns.ok()) << columns.error();
    EXPECT_EQ(columns->labels, (std::vector<int>{-2, -2, 70, 30, -2, 31, -2}));
    EXPECT_EQ(columns->confidences, (std::vector<double>{1, 1, 0.7, 0.3, 1, 0.4, 1}));
}

TEST(SublevelLabels, ShortEventsAndCountMismatches) {
    // An event with a single level row has no inner level.
    const auto short_events = expand_sublevel_labels({1, 2, 2, 2}, {5}, {0.5});
    ASSERT_TRUE(short_events.ok()) << short_events.error();
    EXPECT_EQ(short_events->labels, (std::vector<int>{-2, -2, 5, -2}));

    EXPECT_TRUE(test::fails_with(expand_sublevel_labels({1, 1, 1, 1}, {0}, {1.0}),
                                 "got 1 labels for 2 inner sublevels"));       // too few labels
    EXPECT_FALSE(expand_sublevel_labels({1, 1, 1}, {0, 1}, {1.0, 1.0}).ok());  // left over
    EXPECT_FALSE(expand_sublevel_labels({1, 1, 1}, {0}, {}).ok());             // lengths differ
    EXPECT_TRUE(test::fails_with(expand_sublevel_labels({std::nan("")}, {}, {}),
                                 "a sublevel row has no event id"));
}

TEST(SublevelLabels, MergeSetsLabelAndFullConfidence) {
    std::vector<int> labels{0, 2, 1, 2, -1};
    std::vector<double> confidences{0.5, 0.6, 0.7, 0.8, 0.0};
    EXPECT_EQ(merge_labels(labels, confidences, 2, 0), 2U);
    EXPECT_EQ(labels, (std::vector<int>{0, 0, 1, 0, -1}));
    EXPECT_EQ(confidences, (std::vector<double>{0.5, 1.0, 0.7, 1.0, 0.0}));
    EXPECT_EQ(merge_labels(labels, confidences, 7, 0), 0U);
}

}  // namespace
}  // namespace tessaline
