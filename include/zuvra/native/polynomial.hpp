#pragma once
// Horner evaluation, Lagrange interpolation and a compensated dot product. Units are the caller's.

#include <span>

namespace zuvra::native {

// c[0] + c[1] x + ... + c[n-1] x^(n-1) by Horner's rule, p = p*x + c[i] from the top coefficient
// down. An empty list gives 0.
double horner(std::span<const double> coefficients, double x);

// The Lagrange interpolating polynomial through (x_points[i], y_points[i]) at x: the sum over i,
// in order, of y[i] times the product over j != i, in increasing j, of (x - x[j])/(x[i] - x[j]).
// Repeated abscissae are not detected (they divide by zero). std::runtime_error
// "Lagrange points must have same size" when the two spans differ in length.
double lagrange_interpolate(std::span<const double> x_points, std::span<const double> y_points,
                            double x);

// sum of a[i]*b[i] over the entries of a, the rounded products summed with Kahan's compensation
// (W. Kahan, Further remarks on reducing truncation errors, CACM 8(1), 1965). An empty a gives 0.
// std::invalid_argument when b is shorter than a; entries of b beyond a's length are ignored.
double compensated_dot(std::span<const double> a, std::span<const double> b);

}  // namespace zuvra::native
