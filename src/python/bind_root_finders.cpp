/*
 * Exposes the native root finders, minimizer, extremum search and light-time solver to Python,
 * each driven by Python callables. Every entry creates one SignalCheck and hands it to
 * objective_function, which adapts each PythonObjective into the callable the native routine
 * takes. newton_safe adapts two callables, f and df, and both share the same SignalCheck. None of
 * these entries calls without_gil.
 */
#include "bindings.hpp"
#include "callables.hpp"
#include "zuvra/native/roots.hpp"

namespace zuvra::native::python {

void bind_root_finders(py::module_& m) {
    using Scalar = PythonObjective<double>;
    m.def(
        "brent_root",
        [](const Scalar& f, double a, double b, double tol, int max_iter) {
            // A fresh SignalCheck is made per call, and it lives until the native routine returns.
            SignalCheck signals;
            return brent_root(objective_function(f, signals), a, b, tol, max_iter);
        },
        py::arg("f"), py::arg("a"), py::arg("b"), py::arg("tol") = 1e-12,
        py::arg("max_iter") = 100);
    m.def(
        "brent_minimize",
        [](const Scalar& f, double a, double b, double tol, int max_iter) {
            SignalCheck signals;
            return brent_minimize(objective_function(f, signals), a, b, tol, max_iter);
        },
        py::arg("f"), py::arg("a"), py::arg("b"), py::arg("tol") = 1e-12,
        py::arg("max_iter") = 100);
    m.def(
        "newton_safe",
        [](const Scalar& f, const Scalar& df, double a, double b, double tol, int max_iter) {
            SignalCheck signals;
            // Both the function and its derivative are adapted with the same signals object.
            return newton_safe(objective_function(f, signals), objective_function(df, signals), a,
                               b, tol, max_iter);
        },
        py::arg("f"), py::arg("df"), py::arg("a"), py::arg("b"), py::arg("tol") = 1e-12,
        py::arg("max_iter") = 100);
    m.def(
        "find_roots",
        [](const Scalar& f, double a, double b, double dt, double tol) {
            SignalCheck signals;
            // find_roots and find_extrema take a step dt and a tolerance, with no iteration limit.
            return find_roots(objective_function(f, signals), a, b, dt, tol);
        },
        py::arg("f"), py::arg("a"), py::arg("b"), py::arg("dt"), py::arg("tol") = 1e-12);
    m.def(
        "find_extrema",
        [](const Scalar& f, double a, double b, double dt, double tol) {
            SignalCheck signals;
            return find_extrema(objective_function(f, signals), a, b, dt, tol);
        },
        py::arg("f"), py::arg("a"), py::arg("b"), py::arg("dt"), py::arg("tol") = 1e-12);
    // The target ephemeris is a Python callable returning a Vec3. initial_tau defaults to 0 and
    // max_iter to 10, while the bracketing solvers above default to 100.
    m.def(
        "solve_light_time",
        [](const PythonObjective<Vec3>& target_ephemeris, const Vec3& observer_pos, double t_obs,
           double initial_tau, double tol, int max_iter) {
            SignalCheck signals;
            return solve_light_time(objective_function(target_ephemeris, signals), observer_pos,
                                    t_obs, initial_tau, tol, max_iter);
        },
        py::arg("target_ephemeris"), py::arg("observer_pos"), py::arg("t_obs"),
        py::arg("initial_tau") = 0.0, py::arg("tol") = 1e-12, py::arg("max_iter") = 10);
}

}  // namespace zuvra::native::python
