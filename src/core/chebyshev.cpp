/*
 * Evaluates Chebyshev series with the Clenshaw recurrence over records that hold one block of
 * coefficients per component, spaced by a stride. The public entry points guard against an empty
 * series, then dispatch to a scalar kernel or, for exactly three components on a processor with
 * usable AVX2, to the vector kernel. That choice is probed once per process and can be overridden
 * through testing::force_scalar_chebyshev. The record functions locate a record in a flat matrix
 * or cube and return values, and optionally derivatives multiplied by a caller's scale. The bulk
 * evaluator does this for many records, polling for cancellation.
 */
#include "zuvra/native/chebyshev.hpp"

#include <atomic>
#include <stdexcept>

#include "zuvra/native/cancellation.hpp"

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace zuvra::native {

namespace {

// ---------------------------------------------------------------------------------------------
// Processor test

struct CpuidRegisters {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// The subleaf selects among the sub-reports of leaves such as 7; both branches fill EAX through
// EDX in the same order.
CpuidRegisters cpuid(unsigned leaf, unsigned subleaf) {
    CpuidRegisters r;
#if defined(_MSC_VER)
    int regs[4];
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<unsigned>(regs[0]), static_cast<unsigned>(regs[1]),
         static_cast<unsigned>(regs[2]), static_cast<unsigned>(regs[3])};
#else
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
    return r;
}

// XCR0, the register-state components that the operating system saves and restores. Only called
// once CPUID has reported OSXSAVE, without which the instruction faults.
unsigned long long xcr0() {
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
#endif
}

bool processor_has_avx2() {
    // Leaf 0 EAX is the highest supported standard leaf; leaf 7 must exist before it is queried.
    if (cpuid(0, 0).eax < 7) {
        return false;
    }
    const CpuidRegisters leaf1 = cpuid(1, 0);
    // OSXSAVE must be set before xgetbv may run, and the AVX bit alone is not enough: the OS must
    // also save YMM state.
    const bool osxsave = (leaf1.ecx >> 27) & 1u;
    const bool avx = (leaf1.ecx >> 28) & 1u;
    if (!osxsave || !avx) {
        return false;
    }
    const unsigned long long xcr = xcr0();
    if (((xcr >> 1) & 1u) == 0 || ((xcr >> 2) & 1u) == 0) {  // SSE and AVX (YMM) state
        return false;
    }
    // Leaf 7, subleaf 0, EBX bit 5 reports AVX2.
    return ((cpuid(7, 0).ebx >> 5) & 1u) != 0;
}

// Atomic because a test may flip it while other threads evaluate; relaxed order suffices, as no
// other data is published through it.
std::atomic<bool> scalar_forced{false};

// ---------------------------------------------------------------------------------------------
// Scalar kernels

template <bool Ascending>
inline double coefficient(const double* block, std::size_t last, std::size_t k) {
    return block[Ascending ? k : last - k];
}

// Clenshaw sum of T_k(s) for each component: b_k = 2s b_{k+1} - b_{k+2} + c_k, then value = s b_1
// - b_2 + c_0. With c = (1, 2, 3) and s = 0.5, b_2 = 3 and b_1 = 5, so the value is 0.5 * 5 + 1 -
// 3 = 0.5, matching 1 + 2(0.5) + 3(-0.5).
template <bool Ascending>
void clenshaw_values(const double* record, std::size_t coefficient_count,
                     std::size_t component_count, double s, double* values, std::size_t stride) {
    // Callers return early on zero coefficients; otherwise last would wrap to the largest size_t.
    const std::size_t last = coefficient_count - 1;
    const double t = s + s;
    for (std::size_t i = 0; i < component_count; ++i) {
        const double* block = record + i * stride;
        double b1 = 0.0;
        double b2 = 0.0;
        // With a single coefficient, last is 0 and the loop is skipped, so the value is just c_0.
        for (std::size_t k = last; k >= 1; --k) {
            const double b = ((t * b1) + coefficient<Ascending>(block, last, k)) - b2;
            b2 = b1;
            b1 = b;
        }
        // The last step uses s rather than 2s because T_1(s) = s while the recurrence doubles
        // every higher term.
        values[i] = ((s * b1) + coefficient<Ascending>(block, last, 0)) - b2;
    }
}

// Values plus d/ds for coefficients stored highest degree first (block[0] is the top coefficient).
// The derivative recurrence is d_k = 2s d_{k+1} - d_{k+2} + 2 b_{k+1}, ending with s d_1 - d_2 +
// b_1. For block (3, 2, 1) and s = 0.5 this gives d_1 = 6, b_1 = 5, d_2 = 0, so the derivative is
// 8, matching 2 T_1' + 3 T_2' = 2 + 12s.
void clenshaw_values_and_derivatives_desc(const double* record, std::size_t coefficient_count,
                                          std::size_t component_count, double s, double* values,
                                          double* derivatives, std::size_t stride) {
    const std::size_t last = coefficient_count - 1;
    const double t = s + s;
    for (std::size_t i = 0; i < component_count; ++i) {
        const double* block = record + i * stride;
        double b1 = 0.0;
        double b2 = 0.0;
        double d1 = 0.0;
        double d2 = 0.0;
        for (std::size_t k = last; k >= 1; --k) {
            // d must be formed from b1 before b1 advances, since it needs b_{k+1}, not b_k.
            const double d = ((t * d1) - d2) + (b1 + b1);
            const double b = ((t * b1) + block[last - k]) - b2;
            d2 = d1;
            d1 = d;
            b2 = b1;
            b1 = b;
        }
        values[i] = ((s * b1) + block[last]) - b2;
        derivatives[i] = ((s * d1) + b1) - d2;
    }
}

}  // namespace

bool _runtime_avx2_available() {
    // The function-local static runs the CPUID probe once, with thread-safe initialisation; the
    // forced flag is read on every call, so tests can switch kernels at run time.
    static const bool available = processor_has_avx2();
    return available && !scalar_forced.load(std::memory_order_relaxed);
}

void testing::force_scalar_chebyshev(bool force) {
    scalar_forced.store(force, std::memory_order_relaxed);
}

void chebyshev_clenshaw_desc(const double* record, std::size_t coefficient_count,
                             std::size_t component_count, double s, double* values,
                             std::size_t stride) {
    // An empty series writes nothing, leaving values as the caller had them.
    if (coefficient_count == 0) {
        return;
    }
    clenshaw_values<false>(record, coefficient_count, component_count, s, values, stride);
}

void chebyshev_clenshaw_asc(const double* record, std::size_t coefficient_count,
                            std::size_t component_count, double s, double* values,
                            std::size_t stride) {
    if (coefficient_count == 0) {
        return;
    }
    // Only three-component records with ascending storage reach the vector kernel here; other
    // shapes use the scalar loop.
    if (component_count == 3 && _runtime_avx2_available()) {
        chebyshev3_avx2_asc(record, coefficient_count, s, values, stride);
        return;
    }
    clenshaw_values<true>(record, coefficient_count, component_count, s, values, stride);
}

void chebyshev_clenshaw_with_derivative_desc(const double* record, std::size_t coefficient_count,
                                             std::size_t component_count, double s, double* values,
                                             double* derivatives, std::size_t stride) {
    if (coefficient_count == 0) {
        return;
    }
    if (component_count == 3 && _runtime_avx2_available()) {
        chebyshev3_avx2_with_derivative_desc(record, coefficient_count, s, values, derivatives,
                                             stride);
        return;
    }
    clenshaw_values_and_derivatives_desc(record, coefficient_count, component_count, s, values,
                                         derivatives, stride);
}

void chebyshev3_avx2_desc(const double* record, std::size_t coefficient_count, double s,
                          double* values, std::size_t stride) {
    // A null derivatives pointer selects the value-only instantiation, and the flag selects the
    // storage order.
    chebyshev3_clenshaw_avx2(record, coefficient_count, s, values, nullptr, stride, false);
}

void chebyshev3_avx2_asc(const double* record, std::size_t coefficient_count, double s,
                         double* values, std::size_t stride) {
    chebyshev3_clenshaw_avx2(record, coefficient_count, s, values, nullptr, stride, true);
}

void chebyshev3_avx2_with_derivative_desc(const double* record, std::size_t coefficient_count,
                                          double s, double* values, double* derivatives,
                                          std::size_t stride) {
    chebyshev3_clenshaw_avx2(record, coefficient_count, s, values, derivatives, stride, false);
}

void chebyshev3_avx2_with_derivative_asc(const double* record, std::size_t coefficient_count,
                                         double s, double* values, double* derivatives,
                                         std::size_t stride) {
    chebyshev3_clenshaw_avx2(record, coefficient_count, s, values, derivatives, stride, true);
}

// ---------------------------------------------------------------------------------------------
// Record functions

namespace {

ChebyshevValuesAndDerivatives with_derivative(const double* record, std::size_t coefficient_count,
                                              std::size_t component_count, double s,
                                              double derivative_scale) {
    ChebyshevValuesAndDerivatives out{std::vector<double>(component_count),
                                      std::vector<double>(component_count)};
    // The stride equals the coefficient count, so each component's block follows the previous one
    // directly.
    chebyshev_clenshaw_with_derivative_desc(record, coefficient_count, component_count, s,
                                            out.values.data(), out.derivatives.data(),
                                            coefficient_count);
    // The kernel yields d/ds; each result is multiplied by derivative_scale.
    for (double& d : out.derivatives) {
        d = derivative_scale * d;
    }
    return out;
}

const double* series_record(const FlatCube& series, std::int32_t record_index) {
    // The sign is tested before the cast, because a negative index cast to size_t would become a
    // huge value.
    if (record_index < 0 || static_cast<std::size_t>(record_index) >= series.records) {
        throw std::runtime_error("Series evaluator record index is out of range");
    }
    // Records are components x coefficients doubles each: index 2 of a cube with 3 components and
    // 13 coefficients starts at offset 78.
    return series.values.data() +
           static_cast<std::size_t>(record_index) * series.components * series.coefficients;
}

}  // namespace

// Rows are components and columns coefficients, so row i starts at i * cols.
std::vector<double> spk_chebyshev_record(const FlatMatrix& record, double s) {
    std::vector<double> values(record.rows);
    chebyshev_clenshaw_desc(record.values.data(), record.cols, record.rows, s, values.data(),
                            record.cols);
    return values;
}

ChebyshevValuesAndDerivatives spk_chebyshev_record_with_derivative(const FlatMatrix& record,
                                                                   double s,
                                                                   double derivative_scale) {
    return with_derivative(record.values.data(), record.cols, record.rows, s, derivative_scale);
}

std::vector<double> spk_chebyshev_series_record(const FlatCube& series, std::int32_t record_index,
                                                double s) {
    const double* record = series_record(series, record_index);
    std::vector<double> values(series.components);
    chebyshev_clenshaw_desc(record, series.coefficients, series.components, s, values.data(),
                            series.coefficients);
    return values;
}

ChebyshevValuesAndDerivatives spk_chebyshev_series_record_with_derivative(const FlatCube& series,
                                                                          std::int32_t record_index,
                                                                          double s,
                                                                          double derivative_scale) {
    const double* record = series_record(series, record_index);
    return with_derivative(record, series.coefficients, series.components, s, derivative_scale);
}

void check_bulk_workload_lengths(std::size_t record_index_count, std::size_t s_value_count,
                                 std::size_t derivative_scale_count) {
    // derivative_scales must match in length even when need_rates is false.
    if (record_index_count != s_value_count || record_index_count != derivative_scale_count) {
        throw std::runtime_error("Bulk evaluator workload arrays must have matching length");
    }
}

ChebyshevBulkResult spk_chebyshev_series_bulk_evaluate(
    const FlatCube& series, const std::vector<std::int32_t>& record_indices,
    const std::vector<double>& s_values, const std::vector<double>& derivative_scales,
    bool need_rates) {
    check_bulk_workload_lengths(record_indices.size(), s_values.size(), derivative_scales.size());
    const std::size_t width = series.components;
    const std::size_t n = series.coefficients;
    ChebyshevBulkResult out;
    out.count = record_indices.size();
    out.width = width;
    // Row-major, count by width: the values of workload item i start at i * width. rates stays
    // empty unless need_rates is set.
    out.values = polled_zeros<double>(out.count * width);
    if (need_rates) {
        out.rates = polled_zeros<double>(out.count * width);
    }
    const std::size_t record_size = width * n;
    CancellationPoller polls;
    for (std::size_t i = 0; i < out.count; ++i) {
        // Polls once per record, before any work on it, so a long workload can be interrupted
        // between records.
        polls.poll();
        const std::int32_t index = record_indices[i];
        // A bad index throws mid-loop; the partly filled out is a local and is discarded.
        if (index < 0 || static_cast<std::size_t>(index) >= series.records) {
            throw std::runtime_error("Bulk evaluator record index is out of range");
        }
        const double* record = series.values.data() + static_cast<std::size_t>(index) * record_size;
        double* values = out.values.data() + i * width;
        if (need_rates) {
            double* rates = out.rates.data() + i * width;
            chebyshev_clenshaw_with_derivative_desc(record, n, width, s_values[i], values, rates,
                                                    n);
            for (std::size_t c = 0; c < width; ++c) {
                // As in with_derivative, the d/ds values are multiplied by this item's scale.
                rates[c] = derivative_scales[i] * rates[c];
            }
        } else {
            chebyshev_clenshaw_desc(record, n, width, s_values[i], values, n);
        }
    }
    return out;
}

}  // namespace zuvra::native
