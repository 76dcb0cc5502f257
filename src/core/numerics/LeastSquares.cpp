#include "core/numerics/LeastSquares.h"

#include <Eigen/Dense>
#include <cmath>
#include <unsupported/Eigen/NonLinearOptimization>

namespace tessaline {

namespace {

// Holds a reference, so the problem must outlive the functor. The spans point straight into
// Eigen's storage; its default column-major layout is what makes the Jacobian index j *
// residual_count + i correct.
struct Functor {
    const LeastSquaresProblem& problem;
    int n;
    int values() const { return static_cast<int>(problem.residual_count); }
    int inputs() const { return n; }
    int operator()(const Eigen::VectorXd& p, Eigen::VectorXd& fvec) const {
        problem.residuals({p.data(), static_cast<std::size_t>(p.size())},
                          {fvec.data(), static_cast<std::size_t>(fvec.size())});
        // Eigen takes a negative return as a request to stop, so 0 means carry on.
        return 0;
    }
    int df(const Eigen::VectorXd& p, Eigen::MatrixXd& fjac) const {
        problem.jacobian({p.data(), static_cast<std::size_t>(p.size())},
                         {fjac.data(), static_cast<std::size_t>(fjac.size())});
        return 0;
    }
};

const char* status_text(Eigen::LevenbergMarquardtSpace::Status status) {
    using namespace Eigen::LevenbergMarquardtSpace;
    switch (status) {
        case ImproperInputParameters:
            return "improper input parameters";
        case TooManyFunctionEvaluation:
            return "too many function evaluations";
        case FtolTooSmall:
            return "no further reduction in the sum of squares is possible";
        case XtolTooSmall:
            return "no further improvement in the parameters is possible";
        case GtolTooSmall:
            return "the residuals are orthogonal to the Jacobian to machine precision";
        case UserAsked:
            return "stopped";
        default:
            return "did not converge";
    }
}

}  // namespace

LeastSquaresFit levenberg_marquardt(const LeastSquaresProblem& problem, std::vector<double> start,
                                    int max_evaluations) {
    LeastSquaresFit fit;
    const int n = static_cast<int>(start.size());
    if (problem.residual_count < start.size()) {
        fit.parameters = std::move(start);
        fit.converged = Status::failure("fewer data points than parameters");
        return fit;
    }
    Functor functor{problem, n};
    Eigen::LevenbergMarquardt<Functor, double> lm(functor);
    lm.parameters.maxfev = max_evaluations;
    Eigen::VectorXd p = Eigen::Map<const Eigen::VectorXd>(start.data(), n);
    const auto status = lm.minimize(p);
    using namespace Eigen::LevenbergMarquardtSpace;
    const bool converged = status == RelativeReductionTooSmall || status == RelativeErrorTooSmall ||
                           status == RelativeErrorAndReductionTooSmall || status == CosinusTooSmall;
    fit.converged = converged ? Status::success() : Status::failure(status_text(status));
    fit.evaluations = static_cast<int>(lm.nfev);
    fit.parameters.assign(p.data(), p.data() + n);
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(fit.parameters[static_cast<std::size_t>(i)])) {
            fit.converged = Status::failure("the parameters are not finite");
        }

    Eigen::VectorXd residuals(static_cast<Eigen::Index>(problem.residual_count));
    functor(p, residuals);
    fit.sum_of_squares = residuals.squaredNorm();
    Eigen::MatrixXd jacobian(static_cast<Eigen::Index>(problem.residual_count), n);
    functor.df(p, jacobian);
    const Eigen::MatrixXd normal = jacobian.transpose() * jacobian;
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(normal);
    if (lu.isInvertible()) {
        const Eigen::MatrixXd inverse = lu.inverse();
        fit.inverse_normal_matrix.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                fit.inverse_normal_matrix[static_cast<std::size_t>(r * n + c)] = inverse(r, c);
    }
    return fit;
}

}  // namespace tessaline
