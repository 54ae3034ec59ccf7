// The DAF container reader: file record, byte order, summary-record chain and name records.

#include <cstdlib>

#include "fuzz_input.hpp"
#include "zuvra/native/daf.hpp"

namespace zn = zuvra::native;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in = zuvra::fuzz::input_stream(data, size);
    zn::DafCatalog catalog;
    if (!zuvra::fuzz::refused_or_read([&] { catalog = zn::read_daf_catalog_stream(in); })) {
        return 0;
    }
    // Each summary record carries at most 1000 / (8 * (ND + (NI + 1) / 2)) summaries.
    for (const zn::DafSummary& summary : catalog.summaries) {
        if (summary.doubles.size() != catalog.nd || summary.ints.size() != catalog.ni) {
            std::abort();
        }
    }
    return 0;
}
