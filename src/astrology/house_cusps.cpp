// House cusps of the equal, whole-sign, Porphyry, Regiomontanus, Campanus, Koch and Placidus
// systems. The quadrant systems intersect the ecliptic with a great circle (a house circle) in
// equatorial Cartesian coordinates and keep the intersection on the wanted side of the horizon;
// Placidus solves its semi-arc condition by Newton iteration on the cusp's longitude.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "angular_distance.hpp"
#include "zuvra/native/angle_reduction.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/coordinates.hpp"
#include "zuvra/native/houses.hpp"
#include "zuvra/native/text.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

namespace {

// Zenith and east point of the horizon, equatorial unit vectors, for ARMC and latitude in degrees.
struct HorizonBasis {
    Vec3 zenith;
    Vec3 east;
};

HorizonBasis local_horizon_basis(double armc, double lat) {
    const double theta = armc * DEG_TO_RAD;
    const double phi = lat * DEG_TO_RAD;
    return {{std::cos(phi) * std::cos(theta), std::cos(phi) * std::sin(theta), std::sin(phi)},
            {-std::sin(theta), std::cos(theta), 0.0}};
}

// What every house circle of one call shares: the obliquity and the horizon.
struct HouseCircleContext {
    double cos_eps;
    double sin_eps;
    HorizonBasis basis;
};

// The arc of the ecliptic a cusp is sought on, and on which side of the horizon.
struct CuspArc {
    bool above;
    double start;
    double end;
};

// Ecliptic longitude, [0, 360), of an equatorial unit vector that lies on the ecliptic.
double ecliptic_longitude(const Vec3& u, const HouseCircleContext& c) {
    return normalize_degrees(std::atan2(u.y * c.cos_eps + u.z * c.sin_eps, u.x) * RAD_TO_DEG);
}

// The intersection of the ecliptic with the great circle of normal n on the side of the horizon
// that `arc` asks for. When both intersections lie on the horizon within 1e-12, the one inside the
// arc wins, else the one nearer its midpoint.
double ecliptic_intersection(const Vec3& n, const HouseCircleContext& c, const CuspArc& arc) {
    // n x k, with k = (0, -sin eps, cos eps) the ecliptic pole.
    const Vec3 v{n.y * c.cos_eps + n.z * c.sin_eps, -n.x * c.cos_eps, -n.x * c.sin_eps};
    const Vec3 u1 = v.unit();
    const Vec3 u2 = (-u1).unit();
    const double l1 = ecliptic_longitude(u1, c);
    const double l2 = ecliptic_longitude(u2, c);
    const double s1 = dot(c.basis.zenith, u1);
    const double s2 = dot(c.basis.zenith, u2);
    constexpr double HORIZON_TOLERANCE = 1e-12;
    if (arc.above) {
        if (s1 > HORIZON_TOLERANCE && s2 < -HORIZON_TOLERANCE) return l1;
        if (s2 > HORIZON_TOLERANCE && s1 < -HORIZON_TOLERANCE) return l2;
    } else {
        if (s1 < -HORIZON_TOLERANCE && s2 > HORIZON_TOLERANCE) return l1;
        if (s2 < -HORIZON_TOLERANCE && s1 > HORIZON_TOLERANCE) return l2;
    }
    const double l1_opposite = normalize_degrees(l1 + 180.0);
    const double width = floor_reduce_degrees(arc.end - arc.start);
    if (width > floor_reduce_degrees(l1 - arc.start)) return l1;
    if (width > floor_reduce_degrees(l1_opposite - arc.start)) return l1_opposite;
    const double middle = normalize_degrees(arc.start + width / 2.0);
    return angular_distance(l1, middle) <= angular_distance(l1_opposite, middle) ? l1 : l1_opposite;
}

// The circle through the equator at right ascension `ra` with pole height `pole` (degrees): the
// horizon for ra = ARMC + 90 and pole = latitude.
double house_circle_cusp(double ra, double pole, const HouseCircleContext& c, const CuspArc& arc) {
    const double r = ra * DEG_TO_RAD;
    const double p = pole * DEG_TO_RAD;
    const Vec3 n{-std::sin(r) * std::cos(p), std::cos(r) * std::cos(p), -std::sin(p)};
    return ecliptic_intersection(n, c, arc);
}

// The circle through the north and south points of the horizon at angle `a` (degrees) from the
// meridian: a = 90 is the horizon, a = 0 the meridian.
double campanus_cusp(double a, const HouseCircleContext& c, const CuspArc& arc) {
    const double r = a * DEG_TO_RAD;
    const Vec3 n = std::sin(r) * c.basis.zenith + std::cos(r) * c.basis.east;
    return ecliptic_intersection(n, c, arc);
}

// The MC of upper culmination: mc + 180 when the point at mc culminates below the horizon.
double mc_above_horizon(double mc, double obliquity, double lat) {
    const double sin_dec =
        std::clamp(std::sin(mc * DEG_TO_RAD) * std::sin(obliquity * DEG_TO_RAD), -1.0, 1.0);
    const double delta = std::asin(sin_dec);
    const double phi = lat * DEG_TO_RAD;
    if (std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) < 0.0) {
        return normalize_degrees(mc + 180.0);
    }
    return mc;
}

HouseCusps assemble_house_cusps(double asc, double mc, double c2, double c3, double c11,
                                double c12) {
    return {normalize_degrees(asc),         normalize_degrees(c2),
            normalize_degrees(c3),          normalize_degrees(mc + 180.0),
            normalize_degrees(c11 + 180.0), normalize_degrees(c12 + 180.0),
            normalize_degrees(asc + 180.0), normalize_degrees(c2 + 180.0),
            normalize_degrees(c3 + 180.0),  normalize_degrees(mc),
            normalize_degrees(c11),         normalize_degrees(c12)};
}

HouseCusps equal_cusps(double asc) {
    HouseCusps cusps{};
    for (int k = 0; k < 12; ++k) {
        cusps[k] = floor_reduce_degrees(asc + 30.0 * k);
    }
    return cusps;
}

HouseCusps whole_sign_cusps(double asc) {
    const double base = 30.0 * std::floor(asc / 30.0);
    HouseCusps cusps{};
    for (int k = 0; k < 12; ++k) {
        cusps[k] = floor_reduce_degrees(base + 30.0 * k);
    }
    return cusps;
}

HouseCusps porphyry_cusps(double asc, double mc) {
    const double ic = floor_reduce_degrees(mc + 180.0);
    const double dsc = floor_reduce_degrees(asc + 180.0);
    const double q1 = floor_reduce_degrees(ic - asc);
    const double q2 = floor_reduce_degrees(dsc - ic);
    const double q3 = floor_reduce_degrees(mc - dsc);
    const double q4 = floor_reduce_degrees(asc - mc);
    return {asc, floor_reduce_degrees(asc + q1 / 3.0), floor_reduce_degrees(asc + (q1 + q1) / 3.0),
            ic,  floor_reduce_degrees(ic + q2 / 3.0),  floor_reduce_degrees(ic + (q2 + q2) / 3.0),
            dsc, floor_reduce_degrees(dsc + q3 / 3.0), floor_reduce_degrees(dsc + (q3 + q3) / 3.0),
            mc,  floor_reduce_degrees(mc + q4 / 3.0),  floor_reduce_degrees(mc + (q4 + q4) / 3.0)};
}

HouseCircleContext house_circle_context(double armc, double obliquity, double lat) {
    const double eps = obliquity * DEG_TO_RAD;
    return {std::cos(eps), std::sin(eps), local_horizon_basis(armc, lat)};
}

HouseCusps regiomontanus_cusps(double armc, double obliquity, double lat) {
    const double mc = mc_above_horizon(mc_from_armc(armc, obliquity), obliquity, lat);
    const double asc = asc_from_armc(armc, obliquity, lat);
    const double ic = normalize_degrees(mc + 180.0);
    const HouseCircleContext c = house_circle_context(armc, obliquity, lat);
    // Pole heights of the circles through the equator's 30- and 60-degree points from the meridian.
    const double tan_phi = std::tan(lat * DEG_TO_RAD);
    const double p30 = std::atan(std::sin(PI / 6.0) * tan_phi) * RAD_TO_DEG;
    const double p60 = std::atan(std::sin(PI / 3.0) * tan_phi) * RAD_TO_DEG;
    const CuspArc below{false, asc, ic};
    const CuspArc above{true, mc, asc};
    const double c2 = house_circle_cusp(armc + 120.0, p60, c, below);
    const double c3 = house_circle_cusp(armc + 150.0, p30, c, below);
    const double c11 = house_circle_cusp(armc + 30.0, p30, c, above);
    const double c12 = house_circle_cusp(armc + 60.0, p60, c, above);
    return assemble_house_cusps(asc, mc, c2, c3, c11, c12);
}

HouseCusps campanus_cusps(double armc, double obliquity, double lat) {
    const double mc = mc_above_horizon(mc_from_armc(armc, obliquity), obliquity, lat);
    const double asc = asc_from_armc(armc, obliquity, lat);
    const double ic = normalize_degrees(mc + 180.0);
    const HouseCircleContext c = house_circle_context(armc, obliquity, lat);
    const CuspArc below{false, asc, ic};
    const CuspArc above{true, mc, asc};
    const double c2 = campanus_cusp(60.0, c, below);
    const double c3 = campanus_cusp(30.0, c, below);
    const double c11 = campanus_cusp(150.0, c, above);
    const double c12 = campanus_cusp(120.0, c, above);
    return assemble_house_cusps(asc, mc, c2, c3, c11, c12);
}

// Koch: the MC's diurnal semi-arc trisected, each division point taken along its circle of
// oblique ascension (the horizon tilted to the latitude) to the ecliptic.
HouseCusps koch_cusps(double armc, double obliquity, double lat) {
    const double mc = mc_from_armc(armc, obliquity);
    const double asc = asc_from_armc(armc, obliquity, lat);
    const double ic = normalize_degrees(mc + 180.0);
    const HouseCircleContext c = house_circle_context(armc, obliquity, lat);
    const double m = mc * DEG_TO_RAD;
    const double cos_dec = std::hypot(std::cos(m), c.cos_eps * std::sin(m));
    const double cos_lat = std::hypot(c.basis.zenith.x, c.basis.zenith.y);
    double x = 0.0;  // sin of the MC's ascensional difference
    if (cos_dec > 0.0 && cos_lat > 0.0) {
        x = c.basis.zenith.z * (c.sin_eps * std::sin(m)) / (cos_lat * cos_dec);
        x = std::min(x, 1.0);
        x = std::max(x, -1.0);
    }
    const double dsa = std::acos(-x) * RAD_TO_DEG;
    const double ad = std::asin(x) * RAD_TO_DEG;
    const CuspArc below{false, asc, ic};
    const CuspArc above{true, mc, asc};
    const double c2 = house_circle_cusp(armc + 180.0 + ad - 2.0 * dsa / 3.0, lat, c, below);
    const double c3 = house_circle_cusp(armc + 180.0 + ad - dsa / 3.0, lat, c, below);
    const double c11 = house_circle_cusp(armc - ad + dsa / 3.0, lat, c, above);
    const double c12 = house_circle_cusp(armc - ad + 2.0 * dsa / 3.0, lat, c, above);
    return assemble_house_cusps(asc, mc, c2, c3, c11, c12);
}

// Placidus: the cusp is the ecliptic point whose hour angle is the fraction f of its own diurnal
// (upper cusps) or nocturnal (lower cusps) semi-arc. Newton iteration on the longitude L, with
// the derivatives of right ascension and of the semi-arc with respect to L.
class PlacidusCuspSolver {
public:
    PlacidusCuspSolver(double cos_eps, double sin_eps, double tan_phi, double reference_ra,
                       double semi_arc)
        : cos_eps_(cos_eps),
          sin_eps_(sin_eps),
          tan_phi_(tan_phi),
          reference_ra_(reference_ra),
          semi_arc_(semi_arc) {}

    double solve_upper(double f) const { return solve(f, reference_ra_ + f * semi_arc_, true); }
    double solve_lower(double f) const { return solve(f, reference_ra_ - f * semi_arc_, false); }

private:
    static constexpr double MAX_STEP = PI / 3.0;

    [[noreturn]] static void out_of_domain() {
        throw std::domain_error("placidus semi-arc event out of domain");
    }

    double solve(double f, double start_ra, bool upper) const {
        double lon = std::atan2(std::sin(start_ra), std::cos(start_ra) * cos_eps_);
        for (int iteration = 0; iteration < 30; ++iteration) {
            const double sin_l = std::sin(lon);
            const double cos_l = std::cos(lon);
            const double delta = std::asin(std::max(std::min(sin_l * sin_eps_, 1.0), -1.0));
            const double x = -tan_phi_ * std::tan(delta);
            if (x < -1.0 || x > 1.0) {
                out_of_domain();
            }
            const double dsa = std::acos(x);
            const double sin_dsa = std::sin(dsa);
            const double cos_delta = std::cos(delta);
            const double d_dsa = std::abs(sin_dsa) < 1e-12
                                     ? 0.0
                                     : (cos_l * sin_eps_ / cos_delta) *
                                           (tan_phi_ / (cos_delta * cos_delta)) / sin_dsa;
            const double ra = std::atan2(sin_l * cos_eps_, cos_l);
            const double den = (sin_l * sin_l) * (cos_eps_ * cos_eps_) + cos_l * cos_l;
            const double d_ra = std::abs(den) < 1e-15 ? 1.0 : cos_eps_ / den;
            const double deriv = d_ra - f * d_dsa;
            if (std::abs(deriv) < 1e-15) {
                return floor_reduce_degrees(lon * RAD_TO_DEG);
            }
            // Hour angle RA - reference reduced to [-pi, pi).
            const double w = floor_reduce_radians(ra - reference_ra_ + PI);
            const double h = ((w + reference_ra_) - PI) - reference_ra_;
            const double residual = upper ? h - f * dsa : h + f * (PI - dsa);
            double step = residual / deriv;
            step = std::min(step, MAX_STEP);
            step = std::max(step, -MAX_STEP);
            lon -= step;
            if (std::abs(step) < 1e-12) {
                return floor_reduce_degrees(lon * RAD_TO_DEG);
            }
        }
        // Thirty steps without convergence happen only where the semi-arc condition has no
        // solution near the start (inside the polar circles); the last iterate would miss it by
        // degrees, so it is refused like an iterate outside the domain.
        out_of_domain();
    }

    double cos_eps_;
    double sin_eps_;
    double tan_phi_;
    double reference_ra_;
    double semi_arc_;
};

HouseCusps placidus_cusps(double armc, double obliquity, double lat) {
    const double mc = mc_from_armc(armc, obliquity);
    const double asc = asc_from_armc(armc, obliquity, lat);
    const double theta = armc * DEG_TO_RAD;
    const double eps = obliquity * DEG_TO_RAD;
    const double phi = lat * DEG_TO_RAD;
    const double cos_eps = std::cos(eps);
    const double sin_eps = std::sin(eps);
    const double tan_phi = std::tan(phi);
    // The ascendant's distance in right ascension from the meridian: its diurnal semi-arc.
    const double a = asc * DEG_TO_RAD;
    const double ra_asc = std::atan2(std::sin(a) * cos_eps, std::cos(a));
    const double r = floor_reduce_radians(ra_asc - theta);
    const double s = r <= PI ? r : TWO_PI - r;
    const PlacidusCuspSolver upper(cos_eps, sin_eps, tan_phi, theta, s);
    const PlacidusCuspSolver lower(cos_eps, sin_eps, tan_phi, theta + PI, PI - s);
    const double c11 = upper.solve_upper(1.0 / 3.0);
    const double c12 = upper.solve_upper(2.0 / 3.0);
    const double c3 = lower.solve_lower(1.0 / 3.0);
    const double c2 = lower.solve_lower(2.0 / 3.0);
    return {asc,
            c2,
            c3,
            floor_reduce_degrees(mc + 180.0),
            floor_reduce_degrees(c11 + 180.0),
            floor_reduce_degrees(c12 + 180.0),
            floor_reduce_degrees(asc + 180.0),
            floor_reduce_degrees(c2 + 180.0),
            floor_reduce_degrees(c3 + 180.0),
            mc,
            c11,
            c12};
}

}  // namespace

HouseCusps calculate_houses_cusps(double armc, double obliquity, double lat, double asc, double mc,
                                  std::string_view system) {
    if (system.empty()) {
        throw std::invalid_argument("House system code cannot be empty");
    }
    switch (system.front()) {
        case 'C': return campanus_cusps(armc, obliquity, lat);
        case 'E': return equal_cusps(asc);
        case 'K': return koch_cusps(armc, obliquity, lat);
        case 'O': return porphyry_cusps(asc, mc);
        case 'P': return placidus_cusps(armc, obliquity, lat);
        case 'R': return regiomontanus_cusps(armc, obliquity, lat);
        case 'W': return whole_sign_cusps(asc);
        default:
            throw std::invalid_argument("Unsupported native house system: " +
                                        first_character_utf8(system));
    }
}

}  // namespace zuvra::native
