#include <algorithm>
#include <cmath>
#include <cstddef>

#include "zuvra/native/lunar_limb.hpp"
#include "radix_sort.hpp"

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

}  // namespace

std::vector<Point2D> convex_hull_2d(const std::vector<Point2D>& points) {
    // A point with a NaN coordinate has no place in the (x, y) order: with it the sort's
    // comparison would not be a strict weak order.
    std::vector<Point2D> sorted;
    sorted.reserve(points.size());
    for (const Point2D& p : points) {
        if (!std::isnan(p.x) && !std::isnan(p.y)) {
            sorted.push_back(p);
        }
    }
    if (sorted.size() < 2) {
        return sorted;
    }
    // Ascending by x, then y; stable, so of equal points (-0 equals +0) the first given stays.
    if (sorted.size() < 256) {
        std::stable_sort(sorted.begin(), sorted.end(), [](const Point2D& a, const Point2D& b) {
            return a.x < b.x || (a.x == b.x && a.y < b.y);
        });
    } else {
        // By x alone, then each run of equal x by y: x rarely repeats.
        detail::radix_sort_by_key128(
            sorted, [](const Point2D& p) { return detail::Key128{detail::order_key(p.x), 0}; },
            64);
        for (auto run = sorted.begin(); run != sorted.end();) {
            const auto end = std::find_if(run + 1, sorted.end(),
                                          [&](const Point2D& p) { return p.x != run->x; });
            if (end - run > 1) {
                std::stable_sort(run, end,
                                 [](const Point2D& a, const Point2D& b) { return a.y < b.y; });
            }
            run = end;
        }
    }
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const Point2D& a, const Point2D& b) {
                                 return a.x == b.x && a.y == b.y;
                             }),
                 sorted.end());
    if (sorted.size() <= 2) {
        return sorted;
    }
    std::vector<Point2D> lower;
    for (const Point2D& p : sorted) {
        push_convex(lower, p);
    }
    std::vector<Point2D> upper;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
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
        const double f = p.y - q.y;
        const double g = p.x - q.x;
        // The crossing was decided by the offsets above, so only an edge exactly parallel to the
        // ray (or of zero length) has no crossing distance; an edge however short still has one.
        const double h = f * s - g * c;
        if (h == 0.0) {
            continue;
        }
        const double t = (p.x * f - p.y * g) / h;
        if (!(t >= 0.0)) {  // behind the origin, or NaN
            continue;
        }
        if (best < 0.0 || t > best) {
            best = t;
        }
    }
    return best >= 0.0 ? best : fallback_radius_km;
}

}  // namespace zuvra::native::lola
