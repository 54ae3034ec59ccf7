/*
 * Evaluates a polynomial, interpolates through sample points and forms a dot product with error
 * compensation, each by a direct loop over spans of doubles and without any state shared between
 * calls.
 */
#include "zuvra/native/polynomial.hpp"

#include <cstddef>
#include <stdexcept>

namespace zuvra::native {

// coefficients[0] is the constant term and the loop starts from the highest one. For {1, 2, 3} at
// x = 2: p = 3, then 8, then 17 = 1 + 2·2 + 3·4. An empty span gives 0.
double horner(std::span<const double> coefficients, double x) {
    double p = 0.0;
    for (std::size_t i = coefficients.size(); i-- > 0;) {
        p = p * x + coefficients[i];
    }
    return p;
}

double lagrange_interpolate(std::span<const double> x_points, std::span<const double> y_points,
                            double x) {
    if (x_points.size() != y_points.size()) {
        throw std::runtime_error("Lagrange points must have same size");
    }
    // No points give 0. Equal x values make a denominator zero, so the result becomes infinite or
    // NaN.
    double sum = 0.0;
    for (std::size_t i = 0; i < x_points.size(); ++i) {
        double term = y_points[i];
        for (std::size_t j = 0; j < x_points.size(); ++j) {
            if (j != i) {
                term = term * ((x - x_points[j]) / (x_points[i] - x_points[j]));
            }
        }
        sum = sum + term;
    }
    return sum;
}

double compensated_dot(std::span<const double> a, std::span<const double> b) {
    if (b.size() < a.size()) {
        throw std::invalid_argument("compensated_dot: second vector is shorter than the first");
    }
    // c holds the low-order part that was lost when y was added to s, and it is subtracted from
    // the next product. Each product is rounded before this compensation, and entries of b past
    // a.size() are ignored.
    double s = 0.0;
    double c = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double y = a[i] * b[i] - c;
        const double t = s + y;
        c = (t - s) - y;
        s = t;
    }
    return s;
}

}  // namespace zuvra::native
