#include "gil.hpp"

#include <pthread.h>

#include <mutex>

namespace zuvra::native::python {

namespace {

// A child made by fork continues on the thread that forked, which Python takes as its main thread.
void remember_forking_thread() {
    signal_handling_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
}

}  // namespace

void remember_signal_handling_thread() {
    const auto ident = pybind11::module_::import("threading")
                           .attr("main_thread")()
                           .attr("ident")
                           .cast<unsigned long>();
    signal_handling_thread.store(ident, std::memory_order_relaxed);
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, remember_forking_thread); });
}

}  // namespace zuvra::native::python
