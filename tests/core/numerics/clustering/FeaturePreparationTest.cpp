#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/numerics/clustering/FeaturePreparation.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

// One row of the scale table: offset and divisor are the expected results for values under norm.
struct ScaleCase {
    const char* name;
    std::vector<double> values;
    Normalization norm;
    double offset;
    double divisor;
};

TEST(FeaturePreparation, NormalizationScales) {
    // The outlier 100 pulls the three methods far apart, so a mix-up between them cannot pass.
    const std::vector<double> fixture{1, 2, 3, 4, 100};
    // Gauss: mean 22, population standard deviation sqrt(((21^2+20^2+19^2+18^2)+78^2)/5).
    const double gauss_sd = std::sqrt((441.0 + 400 + 361 + 324 + 6084) / 5.0);
    // With an even count both medians average the middle pair: 1 2 4 10 has median 3, and the
    // deviations 2 1 1 7 sort to 1 1 2 7, giving 1.5. In the negative Max case the median is -1
    // and the absolute values sort to 0 1 1 2 4; rank 3.6 gives 2 + 0.6 * 2 = 3.2. A zero spread
    // must yield divisor 1, so that scaling does not divide by zero.
    const std::vector<ScaleCase> cases{
        // Max: median 3, 90th percentile of |x| at rank 3.6 -> 4 + 0.6 * 96.
        {"max", fixture, Normalization::Max, 3.0, 61.6},
        {"gauss", fixture, Normalization::Gauss, 22.0, gauss_sd},
        // MAD: median 3, deviations 2 1 0 1 97 -> 1.
        {"mad", fixture, Normalization::MAD, 3.0, 1.0},
        {"mad even count", {1, 2, 4, 10}, Normalization::MAD, 3.0, 1.5},
        {"none", fixture, Normalization::None, 0.0, 1.0},
        // More than half the values equal: the MAD is 0 and the divisor becomes 1.
        {"mad of zero", {5, 5, 5, 1, 9}, Normalization::MAD, 5.0, 1.0},
        {"max of zero", {0, 0, 0, 0}, Normalization::Max, 0.0, 1.0},
        {"max negative", {-4, -2, -1, 0, 1}, Normalization::Max, -1.0, 3.2},
        {"gauss of constant", {7, 7, 7}, Normalization::Gauss, 7.0, 1.0},
        {"empty", {}, Normalization::MAD, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        const auto scale = normalization_scale(c.values, c.norm);
        EXPECT_NEAR(scale.offset, c.offset, 1e-12) << c.name;
        EXPECT_NEAR(scale.divisor, c.divisor, 1e-12) << c.name;
    }
}

TEST(FeaturePreparation, DefaultNormsResolveByColumn) {
    EXPECT_EQ(resolve_normalization(Normalization::Default, "area_pC"), Normalization::Gauss);
    EXPECT_EQ(resolve_normalization(Normalization::Default, "intra_crossings"), Normalization::Max);
    EXPECT_EQ(resolve_normalization(Normalization::Default, "level_current_pA"),
              Normalization::MAD);
    EXPECT_EQ(resolve_normalization(Normalization::Default, "n_levels"), Normalization::None);
    // A name without a table entry falls back to None instead of failing.
    EXPECT_EQ(resolve_normalization(Normalization::Default, "not_a_column"), Normalization::None);
    // An explicit choice wins over the column's default.
    EXPECT_EQ(resolve_normalization(Normalization::Gauss, "duration_us"), Normalization::Gauss);
    // Pins the table size, so adding or removing a default column means changing this number too.
    EXPECT_EQ(default_norms().size(), 38U);
    for (const auto& [column, norm] : default_norms()) {
        // The table holds normalizations as text; a misspelt one would otherwise show up only when
        // its column is used.
        EXPECT_TRUE(parse_normalization(norm).has_value()) << column;
    }
    // Parsing is case-sensitive: the accepted spelling is "MAD".
    EXPECT_FALSE(parse_normalization("mad").has_value());
    EXPECT_EQ(normalization_name(*parse_normalization("Gauss")), "Gauss");
}

TEST(FeaturePreparation, LogStepFollowsSignOfMean) {
    // The mean is negative, so the values are negated before the base-10 logarithm: -10 becomes 1
    // and -1000 becomes 3.
    std::vector<double> negative{-10, -100, -1000};
    apply_log_step(negative);
    EXPECT_DOUBLE_EQ(negative[0], 1.0);
    EXPECT_DOUBLE_EQ(negative[2], 3.0);
    // A value of the other sign stays in the list and becomes non-finite.
    std::vector<double> mixed{10, 100, -1};
    // The mean is 109 / 3, so no sign is flipped and -1 has no real logarithm. Keeping the entry
    // preserves the match between list positions and points.
    apply_log_step(mixed);
    EXPECT_EQ(mixed.size(), 3U);
    EXPECT_DOUBLE_EQ(mixed[1], 2.0);
    EXPECT_FALSE(std::isfinite(mixed[2]));
}

TEST(FeaturePreparation, PreparesPointRows) {
    // The input holds one inner vector per feature, whereas the result holds one row per point, so
    // the values are transposed on the way.
    const std::vector<std::vector<double>> columns{{10, 100, 1000}, {1, 2, 6}};
    // The first feature is only logged, giving 1 2 3; the second resolves its default through the
    // column name.
    const std::vector<FeatureSpec> features{{"duration_us", true, Normalization::None},
                                            {"level_current_pA", false, Normalization::Default}};
    const auto points = prepare_points(columns, features);
    ASSERT_TRUE(points.ok()) << points.error();
    ASSERT_EQ(points->n_points, 3U);
    ASSERT_EQ(points->n_dims, 2U);
    // Second feature: MAD, median 2, deviations 1 0 4 -> divisor 1.
    const std::vector<double> expected{1, -1, 2, 0, 3, 4};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ(points->values[i], expected[i]);
}

TEST(FeaturePreparation, BadFeaturesAreErrors) {
    const std::vector<FeatureSpec> logged{{"duration_us", true, Normalization::MAD}};
    const auto mixed = prepare_points({{5, 50, -2}}, logged);
    ASSERT_FALSE(mixed.ok());
    EXPECT_NE(mixed.error().find("duration_us"), std::string::npos);
    EXPECT_NE(mixed.error().find("log step"), std::string::npos);

    const auto zero = prepare_points({{0, 1, 2}, {0, 0, 0}}, {{"a", false, Normalization::None},
                                                              {"b", true, Normalization::None}});
    EXPECT_TRUE(test::fails_with(zero,
                                 "feature 'b' has a non-finite value at row 0 after the log step "
                                 "(values of both signs, or zeros)"));

    const auto nan = prepare_points({{1, std::numeric_limits<double>::quiet_NaN()}},
                                    {{"a", false, Normalization::None}});
    EXPECT_TRUE(test::fails_with(nan, "feature 'a' has a non-finite value at row 1"));

    EXPECT_FALSE(prepare_points({{1, 2}, {1}}, {{"a"}, {"b"}}).ok());
    EXPECT_TRUE(test::fails_with(prepare_points({}, {}), "no feature columns were given"));
}

}  // namespace
}  // namespace tessaline
