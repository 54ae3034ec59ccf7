/*
 * Finds roots and minima of scalar callbacks and solves light-time delay. brent_root and
 * newton_safe refine one bracketed root, and brent_minimize refines one minimum inside an
 * interval. find_roots and find_extrema step across a span in increments of dt, and each
 * subinterval that shows a sign change or a turning point goes to brent_root or brent_minimize
 * with 100 iterations. check_scan validates both scans before they start, and each scan step calls
 * poll_cancellation before evaluating f. solve_light_time is a separate fixed-point iteration that
 * turns a target-observer distance in AU into a delay in days.
 */
#include "zuvra/native/roots.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "zuvra/native/cancellation.hpp"

namespace zuvra::native {

namespace {

// Light time of one astronomical unit in days: 149597870.7 km / 299792.458 km/s / 86400 s,
// stored one unit in the last place above the double that expression rounds to.
constexpr double LIGHT_TIME_DAYS_PER_AU = 0.005775518331436996;

[[noreturn]] void stalled(const char* name) {
    throw std::invalid_argument(std::string(name) + ": step dt is too small to advance the scan");
}

// The scans would never end with an infinite span end or a step that does not move the epoch
// forward. A NaN step or end is let through: the scan loop's comparisons end it at once.
void check_scan(const char* name, double a, double b, double dt) {
    if (std::isinf(a) || std::isinf(b)) {
        throw std::invalid_argument(std::string(name) + ": span ends must be finite");
    }
    if (dt <= 0.0) {
        throw std::invalid_argument(std::string(name) + ": step dt must be positive");
    }
    // For example, with a = 1e20 and dt = 1, a + dt rounds back to a, so the first step could
    // never move.
    if (a + dt == a) {
        stalled(name);
    }
}

}  // namespace

// Keeps a bracket [a, b] with f of opposite sign (or zero) at its ends and b as the end with the
// smaller |f|. c is the previous b and d the one before it. Each step tries interpolation and
// falls back to bisection when the candidate is unsafe. Returns b on convergence, or after
// max_iter steps without throwing.
double brent_root(ScalarFunction f, double a, double b, double tol, int max_iter) {
    double fa = f(a);
    double fb = f(b);
    // A zero product passes, so a root exactly at either end is accepted.
    if (fa * fb > 0.0) {
        throw std::runtime_error("brent_root: root not bracketed");
    }
    if (std::abs(fb) > std::abs(fa)) {
        std::swap(a, b);
        std::swap(fa, fb);
    }
    double c = a;
    double fc = fa;
    double d = 0.0;
    bool mflag = true;
    for (int i = 0;; ++i) {
        if (i >= max_iter || std::abs(fb) < tol || std::abs(b - a) < tol) {
            return b;
        }
        double s;
        // Three distinct function values allow inverse quadratic interpolation through a, b and c;
        // otherwise the secant through a and b is used. On the first pass c equals a, so the
        // secant is taken.
        if (fa != fc && fb != fc) {
            s = a * fb * fc / ((fa - fc) * (fa - fb)) + b * fa * fc / ((fb - fc) * (fb - fa)) +
                c * fa * fb / ((fc - fb) * (fc - fa));
        } else {
            s = b - fb * (b - a) / (fb - fa);
        }
        // The candidate must fall between (3a + b)/4 and b, whichever way round they lie; a NaN
        // candidate falls nowhere and is bisected.
        const double quarter = (a * 3.0 + b) * 0.25;
        const bool inside = (quarter <= s && s <= b) || (b <= s && s <= quarter);
        // Also bisects when the new step is not under half of the step one or two iterations back,
        // or when that earlier step is already below tol. This keeps convergence no slower than
        // bisection.
        const bool bisect = !inside ||
                            (mflag ? std::abs(s - b) >= std::abs(b - c) * 0.5
                                   : std::abs(s - b) >= std::abs(c - d) * 0.5) ||
                            (mflag ? std::abs(b - c) < tol : std::abs(c - d) < tol);
        if (bisect) {
            s = (b + a) * 0.5;
            mflag = true;
        } else {
            mflag = false;
        }
        const double fs = f(s);
        d = c;
        c = b;
        fc = fb;
        // s replaces whichever end keeps opposite signs across the bracket.
        if (fa * fs < 0.0) {
            b = s;
            fb = fs;
        } else {
            a = s;
            fa = fs;
        }
        if (std::abs(fb) > std::abs(fa)) {
            std::swap(a, b);
            std::swap(fa, fb);
        }
    }
}

// Brent's minimizer on [a, b]. x is the best point so far, w the second best and v the previous w.
// Each step tries the vertex of a parabola through these three points, or else takes a
// golden-section step into the larger side of the bracket.
double brent_minimize(ScalarFunction f, double a, double b, double tol, int max_iter) {
    // The golden-section fraction, about 0.382; with a = 0 and b = 1 the first probe is x ≈ 0.382.
    const double cgold = (3.0 - std::sqrt(5.0)) * 0.5;
    double x = a + (b - a) * cgold;
    double w = x;
    double v = x;
    double fx = f(x);
    double fw = fx;
    double fv = fx;
    double d = 0.0;
    double e = 0.0;
    for (int i = 0; i < max_iter; ++i) {
        const double xm = (a + b) * 0.5;
        const double tol1 = std::abs(x) * tol + tol / 10.0;
        const double tol2 = tol1 + tol1;
        if (tol2 - (b - a) * 0.5 >= std::abs(x - xm)) {
            return x;
        }
        bool parabolic = false;
        if (std::abs(e) > tol1) {
            const double r0 = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r0;
            q = 2.0 * (q - r0);
            if (q > 0.0) {
                p = -p;
            }
            q = std::abs(q);
            // The parabola is accepted only if its step is under half of the step before last (e)
            // and lands strictly inside (a, b).
            if (!(std::abs(p) >= std::abs(0.5 * q * e) || (a - x) * q >= p || p >= (b - x) * q)) {
                parabolic = true;
                e = d;
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2) {
                    d = xm - x >= 0.0 ? tol1 : -tol1;
                }
            }
        }
        if (!parabolic) {
            e = x >= xm ? a - x : b - x;
            d = cgold * e;
        }
        const double u = x + d;
        const double fu = f(u);
        if (fu <= fx) {
            if (u >= x) {
                a = x;
            } else {
                b = x;
            }
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            if (u < x) {
                a = u;
            } else {
                b = u;
            }
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    return x;
}

// Safeguarded Newton iteration. It takes the Newton step from x when that step stays inside [a, b]
// and is at most half the bracket width; otherwise it bisects. The new point then replaces the end
// whose sign matches it, judged against fa.
double newton_safe(ScalarFunction f, ScalarFunction df, double a, double b, double tol,
                   int max_iter) {
    double fa = f(a);
    const double fb = f(b);
    double x = (b + a) * 0.5;
    double fx = f(x);
    if (std::abs(fa) < tol) {
        return a;
    }
    if (std::abs(fb) < tol) {
        return b;
    }
    if (std::abs(fx) < tol) {
        return x;
    }
    if (fb * fa > 0.0) {
        throw std::runtime_error("newton_safe: root not bracketed");
    }
    for (int i = 0; i < max_iter; ++i) {
        fx = f(x);
        const double dfx = df(x);
        // The middle test is positive exactly when the Newton point x - fx/dfx falls outside [a,
        // b]. The last test is true when that step exceeds half the bracket width.
        const bool bisect = std::abs(dfx) < tol ||
                            ((x - b) * dfx - fx) * ((x - a) * dfx - fx) > 0.0 ||
                            std::abs(fx + fx) > std::abs((b - a) * dfx);
        if (bisect) {
            x = (b - a) * 0.5 + a;
            if (x == a) {
                return x;
            }
        } else {
            x = x - fx / dfx;
        }
        if (std::abs(b - a) < tol) {
            return x;
        }
        const double fn = f(x);
        if ((fn < 0.0 && fa < 0.0) || (fn > 0.0 && fa > 0.0)) {
            a = x;
            fa = fn;
        } else {
            b = x;
        }
    }
    return x;
}

// Steps are dt long, and the last one is cut short at b. For example, a = 0, b = 1, dt = 0.3 gives
// [0, 0.3], [0.3, 0.6], [0.6, 0.9] and [0.9, 1]. The left value is carried over, so each step
// evaluates f once.
std::vector<double> find_roots(ScalarFunction f, double a, double b, double dt, double tol) {
    check_scan("find_roots", a, b, dt);
    std::vector<double> roots;
    double flo = f(a);
    while (b > a) {
        poll_cancellation();
        const double hi = std::min(a + dt, b);
        if (hi == a) {
            stalled("find_roots");
        }
        const double fhi = f(hi);
        if (fhi * flo <= 0.0) {
            roots.push_back(brent_root(f, a, hi, tol, 100));
        }
        a = hi;
        flo = fhi;
    }
    return roots;
}

// Slides a window of three samples spaced dt apart and refines on [t0, t2] when the middle sample
// lies below or above both neighbours. A maximum is refined by minimizing -f. For example, with a
// = 0, b = 1.1 and dt = 0.25, the last window ends at t2 = 1.0, so (1.0, 1.1] is never examined.
std::vector<double> find_extrema(ScalarFunction f, double a, double b, double dt, double tol) {
    check_scan("find_extrema", a, b, dt);
    std::vector<double> extrema;
    if (b < a + 2.0 * dt) {
        return extrema;
    }
    double t0 = a;
    double t1 = a + dt;
    double t2 = dt * 2.0 + a;
    double f0 = f(t0);
    double f1 = f(t1);
    while (t2 <= b) {
        poll_cancellation();
        const double f2 = f(t2);
        if (f0 > f1 && f1 < f2) {
            extrema.push_back(brent_minimize(f, t0, t2, tol, 100));
        }
        if (f0 < f1 && f1 > f2) {
            extrema.push_back(
                brent_minimize([g = f](double t) { return -g(t); }, t0, t2, tol, 100));
        }
        t0 = t1;
        f0 = f1;
        t1 = t2;
        f1 = f2;
        t2 = t2 + dt;
        if (t2 == t1) {
            stalled("find_extrema");
        }
    }
    return extrema;
}

// Iterates tau = distance(target(t_obs - tau), observer) times the light time per AU. Returns once
// two successive values differ by less than tol; otherwise returns the last tau, which is
// initial_tau itself when max_iter ≤ 0.
double solve_light_time(PositionFunction target, const Vec3& observer, double t_obs,
                        double initial_tau, double tol, int max_iter) {
    double tau = initial_tau;
    for (int i = 0; i < max_iter; ++i) {
        const Vec3 p = target(t_obs - tau);
        const double dx = p.x - observer.x;
        const double dy = p.y - observer.y;
        const double dz = p.z - observer.z;
        const double next = std::sqrt((dx * dx + dy * dy) + dz * dz) * LIGHT_TIME_DAYS_PER_AU;
        if (std::abs(next - tau) < tol) {
            return next;
        }
        tau = next;
    }
    return tau;
}

}  // namespace zuvra::native
