#pragma once
// Stable least-significant-digit radix sort of records by an unsigned 128-bit key (hi, lo), for
// the sorts of the lunar-limb code that order doubles: their order keys (order_key) sort as
// unsigned integers, and a radix sort makes a few linear passes where a comparison sort would
// mispredict a branch at almost every comparison.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "zuvra/native/cancellation.hpp"

namespace zuvra::native::lola::detail {

// An unsigned key whose order is the numeric order of x: -0 and +0 share a key, and every NaN
// takes the largest key, after +infinity.
inline std::uint64_t order_key(double x) {
    if (std::isnan(x)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    const auto bits = std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

struct Key128 {
    std::uint64_t hi;
    std::uint64_t lo;
};

// Sorts `items` ascending by key_of(item), stably, on the key bits from `low_bit` up (the bits
// below are taken as already ordered): 11-bit digits, whose counters stay in the first-level
// cache, one counting pass for all digits, and a digit that every key shares is skipped.
template <class T, class KeyOf>
void radix_sort_by_key128(std::vector<T>& items, KeyOf key_of, int low_bit = 0) {
    constexpr int DIGIT_BITS = 11;
    constexpr int DIGIT_COUNT = (128 + DIGIT_BITS - 1) / DIGIT_BITS;
    constexpr std::size_t BUCKET_COUNT = std::size_t{1} << DIGIT_BITS;
    const std::size_t n = items.size();
    if (n < 2) {
        return;
    }
    const auto digit_of = [](const Key128& k, int d) {
        const int offset = d * DIGIT_BITS;
        std::uint64_t bits;
        if (offset + DIGIT_BITS <= 64) {
            bits = k.lo >> offset;
        } else if (offset >= 64) {
            bits = k.hi >> (offset - 64);
        } else {
            bits = (k.lo >> offset) | (k.hi << (64 - offset));
        }
        return static_cast<std::size_t>(bits & (BUCKET_COUNT - 1));
    };
    const int first = low_bit / DIGIT_BITS;
    std::vector<std::array<std::size_t, BUCKET_COUNT>> counts(DIGIT_COUNT);
    for_each_index_polled(n, [&](std::size_t i) {
        const Key128 k = key_of(items[i]);
        for (int d = first; d < DIGIT_COUNT; ++d) {
            ++counts[static_cast<std::size_t>(d)][digit_of(k, d)];
        }
    });
    std::vector<T> buffer = polled_zeros<T>(n);
    for (int d = first; d < DIGIT_COUNT; ++d) {
        std::array<std::size_t, BUCKET_COUNT>& count = counts[static_cast<std::size_t>(d)];
        if (count[digit_of(key_of(items[0]), d)] == n) {
            continue;
        }
        std::size_t start = 0;
        for (std::size_t& c : count) {
            const std::size_t here = c;
            c = start;
            start += here;
        }
        for_each_index_polled(
            n, [&](std::size_t i) { buffer[count[digit_of(key_of(items[i]), d)]++] = items[i]; });
        items.swap(buffer);
    }
}

}  // namespace zuvra::native::lola::detail
