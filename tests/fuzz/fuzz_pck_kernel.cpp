// The binary PCK opener (catalog and summary validation) and one Euler-angle evaluation in the
// middle of the first summary's coverage, which reads that segment's payload.

#include <memory>

#include "fuzz_input.hpp"
#include "zuvra/native/pck.hpp"

namespace zn = zuvra::native;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<zn::NativePckKernelHandle> handle;
    if (!zuvra::fuzz::refused_or_read([&] {
            handle = zn::open_pck_kernel_stream(
                std::make_unique<std::istringstream>(zuvra::fuzz::input_stream(data, size)),
                "fuzz input");
        })) {
        return 0;
    }
    const zn::PckSummary& first = handle->pck_summaries().front();
    const double middle_et = first.start_et + 0.5 * (first.end_et - first.start_et);
    zuvra::fuzz::refused_or_read(
        [&] { handle->rotation_matrix(middle_et / 86400.0 + 2451545.0, first.frame_class_id); });
    handle->close();
    return 0;
}
