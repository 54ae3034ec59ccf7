#pragma once
// Angular separations and longitude differences of bodies seen from an observer, their batch
// forms, and the searches of a time span for conjunctions, aspects, stations, ingresses and
// occultations, singly or as a pool of tasks.
//
// Every direction is taken in the frame of the evaluators' own data: a "longitude" here is
// atan2(y, x) of that frame (right ascension for equatorial SPK data) and a declination the angle
// from its x-y plane. Only `find_aspects_to_longitude` and `ecliptic_longitude_batch` change frame,
// to the true ecliptic and equinox of date. A body seen from an observer is target - observer at
// the same epoch (positions in km, velocities in km/day). Epochs are Julian dates in the
// evaluators' time scale and are passed to them unchanged; angles are degrees.
//
// Each search builds one objective and hands it to find_roots or find_extrema (roots.hpp), so it
// reports every sign change of its objective: the jumps of a wrapped residual as well as its
// zeros (oppositions in find_conjunctions, aspect + 180 in the aspect searches, 15 + 30k degrees
// in find_ingresses), and a sample that is exactly 0 twice. The scans' argument checks
// (std::invalid_argument "find_roots: step dt must be positive" and the like) come before the
// first evaluation. Errors of the evaluators ("native evaluator epoch must be finite", coverage
// errors) pass through and leave nothing. No function here takes a lock of its own; the
// evaluators' memo mutexes make shared evaluators safe in several threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zuvra/native/angle_reduction.hpp"
#include "zuvra/native/evaluator.hpp"
#include "zuvra/native/roots.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

// The angle between u and v, degrees in [0, 180]: acos of the cosine clamped to [-1, 1], a NaN
// cosine taken as 1; 0.0 when either vector has length 0.
double angular_separation(const Vec3& u, const Vec3& v);

// The squared chord |u/|u| - v/|v||^2 between the two unit directions, 4 sin^2(theta / 2) for the
// angle theta between u and v (dimensionless, in [0, 4]); NaN when either vector has length 0.
// Near theta = 0 it keeps the precision of the directions, where acos of the cosine moves in
// steps of about 1.1e-16 / theta rad: the greatest phases of passages and eclipses minimise it.
double unit_chord_squared(const Vec3& u, const Vec3& v);

// The angle between a and b seen from observer at jd (a, b, observer evaluated in that order).
double angular_separation(const IEvaluator& a, const IEvaluator& b, const IEvaluator& observer,
                          double jd);

// Frame longitude of a minus that of b, both seen from observer, in (-180, 180]; a side at the
// observer has longitude 0; NaN passes through.
double longitude_difference(const IEvaluator& a, const IEvaluator& b, const IEvaluator& observer,
                            double jd);

// `longitude_difference` at every epoch, in order.
std::vector<double> longitude_difference_batch(const IEvaluator& a, const IEvaluator& b,
                                               const IEvaluator& observer,
                                               const std::vector<double>& jds);

// True ecliptic longitude of date (IAU 2006/2000A, precession.hpp) of target seen from observer,
// in [0, 360), every epoch taken as the TT Julian date of the precession-nutation. Nutation comes
// from a cache private to the call, so a repeated epoch costs one nutation. std::runtime_error
// "Native IERS 2000_R06 nutation tables are not registered" without a registered series.
std::vector<double> ecliptic_longitude_batch(const IEvaluator& target, const IEvaluator& observer,
                                             const std::vector<double>& jds);

// Declination of target seen from observer, degrees; NaN where the two coincide.
std::vector<double> declination_batch(const IEvaluator& target, const IEvaluator& observer,
                                      const std::vector<double>& jds);

// The wrapped frame longitude difference of a and b (conjunctions and oppositions).
std::vector<double> find_conjunctions(const IEvaluator& a, const IEvaluator& b,
                                      const IEvaluator& observer, double jd_start, double jd_end,
                                      double step);

// Epochs at which longitude_difference(a, b) equals aspect, and aspect + 180 (the residual's
// jump). std::invalid_argument "find_aspects: aspect must be finite" before any evaluation; a
// finite aspect is first reduced by fmod(aspect, 360), which is exact.
std::vector<double> find_aspects(const IEvaluator& a, const IEvaluator& b,
                                 const IEvaluator& observer, double aspect, double jd_start,
                                 double jd_end, double step);

// Epochs at which the true ecliptic longitude of date of target seen from observer equals
// longitude + aspect (and that + 180); nutation from the per-thread ring. std::invalid_argument
// "find_aspects_to_longitude: longitude and aspect must be finite" before any evaluation; each
// angle is reduced by fmod(x, 360) first.
std::vector<double> find_aspects_to_longitude(const IEvaluator& target, const IEvaluator& observer,
                                              double longitude, double aspect, double jd_start,
                                              double jd_end, double step);

// Epochs at which the frame longitude rate of target seen from observer changes sign, and every
// bracket holding a sample where the rate is taken as 0 (the body on the frame's z axis, or at
// the observer).
std::vector<double> find_stations(const IEvaluator& target, const IEvaluator& observer,
                                  double jd_start, double jd_end, double step);

// Epochs at which the frame longitude of target seen from observer crosses a multiple of 30
// degrees, and 15 + 30k degrees (the residual's jump).
std::vector<double> find_ingresses(const IEvaluator& target, const IEvaluator& observer,
                                   double jd_start, double jd_end, double step);

// Rate of the frame longitude of target - observer, degrees/day: (dvy dx - dvx dy) / (dx^2 + dy^2)
// in radians, 0.0 when dx^2 + dy^2 < 1e-25 km^2 or the distance is 0. The evaluators are referred
// to, not owned.
ScalarFunction station_rate(const IEvaluator& target, const IEvaluator& observer);

// Frame longitude of target - observer folded into (-15, 15] about the nearest multiple of 30.
ScalarFunction ingress_residual(const IEvaluator& target, const IEvaluator& observer);

// One passage of two bodies' discs seen from an observer.
struct OccultationEvent {
    double t_mid = 0.0;           // epoch of the separation extremum
    double separation_min = 0.0;  // separation at t_mid, degrees
    double t_start = 0.0;         // first contact, t_mid when none was found
    double t_end = 0.0;           // last contact, t_mid when none was found
    bool is_total = false;        // separation_min < |rho1 - rho2|
};

// The minimum of f within half_width days of c (a day by default: an eclipse's conjunction may lie
// hours from its greatest time), by brent_minimize (100 iterations) of u -> f(c + u) on the
// offset u = t - c: Brent's tolerance is relative to the abscissa, so at a Julian date near 2.45e6
// a tolerance of 1e-12 would mean 2.5e-6 day (0.2 s), on u it means about 1e-13 day. The
// tolerance is max(tol, 20 |c| eps), eps the double epsilon, so that the minimiser's least step
// (a tenth of it, at u = 0) spans at least two units in the last place of c: a shorter step
// evaluates the same epoch c + u again, and the minimiser, which takes an equal value as an
// improvement, would close its bracket there, milliseconds from the minimum (2 ulps of a Julian
// date near 2.45e6 are 80 us). The bracket is u in [-half_width, half_width]; when that search
// raises (evaluators whose coverage ends within it), once more on a tenth of it; c itself when
// that raises too. An allocation failure passes through.
double minimum_near(const ScalarFunction& f, double c, double tol, double half_width = 1.0);

// Extrema (minima and maxima alike) of the separation of target1 and target2 seen from observer,
// by find_extrema on [a, b] with step dt and tolerance 1e-12, kept where the separation is below
// rho1 + rho2, the angular radii asin(r_i / d_i) at the scan's epoch (the quotient clamped to
// [0, 1]). The ends of [a, b], where the scan has no sample beyond, are examined too, sampling
// only within [a, b]: when the scan's first two samples rise, a minimum in its first step, and
// when its last two fall, one from its last but one sample to b, each by brent_minimize of the
// squared chord below (tolerance 1e-12 on the offset from the bracket's start) and taken where
// the chord there lies strictly below its values at both ends of the bracket. So a span split
// into windows (of at least 2 dt) gives the events of one call over it whose t_mid lies in each
// window.
// A kept minimum is located again by minimum_near (tolerance 1e-12, within 2e-3 day) of
// unit_chord_squared of the two directions about the scan's epoch, and t_mid, separation_min, the
// radii and is_total are those of the refined epoch; the scan's epoch stays where the refined one
// lies more than 1e-3 day from it (a maximum, which sends the minimiser to an end of its bracket).
// A minimum found at an end yields an event only when its t_mid lies within [a, b]: one just beyond
// belongs to the neighbouring span. The contacts are the zeros of separation - (rho1 + rho2), radii
// fixed at t_mid, sought within w = min(dt, 0.1) day on each side; an error while they are sought
// (other than an allocation failure) leaves both at t_mid.
std::vector<OccultationEvent> find_occultations(const IEvaluator& target1, double r1_km,
                                                const IEvaluator& target2, double r2_km,
                                                const IEvaluator& observer, double a, double b,
                                                double dt);

enum class EventType : std::int32_t { STATION = 0, INGRESS = 1, OCCULTATION = 2 };

// One queued search; the task co-owns its evaluators. second_target is empty and both radii 0
// except for OCCULTATION.
struct SearchTask {
    EventType kind = EventType::STATION;
    std::shared_ptr<IEvaluator> target;
    std::shared_ptr<IEvaluator> second_target;
    std::shared_ptr<IEvaluator> observer;
    double radius1_km = 0.0;
    double radius2_km = 0.0;
};

struct SearchResult {
    EventType type = EventType::STATION;
    double jd = 0.0;
    std::string description;  // "STATION", "INGRESS" or "OCCULTATION"
    double value = 0.0;       // 0.0, or the occultation's separation_min (degrees)
};

// The tasks' results over [a, b] with step dt, each task run as its single search (an occultation
// contributes t_mid and separation_min), the whole list ordered by jd with std::stable_sort (equal
// epochs keep the tasks' order). The first error of a task ends the run and passes through.
std::vector<SearchResult> run_search_tasks(const std::vector<SearchTask>& tasks, double a, double b,
                                           double dt);

// A growing list of search tasks, run one after another on the calling thread. It has no lock:
// callers that may add tasks from another thread run a copy of `tasks()`.
class SearchPool {
public:
    void add_station_task(std::shared_ptr<IEvaluator> target, std::shared_ptr<IEvaluator> observer);
    void add_ingress_task(std::shared_ptr<IEvaluator> target, std::shared_ptr<IEvaluator> observer);
    void add_occultation_task(std::shared_ptr<IEvaluator> target1, double r1_km,
                              std::shared_ptr<IEvaluator> target2, double r2_km,
                              std::shared_ptr<IEvaluator> observer);

    const std::vector<SearchTask>& tasks() const { return tasks_; }
    std::vector<SearchResult> run(double a, double b, double dt) const;

private:
    std::vector<SearchTask> tasks_;
};

}  // namespace zuvra::native
