#pragma once
// The parallel loop of the direction matrices and the harmogram trace batch: an OpenMP
// parallel-for with static scheduling over independent rows (or samples) in which no exception
// leaves the parallel region. Row i's error waits in slot i; after the loop the error of the
// lowest failing row is rethrown, the one a sequential run would meet first, whatever the number
// of threads. Rows write only their own slots of a result sized before the loop, so the result has
// the same bits for every thread count. OMP_NUM_THREADS and omp_set_num_threads are respected.

#include <cstdint>
#include <exception>
#include <vector>

namespace zuvra::native {

// Runs row(i) for i = 0 .. rows-1, on a team of threads when `parallel` is true (otherwise in order
// on the calling thread), then rethrows the lowest failing row's error.
template <class Row>
void parallel_rows(std::int64_t rows, bool parallel, const Row& row) {
    std::vector<std::exception_ptr> failed(static_cast<std::size_t>(rows > 0 ? rows : 0));
#pragma omp parallel for schedule(static) if (parallel)
    for (std::int64_t i = 0; i < rows; ++i) {
        try {
            row(i);
        } catch (...) {
            failed[static_cast<std::size_t>(i)] = std::current_exception();
        }
    }
    for (const auto& error : failed) {
        if (error) std::rethrow_exception(error);
    }
}

}  // namespace zuvra::native
