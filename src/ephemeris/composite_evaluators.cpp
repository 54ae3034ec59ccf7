/*
 * Builds evaluators that give a six-part state (position, then velocity) at an epoch by combining
 * others: converting a TT epoch to TDB before calling an inner evaluator, taking the difference or
 * sum of two, negating one, subtracting a ground site turned by sidereal time, or, for the fixed
 * star, propagating catalogue data in a straight line. Each composite constructor rejects null
 * operands and then calls limit_chain_depth, which caps nesting. Each evaluate_uncached gets
 * operand states through evaluate and combines them for the same epoch.
 */
#include "zuvra/native/composite_evaluators.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "zuvra/native/constants.hpp"
#include "zuvra/native/sidereal_time.hpp"

namespace zuvra::native {

namespace {

// Returns the pointer unchanged, so constructors can check it inside their initializer lists and
// the stored member is never null; a null pointer throws invalid_argument carrying the given
// message.
std::shared_ptr<IEvaluator> required(std::shared_ptr<IEvaluator> e, const char* message) {
    if (!e) {
        throw std::invalid_argument(message);
    }
    return e;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void CompositeEvaluator::limit_chain_depth(std::initializer_list<const IEvaluator*> operands) {
    std::size_t deepest = 0;
    for (const IEvaluator* operand : operands) {
        // Only composite operands carry a depth; any other evaluator counts as zero. Operands of
        // depth 3 and 0 give this evaluator depth 4.
        if (const auto* composite = dynamic_cast<const CompositeEvaluator*>(operand)) {
            deepest = std::max(deepest, composite->chain_depth());
        }
    }
    // Runs before chain_depth_ is stored, so a throwing constructor leaves nothing built, and a
    // stored depth never exceeds MAX_EVALUATOR_CHAIN_DEPTH.
    if (deepest >= MAX_EVALUATOR_CHAIN_DEPTH) {
        throw std::invalid_argument("evaluator chain is deeper than " +
                                    std::to_string(MAX_EVALUATOR_CHAIN_DEPTH));
    }
    chain_depth_ = deepest + 1;
}

// ---------------------------------------------------------------------------------------------

TtToTdbEvaluator::TtToTdbEvaluator(std::shared_ptr<IEvaluator> raw)
    : raw_(required(std::move(raw), "TtToTdbEvaluator requires a raw evaluator")) {
    limit_chain_depth({raw_.get()});
}

double TtToTdbEvaluator::convert(double jd_tt) {
    constexpr double DELTET_M0 = 6.239996;       // rad
    constexpr double DELTET_M1 = 1.99096871e-7;  // rad per second
    constexpr double DELTET_EB = 0.01671;
    constexpr double DELTET_K = 0.001657;        // s
    constexpr double CONVERGENCE_LIMIT = 1e-15;  // s
    constexpr int MAX_PASSES = 8;

    // A NaN epoch would make every convergence test false and end as a runtime_error after all
    // passes; checking first gives the clearer invalid_argument.
    if (!std::isfinite(jd_tt)) {
        throw std::invalid_argument("TT evaluator epoch must be finite");
    }
    double tdb = jd_tt;
    bool have_previous = false;
    double previous = 0.0;
    // The correction depends on time measured in TDB, so it is recomputed from the latest TDB
    // until two successive corrections agree within 1e-15 s. At least two passes run before a
    // return, at most eight.
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        // remainder keeps the anomaly within [-pi, pi] before the sines.
        const double m = std::remainder(seconds_past_j2000(tdb) * DELTET_M1 + DELTET_M0, TWO_PI);
        const double correction = DELTET_K * std::sin(m + DELTET_EB * std::sin(m));
        // The correction is in seconds; dividing by SECONDS_PER_DAY turns it into days. Its
        // largest size, 0.001657 s, is about 1.9e-8 day.
        tdb = jd_tt + correction / SECONDS_PER_DAY;
        if (have_previous && std::abs(correction - previous) <= CONVERGENCE_LIMIT) {
            return tdb;
        }
        previous = correction;
        have_previous = true;
    }
    throw std::runtime_error("NAIF LSK TT-to-TDB fixed-point iteration did not converge");
}

void TtToTdbEvaluator::evaluate_uncached(double jd_tt, State6& out) const {
    out = raw_->evaluate(convert(jd_tt));
}

// ---------------------------------------------------------------------------------------------

RelativeEvaluator::RelativeEvaluator(std::shared_ptr<IEvaluator> a, std::shared_ptr<IEvaluator> b)
    : a_(std::move(a)), b_(std::move(b)) {
    if (!a_ || !b_) {
        throw std::invalid_argument("RelativeEvaluator requires two evaluators");
    }
    limit_chain_depth({a_.get(), b_.get()});
}

void RelativeEvaluator::evaluate_uncached(double epoch, State6& out) const {
    const State6 a = a_->evaluate(epoch);
    const State6 b = b_->evaluate(epoch);
    // The state of a relative to b, component by component.
    out = {a.x - b.x, a.y - b.y, a.z - b.z, a.vx - b.vx, a.vy - b.vy, a.vz - b.vz};
}

SumEvaluator::SumEvaluator(std::shared_ptr<IEvaluator> a, std::shared_ptr<IEvaluator> b)
    : a_(std::move(a)), b_(std::move(b)) {
    if (!a_ || !b_) {
        throw std::invalid_argument("SumEvaluator requires two evaluators");
    }
    limit_chain_depth({a_.get(), b_.get()});
}

void SumEvaluator::evaluate_uncached(double epoch, State6& out) const {
    const State6 a = a_->evaluate(epoch);
    const State6 b = b_->evaluate(epoch);
    out = {a.x + b.x, a.y + b.y, a.z + b.z, a.vx + b.vx, a.vy + b.vy, a.vz + b.vz};
}

NegateEvaluator::NegateEvaluator(std::shared_ptr<IEvaluator> source)
    : source_(required(std::move(source), "NegateEvaluator requires a source evaluator")) {
    limit_chain_depth({source_.get()});
}

void NegateEvaluator::evaluate_uncached(double epoch, State6& out) const {
    const State6 s = source_->evaluate(epoch);
    out = {-s.x, -s.y, -s.z, -s.vx, -s.vy, -s.vz};
}

// ---------------------------------------------------------------------------------------------

TopocentricEvaluator::TopocentricEvaluator(std::shared_ptr<IEvaluator> inner, double lat_deg,
                                           double lon_deg, double elevation_m)
    : inner_(required(std::move(inner), "TopocentricEvaluator requires an inner evaluator")),
      lat_deg_(lat_deg),
      lon_deg_(lon_deg),
      elevation_m_(elevation_m) {
    limit_chain_depth({inner_.get()});
}

void TopocentricEvaluator::evaluate_uncached(double jd, State6& out) const {
    constexpr double EARTH_ROTATION_RATE = 6.30038736;  // rad per day

    const State6 s = inner_->evaluate(jd);
    const double phi = lat_deg_ * DEG_TO_RAD;
    const double lambda = lon_deg_ * DEG_TO_RAD;
    // Elevation is turned from metres to kilometres to match WGS84_A_KM.
    const double h = elevation_m_ / 1000.0;
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    // n is the ellipsoid's prime-vertical radius at this latitude; x, y, z are the site's
    // Earth-fixed geodetic position.
    const double n = WGS84_A_KM / std::sqrt(1.0 - WGS84_E2 * (sin_phi * sin_phi));
    const double x = (n + h) * cos_phi * std::cos(lambda);
    const double y = (n + h) * cos_phi * std::sin(lambda);
    const double z = (n * WGS84_ONE_MINUS_E2 + h) * sin_phi;

    // Turns the site about the z axis by Greenwich mean sidereal time.
    const double theta = greenwich_mean_sidereal_time(jd) * DEG_TO_RAD;
    const double c = std::cos(theta);
    const double sn = std::sin(theta);
    const double xs = x * c - y * sn;
    const double ys = x * sn + y * c;
    const double zs = z;
    // The site moves as omega times z cross its position, that is (-omega ys, omega xs, 0);
    // subtracting that velocity gives these signs. The rate is per day.
    out = {s.x - xs,
           s.y - ys,
           s.z - zs,
           s.vx + EARTH_ROTATION_RATE * ys,
           s.vy - EARTH_ROTATION_RATE * xs,
           s.vz};
}

// ---------------------------------------------------------------------------------------------

FixedStarEvaluator::FixedStarEvaluator(double ra_deg, double dec_deg, double pmra_mas,
                                       double pmdec_mas, double parallax, double rv)
    : ra_(ra_deg * DEG_TO_RAD),
      dec_(dec_deg * DEG_TO_RAD),
      pmra_(pmra_mas * ARCSEC_TO_RAD / 1000.0),
      pmdec_(pmdec_mas * ARCSEC_TO_RAD / 1000.0),
      parallax_(parallax),
      rv_(rv) {
    // r_ is the unit direction of the star; p_ and q_ are the unit vectors toward increasing right
    // ascension and declination, across which proper motion acts.
    const double ca = std::cos(ra_), sa = std::sin(ra_);
    const double cd = std::cos(dec_), sd = std::sin(dec_);
    r_[0] = cd * ca;
    r_[1] = cd * sa;
    r_[2] = sd;
    p_[0] = -sa;
    p_[1] = ca;
    p_[2] = 0.0;
    q_[0] = -sd * ca;
    q_[1] = -sd * sa;
    q_[2] = cd;
}

void FixedStarEvaluator::evaluate_uncached(double jd, State6& out) const {
    constexpr double AU_PER_PARSEC = 206264.80624709636;
    constexpr double SECONDS_PER_JULIAN_YEAR = 31557600.0;
    constexpr double NO_PARALLAX_DISTANCE = 9.4607e18;  // km

    // Julian years since J2000.
    const double t = (jd - J2000_JD) / 365.25;
    double position[3];
    // A parallax of 1e-9 or less counts as none: the star sits at a fixed large distance and its
    // radial velocity is ignored.
    if (parallax_ > 1e-9) {
        // 1000 / parallax in parsecs, so a parallax of 100 gives 10 parsecs, converted through
        // astronomical units to kilometres.
        const double d = 1000.0 / parallax_ * AU_PER_PARSEC * AU_KM;
        // Radial velocity per second scaled to per Julian year, the unit of t.
        const double v_r = rv_ * SECONDS_PER_JULIAN_YEAR;
        for (int i = 0; i < 3; ++i) {
            const double w = pmra_ * p_[i] + pmdec_ * q_[i];
            // Linear motion: the start position r d plus t times the radial velocity along r and
            // the proper motion w scaled by distance.
            position[i] = (r_[i] * v_r + w * d) * t + r_[i] * d;
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            const double w = pmra_ * p_[i] + pmdec_ * q_[i];
            position[i] = (w * t + r_[i]) * NO_PARALLAX_DISTANCE;
        }
    }
    // Velocities are left zero.
    out = {position[0], position[1], position[2], 0.0, 0.0, 0.0};
}

}  // namespace zuvra::native
