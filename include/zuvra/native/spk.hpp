#pragma once
// SPK ephemeris kernels: segment payloads of types 2, 3 (Chebyshev position, and position and
// velocity) and 13 (Hermite interpolation over unequally spaced states), the segment evaluator,
// and the kernel handle with its bounded least-recently-used cache of segment evaluators.
// NAIF "SPK Required Reading" describes the segment layouts.
//
// Units: epochs stored in kernels are TDB seconds past J2000 (JD 2451545.0); evaluator epochs are
// TDB Julian dates; positions km; velocities km/day from every evaluator (km/s inside payloads,
// as stored).

#include <cstdint>
#include <fstream>
#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zuvra/native/daf.hpp"
#include "zuvra/native/evaluator.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

// ---------------------------------------------------------------------------------------------
// Payloads

// Types 2 and 3 as read from a segment: `record_count` records of `component_count` blocks of
// `coefficient_count` Chebyshev coefficients; block (record i, component c) starts at
// (i * component_count + c) * coefficient_count. Ascending order: degree 0 first (the file's);
// descending: highest degree first.
struct ChebyshevPayload {
    double init = 0.0;    // start of the first record, TDB seconds past J2000
    double intlen = 0.0;  // record length, seconds
    std::int32_t record_size = 0;
    std::int32_t record_count = 0;
    std::int32_t component_count = 0;    // 3 (type 2) or 6 (type 3)
    std::int32_t coefficient_count = 0;  // (record_size - 2) / component_count
    std::vector<double> coefficients;
};

// Type 13 as read from a segment.
struct Type13Payload {
    std::int32_t record_count = 0;       // number of states N
    std::int64_t window_size = 0;        // states per interpolation window (stored value plus one)
    std::vector<double> states;          // 6 x N, component-major: c * N + j (km, km/s)
    std::vector<double> epochs_seconds;  // N epochs as stored: TDB seconds past J2000
};

// Reads a type-2 or type-3 payload through the caller's stream (any position; the stream's state
// is cleared before each seek). Offsets are formed in 64 bits, sizes read from the file are
// range-checked as doubles, and a payload that would extend past the end of the file fails with
// "failed to read SPK coefficient payload" before anything is allocated. std::runtime_error.
ChebyshevPayload read_spk_chebyshev_payload_stream(std::istream& stream, std::int32_t start_i,
                                                   std::int32_t end_i, bool little_endian,
                                                   std::int32_t data_type, bool descending);

// Opens `path`, reads in descending order, closes it ("unable to open DAF file").
ChebyshevPayload read_spk_chebyshev_payload_path(const std::string& path, std::int32_t start_i,
                                                 std::int32_t end_i, bool little_endian,
                                                 std::int32_t data_type);

// Reads a type-13 payload through the caller's stream, with the bounded reads of the Chebyshev
// reader (state cleared before each seek, 64-bit offsets, sizes checked against the file).
Type13Payload read_spk_type13_payload_stream(std::istream& stream, std::int32_t start_i,
                                             std::int32_t end_i, bool little_endian);

// Opens `path`, reads the type-13 payload, closes it ("unable to open DAF file").
Type13Payload read_spk_type13_payload_path(const std::string& path, std::int32_t start_i,
                                           std::int32_t end_i, bool little_endian);

// ---------------------------------------------------------------------------------------------
// Segment evaluator

struct PositionVelocity {
    Vec3 position;  // km
    Vec3 velocity;  // km/day
};

// One SPK segment (type 2, 3 or 13) with the coverage of its summary, as TDB Julian dates.
// Immutable after construction: the position methods take no lock and may run on any number of
// threads at once. Epochs are jd + jd2; the record arithmetic of types 2 and 3 keeps the parts
// apart. Every refusal is std::invalid_argument.
class SpkSegmentEvaluator final : public IEvaluator {
public:
    // Chebyshev form (types 2 and 3; also the PCK angle segments, 3 components).
    SpkSegmentEvaluator(double start_jd, double end_jd, std::uint32_t data_type,
                        bool coefficients_ascending, double init, double intlen,
                        std::uint64_t record_count, std::uint64_t component_count,
                        std::uint64_t coefficient_count, std::vector<double> coefficients);
    // Type-13 form: the segment's epochs as stored (TDB seconds past J2000, ascending), states
    // 6 x N component-major (km, km/s). The target of an evaluation is formed in seconds from the
    // two parts, (jd - 2451545) * 86400 + jd2 * 86400, and interpolated on these very nodes.
    SpkSegmentEvaluator(double start_jd, double end_jd, std::vector<double> epochs_seconds,
                        std::vector<double> states, std::uint64_t window_size);

    Vec3 position(double jd, double jd2) const;
    PositionVelocity position_and_velocity(double jd, double jd2) const;
    // The Chebyshev argument s of the record that holds jd + jd2 (types 2 and 3).
    double chebyshev_argument(double jd, double jd2) const;

    std::uint32_t data_type() const { return data_type_; }
    bool coefficients_ascending() const { return coefficients_ascending_; }
    double start_jd() const { return start_jd_; }
    double end_jd() const { return end_jd_; }

protected:
    void evaluate_uncached(double epoch, State6& out) const override;

private:
    struct RecordPoint {
        std::uint64_t record;
        double s;
    };
    void check_coverage(double jd, double jd2) const;
    RecordPoint locate_record(double jd, double jd2) const;
    const double* record_blocks(std::uint64_t record) const;
    // The record's component values at its s (Chebyshev forms), into values[0 .. components).
    void record_values(const RecordPoint& point, double* values) const;
    // The interpolated type-13 state at jd + jd2: position km, velocity km/day.
    void hermite_state(double jd, double jd2, double* out) const;

    std::uint32_t data_type_;
    bool coefficients_ascending_;
    double start_jd_;
    double end_jd_;
    double init_ = 0.0;
    double intlen_ = 0.0;
    std::uint64_t record_count_ = 0;
    std::uint64_t component_count_ = 0;
    std::uint64_t coefficient_count_ = 0;
    std::vector<double> coefficients_;
    std::vector<double> epochs_seconds_;  // type 13: TDB seconds past J2000
    std::vector<double> states_;
    std::uint64_t window_size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Kernel handle and segment cache

// One segment of an open kernel: first and last data word (1-based) and SPK type.
struct SegmentSpec {
    std::int32_t start_i;
    std::int32_t end_i;
    std::int32_t data_type;
    friend bool operator==(const SegmentSpec&, const SegmentSpec&) = default;
};

// h(start_i) ^ ((h(end_i) ^ (h(data_type) << 1)) << 1), h being 64-bit FNV-1a over the four bytes
// of a member, lowest byte first.
struct SegmentSpecHash {
    std::size_t operator()(const SegmentSpec& spec) const noexcept;
};

// One position request of a batch: the segment and the epoch jd + jd2 (TDB Julian date, in two
// parts as SpkSegmentEvaluator::position takes it).
struct SegmentRequest {
    SegmentSpec spec;
    double jd;
    double jd2;
};

inline constexpr std::uint64_t DEFAULT_SEGMENT_CACHE_MAX = 16;

// The cache limit that the text of ZUVRA_NATIVE_SEGMENT_CACHE_MAX gives (nullptr: unset). Read as
// an unsigned base-10 number: leading white space, one optional sign, digits to the end of the
// text; anything else gives 16. Beyond 2^64 - 1 gives 2^64 - 1; a minus sign negates modulo 2^64.
std::uint64_t parse_segment_cache_limit(const char* text);
// The limit from the process environment now. The Python entry calls this with the interpreter
// lock held, so that it cannot race with os.environ updates.
std::uint64_t segment_cache_limit_from_environment();

// An open SPK kernel: the stream stays open until `close`, the catalog is read once, segment
// evaluators are kept in a least-recently-used cache of at most `segment_cache_limit` entries
// (0: no caching). The mutex guards the stream, `closed` and the cache, and is held for a whole
// segment load; it is never held while an evaluator evaluates.
class NativeSpkKernelHandle {
public:
    NativeSpkKernelHandle(const NativeSpkKernelHandle&) = delete;
    NativeSpkKernelHandle& operator=(const NativeSpkKernelHandle&) = delete;

    // The segment's evaluator, from the cache or read from the kernel. std::runtime_error
    // "native SPK kernel handle is closed"; std::invalid_argument for a spec without summary or a
    // summary with invalid coverage; payload and evaluator errors pass through (cache unchanged).
    std::shared_ptr<SpkSegmentEvaluator> load_segment_evaluator(std::int32_t start_i,
                                                                std::int32_t end_i,
                                                                std::int32_t data_type);
    // Position (km) and velocity (km/day) of each segment of `specs` at jd + jd2, in order: each
    // segment through load_segment_evaluator (cache hits move to the front, misses read the file),
    // evaluated outside the handle's mutex. The first error stops the batch and propagates. Polls
    // for cancellation (cancellation.hpp) before each segment.
    std::vector<PositionVelocity> batch_position_and_velocity(const std::vector<SegmentSpec>& specs,
                                                              double jd, double jd2);
    // Position (km) of each request's segment at its epoch, in order, as above.
    std::vector<Vec3> batch_positions(const std::vector<SegmentRequest>& requests);
    // Empties the cache, closes the stream, marks the handle closed; a second call does nothing.
    void close();
    std::uint64_t segment_cache_size() const;
    std::uint64_t segment_cache_limit() const { return segment_cache_limit_; }
    const DafCatalog& catalog() const { return catalog_; }
    const std::string& path() const { return path_; }

private:
    friend std::shared_ptr<NativeSpkKernelHandle> open_spk_kernel(
        const std::string& path, std::uint64_t segment_cache_limit);
    NativeSpkKernelHandle(std::string path, std::uint64_t segment_cache_limit);

    struct CacheEntry {
        std::shared_ptr<SpkSegmentEvaluator> evaluator;
        std::list<SegmentSpec>::iterator position;
    };

    std::string path_;
    std::ifstream stream_;
    DafCatalog catalog_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::uint64_t segment_cache_limit_;
    std::list<SegmentSpec> recency_;  // most recently used first
    std::unordered_map<SegmentSpec, CacheEntry, SegmentSpecHash> cache_;
};

// Opens an SPK kernel ("DAF/SPK" or "NAIF/DAF", ND = 2, NI = 6) with the given cache limit.
std::shared_ptr<NativeSpkKernelHandle> open_spk_kernel(const std::string& path,
                                                       std::uint64_t segment_cache_limit);
// The same with the limit read from ZUVRA_NATIVE_SEGMENT_CACHE_MAX.
std::shared_ptr<NativeSpkKernelHandle> open_spk_kernel(const std::string& path);

// The first summary of `catalog` (in catalog order) with start_i, end_i and data_type of `spec`
// (target, centre and frame are not compared); std::invalid_argument "SPK segment payload has no
// matching descriptor coverage" when there is none.
const DafSummary& matching_segment_summary(const DafCatalog& catalog, const SegmentSpec& spec);
// The summary's coverage as TDB Julian dates; std::invalid_argument "SPK descriptor coverage is
// invalid" unless both are finite and ordered.
std::pair<double, double> segment_coverage_jd(const DafSummary& summary);

// Segment evaluators from payloads (the payload's arrays are moved in): the Chebyshev form with the
// payload's coefficient order, and the type-13 form.
std::shared_ptr<SpkSegmentEvaluator> make_segment_evaluator(double start_jd, double end_jd,
                                                            ChebyshevPayload&& payload,
                                                            std::int32_t data_type, bool ascending);
std::shared_ptr<SpkSegmentEvaluator> make_segment_evaluator(double start_jd, double end_jd,
                                                            Type13Payload&& payload);

// One segment evaluator straight from a path, without handle or cache; the catalog is read from the
// file, the payload is decoded in the caller's byte order and its Chebyshev coefficients are held
// highest degree first. `around_read(read)` runs each of the two file reads (the catalog, then the
// payload) and hands back what `read()` returns: the Python entry releases the interpreter lock
// there and keeps it while the summary is chosen and the evaluator built.
template <class AroundRead>
std::shared_ptr<SpkSegmentEvaluator> load_spk_segment_evaluator(
    const std::string& path, std::int32_t start_i, std::int32_t end_i, bool little_endian,
    std::int32_t data_type, AroundRead&& around_read) {
    const DafCatalog catalog = around_read([&] { return read_daf_catalog_path(path); });
    const auto [start_jd, end_jd] =
        segment_coverage_jd(matching_segment_summary(catalog, {start_i, end_i, data_type}));
    if (data_type == 13) {
        return make_segment_evaluator(start_jd, end_jd, around_read([&] {
                                          return read_spk_type13_payload_path(path, start_i, end_i,
                                                                              little_endian);
                                      }));
    }
    return make_segment_evaluator(start_jd, end_jd, around_read([&] {
                                      return read_spk_chebyshev_payload_path(
                                          path, start_i, end_i, little_endian, data_type);
                                  }),
                                  data_type, false);
}

inline std::shared_ptr<SpkSegmentEvaluator> load_spk_segment_evaluator(const std::string& path,
                                                                       std::int32_t start_i,
                                                                       std::int32_t end_i,
                                                                       bool little_endian,
                                                                       std::int32_t data_type) {
    return load_spk_segment_evaluator(path, start_i, end_i, little_endian, data_type,
                                      [](auto&& read) { return read(); });
}

}  // namespace zuvra::native
