#include "zuvra/native/nutation.hpp"

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "zuvra/native/angle_reduction.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/sin_cos.hpp"

namespace zuvra::native {

namespace {

// The tables as registered, with the evaluation plan built from them once: every distinct
// combination of multipliers gets one slot, so that a term shared by both tables (or by a
// time-independent and a time-dependent row) costs one sine and one cosine per epoch. The argument
// of a combination is summed in multiplier order over its non-zero multipliers; zero multipliers
// add a signed zero, which leaves the sum of finite arguments unchanged, so the result is the one
// the term-by-term sum gives. Where a fundamental argument is not finite, zero times it is NaN and
// the two differ; the tables as registered are then summed term by term.
struct NutationSeries {
    std::vector<NutationTerm> longitude_terms;
    std::vector<NutationTerm> obliquity_terms;
    std::size_t longitude_j0_count = 0;
    std::size_t obliquity_j0_count = 0;

    struct Factor {
        std::uint32_t argument;  // index into the fundamental arguments
        double multiplier;
    };
    // Combination c uses factors[factor_begin[c] .. factor_begin[c + 1]).
    std::vector<std::uint32_t> factor_begin;
    std::vector<Factor> factors;

    struct PlannedTerm {
        std::uint32_t combination;
        double sin_coefficient;
        double cos_coefficient;
    };
    std::vector<PlannedTerm> longitude_plan;
    std::vector<PlannedTerm> obliquity_plan;

    std::size_t combination_count() const { return factor_begin.size() - 1; }
};

std::atomic<std::shared_ptr<const NutationSeries>> registered_nutation_series;
std::atomic<std::uint64_t> nutation_series_generation{0};

thread_local NutationThreadCache thread_ring;
// Per-thread sines and cosines of the combinations, reused between evaluations.
thread_local std::vector<double> thread_trig;

void validate_table(const std::vector<NutationTerm>& terms, std::size_t j0_count,
                    const std::string& label) {
    if (terms.empty()) {
        throw std::invalid_argument(label + " nutation table is empty");
    }
    if (j0_count > terms.size()) {
        throw std::invalid_argument(label + " j=0 count exceeds table size");
    }
    for (const NutationTerm& term : terms) {
        if (term.argument_count < 1 || term.argument_count > NUTATION_ARGUMENT_COUNT) {
            throw std::invalid_argument(label + " term has invalid argument count");
        }
    }
}

using MultiplierKey = std::array<std::int32_t, NUTATION_ARGUMENT_COUNT>;

MultiplierKey used_multipliers(const NutationTerm& term) {
    MultiplierKey key{};
    for (std::size_t i = 0; i < term.argument_count; ++i) {
        key[i] = term.multipliers[i];
    }
    return key;
}

void plan_table(const std::vector<NutationTerm>& terms,
                std::map<MultiplierKey, std::uint32_t>& index, NutationSeries& series,
                std::vector<NutationSeries::PlannedTerm>& plan) {
    plan.reserve(terms.size());
    for (const NutationTerm& term : terms) {
        const MultiplierKey key = used_multipliers(term);
        auto [it, inserted] = index.try_emplace(key, static_cast<std::uint32_t>(index.size()));
        if (inserted) {
            for (std::size_t i = 0; i < NUTATION_ARGUMENT_COUNT; ++i) {
                if (key[i] != 0) {
                    series.factors.push_back(
                        {static_cast<std::uint32_t>(i), static_cast<double>(key[i])});
                }
            }
            series.factor_begin.push_back(static_cast<std::uint32_t>(series.factors.size()));
        }
        plan.push_back({it->second, term.sin_coefficient, term.cos_coefficient});
    }
}

// Sum in table order of the terms' values, those from j0_count on multiplied by t.
double sum_table(const std::vector<NutationSeries::PlannedTerm>& plan, std::size_t j0_count,
                 const double* sines, const double* cosines, double t) {
    double sum = 0.0;
    const std::size_t n = plan.size();
    std::size_t k = 0;
    for (; k < j0_count; ++k) {
        const auto& term = plan[k];
        sum += cosines[term.combination] * term.cos_coefficient +
               sines[term.combination] * term.sin_coefficient;
    }
    for (; k < n; ++k) {
        const auto& term = plan[k];
        sum += (cosines[term.combination] * term.cos_coefficient +
                sines[term.combination] * term.sin_coefficient) *
               t;
    }
    return sum;
}

// Sum in table order of the terms' values, each argument summed over all argument_count
// multipliers, those from j0_count on multiplied by t.
double sum_terms(const std::vector<NutationTerm>& terms, std::size_t j0_count,
                 const std::array<double, NUTATION_ARGUMENT_COUNT>& args, double t) {
    double sum = 0.0;
    for (std::size_t k = 0; k < terms.size(); ++k) {
        const NutationTerm& term = terms[k];
        double argument = 0.0;
        for (std::size_t i = 0; i < term.argument_count; ++i) {
            argument += static_cast<double>(term.multipliers[i]) * args[i];
        }
        const SinCos sc = sin_cos(argument);
        double value = sc.cos * term.cos_coefficient + sc.sin * term.sin_coefficient;
        if (k >= j0_count) {
            value *= t;
        }
        sum += value;
    }
    return sum;
}

NutationAngles evaluate_series(const NutationSeries& series, double jd_tt) {
    const double t = (jd_tt - J2000_JD) / DAYS_PER_JULIAN_CENTURY;
    const std::array<double, NUTATION_ARGUMENT_COUNT> args = nutation_fundamental_arguments(t);
    for (const double a : args) {
        if (!std::isfinite(a)) {
            return {sum_terms(series.longitude_terms, series.longitude_j0_count, args, t) *
                        MICROARCSEC_TO_RAD,
                    sum_terms(series.obliquity_terms, series.obliquity_j0_count, args, t) *
                        MICROARCSEC_TO_RAD};
        }
    }

    const std::size_t combinations = series.combination_count();
    std::vector<double>& trig = thread_trig;
    if (trig.size() < 2 * combinations) {
        trig.resize(2 * combinations);
    }
    double* sines = trig.data();
    double* cosines = trig.data() + combinations;
    const NutationSeries::Factor* factors = series.factors.data();
    // Arguments first (held in the sine slots), in a loop without calls so that their sums
    // overlap, then the trigonometry in place.
    for (std::size_t c = 0; c < combinations; ++c) {
        double argument = 0.0;
        for (std::uint32_t f = series.factor_begin[c]; f < series.factor_begin[c + 1]; ++f) {
            argument += factors[f].multiplier * args[factors[f].argument];
        }
        sines[c] = argument;
    }
    for (std::size_t c = 0; c < combinations; ++c) {
        const SinCos sc = sin_cos(sines[c]);
        sines[c] = sc.sin;
        cosines[c] = sc.cos;
    }

    const double longitude =
        sum_table(series.longitude_plan, series.longitude_j0_count, sines, cosines, t);
    const double obliquity =
        sum_table(series.obliquity_plan, series.obliquity_j0_count, sines, cosines, t);
    return {longitude * MICROARCSEC_TO_RAD, obliquity * MICROARCSEC_TO_RAD};
}

}  // namespace

std::array<double, NUTATION_ARGUMENT_COUNT> nutation_fundamental_arguments(double t) {
    std::array<double, NUTATION_ARGUMENT_COUNT> a{};
    // Delaunay arguments, IERS Conventions 2003 eqs. 5.43 (arcseconds), not reduced.
    a[0] =
        ((((0.051635 - 0.0002447 * t) * t + 31.8792) * t + 1717915923.2178) * t + 485868.249036) *
        ARCSEC_TO_RAD;
    a[1] = ((((0.000136 - 1.149e-5 * t) * t - 0.5532) * t + 129596581.0481) * t + 1287104.793048) *
           ARCSEC_TO_RAD;
    a[2] = ((((4.17e-6 * t - 0.001037) * t - 12.7512) * t + 1739527262.8478) * t + 335779.526232) *
           ARCSEC_TO_RAD;
    a[3] = ((((0.006593 - 3.169e-5 * t) * t - 6.3706) * t + 1602961601.209) * t + 1072260.703692) *
           ARCSEC_TO_RAD;
    a[4] = ((((0.007702 - 5.939e-5 * t) * t + 7.4722) * t - 6962890.5431) * t + 450160.398036) *
           ARCSEC_TO_RAD;
    // Planetary mean longitudes (Souchay et al. 1999) and the general accumulated precession in
    // longitude (Kinoshita & Souchay 1990), radians, IERS Conventions 2003 eqs. 5.44.
    a[5] = fmod_reduce_radians(4.402608842 + 2608.7903141574 * t);
    a[6] = fmod_reduce_radians(3.176146697 + 1021.3285546211 * t);
    a[7] = fmod_reduce_radians(1.753470314 + 628.3075849991 * t);
    a[8] = fmod_reduce_radians(6.203480913 + 334.06124267 * t);
    a[9] = fmod_reduce_radians(0.599546497 + 52.9690962641 * t);
    a[10] = fmod_reduce_radians(0.874016757 + 21.329910496 * t);
    a[11] = fmod_reduce_radians(5.481293872 + 7.4781598567 * t);
    a[12] = fmod_reduce_radians(5.311886287 + 3.8133035638 * t);
    a[13] = fmod_reduce_radians((0.02438175 + 5.38691e-6 * t) * t);
    return a;
}

void set_nutation_2000a_tables(std::vector<NutationTerm> longitude_terms,
                               std::vector<NutationTerm> obliquity_terms,
                               std::size_t longitude_j0_count, std::size_t obliquity_j0_count) {
    validate_table(longitude_terms, longitude_j0_count, "longitude");
    validate_table(obliquity_terms, obliquity_j0_count, "obliquity");

    auto series = std::make_shared<NutationSeries>();
    series->longitude_j0_count = longitude_j0_count;
    series->obliquity_j0_count = obliquity_j0_count;
    series->factor_begin.push_back(0);
    std::map<MultiplierKey, std::uint32_t> index;
    plan_table(longitude_terms, index, *series, series->longitude_plan);
    plan_table(obliquity_terms, index, *series, series->obliquity_plan);
    series->longitude_terms = std::move(longitude_terms);
    series->obliquity_terms = std::move(obliquity_terms);

    registered_nutation_series.store(std::shared_ptr<const NutationSeries>(std::move(series)));
    nutation_series_generation.fetch_add(1);
}

bool nutation_2000r06_series_ready() {
    return static_cast<bool>(registered_nutation_series.load());
}

NutationAngles nutation_2000r06(double jd_tt) {
    const std::uint64_t generation = nutation_series_generation.load();
    NutationThreadCache& ring = thread_ring;
    // A non-zero generation means a series is registered (there is no unregistration), so the ring
    // can answer before the series is loaded; slots of generation 0 are empty and never match.
    if (generation != 0) {
        for (const auto& slot : ring.slots) {
            if (slot.jd_tt == jd_tt && slot.generation == generation) {
                return {slot.dpsi, slot.deps};
            }
        }
    }
    const std::shared_ptr<const NutationSeries> series = registered_nutation_series.load();
    if (!series) {
        throw std::runtime_error("Native IERS 2000_R06 nutation tables are not registered");
    }
    const NutationAngles angles = evaluate_series(*series, jd_tt);
    ring.slots[ring.next_slot] = {jd_tt, generation, angles.dpsi, angles.deps};
    ring.next_slot = (ring.next_slot + 1) % ring.slots.size();
    return angles;
}

const NutationThreadCache& nutation_thread_cache() { return thread_ring; }

NutationAngles NutationEpochCache::get(double jd_tt) {
    const double key = jd_tt == 0.0 ? 0.0 : jd_tt;  // one entry for +0.0 and -0.0
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(key);
        if (it != entries_.end()) {
            return it->second;
        }
    }
    const NutationAngles computed = nutation_2000r06(jd_tt);
    if (!std::isfinite(jd_tt)) {
        // NaN never equals itself, so storing it would add an entry on every call.
        return computed;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_.try_emplace(key, computed).first->second;
}

std::size_t NutationEpochCache::size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace zuvra::native
