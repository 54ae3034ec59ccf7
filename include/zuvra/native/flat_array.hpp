#pragma once
// Row-major arrays of doubles handed to the Chebyshev and type-13 record functions.

#include <cstddef>
#include <vector>

namespace zuvra::native {

// rows x cols values; row r at values[r*cols .. r*cols + cols - 1].
struct FlatMatrix {
    std::vector<double> values;
    std::size_t rows = 0;
    std::size_t cols = 0;

    double at(std::size_t r, std::size_t c) const { return values[r * cols + c]; }
};

// records x components x coefficients values; entry (k, i, j) at
// values[(k*components + i)*coefficients + j].
struct FlatCube {
    std::vector<double> values;
    std::size_t records = 0;
    std::size_t components = 0;
    std::size_t coefficients = 0;

    double at(std::size_t k, std::size_t i, std::size_t j) const {
        return values[(k * components + i) * coefficients + j];
    }
};

}  // namespace zuvra::native
