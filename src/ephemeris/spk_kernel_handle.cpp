// The SPK kernel handle, its segment-evaluator cache, and the module-level segment loader.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/number_text.hpp"
#include "zuvra/native/spk.hpp"

namespace zuvra::native {

namespace {

// 64-bit FNV-1a over the four bytes of v, lowest byte first.
std::uint64_t fnv1a_32bit_member(std::int32_t v) {
    // The FNV-1a 64-bit offset basis and prime. The cast makes a negative value hash by its
    // two's-complement bytes.
    std::uint64_t h = 14695981039346656037ull;
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        h ^= (u >> (8 * i)) & 0xffu;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::size_t SegmentSpecHash::operator()(const SegmentSpec& spec) const noexcept {
    const std::uint64_t a = fnv1a_32bit_member(spec.start_i);
    const std::uint64_t b = fnv1a_32bit_member(spec.end_i);
    const std::uint64_t c = fnv1a_32bit_member(spec.data_type);
    // b is shifted once and c twice before mixing, so equal member values in different fields do
    // not cancel. Equal specs always hash equally.
    return static_cast<std::size_t>(a ^ ((b ^ (c << 1)) << 1));
}

// Null, empty, non-numeric or trailing-text input falls back to DEFAULT_SEGMENT_CACHE_MAX, so
// "12abc" gives the default. A value too large for uint64 saturates to the maximum, and "0" gives
// 0, which disables caching.
std::uint64_t parse_segment_cache_limit(const char* text) {
    if (text == nullptr || *text == '\0') {
        return DEFAULT_SEGMENT_CACHE_MAX;
    }
    const std::string_view whole(text);
    const NumberPrefix<std::uint64_t> read = read_integer_prefix<std::uint64_t>(whole);
    if (read.found == NumberFound::none || read.used != whole.size()) {
        return DEFAULT_SEGMENT_CACHE_MAX;
    }
    return read.found == NumberFound::out_of_range ? std::numeric_limits<std::uint64_t>::max()
                                                   : read.value;
}

std::uint64_t segment_cache_limit_from_environment() {
    return parse_segment_cache_limit(std::getenv("ZUVRA_NATIVE_SEGMENT_CACHE_MAX"));
}

// The first summary matching start_i, end_i and data_type wins. With no match it throws before any
// payload is read.
const DafSummary& matching_segment_summary(const DafCatalog& catalog, const SegmentSpec& spec) {
    for (const DafSummary& summary : catalog.summaries) {
        if (summary.start_i == spec.start_i && summary.end_i == spec.end_i &&
            summary.data_type == spec.data_type) {
            return summary;
        }
    }
    throw std::invalid_argument("SPK segment payload has no matching descriptor coverage");
}

std::pair<double, double> segment_coverage_jd(const DafSummary& summary) {
    const double start_jd = jd_from_seconds_past_j2000(summary.start_et);
    const double end_jd = jd_from_seconds_past_j2000(summary.end_et);
    // Coverage must be finite and ordered after conversion to JD. A zero-length span passes.
    if (!std::isfinite(start_jd) || !std::isfinite(end_jd) || start_jd > end_jd) {
        throw std::invalid_argument("SPK descriptor coverage is invalid");
    }
    return {start_jd, end_jd};
}

std::shared_ptr<SpkSegmentEvaluator> make_segment_evaluator(double start_jd, double end_jd,
                                                            ChebyshevPayload&& payload,
                                                            std::int32_t data_type,
                                                            bool ascending) {
    // data_type is cast to uint32 and counts to uint64, and the coefficients are moved out of
    // payload.
    return std::make_shared<SpkSegmentEvaluator>(
        start_jd, end_jd, static_cast<std::uint32_t>(data_type), ascending, payload.init,
        payload.intlen, static_cast<std::uint64_t>(payload.record_count),
        static_cast<std::uint64_t>(payload.component_count),
        static_cast<std::uint64_t>(payload.coefficient_count), std::move(payload.coefficients));
}

std::shared_ptr<SpkSegmentEvaluator> make_segment_evaluator(double start_jd, double end_jd,
                                                            Type13Payload&& payload) {
    return std::make_shared<SpkSegmentEvaluator>(
        start_jd, end_jd, std::move(payload.epochs_seconds), std::move(payload.states),
        static_cast<std::uint64_t>(payload.window_size));
}

// ---------------------------------------------------------------------------------------------

NativeSpkKernelHandle::NativeSpkKernelHandle(std::string path, std::uint64_t segment_cache_limit)
    : path_(std::move(path)), segment_cache_limit_(segment_cache_limit) {}

std::shared_ptr<NativeSpkKernelHandle> open_spk_kernel(const std::string& path,
                                                       std::uint64_t segment_cache_limit) {
    std::shared_ptr<NativeSpkKernelHandle> handle(
        new NativeSpkKernelHandle(path, segment_cache_limit));
    handle->stream_ = open_daf_file(path);
    handle->catalog_ = read_daf_catalog_stream(handle->stream_);
    const DafCatalog& catalog = handle->catalog_;
    // Accepts either identification word, but the ND=2 NI=6 layout is required in both cases.
    if ((catalog.locidw != "DAF/SPK" && catalog.locidw != "NAIF/DAF") || catalog.nd != 2 ||
        catalog.ni != 6) {
        throw std::runtime_error("native SPK handle requires a DAF/SPK ND=2 NI=6 kernel");
    }
    return handle;
}

std::shared_ptr<NativeSpkKernelHandle> open_spk_kernel(const std::string& path) {
    return open_spk_kernel(path, segment_cache_limit_from_environment());
}

std::shared_ptr<SpkSegmentEvaluator> NativeSpkKernelHandle::load_segment_evaluator(
    std::int32_t start_i, std::int32_t end_i, std::int32_t data_type) {
    const SegmentSpec spec{start_i, end_i, data_type};
    // Every load, file reads included, runs under mutex_, so access to stream_ is serialised.
    std::lock_guard lock(mutex_);
    if (closed_) {
        throw std::runtime_error("native SPK kernel handle is closed");
    }
    if (const auto hit = cache_.find(spec); hit != cache_.end()) {
        // recency_ runs from most to least recently used. Each entry stores its list iterator, so
        // splice moves it to the front without invalidating it.
        recency_.splice(recency_.begin(), recency_, hit->second.position);
        return hit->second.evaluator;
    }

    const auto [start_jd, end_jd] = segment_coverage_jd(matching_segment_summary(catalog_, spec));

    // Type 13 is read through the handle's own stream as well: a second stream opened on the path
    // could see a file that was replaced after the kernel was opened.
    std::shared_ptr<SpkSegmentEvaluator> evaluator;
    if (data_type == 13) {
        evaluator = make_segment_evaluator(
            start_jd, end_jd,
            read_spk_type13_payload_stream(stream_, start_i, end_i, catalog_.little_endian));
    } else {
        evaluator = make_segment_evaluator(
            start_jd, end_jd,
            read_spk_chebyshev_payload_stream(stream_, start_i, end_i, catalog_.little_endian,
                                              data_type, false),
            data_type, true);
    }

    // With a limit of 0, every call reads the file and builds a fresh evaluator.
    if (segment_cache_limit_ == 0) {
        return evaluator;
    }
    // The list node is pushed first so the entry can store its iterator. If emplace throws, the
    // node is removed and the list and map stay the same size.
    recency_.push_front(spec);
    try {
        cache_.emplace(spec, CacheEntry{evaluator, recency_.begin()});
    } catch (...) {
        recency_.pop_front();
        throw;
    }
    // Evicts from the back, least recently used first, until the cache is within the limit; with
    // limit 1 each new spec evicts the previous one. The returned evaluator survives eviction
    // through the local shared_ptr.
    while (cache_.size() > segment_cache_limit_) {
        cache_.erase(recency_.back());
        recency_.pop_back();
    }
    return evaluator;
}

std::vector<PositionVelocity> NativeSpkKernelHandle::batch_position_and_velocity(
    const std::vector<SegmentSpec>& specs, double jd, double jd2) {
    std::vector<PositionVelocity> states;
    states.reserve(specs.size());
    for (const SegmentSpec& s : specs) {
        // Cancellation is polled before each spec. Each load goes through the LRU cache, so more
        // distinct specs than the limit can cause reloads.
        poll_cancellation();
        const auto evaluator = load_segment_evaluator(s.start_i, s.end_i, s.data_type);
        states.push_back(evaluator->position_and_velocity(jd, jd2));
    }
    return states;
}

std::vector<Vec3> NativeSpkKernelHandle::batch_positions(
    const std::vector<SegmentRequest>& requests) {
    std::vector<Vec3> positions;
    positions.reserve(requests.size());
    for (const SegmentRequest& r : requests) {
        poll_cancellation();
        const auto evaluator =
            load_segment_evaluator(r.spec.start_i, r.spec.end_i, r.spec.data_type);
        positions.push_back(evaluator->position(r.jd, r.jd2));
    }
    return positions;
}

void NativeSpkKernelHandle::close() {
    // Idempotent, and every later load throws. Evaluators already returned stay usable through
    // their own shared_ptr.
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    cache_.clear();
    recency_.clear();
    stream_.close();
    closed_ = true;
}

std::uint64_t NativeSpkKernelHandle::segment_cache_size() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

}  // namespace zuvra::native
