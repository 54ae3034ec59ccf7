#pragma once
// Evaluators made from other evaluators (difference, sum, negation, TT-to-TDB adaptation,
// topocentric observer) and the fixed star. Operands are co-owned and always asked through their
// memoised `evaluate`, so every node of a tree keeps its own memo; no class holds a lock of its
// own, and errors of operands pass through unchanged.

#include <cstddef>
#include <initializer_list>
#include <memory>

#include "zuvra/native/evaluator.hpp"

namespace zuvra::native {

// The deepest chain of composites one evaluator may head. A composite evaluates its operands
// recursively, and releasing it releases them recursively, so the chain's depth bounds the stack
// that both take. Measured in the optimised build: at most 192 bytes per level to evaluate (sum,
// difference, topocentric; 112 for a negation) and 64 to release, so about 190 KB at this limit,
// which leaves most of a small thread stack to the caller (threads, pool workers and the
// interpreter's own frames share it); an AddressSanitizer build takes about 700 bytes per level.
inline constexpr std::size_t MAX_EVALUATOR_CHAIN_DEPTH = 1000;

// Base of the evaluators that hold other evaluators: it keeps the length of the longest chain of
// composites from this one down, 1 + the largest depth of its operands (a non-composite counts 0).
class CompositeEvaluator : public IEvaluator {
public:
    std::size_t chain_depth() const noexcept { return chain_depth_; }

protected:
    CompositeEvaluator() = default;

    // Sets the depth from the (non-empty) operands; std::invalid_argument "evaluator chain is
    // deeper than <MAX_EVALUATOR_CHAIN_DEPTH>" beyond the limit. Called at the end of each
    // constructor, after the operands have been checked.
    void limit_chain_depth(std::initializer_list<const IEvaluator*> operands);

private:
    std::size_t chain_depth_ = 1;
};

// An evaluator whose data run on TDB, asked at TT Julian dates. Positions and velocities are
// returned unchanged (not rescaled).
class TtToTdbEvaluator final : public CompositeEvaluator {
public:
    // std::invalid_argument "TtToTdbEvaluator requires a raw evaluator" for an empty pointer.
    explicit TtToTdbEvaluator(std::shared_ptr<IEvaluator> raw);

    // TDB Julian date for the TT Julian date `jd_tt` by fixed-point iteration of the one-term
    // periodic series TDB - TT = K sin(M + EB sin M) seconds, K = 0.001657 s, EB = 0.01671,
    // M = 6.239996 + 1.99096871e-7 * (seconds past J2000 of TDB) rad (the NAIF LSK constants);
    // done when two successive corrections differ by at most 1e-15 s. std::invalid_argument "TT
    // evaluator epoch must be finite"; std::runtime_error "NAIF LSK TT-to-TDB fixed-point
    // iteration did not converge" after eight corrections.
    static double convert(double jd_tt);

protected:
    void evaluate_uncached(double jd_tt, State6& out) const override;

private:
    std::shared_ptr<IEvaluator> raw_;
};

// a - b, all six values.
class RelativeEvaluator final : public CompositeEvaluator {
public:
    // std::invalid_argument "RelativeEvaluator requires two evaluators" if either is empty.
    RelativeEvaluator(std::shared_ptr<IEvaluator> a, std::shared_ptr<IEvaluator> b);

protected:
    void evaluate_uncached(double epoch, State6& out) const override;

private:
    std::shared_ptr<IEvaluator> a_;
    std::shared_ptr<IEvaluator> b_;
};

// a + b, all six values.
class SumEvaluator final : public CompositeEvaluator {
public:
    // std::invalid_argument "SumEvaluator requires two evaluators" if either is empty.
    SumEvaluator(std::shared_ptr<IEvaluator> a, std::shared_ptr<IEvaluator> b);

protected:
    void evaluate_uncached(double epoch, State6& out) const override;

private:
    std::shared_ptr<IEvaluator> a_;
    std::shared_ptr<IEvaluator> b_;
};

// The reversed state.
class NegateEvaluator final : public CompositeEvaluator {
public:
    // std::invalid_argument "NegateEvaluator requires a source evaluator" for an empty pointer.
    explicit NegateEvaluator(std::shared_ptr<IEvaluator> source);

protected:
    void evaluate_uncached(double epoch, State6& out) const override;

private:
    std::shared_ptr<IEvaluator> source_;
};

// A geocentric evaluator seen from a site on the WGS-84 ellipsoid (geodetic latitude and east
// longitude in degrees, height in metres). The Earth-fixed site is turned about z by the Greenwich
// mean sidereal time of the evaluator's own epoch, taken as the UT date; no precession, nutation
// or polar motion. The site's velocity is omega x site with omega = 6.30038736 rad/day.
// This is a quick correction, not a reduction: the TDB epoch read as UT (about a minute of
// rotation) and the precession since J2000 leave the site, against skyfield on DE421, up to 30 km
// off in 2000, 73 km in late 2026 and 104 km in 2047 (equatorial sites most), which moves the
// topocentric Moon by up to 16, 40 and 59 arcseconds.
class TopocentricEvaluator final : public CompositeEvaluator {
public:
    // std::invalid_argument "TopocentricEvaluator requires an inner evaluator" for an empty
    // pointer; the three numbers are kept as given.
    TopocentricEvaluator(std::shared_ptr<IEvaluator> inner, double lat_deg, double lon_deg,
                         double elevation_m);

protected:
    void evaluate_uncached(double jd, State6& out) const override;

private:
    std::shared_ptr<IEvaluator> inner_;
    double lat_deg_;
    double lon_deg_;
    double elevation_m_;
};

// A star from its catalogue place at J2000 (degrees), proper motion (mas per Julian year, the
// right-ascension rate already multiplied by cos dec), parallax (mas) and radial velocity (km/s),
// moving linearly in space: position = r D + (r v_r + w D) T, T Julian years from J2000, D the
// distance from the parallax. Without a parallax above 1e-9 mas the star lies 9.4607e18 km away
// along r + w T, with no radial term. The velocity is reported as zero.
class FixedStarEvaluator final : public IEvaluator {
public:
    FixedStarEvaluator(double ra_deg, double dec_deg, double pmra_mas, double pmdec_mas,
                       double parallax, double rv);

protected:
    void evaluate_uncached(double jd, State6& out) const override;

private:
    double ra_;        // rad
    double dec_;       // rad
    double pmra_;      // rad per Julian year, along p
    double pmdec_;     // rad per Julian year, along q
    double parallax_;  // mas
    double rv_;        // km/s
    double r_[3];      // towards the star
    double p_[3];      // towards increasing right ascension
    double q_[3];      // towards increasing declination
};

}  // namespace zuvra::native
