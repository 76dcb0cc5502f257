#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ClusteringTestSupport.h"
#include "core/numerics/clustering/GaussianMixture.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

using testing::adjusted_rand_index;
using testing::make_blobs;

// The closest two centres are about 6.1 apart and the largest spread is 0.5, so there is
// practically no overlap and tests may demand a perfect score. The blobs hold 360 points in total.
PointSet separated_blobs(std::vector<int>* truth) {
    return make_blobs(
        {{{0, 0, 0}, 0.3, 120}, {{6, 0, 1}, 0.5, 80}, {{0, 7, -2}, 0.4, 100}, {{5, 6, 5}, 0.2, 60}},
        11, truth);
}

TEST(GaussianMixture, RecoversSeparatedBlobs) {
    std::vector<int> truth;
    const auto points = separated_blobs(&truth);
    GaussianMixtureOptions options;
    options.n_components = 4;
    options.n_init = 5;
    options.seed = 3;
    const auto fit = fit_gaussian_mixture(points, options);
    // An ASSERT rather than an EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(fit.ok()) << fit.error();
    EXPECT_DOUBLE_EQ(adjusted_rand_index(fit->labels, truth), 1.0);
    ASSERT_EQ(fit->confidences.size(), points.n_points);
    // Posteriors are stored point by point: component c of point i is at i * 4 + c.
    ASSERT_EQ(fit->posteriors.size(), points.n_points * 4);
    for (std::size_t i = 0; i < points.n_points; ++i) {
        double sum = 0.0;
        for (int c = 0; c < 4; ++c) sum += fit->posteriors[i * 4 + c];
        EXPECT_NEAR(sum, 1.0, 1e-12);
        // The confidence is defined as the posterior of the assigned component, not as a separate
        // measure.
        EXPECT_DOUBLE_EQ(fit->confidences[i], fit->posteriors[i * 4 + fit->labels[i]]);
        EXPECT_GT(fit->confidences[i], 0.99);
    }
    double weight_sum = 0.0;
    for (double w : fit->weights) weight_sum += w;
    EXPECT_NEAR(weight_sum, 1.0, 1e-12);
}

TEST(GaussianMixture, SameSeedSameLabelsWhateverTheThreadCount) {
    // Overlapping blobs, so different initialisations end in different fits.
    const auto points =
        make_blobs({{{0, 0}, 1.0, 150}, {{1.5, 0.5}, 1.0, 150}, {{0.5, 2}, 0.8, 100}}, 5, nullptr);
    GaussianMixtureOptions options;
    options.n_components = 3;
    options.n_init = 12;
    options.seed = 99;
    std::vector<GaussianMixtureResult> fits;
    // The 12 starts divide evenly among 1 and 2 threads but not among 5, so the uneven split is
    // covered as well.
    for (unsigned threads : {1U, 2U, 5U}) {
        options.n_threads = threads;
        auto fit = fit_gaussian_mixture(points, options);
        ASSERT_TRUE(fit.ok()) << fit.error();
        fits.push_back(fit.take());
    }
    for (std::size_t i = 1; i < fits.size(); ++i) {
        // Exact equality, without renaming or tolerance: the winning start must be picked by its
        // result and index, not by which thread finishes first.
        EXPECT_EQ(fits[i].labels, fits[0].labels);
        EXPECT_EQ(fits[i].confidences, fits[0].confidences);
        EXPECT_EQ(fits[i].best_init, fits[0].best_init);
    }
}

TEST(GaussianMixture, MatchesReferenceLogLikelihood) {
    const auto points = testing::points_from_rows(
        testing::read_number_rows(testing::clustering_data_path("gmm_points.csv")));
    // Stops here if the file was not found, since reading it would then give zero points.
    ASSERT_EQ(points.n_points, 600U);
    const auto reference =
        testing::read_number_rows(testing::clustering_data_path("gmm_reference.csv"));
    // With no reference rows the loop below would run zero times and the test would pass without
    // checking a thing.
    ASSERT_FALSE(reference.empty());
    for (const auto& row : reference) {
        GaussianMixtureOptions options;
        // Reference columns are component count, number of starts and the expected mean
        // log-likelihood. Seeds need not match the reference, because the best fit is compared and
        // not a single run.
        options.n_components = static_cast<int>(row[0]);
        options.n_init = static_cast<int>(row[1]);
        options.seed = 1;
        const auto fit = fit_gaussian_mixture(points, options);
        ASSERT_TRUE(fit.ok()) << fit.error();
        // Per point, within 1e-3 of the reference's best fit over the same number of starts.
        EXPECT_NEAR(fit->mean_log_likelihood, row[2], 1e-3) << "k = " << row[0];
    }
}

TEST(GaussianMixture, BadInputIsAnError) {
    std::vector<int> truth;
    auto points = make_blobs({{{0, 0}, 1.0, 3}}, 1, &truth);
    GaussianMixtureOptions options;
    options.n_components = 4;
    options.n_init = 2;
    const auto too_few = fit_gaussian_mixture(points, options);
    ASSERT_FALSE(too_few.ok());
    EXPECT_NE(too_few.error().find("4 clusters to 3 points"), std::string::npos);

    options.n_components = 2;
    points.values[1] = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(test::fails_with(fit_gaussian_mixture(points, options),
                                 "the points to cluster contain non-finite values"));

    options.n_init = 0;
    EXPECT_TRUE(
        test::fails_with(fit_gaussian_mixture(make_blobs({{{0, 0}, 1.0, 10}}, 1, nullptr), options),
                         "the stability must be at least 1"));

    // Beyond the bounds each sizes memory and time past any use: refused before any start.
    const auto many = make_blobs({{{0, 0}, 1.0, 10}}, 1, nullptr);
    options.n_init = MAX_GMM_INITIALISATIONS + 1;
    EXPECT_EQ(fit_gaussian_mixture(many, options).error(), "the stability must be at most 1000");
    options.n_init = 1;
    options.n_components = MAX_GMM_COMPONENTS + 1;
    EXPECT_EQ(fit_gaussian_mixture(many, options).error(),
              "the number of clusters must be at most 1000");
}

TEST(GaussianMixture, DuplicatePointsStayFinite) {
    // Two distinct values repeated: the regularisation keeps both covariances invertible.
    PointSet points;
    points.n_dims = 2;
    for (int i = 0; i < 20; ++i) {
        // Even indices are (0, 0) and odd ones (5, 5), so points 0 and 1 below stand for the two
        // groups.
        const double v = i % 2 == 0 ? 0.0 : 5.0;
        points.values.insert(points.values.end(), {v, v});
    }
    points.n_points = 20;
    GaussianMixtureOptions options;
    options.n_components = 2;
    options.n_init = 3;
    const auto fit = fit_gaussian_mixture(points, options);
    ASSERT_TRUE(fit.ok()) << fit.error();
    // A singular covariance would show up here as an infinite or NaN likelihood.
    EXPECT_TRUE(std::isfinite(fit->mean_log_likelihood));
    EXPECT_NE(fit->labels[0], fit->labels[1]);
}

}  // namespace
}  // namespace tessaline
