// SPK segment payloads of types 2, 3 and 13, reached through the catalog as a kernel handle
// reaches them: each summary of the file is matched, its coverage checked, its payload read into a
// segment evaluator, and the evaluator asked for a state at both ends and the middle of its
// coverage. Payloads are read in the file's byte order (as the handle does) and in the other one
// (as the module loader does when its caller passes the wrong order).

#include <algorithm>

#include "fuzz_input.hpp"
#include "zuvra/native/daf.hpp"
#include "zuvra/native/spk.hpp"

namespace zn = zuvra::native;

namespace {

// Enough summaries to reach every segment of a seed; a file of thousands adds nothing new.
constexpr std::size_t kMaxSegments = 32;

void evaluate_across(const zn::SpkSegmentEvaluator& evaluator) {
    const double start = evaluator.start_jd();
    const double end = evaluator.end_jd();
    for (const double jd : {start, start + 0.5 * (end - start), end}) {
        zuvra::fuzz::refused_or_read([&] { evaluator.position_and_velocity(jd, 0.0); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in = zuvra::fuzz::input_stream(data, size);
    zn::DafCatalog catalog;
    if (!zuvra::fuzz::refused_or_read([&] { catalog = zn::read_daf_catalog_stream(in); })) {
        return 0;
    }
    const std::size_t count = std::min(catalog.summaries.size(), kMaxSegments);
    for (std::size_t i = 0; i < count; ++i) {
        const zn::DafSummary& s = catalog.summaries[i];
        const zn::SegmentSpec spec{s.start_i, s.end_i, s.data_type};
        for (const bool little_endian : {catalog.little_endian, !catalog.little_endian}) {
            zuvra::fuzz::refused_or_read([&] {
                const auto [start_jd, end_jd] =
                    zn::segment_coverage_jd(zn::matching_segment_summary(catalog, spec));
                if (spec.data_type == 13) {
                    evaluate_across(*zn::make_segment_evaluator(
                        start_jd, end_jd,
                        zn::read_spk_type13_payload_stream(in, spec.start_i, spec.end_i,
                                                           little_endian)));
                    return;
                }
                // The handle's coefficient order (lowest degree first) and the loader's (highest).
                for (const bool descending : {false, true}) {
                    evaluate_across(*zn::make_segment_evaluator(
                        start_jd, end_jd,
                        zn::read_spk_chebyshev_payload_stream(in, spec.start_i, spec.end_i,
                                                              little_endian, spec.data_type,
                                                              descending),
                        spec.data_type, !descending));
                }
            });
        }
    }
    return 0;
}
