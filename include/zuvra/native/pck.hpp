#pragma once
// Binary PCK orientation kernels, type 2: Chebyshev series of three Euler angles (radians) of a
// body-fixed frame relative to J2000 (NAIF "PCK Required Reading"). Epochs in the file are TDB
// seconds past J2000; the handle takes TDB Julian dates, et = (jd_tdb - 2451545) * 86400.

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zuvra/native/daf.hpp"
#include "zuvra/native/spk.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

inline constexpr std::int32_t DEFAULT_PCK_FRAME_CLASS_ID = 31008;

// One binary PCK summary (2 doubles, 5 integers).
struct PckSummary {
    std::string name;
    double start_et = 0.0;  // TDB seconds past J2000
    double end_et = 0.0;
    std::int32_t frame_class_id = 0;
    std::int32_t inertial_frame = 0;  // 1 (J2000)
    std::int32_t data_type = 0;       // 2
    std::int32_t start_i = 0;         // first data word, 1-based
    std::int32_t end_i = 0;           // last data word
};

// An open binary PCK kernel. Segment evaluators are built on first use and kept until `close`,
// keyed by the summary's position in the catalog (two summaries that share data words but not
// coverage keep their own coverage). The mutex guards the stream, the cache and `closed`; it is
// released before an evaluator evaluates.
class NativePckKernelHandle {
public:
    NativePckKernelHandle(const NativePckKernelHandle&) = delete;
    NativePckKernelHandle& operator=(const NativePckKernelHandle&) = delete;

    // (first_jd, last_jd), TDB, over every summary of the frame class (gaps included).
    // std::invalid_argument "PCK frame class ID is not present in the kernel".
    std::pair<double, double> coverage(std::int32_t frame_class_id) const;
    // The three angles (radians) of the latest summary of the frame class that covers jd_tdb.
    std::array<double, 3> euler_angles(double jd_tdb, std::int32_t frame_class_id);
    // rot_z(a2) * rot_x(a1) * rot_z(a0).
    Mat3 rotation_matrix(double jd_tdb, std::int32_t frame_class_id);
    void close();
    std::uint64_t segment_cache_size() const;

    const DafCatalog& catalog() const { return catalog_; }
    const std::vector<PckSummary>& pck_summaries() const { return pck_summaries_; }
    const std::string& path() const { return path_; }

private:
    friend std::shared_ptr<NativePckKernelHandle> open_pck_kernel_stream(
        std::unique_ptr<std::istream> stream, std::string path);
    NativePckKernelHandle(std::unique_ptr<std::istream> stream, std::string path)
        : path_(std::move(path)), stream_(std::move(stream)) {}

    std::string path_;
    std::unique_ptr<std::istream> stream_;  // binary; released by close()
    DafCatalog catalog_;
    std::vector<PckSummary> pck_summaries_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::unordered_map<std::size_t, std::shared_ptr<SpkSegmentEvaluator>> cache_;
};

// Opens and validates a "DAF/PCK" kernel with ND = 2, NI = 5 and only type-2 segments relative to
// frame 1. Every refusal is a std::runtime_error.
std::shared_ptr<NativePckKernelHandle> open_pck_kernel(const std::string& path);
// The same on a binary stream that the handle then owns; `path` is what path() reports.
std::shared_ptr<NativePckKernelHandle> open_pck_kernel_stream(std::unique_ptr<std::istream> stream,
                                                              std::string path);

}  // namespace zuvra::native
