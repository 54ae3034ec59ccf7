#pragma once
// Chebyshev series kernels: the Clenshaw recurrence over one record of `component_count` blocks of
// `coefficient_count` coefficients, block i starting at record[i * stride], evaluated at the
// normalised argument s in [-1, 1]. The series of a block is f(s) = sum_k a_k T_k(s); a block is
// stored either descending (a_{N-1} first, the constant term last: SPK records as handed over by
// Python) or ascending (a_0 first: the order of an SPK file). Derivatives are df/ds, unscaled; the
// caller maps epochs to s and scales.
//
// Scalar path, per component (t = s + s):
//   b = ((t * b1) + a_k) - b2            for k = N-1 .. 1
//   d = ((t * d1) - d2) + (b1 + b1)
//   value = ((s * b1) + a_0) - b2,  derivative = ((s * d1) + b1) - d2
// Three-lane AVX2 path (components 0, 1, 2 in lanes 0, 1, 2; lane 3 a literal zero):
//   b = ((t * b1) - b2) + a_k,  d = ((t * d1) - d2) + (b1 * 2)
//   value = ((s * b1) - b2) + a_0,  derivative = ((s * d1) - d2) + b1
// No fused multiply-adds on either path. The two association orders agree to the rounding of
// three-term sums and may differ in the last bits.
//
// The kernels allocate nothing and are safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zuvra/native/flat_array.hpp"

namespace zuvra::native {

// Descending order, scalar path for any component count. N == 0 or n == 0 writes nothing.
void chebyshev_clenshaw_desc(const double* record, std::size_t coefficient_count,
                             std::size_t component_count, double s, double* values,
                             std::size_t stride);

// Ascending order; the three-lane kernel when component_count == 3 and the processor has AVX2.
void chebyshev_clenshaw_asc(const double* record, std::size_t coefficient_count,
                            std::size_t component_count, double s, double* values,
                            std::size_t stride);

// Descending order with df/ds; the three-lane kernel when component_count == 3 and AVX2 is there.
void chebyshev_clenshaw_with_derivative_desc(const double* record, std::size_t coefficient_count,
                                             std::size_t component_count, double s, double* values,
                                             double* derivatives, std::size_t stride);

// The three-lane kernel: components 0, 1, 2 of the record at once. Requires coefficient_count >= 1
// and a processor with AVX2 (call only after _runtime_avx2_available()). `derivatives` may be
// null; `ascending` selects the storage order.
void chebyshev3_clenshaw_avx2(const double* record, std::size_t coefficient_count, double s,
                              double* values, double* derivatives, std::size_t stride,
                              bool ascending);

// Thin entries to chebyshev3_clenshaw_avx2 with the order and the derivative output fixed.
void chebyshev3_avx2_desc(const double* record, std::size_t coefficient_count, double s,
                          double* values, std::size_t stride);
void chebyshev3_avx2_asc(const double* record, std::size_t coefficient_count, double s,
                         double* values, std::size_t stride);
void chebyshev3_avx2_with_derivative_desc(const double* record, std::size_t coefficient_count,
                                          double s, double* values, double* derivatives,
                                          std::size_t stride);
void chebyshev3_avx2_with_derivative_asc(const double* record, std::size_t coefficient_count,
                                         double s, double* values, double* derivatives,
                                         std::size_t stride);

// The processor test: CPUID leaf 0 reports leaf 7, leaf 1 has OSXSAVE and AVX, XGETBV(0) shows the
// SSE and AVX register state enabled by the operating system, and leaf 7 (sub-leaf 0) has AVX2.
// The test runs once per process and its answer is kept (CPUID traps in virtual machines and costs
// microseconds). Also false while the native tests force the scalar path.
bool _runtime_avx2_available();

namespace testing {
// Makes _runtime_avx2_available() answer false (true) or report the processor again (false), so
// the native tests exercise both paths on one machine. Not reachable from Python.
void force_scalar_chebyshev(bool force);
}  // namespace testing

// ---------------------------------------------------------------------------------------------
// Record functions behind the Python record entries; coefficients stored descending.

struct ChebyshevValuesAndDerivatives {
    std::vector<double> values;       // one per component
    std::vector<double> derivatives;  // df/ds times the caller's derivative scale
};

// One record: rows are components, columns coefficients. Scalar path for any row count.
std::vector<double> spk_chebyshev_record(const FlatMatrix& record, double s);
ChebyshevValuesAndDerivatives spk_chebyshev_record_with_derivative(const FlatMatrix& record,
                                                                   double s,
                                                                   double derivative_scale);

// Record `record_index` of a series (records x components x coefficients); std::runtime_error
// "Series evaluator record index is out of range" outside [0, records).
std::vector<double> spk_chebyshev_series_record(const FlatCube& series, std::int32_t record_index,
                                                double s);
ChebyshevValuesAndDerivatives spk_chebyshev_series_record_with_derivative(const FlatCube& series,
                                                                          std::int32_t record_index,
                                                                          double s,
                                                                          double derivative_scale);

// Row i of `values` (and of `rates`, when asked) holds the components of workload i, row-major,
// `count` rows of `width` values; `rates` is empty without need_rates.
struct ChebyshevBulkResult {
    std::vector<double> values;
    std::vector<double> rates;
    std::size_t count = 0;
    std::size_t width = 0;
};

// std::runtime_error "Bulk evaluator workload arrays must have matching length" unless the three
// workload vectors have one length (indices against s values first, then derivative scales).
void check_bulk_workload_lengths(std::size_t record_index_count, std::size_t s_value_count,
                                 std::size_t derivative_scale_count);

// Workload i: record record_indices[i] at s_values[i]; with need_rates also df/ds times
// derivative_scales[i]. Checks the lengths first; std::runtime_error "Bulk evaluator record index
// is out of range" at the first index outside [0, records), with no partial result. Polls for
// cancellation (cancellation.hpp) before each workload.
ChebyshevBulkResult spk_chebyshev_series_bulk_evaluate(
    const FlatCube& series, const std::vector<std::int32_t>& record_indices,
    const std::vector<double>& s_values, const std::vector<double>& derivative_scales,
    bool need_rates);

}  // namespace zuvra::native
