/*
 * Fits a cubic smoothing spline to strictly increasing knots and evaluates it. The constructor
 * validates the data and builds a symmetric pentadiagonal system for the second derivatives at the
 * interior knots. It solves that system with solve_pentadiagonal_cholesky, then stores the second
 * derivatives m_ (zero at both ends) and the smoothed knot values y_hat_. evaluate interpolates
 * these with the cubic-spline formula. The weight p trades smoothness against fidelity, and p = 0
 * gives y_hat_ equal to y_.
 */
#include "zuvra/native/smoothing_spline.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace zuvra::native {

namespace {

bool all_finite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

[[noreturn]] void not_finite() {
    throw std::runtime_error("CubicSmoothingSpline: fit is not finite");
}

}  // namespace

// Solves A gamma = r for a positive-definite A given by its diagonal d, first off-diagonal e and
// second off-diagonal g. It factors A = L L^T, with L's diagonal in diag and its subdiagonals in
// sub1 and sub2, then does forward and backward substitution. e needs m - 1 entries and g needs m
// - 2; m = 0 returns an empty vector.
std::vector<double> solve_pentadiagonal_cholesky(std::span<const double> d,
                                                 std::span<const double> e,
                                                 std::span<const double> g,
                                                 std::span<const double> r) {
    const std::size_t m = d.size();
    std::vector<double> diag(m);
    std::vector<double> sub1(m > 1 ? m - 1 : 0);
    std::vector<double> sub2(m > 2 ? m - 2 : 0);
    for (std::size_t j = 0; j < m; ++j) {
        double pivot = d[j];
        if (j >= 1) {
            pivot = pivot - sub1[j - 1] * sub1[j - 1];
        }
        if (j >= 2) {
            pivot = pivot - sub2[j - 2] * sub2[j - 2];
        }
        // Written as a negated comparison so that a NaN pivot fails too.
        if (!(pivot > 0.0)) {
            throw std::runtime_error(
                "CubicSmoothingSpline Cholesky: system is not positive-definite");
        }
        diag[j] = std::sqrt(pivot);
        // sub1[j] holds L[j+1][j], which exists only while j + 1 < m; sub2[j] holds L[j+2][j].
        if (j + 2 <= m) {
            double off = e[j];
            if (j >= 1) {
                off = off - sub2[j - 1] * sub1[j - 1];
            }
            sub1[j] = off / diag[j];
        }
        if (j + 3 <= m) {
            sub2[j] = g[j] / diag[j];
        }
    }

    std::vector<double> z(m);
    for (std::size_t k = 0; k < m; ++k) {
        double acc = r[k];
        if (k >= 1) {
            acc = acc - z[k - 1] * sub1[k - 1];
        }
        if (k >= 2) {
            acc = acc - z[k - 2] * sub2[k - 2];
        }
        z[k] = acc / diag[k];
    }

    std::vector<double> gamma(m);
    // Counts k from m - 1 down to 0 without the unsigned index wrapping past zero.
    for (std::size_t k = m; k-- > 0;) {
        double acc = z[k];
        if (k + 1 < m) {
            acc = acc - gamma[k + 1] * sub1[k];
        }
        if (k + 2 < m) {
            acc = acc - gamma[k + 2] * sub2[k];
        }
        gamma[k] = acc / diag[k];
    }
    return gamma;
}

CubicSmoothingSpline::CubicSmoothingSpline(std::vector<double> x, std::vector<double> y, double p)
    : x_(std::move(x)), y_(std::move(y)), p_(p) {
    if (x_.empty() || x_.size() != y_.size()) {
        throw std::invalid_argument(
            "CubicSmoothingSpline: x and y must have the same non-zero length");
    }
    if (!std::isfinite(p_) || p_ < 0.0) {
        throw std::invalid_argument("CubicSmoothingSpline: p must be finite and non-negative");
    }
    for (std::size_t i = 0; i < x_.size(); ++i) {
        if (!std::isfinite(x_[i]) || !std::isfinite(y_[i])) {
            throw std::invalid_argument("CubicSmoothingSpline: x and y values must be finite");
        }
        if (i > 0 && x_[i] <= x_[i - 1]) {
            throw std::invalid_argument(
                "CubicSmoothingSpline: x values must be strictly increasing");
        }
    }

    const std::size_t n = x_.size();
    h_.resize(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h_[i] = x_[i + 1] - x_[i];
    }
    // Knots spread over more than the double range overflow their spacing.
    if (!all_finite(h_)) {
        not_finite();
    }
    // One or two knots leave no interior unknowns, so evaluate draws straight lines through the
    // raw y values.
    if (n <= 2) {
        y_hat_ = y_;
        m_.assign(n, 0.0);
        return;
    }

    const std::size_t m = n - 2;
    const std::vector<double>& h = h_;
    std::vector<double> d(m);
    std::vector<double> e(m - 1);
    std::vector<double> g(m >= 2 ? m - 2 : 0);
    std::vector<double> r(m);
    for (std::size_t i = 0; i < m; ++i) {
        // Row i couples interior knot i + 1 with its two neighbours through h[i] and h[i + 1]. The
        // p-weighted part is the second-difference operator applied twice.
        const double f = 1.0 / h[i + 1] + 1.0 / h[i];
        d[i] = (h[i + 1] + h[i]) / 3.0 +
               (((f * f) + 1.0 / (h[i] * h[i])) + 1.0 / (h[i + 1] * h[i + 1])) * p_;
        r[i] = (y_[i] / h[i] - (1.0 / h[i + 1] + 1.0 / h[i]) * y_[i + 1]) + y_[i + 2] / h[i + 1];
    }
    for (std::size_t i = 0; i + 1 < m; ++i) {
        e[i] = h[i + 1] / 6.0 +
               ((2.0 / h[i + 1] + 1.0 / h[i]) + 1.0 / h[i + 2]) * (-1.0 / h[i + 1]) * p_;
    }
    for (std::size_t i = 0; i + 2 < m; ++i) {
        g[i] = (1.0 / (h[i + 2] * h[i + 1])) * p_;
    }
    // Extreme knot spacings or weights overflow the system; a solution from infinite entries
    // would be meaningless even where it came out finite.
    if (!all_finite(d) || !all_finite(e) || !all_finite(g) || !all_finite(r)) {
        not_finite();
    }

    const std::vector<double> gamma = solve_pentadiagonal_cholesky(d, e, g, r);

    m_.assign(n, 0.0);
    for (std::size_t k = 0; k < m; ++k) {
        m_[k + 1] = gamma[k];
    }
    y_hat_.resize(n);
    // q is entry j of the second-difference operator applied to gamma, and each y is pulled by p
    // times it. For example, with three knots: j = 0 gives gamma[0]/h[0], j = 1 gives -(1/h[1] +
    // 1/h[0]) gamma[0], and j = 2 gives gamma[0]/h[1].
    for (std::size_t j = 0; j < n; ++j) {
        double q;
        if (j == 0) {
            q = gamma[0] / h[0];
        } else if (j == n - 1) {
            q = gamma[m - 1] / h[n - 2];
        } else {
            q = 0.0;
            if (j >= 2) {
                q = gamma[j - 2] / h[j - 1] + q;
            }
            q = q - (1.0 / h[j] + 1.0 / h[j - 1]) * gamma[j - 1];
            if (j + 3 <= n) {
                q = gamma[j] / h[j] + q;
            }
        }
        y_hat_[j] = y_[j] - q * p_;
    }
    if (!all_finite(m_) || !all_finite(y_hat_)) {
        not_finite();
    }
}

// Outside the knots the end values are returned unchanged. Inside, upper_bound finds the first
// knot above target, and a and b are the fractional distances from each end, summing to 1. For
// example, knots 0, 1, 2 and target 0.5 give i = 0, k = 1 and a = b = 0.5.
double CubicSmoothingSpline::evaluate(double target) const {
    if (!std::isfinite(target)) {
        throw std::invalid_argument("CubicSmoothingSpline: target must be finite");
    }
    const std::size_t n = x_.size();
    if (target <= x_[0]) {
        return y_hat_[0];
    }
    if (target >= x_[n - 1]) {
        return y_hat_[n - 1];
    }
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(x_.begin(), x_.end(), target) - x_.begin());
    const std::size_t i = k - 1;
    const double s = h_[i];
    const double a = (target - x_[i]) / s;
    const double b = (x_[k] - target) / s;
    return (((a * a * a - a) * m_[k] + (b * b * b - b) * m_[i]) * (s * s)) / 6.0 +
           (a * y_hat_[k] + b * y_hat_[i]);
}

}  // namespace zuvra::native
