// The leap-seconds kernel parser. Besides not crashing, every refusal's message must be valid
// UTF-8 (it quotes file text and becomes a Python str), and every number of a kernel read must be
// finite.

#include <cmath>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "zuvra/native/leap_seconds.hpp"
#include "zuvra/native/text.hpp"

namespace zn = zuvra::native;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in = zuvra::fuzz::input_stream(data, size);
    try {
        const zn::NaifLsk lsk = zn::parse_naif_lsk_stream(in, "fuzz input");
        if (!lsk.loaded || lsk.delta_at.empty()) {
            std::abort();
        }
        // Every number read is a finite decimal one.
        for (const double value : {lsk.delta_t_a, lsk.k, lsk.eb, lsk.m0, lsk.m1}) {
            if (!std::isfinite(value)) {
                std::abort();
            }
        }
        for (const auto& [jd, seconds] : lsk.delta_at) {
            if (!std::isfinite(seconds)) {
                std::abort();
            }
        }
    } catch (const std::exception& error) {
        const std::string message = error.what();
        if (zn::valid_utf8(message) != message) {
            std::abort();
        }
        zuvra::fuzz::refused_or_read([&] { throw; });
    }
    return 0;
}
