#pragma once
// Evaluator arguments arrive through their shared holder, which lets None in as an empty pointer;
// the entries refuse it before any native work.

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "zuvra/native/evaluator.hpp"

namespace zuvra::native::python {

// std::invalid_argument "<entry>: evaluator arguments must not be None" if any is empty.
inline void require_evaluators(
    const char* entry, std::initializer_list<const std::shared_ptr<IEvaluator>*> evaluators) {
    for (const std::shared_ptr<IEvaluator>* evaluator : evaluators) {
        if (!*evaluator) {
            throw std::invalid_argument(std::string(entry) +
                                        ": evaluator arguments must not be None");
        }
    }
}

}  // namespace zuvra::native::python
