#pragma once
// Primary directions: the arc (degrees of right ascension, the sky's daily turn) that brings a
// promissor to the place of a significator, by the under-pole methods (Regiomontanus/Campanus and
// topocentric poles of the significator's circle of position) and by Placidian semi-arc
// proportions; for one pair or for every ordered pair of N points. All angles are degrees; every
// function is pure and safe on any thread. Errors are std::invalid_argument for non-finite inputs
// and latitudes outside (-90, 90), std::domain_error for geometry without a real solution.
// The topocentric pole is that of W. Polich and A. P. N. Page's topocentric system (1964).

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvra::native {

// A point's speculum. Only ra, dec, ha, dsa, nsa, upper, f and is_eastern are read by the arcs;
// name, lon and lat are carried for the caller.
struct NativeSpeculumPoint {
    std::string name;
    double lon = 0.0;   // ecliptic longitude
    double lat = 0.0;   // ecliptic latitude
    double ra = 0.0;    // right ascension
    double dec = 0.0;   // declination
    double ha = 0.0;    // hour angle, meridian distance; negative east of the meridian
    double dsa = 0.0;   // diurnal semi-arc
    double nsa = 0.0;   // nocturnal semi-arc
    bool upper = true;  // in the upper (diurnal) hemisphere
    double f = 0.0;     // Placidian fraction: hour angle over the semi-arc it lies in
    bool is_eastern = false;
};

// (direct, converse), degrees in [0, 360).
struct DirectionArcs {
    double direct = 0.0;
    double converse = 0.0;
    friend bool operator==(const DirectionArcs&, const DirectionArcs&) = default;
};

// An allocator whose value-initialisation leaves the storage as it is: the matrices size their
// cells without writing them, and each row then writes all of its own cells, so the pages are
// first touched in parallel instead of zeroed on one thread before any row, deaf to cancellation.
//
// Measured figure: zeroing the N x N cells first (256 MB for N = 4000) took a tenth of a second on
// one thread. No bench re-measures it; bench_primary_directions_threads
// (bench/primary_directions_threads.cpp), which times the matrices natively, is the one that
// should.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// N x N arcs, row i for significator points[i], column j for promissor points[j], row-major; the
// diagonal is (0, 0). The builders below write every cell; cells added by resizing are unwritten.
struct DirectionMatrix {
    std::size_t size = 0;
    std::vector<DirectionArcs, UnwrittenAllocator<DirectionArcs>> cells;
    const DirectionArcs& at(std::size_t i, std::size_t j) const { return cells[i * size + j]; }
};

// |sin ha cos dec| / hypot(sin ha cos dec, cos lat cos dec cos ha + sin dec sin lat): the sine of
// the angle at the horizon's north point between the meridian and the circle through the point.
// 1.0 for a point at a celestial pole seen from the equator; std::domain_error "Campanus-
// Regiomontanus house circle is singular at the horizon axis" for any other point on that axis.
double campanus_regio_sin_zenith_distance(double dec, double ha, double geo_lat);

// Pole height of the Regiomontanus circle of position through the point (the great circle through
// the horizon's north and south points): asin(sin lat x the ratio above).
double regiomontanus_pole_height(double dec, double ha, double geo_lat);

// Topocentric pole height: atan(tan lat x d / semi), d the meridian distance within the semi-arc
// (|ha| above the horizon, 180 - |ha| below) and semi the diurnal or nocturnal semi-arc.
double topocentric_pole_height(double ha, double dsa, double nsa, bool upper, double geo_lat);

// Oblique ascension (is_eastern) or descension under the pole: ra -/+ asin(tan dec tan pole),
// [0, 360).
double under_pole_w(double ra, double dec, double pole_deg, bool is_eastern);

// Direct arc under the significator's pole: oblique ascension (or descension, on the
// significator's side) of the promissor minus that of the significator, [0, 360).
double under_pole_arc_native(double sig_ra, double sig_dec, bool sig_is_eastern, double prom_ra,
                             double prom_dec, double pole_deg);
double regiomontanus_under_pole_arc(double sig_ra, double sig_dec, double sig_ha,
                                    bool sig_is_eastern, double prom_ra, double prom_dec,
                                    double geo_lat);
double topocentric_under_pole_arc(double sig_ra, double sig_dec, double sig_ha, double sig_dsa,
                                  double sig_nsa, bool sig_upper, bool sig_is_eastern,
                                  double prom_ra, double prom_dec, double geo_lat);

// Hour angle at Placidian fraction f of the semi-arcs: f dsa within the diurnal arc (|f| <= 1),
// past the horizon into the nocturnal arc beyond. Unreduced.
double placidian_required_ha(double f, double dsa, double nsa);
// The required hour angle minus the promissor's, [0, 360).
double placidian_mundane_arc(double sig_f, double prom_ha, double prom_dsa, double prom_nsa);

// Under-pole arcs of one pair. `method`'s first character: "C", "M" or "R" (the Regiomontanus
// pole, the three are one method) or "T" (topocentric). The converse arc is the direct arc with
// the roles exchanged. std::invalid_argument "Primary direction method code cannot be empty" and
// "Unknown under-pole method code: " followed by the first character.
DirectionArcs compute_under_pole_pair_arcs(const NativeSpeculumPoint& sig,
                                           const NativeSpeculumPoint& prom, double geo_lat,
                                           std::string_view method);
// Placidian arcs of one pair. A converse character "N" or "n" gives 360 minus the direct arc;
// any other (an empty mode counts as "T") exchanges the roles.
DirectionArcs compute_placidian_pair_arcs(const NativeSpeculumPoint& sig,
                                          const NativeSpeculumPoint& prom,
                                          std::string_view converse_mode);

// The matrices. Rows run on the worker pool (parallel_rows.hpp) on as many threads as their
// cells' work pays for (threads_for_work; none but the caller's below some 64 points for a
// Placidian matrix, some 41 for an under-pole one); a failing cell
// fails the call with the error of the first failing cell in row-major order, whatever the thread
// count, and every cell has the same bits as a sequential run. The method must be non-empty; its
// code is examined only when some cell is computed (N >= 2).
DirectionMatrix compute_under_pole_arcs_matrix(const std::vector<NativeSpeculumPoint>& points,
                                               double geo_lat, std::string_view method);
DirectionMatrix compute_placidian_arcs_matrix(const std::vector<NativeSpeculumPoint>& points,
                                              std::string_view converse_mode);
DirectionMatrix under_pole_arcs_matrix_core(const std::vector<NativeSpeculumPoint>& points,
                                            double geo_lat, char method);
DirectionMatrix placidian_arcs_matrix_core(const std::vector<NativeSpeculumPoint>& points,
                                           char converse);

}  // namespace zuvra::native
