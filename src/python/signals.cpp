#include "signals.hpp"

namespace zuvra::native::python {

int run_pending_signal_handlers(PyThreadState* thread) {
    if (!signals_pending(thread)) {
        return 0;
    }
    // Atomic, as every change of the word is: other threads set bits in it (a request to hand
    // over the lock) at any time.
    const std::atomic_ref<std::uintptr_t> breaker(thread->eval_breaker);
    const std::uintptr_t scheduled = breaker.fetch_and(~COLLECTION_SCHEDULED_BIT) &
                                     COLLECTION_SCHEDULED_BIT;
    const int failed = PyErr_CheckSignals();
    breaker.fetch_or(scheduled);
    return failed != 0 ? -1 : 1;
}

}  // namespace zuvra::native::python
