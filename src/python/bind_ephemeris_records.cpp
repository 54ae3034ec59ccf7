/*
 * Binds the polynomial, Lagrange and Chebyshev record evaluators, which take their coefficients
 * and points as generic Python sequences. Each entry first converts its sequences into native
 * vectors, flat matrices or flat cubes with a label naming the argument for conversion errors,
 * then calls the native routine and converts its result back to lists. Only the bulk evaluation
 * releases the interpreter lock, and only around the native call. Results with derivatives come
 * back as a (values, derivatives) tuple of lists.
 */
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "zuvra/native/chebyshev.hpp"
#include "zuvra/native/hermite.hpp"
#include "zuvra/native/polynomial.hpp"

namespace zuvra::native::python {

namespace {

// Gives (values, derivatives), both lists of floats, for the two _with_derivative entries.
py::tuple values_and_derivatives(const ChebyshevValuesAndDerivatives& r) {
    return py::make_tuple(double_vector_to_list(r.values), double_vector_to_list(r.derivatives));
}

}  // namespace

void bind_ephemeris_records(py::module_& m) {
    m.def(
        "horner",
        [](const py::sequence& coeffs, double x) {
            return horner(sequence_to_double_vector(coeffs, "Horner coefficients"), x);
        },
        py::arg("coeffs"), py::arg("x"));
    m.def(
        "lagrange_interpolate",
        [](const py::sequence& x_pts, const py::sequence& y_pts, double x) {
            // Both point sets are converted before interpolating; no check here that their lengths
            // agree, that is left to lagrange_interpolate.
            const std::vector<double> xs = sequence_to_double_vector(x_pts, "Lagrange x points");
            const std::vector<double> ys = sequence_to_double_vector(y_pts, "Lagrange y points");
            return lagrange_interpolate(xs, ys, x);
        },
        py::arg("x_pts"), py::arg("y_pts"), py::arg("x"));

    m.def(
        "spk_chebyshev_record",
        [](const py::sequence& coeff_record, double s) {
            const FlatMatrix record =
                sequence_to_flat_matrix(coeff_record, "Evaluator coefficients");
            return double_vector_to_list(spk_chebyshev_record(record, s));
        },
        py::arg("coeff_record"), py::arg("s"));
    m.def(
        "spk_chebyshev_record_with_derivative",
        [](const py::sequence& coeff_record, double s, double derivative_scale) {
            const FlatMatrix record =
                sequence_to_flat_matrix(coeff_record, "Evaluator coefficients");
            return values_and_derivatives(
                spk_chebyshev_record_with_derivative(record, s, derivative_scale));
        },
        py::arg("coeff_record"), py::arg("s"), py::arg("derivative_scale"));
    m.def(
        "spk_chebyshev_series_record",
        [](const py::sequence& coefficients, std::int32_t record_index, double s) {
            // The whole coefficient cube is converted on each call although only the record at
            // record_index is evaluated, so evaluating many records of one series repeats the
            // conversion every time; the bulk entry below converts it once.
            const FlatCube series =
                sequence_to_flat_cube(coefficients, "Series evaluator coefficients");
            return double_vector_to_list(spk_chebyshev_series_record(series, record_index, s));
        },
        py::arg("coefficients"), py::arg("record_index"), py::arg("s"));
    m.def(
        "spk_chebyshev_series_record_with_derivative",
        [](const py::sequence& coefficients, std::int32_t record_index, double s,
           double derivative_scale) {
            const FlatCube series =
                sequence_to_flat_cube(coefficients, "Series evaluator coefficients");
            return values_and_derivatives(spk_chebyshev_series_record_with_derivative(
                series, record_index, s, derivative_scale));
        },
        py::arg("coefficients"), py::arg("record_index"), py::arg("s"),
        py::arg("derivative_scale"));
    m.def(
        "spk_chebyshev_series_bulk_evaluate",
        [](const py::sequence& coeff_series, const py::sequence& record_indices,
           const py::sequence& s_values, const py::sequence& derivative_scales, bool need_rates) {
            const FlatCube series =
                sequence_to_flat_cube(coeff_series, "Bulk evaluator coefficients");
            // Record indices go through their own converter into int32 values, unlike the
            // double-valued sequences around them.
            const std::vector<std::int32_t> indices = sequence_to_record_indices(record_indices);
            const std::vector<double> s =
                sequence_to_double_vector(s_values, "Bulk evaluator s values");
            const std::vector<double> scales =
                sequence_to_double_vector(derivative_scales, "Bulk evaluator derivative scales");
            // One record index, one s and one scale per evaluation point, so the three lengths
            // must agree; they are checked before the lock is released and the native work starts.
            check_bulk_workload_lengths(indices.size(), s.size(), scales.size());
            const ChebyshevBulkResult result = without_gil([&] {
                return spk_chebyshev_series_bulk_evaluate(series, indices, s, scales, need_rates);
            });
            // result.values holds count rows of width doubles back to back; flat_rows_to_list
            // splits them into rows, so 2 points of width 3 give [[v0, v1, v2], [v3, v4, v5]].
            py::list values = flat_rows_to_list(result.values.data(), result.count, result.width);
            // Rates stay None unless need_rates is true, so the returned tuple has two entries
            // either way.
            py::object rates = py::none();
            if (need_rates) {
                rates = flat_rows_to_list(result.rates.data(), result.count, result.width);
            }
            return py::make_tuple(std::move(values), std::move(rates));
        },
        py::arg("coeff_series"), py::arg("record_indices"), py::arg("s_values"),
        py::arg("derivative_scales"), py::arg("need_rates"));
    m.def(
        "spk_type13_record",
        [](const py::sequence& epochs, const py::sequence& states, std::uint64_t window_size,
           double jd) {
            const std::vector<double> epoch_values =
                sequence_to_double_vector(epochs, "Type13 epochs");
            const FlatMatrix state_table = sequence_to_flat_matrix(states, "Type13 states");
            // The native record gives a fixed array of six doubles, copied into a vector only so
            // the same list converter serves here.
            const std::array<double, 6> out =
                spk_type13_record(epoch_values, state_table, window_size, jd);
            return double_vector_to_list(std::vector<double>(out.begin(), out.end()));
        },
        py::arg("epochs"), py::arg("states"), py::arg("window_size"), py::arg("jd"));
}

}  // namespace zuvra::native::python
