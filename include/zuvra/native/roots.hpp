#pragma once
// Bracketed scalar solvers, grid scans for roots and extrema of a function of time, and the
// fixed-point light-time solution. The abscissa is in the objective's own unit (Julian days for
// the event searches); `tol` is an abscissa tolerance and, where stated, a function-value one.
//
// Every objective is taken by value: each solver owns its copy and the scanners hand a fresh copy
// to every refinement. An error thrown by an objective propagates unchanged out of the solver,
// abandoning the search; an empty objective throws std::bad_function_call when first called.
// Running out of iterations is never an error: the solvers return their current best abscissa. The
// two grid scans poll for cancellation once per step (cancellation.hpp), so every search built on
// them can be abandoned part-way.

#include <functional>
#include <vector>

#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

using ScalarFunction = std::function<double(double)>;
// Position (AU) of a target at a time (days).
using PositionFunction = std::function<Vec3(double)>;

// A zero of f in the bracket [a, b] (either order) by Brent's method: inverse quadratic
// interpolation, secant and bisection (R. P. Brent, Algorithms for Minimization without
// Derivatives, 1973, ch. 4, in the formulation with an explicit bisection flag). Stops when
// |f(b)| < tol or |b - a| < tol or after max_iter iterations. Calls f 2 + (iterations) times.
// std::runtime_error "brent_root: root not bracketed" when f(a)*f(b) > 0 (0 and NaN pass).
double brent_root(ScalarFunction f, double a, double b, double tol = 1e-12, int max_iter = 100);

// The abscissa of a minimum of f in [a, b], a < b, by Brent's parabolic interpolation with
// golden-section steps (Brent 1973, ch. 5, procedure localmin); relative tolerance tol, absolute
// tol/10. Does not test that a minimum is bracketed. Calls f 1 + (iterations) times.
double brent_minimize(ScalarFunction f, double a, double b, double tol = 1e-12, int max_iter = 100);

// A zero of f in [a, b] by Newton steps on df, falling back to bisection whenever a step would
// leave the bracket, be longer than half of it, or divide by |df| < tol. Only the bracket width
// (< tol) or a bisection that cannot move ends the iteration early, so a Newton approach from
// one side runs to max_iter. Returns at once an end or the
// midpoint whose |f| < tol; otherwise std::runtime_error "newton_safe: root not bracketed" when
// f(a)*f(b) > 0. Calls f and df 3 + 3 * (iterations) times in all.
double newton_safe(ScalarFunction f, ScalarFunction df, double a, double b, double tol = 1e-12,
                   int max_iter = 100);

// Zeros of f on [a, b], ascending: f sampled at a, a + dt, ... up to b; every step whose end
// values have a product <= 0 is refined by brent_root(f, step, tol, 100). A zero exactly at an
// interior sample is reported by both adjacent steps; a step holding an even number of zeros
// yields none. std::invalid_argument when a or b is infinite, dt <= 0, or dt is too small to
// advance the scan epoch (checked before the first call at a, and again at every step). A NaN
// dt or span end is passed through: the scan then ends at the first comparison.
std::vector<double> find_roots(ScalarFunction f, double a, double b, double dt, double tol = 1e-12);

// Strict local extrema of f on [a, b], ascending: f sampled at a, a + dt, a + 2 dt, ...; each
// sample strictly below (above) both neighbours is refined by brent_minimize over the two steps
// around it (of -f for a maximum), tol, 100 iterations. Ties detect nothing. Returns nothing,
// without calling f, when b < a + 2 dt. The same argument checks as find_roots, the step checked
// at every slide.
std::vector<double> find_extrema(ScalarFunction f, double a, double b, double dt,
                                 double tol = 1e-12);

// Light time (days) from a target to an observer at t_obs: tau = |target(t_obs - tau) - observer|
// times the light time of one AU, iterated from initial_tau until two iterates differ by less
// than tol or max_iter iterations have run (max_iter <= 0 returns initial_tau untouched).
// Positions in AU, t_obs in the target's time argument. Calls target once per iteration.
double solve_light_time(PositionFunction target, const Vec3& observer, double t_obs,
                        double initial_tau = 0.0, double tol = 1e-12, int max_iter = 10);

}  // namespace zuvra::native
