#pragma once
// Natural cubic smoothing spline by Reinsch's construction (C. H. Reinsch, Smoothing by spline
// functions, Numer. Math. 10, 1967): the curve g with knots x minimising
//     sum (y[i] - g(x[i]))^2 + p * integral g''(t)^2 dt
// over natural cubic splines. One symmetric pentadiagonal system (R + p Q^T Q) gamma = Q^T y gives
// the second derivatives gamma at the interior knots; the fitted values are y - p Q gamma.
// Units are the caller's; p has the unit of y^2 / (y''^2 x), and p = 0 interpolates.

#include <span>
#include <vector>

namespace zuvra::native {

class CubicSmoothingSpline {
public:
    // Validates, in this order (std::invalid_argument): x non-empty and as long as y; p finite and
    // >= 0; then at each knot in turn, x[i] and y[i] finite and x[i] > x[i-1]. Fits at once.
    // std::runtime_error "CubicSmoothingSpline Cholesky: system is not positive-definite" when a
    // pivot of the factorisation is not > 0 (NaN included), and
    // "CubicSmoothingSpline: fit is not finite" when the system or its solution overflows.
    CubicSmoothingSpline(std::vector<double> x, std::vector<double> y, double p);

    // The fitted curve at a finite target; held flat at the end fitted values outside
    // [x[0], x[n-1]]. std::invalid_argument for a non-finite target.
    double evaluate(double target) const;

    std::vector<double> get_knots() const { return x_; }
    // Fitted values at the knots.
    std::vector<double> get_y_hat() const { return y_hat_; }
    // Second derivatives of the curve at the knots, 0 at both ends.
    std::vector<double> get_M() const { return m_; }

private:
    std::vector<double> x_;
    std::vector<double> y_;
    double p_;
    std::vector<double> h_;
    std::vector<double> y_hat_;
    std::vector<double> m_;
};

// Solves A gamma = r for the symmetric pentadiagonal A with main diagonal d (m entries), first
// off-diagonal e (m - 1) and second off-diagonal g (m - 2), by the banded Cholesky factorisation
// A = L L^T, L with diagonal D, subdiagonals E and G. The spline's solver: std::runtime_error
// "CubicSmoothingSpline Cholesky: system is not positive-definite" when a square-root argument is
// not > 0, a NaN argument included. m >= 1; e and g may be longer than needed.
std::vector<double> solve_pentadiagonal_cholesky(std::span<const double> d,
                                                 std::span<const double> e,
                                                 std::span<const double> g,
                                                 std::span<const double> r);

}  // namespace zuvra::native
