// Binary PCK kernel handle, type-2 Euler-angle segments.

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "zuvra/native/constants.hpp"
#include "zuvra/native/pck.hpp"

namespace zuvra::native {

std::shared_ptr<NativePckKernelHandle> open_pck_kernel(const std::string& path) {
    // Opens the file with open_daf_file and hands the stream on, so both entry points share the
    // checks in open_pck_kernel_stream.
    return open_pck_kernel_stream(std::make_unique<std::ifstream>(open_daf_file(path)), path);
}

std::shared_ptr<NativePckKernelHandle> open_pck_kernel_stream(std::unique_ptr<std::istream> stream,
                                                              std::string path) {
    std::shared_ptr<NativePckKernelHandle> handle(
        new NativePckKernelHandle(std::move(stream), std::move(path)));
    // The catalog is read from the handle's own stream. Any throw below discards the handle, and
    // its stream with it.
    handle->catalog_ = read_daf_catalog_stream(*handle->stream_);
    const DafCatalog& catalog = handle->catalog_;
    if (catalog.locidw != "DAF/PCK" || catalog.nd != 2 || catalog.ni != 5) {
        throw std::runtime_error("PCK catalog requires a DAF/PCK ND=2 NI=5 kernel");
    }

    std::vector<PckSummary>& summaries = handle->pck_summaries_;
    summaries.reserve(catalog.summaries.size());
    for (const DafSummary& daf : catalog.summaries) {
        if (daf.doubles.size() != 2 || daf.ints.size() != 5) {
            throw std::runtime_error("PCK summary requires ND=2 and NI=5");
        }
        // Filled positionally: the name, the two descriptor doubles (start_et, end_et), then the
        // five descriptor ints in order.
        PckSummary summary{daf.name,    daf.doubles[0], daf.doubles[1], daf.ints[0],
                           daf.ints[1], daf.ints[2],    daf.ints[3],    daf.ints[4]};
        // Word addresses start at 1 and end_i may equal start_i. A segment whose start_et equals
        // its end_et is accepted.
        if (!std::isfinite(summary.start_et) || !std::isfinite(summary.end_et) ||
            summary.start_et > summary.end_et || summary.start_i < 1 ||
            summary.end_i < summary.start_i) {
            throw std::runtime_error("PCK descriptor metadata is invalid");
        }
        summaries.push_back(std::move(summary));
    }
    if (summaries.empty()) {
        throw std::runtime_error("PCK kernel contains no segments");
    }
    // Type and frame are checked only after every summary has passed the metadata check. A
    // malformed descriptor is therefore reported before an unsupported one.
    for (const PckSummary& summary : summaries) {
        if (summary.data_type != 2) {
            throw std::runtime_error("only PCK type 2 segments are supported");
        }
        if (summary.inertial_frame != 1) {
            throw std::runtime_error("PCK segment inertial frame must be J2000 (frame 1)");
        }
    }
    return handle;
}

// Returns the envelope over all segments of this frame class, converted to JD TDB, gaps included.
// For example, spans of [0, 100] and [200, 300] seconds give first 0 and last 300.
std::pair<double, double> NativePckKernelHandle::coverage(std::int32_t frame_class_id) const {
    bool found = false;
    double first = 0.0;
    double last = 0.0;
    for (const PckSummary& summary : pck_summaries_) {
        if (summary.frame_class_id != frame_class_id) {
            continue;
        }
        if (!found || summary.start_et < first) {
            first = summary.start_et;
        }
        if (!found || summary.end_et > last) {
            last = summary.end_et;
        }
        found = true;
    }
    if (!found) {
        throw std::invalid_argument("PCK frame class ID is not present in the kernel");
    }
    return {jd_from_seconds_past_j2000(first), jd_from_seconds_past_j2000(last)};
}

std::array<double, 3> NativePckKernelHandle::euler_angles(double jd_tdb,
                                                          std::int32_t frame_class_id) {
    if (!std::isfinite(jd_tdb)) {
        throw std::invalid_argument("PCK evaluation epoch must be finite JD TDB");
    }
    const double et = seconds_past_j2000(jd_tdb);
    // Where segments of one frame class overlap, the later one in the file wins.
    std::size_t index = pck_summaries_.size();
    // The countdown i-- > 0 visits size()-1 down to 0 without unsigned wrap. When nothing covers
    // et, index keeps the sentinel size().
    for (std::size_t i = pck_summaries_.size(); i-- > 0;) {
        const PckSummary& s = pck_summaries_[i];
        if (s.frame_class_id == frame_class_id && s.start_et <= et && et <= s.end_et) {
            index = i;
            break;
        }
    }
    if (index == pck_summaries_.size()) {
        throw std::out_of_range("PCK epoch is outside descriptor coverage");
    }

    std::shared_ptr<SpkSegmentEvaluator> evaluator;
    {
        // The closed check, the cache lookup and the payload read share one lock. A segment is
        // therefore read from the stream at most once per summary index, and never after close.
        // Evaluation runs outside the lock.
        std::lock_guard lock(mutex_);
        if (closed_) {
            throw std::runtime_error("native PCK kernel handle is closed");
        }
        if (const auto hit = cache_.find(index); hit != cache_.end()) {
            evaluator = hit->second;
        } else {
            const PckSummary& s = pck_summaries_[index];
            evaluator = make_segment_evaluator(
                jd_from_seconds_past_j2000(s.start_et), jd_from_seconds_past_j2000(s.end_et),
                read_spk_chebyshev_payload_stream(*stream_, s.start_i, s.end_i,
                                                  catalog_.little_endian, s.data_type, false),
                s.data_type, true);
            // The cache is keyed by summary index, not by word range.
            cache_.emplace(index, evaluator);
        }
    }

    // The type-2 payload is evaluated as a position, and its three components are taken as the
    // three Euler angles in order.
    const Vec3 angles = evaluator->position(jd_tdb, 0.0);
    if (!std::isfinite(angles.x) || !std::isfinite(angles.y) || !std::isfinite(angles.z)) {
        throw std::runtime_error("PCK type 2 evaluation produced non-finite Euler angles");
    }
    return {angles.x, angles.y, angles.z};
}

Mat3 NativePckKernelHandle::rotation_matrix(double jd_tdb, std::int32_t frame_class_id) {
    const std::array<double, 3> a = euler_angles(jd_tdb, frame_class_id);
    // Builds rot_z(a[2]) * rot_x(a[1]) * rot_z(a[0]), so the first angle acts first on a vector
    // multiplied by the result.
    const Mat3 r1 = Mat3::mul_mat(Mat3::rot_x(a[1]), Mat3::rot_z(a[0]));
    return Mat3::mul_mat(Mat3::rot_z(a[2]), r1);
}

void NativePckKernelHandle::close() {
    // Idempotent. Evaluators already handed out stay alive through their own shared_ptr after the
    // cache drops its references.
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    cache_.clear();
    stream_.reset();
    closed_ = true;
}

std::uint64_t NativePckKernelHandle::segment_cache_size() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

}  // namespace zuvra::native
