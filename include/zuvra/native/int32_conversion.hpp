#pragma once
// The one conversion of a double to a 32-bit integer: truncation toward zero when the value is
// finite and its truncation lies inside the signed 32-bit range. The range is tested as a double,
// so no conversion is ever undefined behaviour; each caller states what an unrepresentable value
// becomes.

#include <cstdint>
#include <limits>
#include <optional>

namespace zuvra::native {

// trunc(x) as an int32, or nothing for NaN, infinities and values whose truncation is outside
// [-2^31, 2^31 - 1]. The test is written so that NaN fails it.
constexpr std::optional<std::int32_t> exact_int32_truncation(double x) {
    if (x > -2147483649.0 && x < 2147483648.0) {
        return static_cast<std::int32_t>(x);
    }
    return std::nullopt;
}

// Truncation with INT32_MIN for every unrepresentable value, the result of the x86-64 truncating
// conversion (cvttsd2si) for such inputs.
constexpr std::int32_t truncate_to_int32(double x) {
    return exact_int32_truncation(x).value_or(std::numeric_limits<std::int32_t>::min());
}

// Truncation that saturates: INT32_MAX above the range, INT32_MIN below it and for NaN.
constexpr std::int32_t saturate_to_int32(double x) {
    if (const auto exact = exact_int32_truncation(x)) {
        return *exact;
    }
    return x > 0.0 ? std::numeric_limits<std::int32_t>::max()
                   : std::numeric_limits<std::int32_t>::min();
}

}  // namespace zuvra::native
