#include "zuvra/native/event_searches.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/coordinates.hpp"
#include "zuvra/native/nutation.hpp"
#include "zuvra/native/precession.hpp"

namespace zuvra::native {

namespace {

constexpr double ROOT_TOLERANCE = 1e-12;

// Largest move of an occultation's extremum from the scan's epoch to the refined minimum, days.
constexpr double REFINED_SHIFT_DAYS = 1e-3;

Vec3 seen_from(const IEvaluator& target, const IEvaluator& observer, double jd) {
    const State6 t = target.evaluate(jd);
    const State6 o = observer.evaluate(jd);
    return position_of(t) - position_of(o);
}

double frame_longitude(const Vec3& v) { return vec3_to_radec(v).longitude_deg; }

double longitude_difference_of(const IEvaluator& a, const IEvaluator& b, const IEvaluator& observer,
                               double jd) {
    const State6 sa = a.evaluate(jd);
    const State6 sb = b.evaluate(jd);
    const State6 so = observer.evaluate(jd);
    const Vec3 o = position_of(so);
    return wrap_half_turn(frame_longitude(position_of(sa) - o) -
                          frame_longitude(position_of(sb) - o));
}

// asin(r / d) in degrees with the quotient clamped to [0, 1] (NaN taken as 1).
double angular_radius(double radius_km, double distance_km) {
    double q = radius_km / distance_km;
    if (q >= 1.0 || std::isnan(q)) {
        q = 1.0;
    }
    q = std::max(q, 0.0);
    return std::asin(q) * RAD_TO_DEG;
}

// A minimum of f on [lo, hi] by brent_minimize on the offset from lo (tolerance 1e-12, 100
// iterations), kept when f there lies strictly below f(lo) and f(hi): a search that ends at an end
// found a slope, not a minimum.
std::optional<double> interior_minimum(const ScalarFunction& f, double lo, double hi) {
    const ScalarFunction offset = [&f, lo](double u) { return f(lo + u); };
    const double x = lo + brent_minimize(offset, 0.0, hi - lo, ROOT_TOLERANCE, 100);
    const double fx = f(x);
    if (fx < f(lo) && fx < f(hi)) {
        return x;
    }
    return std::nullopt;
}

// The minima that find_extrema(g, a, b, dt) cannot see, having no sample beyond [a, b]: one in
// its first step [a, a + dt] when its first two samples of g rise, one from its last but one
// sample to b when its last two fall. The samples are taken again at the scan's own epochs
// (t1 = a + dt, then dt * 2 + a and one dt added at a time, the last one <= b) and compared as the
// scan compares them, so a minimum the scan has found is not found again; no epoch outside [a, b]
// is evaluated. The minimum itself is sought on f, which has the minima of g and a finer
// precision there (the squared chord of the separation g): it tells a minimum milliseconds from
// an end from a slope, where g's rounding cannot. To be called after find_extrema has returned:
// it has refused a step that cannot advance.
struct EdgeMinima {
    std::optional<double> first;
    std::optional<double> last;
};

EdgeMinima edge_minima(const ScalarFunction& g, const ScalarFunction& f, double a, double b,
                       double dt) {
    EdgeMinima edges;
    if (b < a + 2.0 * dt) {
        return edges;
    }
    const double t1 = a + dt;
    if (g(a) < g(t1)) {
        edges.first = interior_minimum(f, a, t1);
    }
    double before_last = t1;
    double last = dt * 2.0 + a;
    for (double next = last + dt; next <= b; next = last + dt) {
        before_last = last;
        last = next;
    }
    if (g(before_last) > g(last)) {
        edges.last = interior_minimum(f, before_last, b);
    }
    return edges;
}

}  // namespace

double minimum_near(const ScalarFunction& f, double c, double tol, double half_width) {
    const ScalarFunction offset = [&f, c](double u) { return f(c + u); };
    // Steps shorter than the spacing of the epochs c + u would close the bracket on a plateau.
    const double t = std::max(tol, 20.0 * std::abs(c) * std::numeric_limits<double>::epsilon());
    for (const double width : {half_width, half_width * 0.1}) {
        try {
            return c + brent_minimize(offset, -width, width, t, 100);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // the narrower bracket next, then c
        }
    }
    return c;
}

double angular_separation(const Vec3& u, const Vec3& v) {
    const double m = u.norm() * v.norm();
    if (m == 0.0) {
        return 0.0;
    }
    double c = dot(u, v) / m;
    if (c >= 1.0 || std::isnan(c)) {
        c = 1.0;
    }
    c = std::max(c, -1.0);
    return std::acos(c) * RAD_TO_DEG;
}

double unit_chord_squared(const Vec3& u, const Vec3& v) {
    const Vec3 d = u / u.norm() - v / v.norm();
    return dot(d, d);
}

double angular_separation(const IEvaluator& a, const IEvaluator& b, const IEvaluator& observer,
                          double jd) {
    const State6 sa = a.evaluate(jd);
    const State6 sb = b.evaluate(jd);
    const State6 so = observer.evaluate(jd);
    const Vec3 o = position_of(so);
    return angular_separation(position_of(sa) - o, position_of(sb) - o);
}

double longitude_difference(const IEvaluator& a, const IEvaluator& b, const IEvaluator& observer,
                            double jd) {
    return longitude_difference_of(a, b, observer, jd);
}

std::vector<double> longitude_difference_batch(const IEvaluator& a, const IEvaluator& b,
                                               const IEvaluator& observer,
                                               const std::vector<double>& jds) {
    std::vector<double> out = polled_zeros<double>(jds.size());
    for (std::size_t i = 0; i < jds.size(); ++i) {
        poll_cancellation();
        out[i] = longitude_difference_of(a, b, observer, jds[i]);
    }
    return out;
}

std::vector<double> ecliptic_longitude_batch(const IEvaluator& target, const IEvaluator& observer,
                                             const std::vector<double>& jds) {
    std::vector<double> out = polled_zeros<double>(jds.size());
    NutationEpochCache nutation;
    for (std::size_t i = 0; i < jds.size(); ++i) {
        poll_cancellation();
        const double jd = jds[i];
        const Vec3 d = seen_from(target, observer, jd);
        const double lon = true_ecliptic_longitude_of_date(d, jd, nutation.get(jd));
        // normalize_degrees rather than lon + 360: -1e-15 + 360 rounds to 360.0.
        out[i] = normalize_degrees(lon);
    }
    return out;
}

std::vector<double> declination_batch(const IEvaluator& target, const IEvaluator& observer,
                                      const std::vector<double>& jds) {
    std::vector<double> out = polled_zeros<double>(jds.size());
    for (std::size_t i = 0; i < jds.size(); ++i) {
        poll_cancellation();
        const Vec3 d = seen_from(target, observer, jds[i]);
        out[i] = std::asin(d.z / d.norm()) * 180.0 / PI;
    }
    return out;
}

std::vector<double> find_conjunctions(const IEvaluator& a, const IEvaluator& b,
                                      const IEvaluator& observer, double jd_start, double jd_end,
                                      double step) {
    const auto residual = [&a, &b, &observer](double t) {
        return longitude_difference_of(a, b, observer, t);
    };
    return find_roots(residual, jd_start, jd_end, step, ROOT_TOLERANCE);
}

std::vector<double> find_aspects(const IEvaluator& a, const IEvaluator& b,
                                 const IEvaluator& observer, double aspect, double jd_start,
                                 double jd_end, double step) {
    if (!std::isfinite(aspect)) {
        throw std::invalid_argument("find_aspects: aspect must be finite");
    }
    // fmod is exact, so an aspect of 90 + 360k gives the residual of 90 itself; the one-turn wrap
    // then needs at most two steps.
    const double reduced = std::fmod(aspect, 360.0);
    const auto residual = [&a, &b, &observer, reduced](double t) {
        return wrap_half_turn(longitude_difference_of(a, b, observer, t) - reduced);
    };
    return find_roots(residual, jd_start, jd_end, step, ROOT_TOLERANCE);
}

std::vector<double> find_aspects_to_longitude(const IEvaluator& target, const IEvaluator& observer,
                                              double longitude, double aspect, double jd_start,
                                              double jd_end, double step) {
    if (!std::isfinite(longitude) || !std::isfinite(aspect)) {
        throw std::invalid_argument(
            "find_aspects_to_longitude: longitude and aspect must be finite");
    }
    const double lon = std::fmod(longitude, 360.0);
    const double asp = std::fmod(aspect, 360.0);
    const auto residual = [&target, &observer, lon, asp](double t) {
        const Vec3 d = seen_from(target, observer, t);
        const double ecliptic = true_ecliptic_longitude_of_date(d, t, nutation_2000r06(t));
        return wrap_half_turn((ecliptic - lon) - asp);
    };
    return find_roots(residual, jd_start, jd_end, step, ROOT_TOLERANCE);
}

ScalarFunction station_rate(const IEvaluator& target, const IEvaluator& observer) {
    return [&target, &observer](double t) {
        const State6 s = target.evaluate(t);
        const State6 o = observer.evaluate(t);
        const double dx = s.x - o.x;
        const double dy = s.y - o.y;
        const double dz = s.z - o.z;
        const double dvx = s.vx - o.vx;
        const double dvy = s.vy - o.vy;
        const double c = dx * dx + dy * dy;
        const double r = std::sqrt(c + dz * dz);
        if (r == 0.0 || c < 1e-25) {
            return 0.0;
        }
        return (dvy * dx - dvx * dy) / c * RAD_TO_DEG;
    };
}

ScalarFunction ingress_residual(const IEvaluator& target, const IEvaluator& observer) {
    return [&target, &observer](double t) {
        return centred_remainder(frame_longitude(seen_from(target, observer, t)), 30.0);
    };
}

std::vector<double> find_stations(const IEvaluator& target, const IEvaluator& observer,
                                  double jd_start, double jd_end, double step) {
    return find_roots(station_rate(target, observer), jd_start, jd_end, step, ROOT_TOLERANCE);
}

std::vector<double> find_ingresses(const IEvaluator& target, const IEvaluator& observer,
                                   double jd_start, double jd_end, double step) {
    return find_roots(ingress_residual(target, observer), jd_start, jd_end, step, ROOT_TOLERANCE);
}

std::vector<OccultationEvent> find_occultations(const IEvaluator& target1, double r1_km,
                                                const IEvaluator& target2, double r2_km,
                                                const IEvaluator& observer, double a, double b,
                                                double dt) {
    const auto separation = [&target1, &target2, &observer](double t) {
        return angular_separation(target1, target2, observer, t);
    };
    const std::vector<double> extrema = find_extrema(separation, a, b, dt, ROOT_TOLERANCE);
    // The greatest time is taken on the squared chord, whose minimum is the separation's: the
    // separation's rounding alone leaves the Moon's minimum uncertain by up to some 7 ms.
    const ScalarFunction chord_squared = [&target1, &target2, &observer](double t) {
        const State6 s1 = target1.evaluate(t);
        const State6 s2 = target2.evaluate(t);
        const State6 so = observer.evaluate(t);
        const Vec3 o = position_of(so);
        return unit_chord_squared(position_of(s1) - o, position_of(s2) - o);
    };
    const EdgeMinima edges = edge_minima(separation, chord_squared, a, b, dt);
    // Separation and angular radii at one epoch.
    struct Passage {
        double separation;
        double rho1;
        double rho2;
    };
    const auto passage_at = [&](double t) {
        const double s = separation(t);
        const Vec3 o = position_of(observer.evaluate(t));
        const double d1 = (position_of(target1.evaluate(t)) - o).norm();
        const double d2 = (position_of(target2.evaluate(t)) - o).norm();
        return Passage{s, angular_radius(r1_km, d1), angular_radius(r2_km, d2)};
    };
    std::vector<OccultationEvent> events;
    // `at_edge`: a minimum found at an end of [a, b], which yields an event only when its greatest
    // time lies within [a, b]: one just beyond belongs to the neighbouring span.
    const auto examine = [&](double scanned, bool at_edge) {
        Passage p = passage_at(scanned);
        if (!(p.separation < p.rho1 + p.rho2)) {
            return;
        }
        // The scan refines on the Julian date, to about 0.2 s; the minimum is taken again on the
        // offset, within twice the largest shift kept: the scan's own error is below 1e-5 day at
        // any Julian date below 5e6. (Started a day wide, the minimiser once took steps shorter
        // than its tolerance that compared values at the squared chord's rounding, and closed its
        // bracket 5.3 ms from the minimum.) A maximum sends the minimiser downhill to an end of
        // the bracket, and the scan's epoch stays.
        double e = scanned;
        const double refined =
            minimum_near(chord_squared, scanned, ROOT_TOLERANCE, 2.0 * REFINED_SHIFT_DAYS);
        if (std::abs(refined - scanned) <= REFINED_SHIFT_DAYS) {
            e = refined;
            p = passage_at(e);
        }
        if (at_edge && !(a <= e && e <= b)) {
            return;
        }
        const double s = p.separation;
        const double rho1 = p.rho1;
        const double rho2 = p.rho2;
        OccultationEvent event{e, s, e, e, s < std::abs(rho1 - rho2)};
        const double w = std::min(dt, 0.1);
        const auto contact = [&separation, rho1, rho2](double t) {
            return separation(t) - (rho2 + rho1);
        };
        try {
            const double g_mid = contact(e);
            if (contact(e - w) * g_mid < 0.0) {
                event.t_start = brent_root(contact, e - w, e, ROOT_TOLERANCE, 100);
            }
            if (g_mid * contact(e + w) < 0.0) {
                event.t_end = brent_root(contact, e, e + w, ROOT_TOLERANCE, 100);
            }
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            event.t_start = e;
            event.t_end = e;
        }
        events.push_back(event);
    };
    if (edges.first) {
        examine(*edges.first, true);
    }
    for (const double scanned : extrema) {
        examine(scanned, false);
    }
    if (edges.last) {
        examine(*edges.last, true);
    }
    return events;
}

void SearchPool::add_station_task(std::shared_ptr<IEvaluator> target,
                                  std::shared_ptr<IEvaluator> observer) {
    tasks_.push_back(
        {EventType::STATION, std::move(target), nullptr, std::move(observer), 0.0, 0.0});
}

void SearchPool::add_ingress_task(std::shared_ptr<IEvaluator> target,
                                  std::shared_ptr<IEvaluator> observer) {
    tasks_.push_back(
        {EventType::INGRESS, std::move(target), nullptr, std::move(observer), 0.0, 0.0});
}

void SearchPool::add_occultation_task(std::shared_ptr<IEvaluator> target1, double r1_km,
                                      std::shared_ptr<IEvaluator> target2, double r2_km,
                                      std::shared_ptr<IEvaluator> observer) {
    tasks_.push_back({EventType::OCCULTATION, std::move(target1), std::move(target2),
                      std::move(observer), r1_km, r2_km});
}

std::vector<SearchResult> SearchPool::run(double a, double b, double dt) const {
    return run_search_tasks(tasks_, a, b, dt);
}

std::vector<SearchResult> run_search_tasks(const std::vector<SearchTask>& tasks, double a, double b,
                                           double dt) {
    std::vector<SearchResult> results;
    for (const SearchTask& task : tasks) {
        switch (task.kind) {
            case EventType::STATION:
                for (const double jd : find_stations(*task.target, *task.observer, a, b, dt)) {
                    results.push_back({EventType::STATION, jd, "STATION", 0.0});
                }
                break;
            case EventType::INGRESS:
                for (const double jd : find_ingresses(*task.target, *task.observer, a, b, dt)) {
                    results.push_back({EventType::INGRESS, jd, "INGRESS", 0.0});
                }
                break;
            case EventType::OCCULTATION:
                for (const OccultationEvent& event :
                     find_occultations(*task.target, task.radius1_km, *task.second_target,
                                       task.radius2_km, *task.observer, a, b, dt)) {
                    results.push_back(
                        {EventType::OCCULTATION, event.t_mid, "OCCULTATION", event.separation_min});
                }
                break;
        }
    }
    std::stable_sort(results.begin(), results.end(),
                     [](const SearchResult& x, const SearchResult& y) { return x.jd < y.jd; });
    return results;
}

}  // namespace zuvra::native
