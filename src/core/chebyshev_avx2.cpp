// The three-lane Clenshaw kernel, the only code of the library compiled with -mavx2. This file
// includes nothing but the intrinsics and <cstddef> so that no inline function of a shared header
// is emitted here with AVX2 instructions (the linker could otherwise keep this copy for every
// caller). The definition below is declared in zuvra/native/chebyshev.hpp; a signature that
// drifts from it fails to link.

#include <immintrin.h>

#include <cstddef>

namespace zuvra::native {

namespace {

// Coefficient k of components 0, 1, 2, with a literal zero in the fourth lane.
inline __m256d load_lanes(const double* record, std::size_t index, std::size_t stride) {
    return _mm256_set_pd(0.0, record[2 * stride + index], record[stride + index], record[index]);
}

// One pass of the recurrence; the storage order and the derivative are fixed at compile time so
// the loop carries no branch.
template <bool Ascending, bool WithDerivative>
void clenshaw3(const double* record, std::size_t coefficient_count, double s, double* values,
               double* derivatives, std::size_t stride) {
    const std::size_t last = coefficient_count - 1;
    const __m256d sv = _mm256_set1_pd(s);
    const __m256d tv = _mm256_set1_pd(s + s);
    const __m256d two = _mm256_set1_pd(2.0);
    __m256d b1 = _mm256_setzero_pd();
    __m256d b2 = _mm256_setzero_pd();
    __m256d d1 = _mm256_setzero_pd();
    __m256d d2 = _mm256_setzero_pd();
    for (std::size_t k = last; k >= 1; --k) {
        if constexpr (WithDerivative) {
            const __m256d d =
                _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(tv, d1), d2), _mm256_mul_pd(b1, two));
            d2 = d1;
            d1 = d;
        }
        const __m256d a = load_lanes(record, Ascending ? k : last - k, stride);
        const __m256d b = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(tv, b1), b2), a);
        b2 = b1;
        b1 = b;
    }
    double lanes[4];
    if constexpr (WithDerivative) {
        const __m256d derivative = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(sv, d1), d2), b1);
        _mm256_storeu_pd(lanes, derivative);
        derivatives[0] = lanes[0];
        derivatives[1] = lanes[1];
        derivatives[2] = lanes[2];
    }
    const __m256d a0 = load_lanes(record, Ascending ? 0 : last, stride);
    const __m256d value = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(sv, b1), b2), a0);
    _mm256_storeu_pd(lanes, value);
    values[0] = lanes[0];
    values[1] = lanes[1];
    values[2] = lanes[2];
}

}  // namespace

void chebyshev3_clenshaw_avx2(const double* record, std::size_t coefficient_count, double s,
                              double* values, double* derivatives, std::size_t stride,
                              bool ascending) {
    if (ascending) {
        if (derivatives != nullptr) {
            clenshaw3<true, true>(record, coefficient_count, s, values, derivatives, stride);
        } else {
            clenshaw3<true, false>(record, coefficient_count, s, values, nullptr, stride);
        }
    } else if (derivatives != nullptr) {
        clenshaw3<false, true>(record, coefficient_count, s, values, derivatives, stride);
    } else {
        clenshaw3<false, false>(record, coefficient_count, s, values, nullptr, stride);
    }
}

}  // namespace zuvra::native
