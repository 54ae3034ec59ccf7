#pragma once
// What every fuzz target shares: the input as a binary stream, and the one rule for errors. A
// reader's named refusal (std::runtime_error, std::invalid_argument, std::out_of_range) is the
// expected answer to bad bytes; any other exception escapes and libFuzzer reports it, as it does a
// crash, a sanitizer report, a hang or an allocation beyond -malloc_limit_mb.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zuvra::fuzz {

inline std::istringstream input_stream(const std::uint8_t* data, std::size_t size) {
    return std::istringstream(std::string(reinterpret_cast<const char*>(data), size),
                              std::ios::in | std::ios::binary);
}

// Runs `read`; true when it returned, false when it refused the input with a named error.
template <class Read>
bool refused_or_read(Read&& read) {
    try {
        read();
        return true;
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const std::runtime_error&) {
    }
    return false;
}

}  // namespace zuvra::fuzz
