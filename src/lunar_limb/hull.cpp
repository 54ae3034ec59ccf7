#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "radix_sort.hpp"
#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/lunar_limb.hpp"

namespace zuvra::native::lola {

namespace {

// Twice the signed area of the triangle (a, b, p): positive when p lies left of a -> b.
double cross(const Point2D& a, const Point2D& b, const Point2D& p) {
    return (p.y - a.y) * (b.x - a.x) - (b.y - a.y) * (p.x - a.x);
}

// Appends p to a monotone chain after removing the points it turns clockwise from or passes
// straight through (cross <= 0), so collinear points are not vertices.
void push_convex(std::vector<Point2D>& chain, const Point2D& p) {
    while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), p) <= 0.0) {
        chain.pop_back();
    }
    chain.push_back(p);
}

// The edge (P, Q) runs along the ray's direction (s, c) when h = f s - g c (f = P.y - Q.y,
// g = P.x - Q.x) is zero. Computed, h carries the roundings of f and g, of both products and of
// their difference: with u = eps / 2, |fl(h) - h| <= 2u (|f s| + |g c|) + u |fl(h)| to first
// order, so a computed |h| up to eps (|f s| + |g c|) may stand for an exact zero. Twice that
// covers the second-order terms and the rounding of the bound itself. As |h| = |PQ| |sin theta|
// (theta the angle between edge and ray) and |f s| + |g c| <= |PQ|, only an edge within 2 eps
// radians of the ray's direction can be skipped, whatever its length.
constexpr double EDGE_ALONG_RAY_BOUND = 2.0 * std::numeric_limits<double>::epsilon();

// The distance along the ray t (s, c) at which it crosses the edge (p, q) that the offsets of
// its ends from the ray's line showed to be crossed; NaN for an edge along the ray's direction.
// An edge along it has no single crossing: where it lies on the ray's line, the ray meets the
// polygon at the edge's ends, which the neighbouring edges carry, and h, the offsets and t are
// rounding residues.
double crossing_distance(const Point2D& p, const Point2D& q, double s, double c) {
    // The edge is scaled by the power of two that brings its largest coordinate magnitude into
    // [0.5, 1) (by 2^1022 at most), and t back. Exact, this leaves every rounding as it is, but
    // where a product of two coordinates would leave the normal range (it underflows for
    // coordinates of 1e-160 km, overflows for 1e160 km). The offsets, linear in the
    // coordinates, need no scaling.
    const double largest =
        std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(q.x), std::fabs(q.y)});
    int exponent = 0;
    if (std::isfinite(largest)) {
        std::frexp(largest, &exponent);
        exponent = std::max(exponent, -1022);
    }
    const double scale = std::ldexp(1.0, -exponent);
    const Point2D from{p.x * scale, p.y * scale};
    const Point2D to{q.x * scale, q.y * scale};
    const double f = from.y - to.y;
    const double g = from.x - to.x;
    const double fs = f * s;
    const double gc = g * c;
    const double h = fs - gc;
    if (!(std::fabs(h) > EDGE_ALONG_RAY_BOUND * (std::fabs(fs) + std::fabs(gc)))) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const double t = (from.x * f - from.y * g) / h;
    // The offsets place the crossing on the edge (its parameter u in [0, 1]); a distance beyond
    // an end is the rounding of a crossing at that end, and is held at the end's distance.
    const double tp = from.x * s + from.y * c;
    const double tq = to.x * s + to.y * c;
    return std::ldexp(std::min(std::max(t, std::min(tp, tq)), std::max(tp, tq)), exponent);
}

}  // namespace

std::vector<Point2D> convex_hull_2d(const std::vector<Point2D>& points) {
    // A point with a NaN coordinate has no place in the (x, y) order: with it the sort's
    // comparison would not be a strict weak order. Every pass over the points polls for
    // cancellation (with the interpreter lock held, a pending signal's handlers run there).
    std::vector<Point2D> sorted;
    sorted.reserve(points.size());
    for_each_index_polled(points.size(), [&](std::size_t i) {
        if (!std::isnan(points[i].x) && !std::isnan(points[i].y)) {
            sorted.push_back(points[i]);
        }
    });
    if (sorted.size() < 2) {
        return sorted;
    }
    // Ascending by x, then y; stable, so of equal points (-0 equals +0) the first given stays.
    CancellationPoller polls;
    if (sorted.size() < 256) {
        std::stable_sort(sorted.begin(), sorted.end(), [](const Point2D& a, const Point2D& b) {
            return a.x < b.x || (a.x == b.x && a.y < b.y);
        });
    } else {
        // By x alone, then each run of equal x by y: x rarely repeats.
        detail::radix_sort_by_key128(
            sorted, [](const Point2D& p) { return detail::Key128{detail::order_key(p.x), 0}; }, 64);
        for (auto run = sorted.begin(); run != sorted.end();) {
            polls.poll();
            const auto end = std::find_if(run + 1, sorted.end(),
                                          [&](const Point2D& p) { return p.x != run->x; });
            if (end - run > 1) {
                std::stable_sort(run, end,
                                 [](const Point2D& a, const Point2D& b) { return a.y < b.y; });
            }
            run = end;
        }
    }
    sorted.erase(
        std::unique(sorted.begin(), sorted.end(),
                    [](const Point2D& a, const Point2D& b) { return a.x == b.x && a.y == b.y; }),
        sorted.end());
    if (sorted.size() <= 2) {
        return sorted;
    }
    std::vector<Point2D> lower;
    for (const Point2D& p : sorted) {
        polls.poll();
        push_convex(lower, p);
    }
    std::vector<Point2D> upper;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        polls.poll();
        push_convex(upper, *it);
    }
    // Each chain ends where the other begins.
    lower.pop_back();
    upper.pop_back();
    lower.insert(lower.end(), upper.begin(), upper.end());
    return lower;
}

double ray_hull_intersection(const std::vector<Point2D>& hull, double position_angle_deg,
                             double fallback_radius_km) {
    const std::size_t n = hull.size();
    if (n == 0) {
        return fallback_radius_km;
    }
    const double a = position_angle_deg * DEG_TO_RAD;
    const double s = std::sin(a);
    const double c = std::cos(a);
    // Signed offset of a vertex from the ray's line. Each vertex has one value, shared by its two
    // edges, so a ray through a vertex meets at least one of them whatever the rounding.
    const auto offset = [&](const Point2D& p) { return p.x * c - p.y * s; };
    double best = -1.0;
    const double first_offset = offset(hull[0]);
    double dp = first_offset;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2D& p = hull[i];
        const Point2D& q = hull[(i + 1) % n];
        const double dq = i + 1 < n ? offset(q) : first_offset;
        // NaN offsets fail both tests.
        const bool crossed = (dp <= 0.0 && dq >= 0.0) || (dp >= 0.0 && dq <= 0.0);
        dp = dq;
        if (!crossed) {
            continue;
        }
        const double t = crossing_distance(p, q, s, c);
        if (!(t >= 0.0)) {  // behind the origin, along the ray's direction, or NaN
            continue;
        }
        if (best < 0.0 || t > best) {
            best = t;
        }
    }
    return best >= 0.0 ? best : fallback_radius_km;
}

}  // namespace zuvra::native::lola
