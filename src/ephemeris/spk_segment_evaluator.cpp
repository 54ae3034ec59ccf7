// SPK segment evaluator: Chebyshev records (types 2 and 3) and type-13 Hermite windows.

#include <cmath>
#include <limits>
#include <stdexcept>

#include "zuvra/native/chebyshev.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/hermite.hpp"
#include "zuvra/native/spk.hpp"
#include "zuvra/native/table_evaluators.hpp"

namespace zuvra::native {

namespace {

constexpr const char* LABEL = "SpkSegmentEvaluator";

// Clenshaw value and df/ds of one block stored lowest degree first (c_0 first), x = 2s; the
// descending kernels' recurrences read from the other end of the block.
void clenshaw_with_derivative_asc(const double* c, std::uint64_t count, double s, double& value,
                                  double& derivative) {
    const double x = s + s;
    double b1 = 0.0;
    double b2 = 0.0;
    double d1 = 0.0;
    double d2 = 0.0;
    for (std::uint64_t k = count - 1; k >= 1; --k) {
        const double b = ((b1 * x) + c[k]) - b2;
        const double d = ((d1 * x) - d2) + 2.0 * b1;
        b2 = b1;
        b1 = b;
        d2 = d1;
        d1 = d;
    }
    value = ((b1 * s) + c[0]) - b2;
    derivative = ((d1 * s) + b1) - d2;
}

}  // namespace

SpkSegmentEvaluator::SpkSegmentEvaluator(double start_jd, double end_jd, std::uint32_t data_type,
                                         bool coefficients_ascending, double init, double intlen,
                                         std::uint64_t record_count, std::uint64_t component_count,
                                         std::uint64_t coefficient_count,
                                         std::vector<double> coefficients)
    : data_type_(data_type),
      coefficients_ascending_(coefficients_ascending),
      start_jd_(start_jd),
      end_jd_(end_jd),
      init_(init),
      intlen_(intlen),
      record_count_(record_count),
      component_count_(component_count),
      coefficient_count_(coefficient_count),
      coefficients_(std::move(coefficients)) {
    if (!std::isfinite(start_jd) || !std::isfinite(end_jd) || start_jd > end_jd ||
        (data_type != 2 && data_type != 3)) {
        throw std::invalid_argument("SpkSegmentEvaluator: invalid descriptor metadata");
    }
    validate_chebyshev_payload(LABEL, init, intlen, record_count, component_count,
                               coefficient_count, coefficients_);
}

SpkSegmentEvaluator::SpkSegmentEvaluator(double start_jd, double end_jd,
                                         std::vector<double> epochs_seconds,
                                         std::vector<double> states, std::uint64_t window_size)
    : data_type_(13),
      coefficients_ascending_(false),
      start_jd_(start_jd),
      end_jd_(end_jd),
      epochs_seconds_(std::move(epochs_seconds)),
      states_(std::move(states)),
      window_size_(window_size) {
    if (!std::isfinite(start_jd) || !std::isfinite(end_jd) || start_jd > end_jd) {
        throw std::invalid_argument("SpkSegmentEvaluator: invalid type-13 descriptor coverage");
    }
    validate_type13_table(LABEL, epochs_seconds_, states_, window_size_);
}

void SpkSegmentEvaluator::check_coverage(double jd, double jd2) const {
    const double epoch = jd + jd2;
    if (!std::isfinite(epoch) || epoch < start_jd_ || epoch > end_jd_) {
        throw std::invalid_argument("SPK evaluator epoch is outside descriptor coverage");
    }
}

// The record and Chebyshev argument of jd + jd2. The two parts are reduced modulo the record
// length separately, so a large jd does not swamp the fraction carried in jd2.
SpkSegmentEvaluator::RecordPoint SpkSegmentEvaluator::locate_record(double jd, double jd2) const {
    const double L = intlen_;
    const double q2 = std::floor(jd2 * SECONDS_PER_DAY / L);
    const double t = seconds_past_j2000(jd) - init_;
    const double q1 = std::floor(t / L);
    const double r = (jd2 * SECONDS_PER_DAY - L * q2) + (t - L * q1);
    const double q3 = std::floor(r / L);
    const double index = (q2 + q1) + q3;
    const double rem = r - L * q3;
    const auto records = static_cast<double>(record_count_);

    double u = rem;
    std::uint64_t record = 0;
    if (index >= 0.0 && index < records) {
        record = static_cast<std::uint64_t>(index);
    } else if (index == records) {
        // At or after the end of the last record: that record, extended.
        record = record_count_ - 1;
        u = L + rem;
    } else if (index == -1.0 && L - rem <= 4.0 * std::numeric_limits<double>::epsilon() *
                                               (SECONDS_PER_DAY * (std::fabs(jd) + std::fabs(jd2)) +
                                                std::fabs(init_) + L)) {
        // An epoch that passed the coverage test but lies a rounding error before the first
        // record (the coverage start rounded to a Julian date) belongs to the first record.
        u = rem - L;
    } else {
        throw std::invalid_argument("SPK evaluator record index is outside descriptor payload");
    }
    return {record, (u / L) * 2.0 - 1.0};
}

const double* SpkSegmentEvaluator::record_blocks(std::uint64_t record) const {
    return coefficients_.data() + record * component_count_ * coefficient_count_;
}

double SpkSegmentEvaluator::chebyshev_argument(double jd, double jd2) const {
    check_coverage(jd, jd2);
    return locate_record(jd, jd2).s;
}

void SpkSegmentEvaluator::hermite_state(double jd, double jd2, double* out) const {
    // Each part turned into seconds on its own: their sum as a Julian date would round the target
    // to the spacing of dates near J2000 (40 microseconds).
    const double tau = seconds_past_j2000(jd) + jd2 * SECONDS_PER_DAY;
    spk_type13_hermite_interpolate_seconds(epochs_seconds_.data(), states_.data(),
                                           epochs_seconds_.size(), window_size_, tau, out);
}

void SpkSegmentEvaluator::record_values(const RecordPoint& point, double* values) const {
    const double* blocks = record_blocks(point.record);
    const std::uint64_t n = coefficient_count_;
    if (coefficients_ascending_) {
        // Dispatches to the three-lane kernel for three components when the processor has AVX2.
        chebyshev_clenshaw_asc(blocks, n, component_count_, point.s, values, n);
    } else if (component_count_ == 3 && _runtime_avx2_available()) {
        chebyshev3_avx2_desc(blocks, n, point.s, values, n);
    } else {
        chebyshev_clenshaw_desc(blocks, n, component_count_, point.s, values, n);
    }
}

Vec3 SpkSegmentEvaluator::position(double jd, double jd2) const {
    check_coverage(jd, jd2);
    double values[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    if (data_type_ == 13) {
        hermite_state(jd, jd2, values);
    } else {
        record_values(locate_record(jd, jd2), values);
    }
    return {values[0], values[1], values[2]};
}

PositionVelocity SpkSegmentEvaluator::position_and_velocity(double jd, double jd2) const {
    check_coverage(jd, jd2);
    double values[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    if (data_type_ == 13) {
        hermite_state(jd, jd2, values);
        return {{values[0], values[1], values[2]}, {values[3], values[4], values[5]}};
    }
    const RecordPoint point = locate_record(jd, jd2);
    if (data_type_ == 3) {
        // Position and velocity polynomials of their own; the velocity is stored per second.
        record_values(point, values);
        return {{values[0], values[1], values[2]},
                {values[3] * SECONDS_PER_DAY, values[4] * SECONDS_PER_DAY,
                 values[5] * SECONDS_PER_DAY}};
    }

    const double* blocks = record_blocks(point.record);
    const std::uint64_t n = coefficient_count_;
    const bool three = component_count_ == 3;
    double derivatives[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    if (coefficients_ascending_) {
        if (three && _runtime_avx2_available()) {
            chebyshev3_avx2_with_derivative_asc(blocks, n, point.s, values, derivatives, n);
        } else {
            for (std::uint64_t c = 0; c < component_count_; ++c) {
                clenshaw_with_derivative_asc(blocks + c * n, n, point.s, values[c], derivatives[c]);
            }
        }
    } else {
        chebyshev_clenshaw_with_derivative_desc(blocks, n, component_count_, point.s, values,
                                                derivatives, n);
    }
    // ds/dt = 2 / L per second; times 86400 for km/day.
    const double f = 172800.0 / intlen_;
    return {{values[0], values[1], values[2]},
            {derivatives[0] * f, derivatives[1] * f, derivatives[2] * f}};
}

void SpkSegmentEvaluator::evaluate_uncached(double epoch, State6& out) const {
    const PositionVelocity pv = position_and_velocity(epoch, 0.0);
    out = {pv.position.x, pv.position.y, pv.position.z,
           pv.velocity.x, pv.velocity.y, pv.velocity.z};
}

}  // namespace zuvra::native
