#pragma once
// The ERFA C library (liberfa, behind the erfa Python package) as a test oracle, loaded at run
// time so that the tests build without it and skip where it is not installed.

#include <dlfcn.h>

namespace zuvra::native::testing {

// The address of an ERFA function, or nullptr when the library or the symbol is missing.
template <class Function>
Function* erfa_function(const char* name) {
    static void* const library = dlopen("liberfa.so.1", RTLD_NOW);
    return library == nullptr ? nullptr : reinterpret_cast<Function*>(dlsym(library, name));
}

}  // namespace zuvra::native::testing
