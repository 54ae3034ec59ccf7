// Pole heights, oblique ascensions under a pole, Placidian semi-arc arcs, and the direction pairs
// and matrices built from them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "zuvra/native/constants.hpp"
#include "zuvra/native/coordinates.hpp"
#include "zuvra/native/parallel_rows.hpp"
#include "zuvra/native/primary_directions.hpp"
#include "zuvra/native/text.hpp"

namespace zuvra::native {

namespace {

// Sines up to this far beyond 1 are rounding and are clamped; beyond it they are an error.
constexpr double SINE_TOLERANCE = 1.000000000001;

constexpr const char* CAMPANUS_POLE_LABEL = "Campanus-Regiomontanus pole";
constexpr const char* OBLIQUE_ASCENSION_LABEL = "Oblique ascension under pole";
constexpr const char* NOT_FINITE_ENDING = " requires a finite spherical argument";
constexpr const char* NO_SOLUTION_ENDING = " has no real spherical solution";

bool finite(double x) { return std::isfinite(x); }

// asin in degrees of a sine within SINE_TOLERANCE of [-1, 1], the errors labelled.
double tolerant_asin_deg(double x, const char* label) {
    if (!finite(x)) {
        throw std::invalid_argument(std::string(label) + NOT_FINITE_ENDING);
    }
    if (std::abs(x) > SINE_TOLERANCE) {
        throw std::domain_error(std::string(label) + NO_SOLUTION_ENDING);
    }
    return std::asin(std::max(std::min(x, 1.0), -1.0)) * RAD_TO_DEG;
}

[[noreturn]] void throw_oblique_ascension_not_finite() {
    throw std::invalid_argument("Oblique ascension under pole requires finite coordinates");
}

// The oblique ascension or descension from tan(dec) and tan(pole), once the coordinates are known
// to be finite: the one body of under_pole_w, shared with the matrices, which hoist the tangents.
double oblique_ascension(double ra, double tan_dec, double tan_pole, bool is_eastern) {
    const double q = tolerant_asin_deg(tan_dec * tan_pole, OBLIQUE_ASCENSION_LABEL);
    return normalize_degrees(is_eastern ? ra - q : ra + q);
}

double tan_deg(double x) { return std::tan(x * DEG_TO_RAD); }

bool is_regiomontanus_code(char c) { return c == 'C' || c == 'M' || c == 'R'; }

[[noreturn]] void throw_unknown_method(std::string_view method) {
    throw std::invalid_argument("Unknown under-pole method code: " + first_character_utf8(method));
}

// The pole of significator `s` under the method's construction.
double method_pole(const NativeSpeculumPoint& s, double geo_lat, char method) {
    if (method == 'T') {
        return topocentric_pole_height(s.ha, s.dsa, s.nsa, s.upper, geo_lat);
    }
    return regiomontanus_pole_height(s.dec, s.ha, geo_lat);
}

// One thread's time for a unit of each of the matrices' loops (ns), from which each loop's threads
// follow (threads_for_work).
//
// Measured figures: with 400-point matrices on one thread of an 8-core x86-64 machine, a
// Placidian cell took 28-30 ns and an under-pole cell, direct and converse, 62-90 ns; the
// constants are those rounded down (the under-pole cell split into its direct arc, its share of
// the points' terms and its converse copy), so that a loop near the threshold stays on one
// thread. bench_primary_directions_threads (bench/primary_directions_threads.cpp) re-measures
// them: its one-thread time of each 400-point matrix over the 160,000 cells is the cell's figure.
// bench/pool_sizes.py shows, size by size, whether the threads that they choose pay.
constexpr double PLACIDIAN_CELL_NS = 25.0;   // a Placidian pair
constexpr double UNDER_POLE_CELL_NS = 60.0;  // a direct arc from the hoisted terms
constexpr double POINT_TERMS_NS = 300.0;     // a point's pole, tangents and own ascension
constexpr double CONVERSE_CELL_NS = 2.0;     // a converse arc copied

double cells_work(std::size_t n, double cell_ns) {
    return static_cast<double>(n) * static_cast<double>(n) * cell_ns;
}

// A matrix of n x n unwritten cells.
DirectionMatrix unwritten_matrix(std::size_t n) {
    DirectionMatrix matrix;
    matrix.size = n;
    matrix.cells.resize(n * n);
    return matrix;
}

// Rows of a matrix run on as many threads as their work pays for (cells of `cell_ns` each); each
// writes every cell of its own row and no other.
template <class FillRow>
DirectionMatrix fill_matrix(std::size_t n, double cell_ns, const FillRow& fill_row) {
    DirectionMatrix matrix = unwritten_matrix(n);
    DirectionArcs* cells = matrix.cells.data();
    parallel_rows(static_cast<std::int64_t>(n), threads_for_work(cells_work(n, cell_ns)),
                  [&](std::int64_t i) {
                      const auto row = static_cast<std::size_t>(i);
                      fill_row(row, cells + row * n);
                  });
    return matrix;
}

}  // namespace

double campanus_regio_sin_zenith_distance(double dec, double ha, double geo_lat) {
    if (!finite(geo_lat) || geo_lat <= -90.0 || geo_lat >= 90.0) {
        throw std::invalid_argument(
            "Campanus-Regiomontanus geometry requires geographic latitude in (-90, 90)");
    }
    if (!finite(dec) || !finite(ha)) {
        throw std::invalid_argument(
            "Campanus-Regiomontanus geometry requires finite equatorial coordinates");
    }
    const double d = dec * DEG_TO_RAD;
    const double h = ha * DEG_TO_RAD;
    const double phi = geo_lat * DEG_TO_RAD;
    const double a = std::sin(h) * std::cos(d);
    const double b = std::cos(phi) * std::cos(d) * std::cos(h) + std::sin(d) * std::sin(phi);
    const double length = std::hypot(a, b);
    if (length > 1e-15) {
        return std::abs(a) / length;
    }
    // The point lies on the horizon's north-south axis: every circle through that axis contains
    // it. Only a celestial pole seen from the equator has the answer 1 (the horizon itself).
    if (std::abs(dec) >= 89.999999999 && std::abs(geo_lat) <= 1e-9) {
        return 1.0;
    }
    throw std::domain_error("Campanus-Regiomontanus house circle is singular at the horizon axis");
}

double regiomontanus_pole_height(double dec, double ha, double geo_lat) {
    const double s = campanus_regio_sin_zenith_distance(dec, ha, geo_lat);
    return tolerant_asin_deg(std::sin(geo_lat * DEG_TO_RAD) * s, CAMPANUS_POLE_LABEL);
}

double topocentric_pole_height(double ha, double dsa, double nsa, bool upper, double geo_lat) {
    if (!finite(geo_lat) || geo_lat <= -90.0 || geo_lat >= 90.0) {
        throw std::invalid_argument("Topocentric pole requires geographic latitude in (-90, 90)");
    }
    if (!finite(ha)) {
        throw std::invalid_argument("Topocentric pole requires finite equatorial coordinates");
    }
    const double semi = upper ? dsa : nsa;
    if (semi <= 1e-9) {
        throw std::domain_error("Topocentric pole requires a non-zero semi-arc");
    }
    const double distance = upper ? std::abs(ha) : 180.0 - std::abs(ha);
    return std::atan(tan_deg(geo_lat) * distance / semi) * RAD_TO_DEG;
}

double under_pole_w(double ra, double dec, double pole_deg, bool is_eastern) {
    if (!finite(ra) || !finite(dec) || !finite(pole_deg)) {
        throw_oblique_ascension_not_finite();
    }
    return oblique_ascension(ra, tan_deg(dec), tan_deg(pole_deg), is_eastern);
}

double under_pole_arc_native(double sig_ra, double sig_dec, bool sig_is_eastern, double prom_ra,
                             double prom_dec, double pole_deg) {
    const double w_sig = under_pole_w(sig_ra, sig_dec, pole_deg, sig_is_eastern);
    // The promissor is taken under the significator's pole and on its side.
    const double w_prom = under_pole_w(prom_ra, prom_dec, pole_deg, sig_is_eastern);
    return normalize_degrees(w_prom - w_sig);
}

double regiomontanus_under_pole_arc(double sig_ra, double sig_dec, double sig_ha,
                                    bool sig_is_eastern, double prom_ra, double prom_dec,
                                    double geo_lat) {
    const double pole = regiomontanus_pole_height(sig_dec, sig_ha, geo_lat);
    return under_pole_arc_native(sig_ra, sig_dec, sig_is_eastern, prom_ra, prom_dec, pole);
}

double topocentric_under_pole_arc(double sig_ra, double sig_dec, double sig_ha, double sig_dsa,
                                  double sig_nsa, bool sig_upper, bool sig_is_eastern,
                                  double prom_ra, double prom_dec, double geo_lat) {
    const double pole = topocentric_pole_height(sig_ha, sig_dsa, sig_nsa, sig_upper, geo_lat);
    return under_pole_arc_native(sig_ra, sig_dec, sig_is_eastern, prom_ra, prom_dec, pole);
}

double placidian_required_ha(double f, double dsa, double nsa) {
    if (std::abs(f) <= 1.0) {
        return f * dsa;
    }
    if (f > 1.0) {
        return dsa + (f - 1.0) * nsa;
    }
    return -dsa - (-f - 1.0) * nsa;
}

double placidian_mundane_arc(double sig_f, double prom_ha, double prom_dsa, double prom_nsa) {
    return normalize_degrees(placidian_required_ha(sig_f, prom_dsa, prom_nsa) - prom_ha);
}

namespace {

DirectionArcs under_pole_pair(const NativeSpeculumPoint& sig, const NativeSpeculumPoint& prom,
                              double geo_lat, char method) {
    const double sig_pole = method_pole(sig, geo_lat, method);
    const double direct =
        under_pole_arc_native(sig.ra, sig.dec, sig.is_eastern, prom.ra, prom.dec, sig_pole);
    const double prom_pole = method_pole(prom, geo_lat, method);
    const double converse =
        under_pole_arc_native(prom.ra, prom.dec, prom.is_eastern, sig.ra, sig.dec, prom_pole);
    return {direct, converse};
}

DirectionArcs placidian_pair(const NativeSpeculumPoint& sig, const NativeSpeculumPoint& prom,
                             char converse) {
    const double direct = placidian_mundane_arc(sig.f, prom.ha, prom.dsa, prom.nsa);
    if (converse == 'N' || converse == 'n') {
        return {direct, normalize_degrees(360.0 - direct)};
    }
    return {direct, placidian_mundane_arc(prom.f, sig.ha, sig.dsa, sig.nsa)};
}

char converse_character(std::string_view converse_mode) {
    return converse_mode.empty() ? 'T' : converse_mode.front();
}

}  // namespace

DirectionArcs compute_under_pole_pair_arcs(const NativeSpeculumPoint& sig,
                                           const NativeSpeculumPoint& prom, double geo_lat,
                                           std::string_view method) {
    if (method.empty()) {
        throw std::invalid_argument("Primary direction method code cannot be empty");
    }
    const char c = method.front();
    if (!is_regiomontanus_code(c) && c != 'T') {
        throw_unknown_method(method);
    }
    return under_pole_pair(sig, prom, geo_lat, c);
}

DirectionArcs compute_placidian_pair_arcs(const NativeSpeculumPoint& sig,
                                          const NativeSpeculumPoint& prom,
                                          std::string_view converse_mode) {
    return placidian_pair(sig, prom, converse_character(converse_mode));
}

namespace {

// The direct arcs of an under-pole matrix. Each point's pole, the tangents of its declination and
// pole, and its oblique ascension under its own pole are computed once. A value whose computation
// fails is marked and recomputed (and so thrown) by the first cell that needs it, in the order a
// pair computes its terms, so the bits and the error of every cell are those of under_pole_pair.
class UnderPoleArcs {
public:
    // The points' terms in parallel blocks of TERMS_BLOCK points (each point's are its own);
    // with fewer than two points no cell needs a pole, and none is computed.
    UnderPoleArcs(const std::vector<NativeSpeculumPoint>& points, double geo_lat, char method)
        : points_(points), geo_lat_(geo_lat), method_(method), terms_(points.size()) {
        const std::size_t n = points.size();
        const std::size_t blocks = (n + TERMS_BLOCK - 1) / TERMS_BLOCK;
        const double work = static_cast<double>(n) * POINT_TERMS_NS;
        parallel_rows(static_cast<std::int64_t>(blocks), threads_for_work(work),
                      [&](std::int64_t block) {
                          const std::size_t begin = static_cast<std::size_t>(block) * TERMS_BLOCK;
                          const std::size_t end = std::min(n, begin + TERMS_BLOCK);
                          for (std::size_t k = begin; k < end; ++k) {
                              terms_[k] = point_terms(points[k], n >= 2);
                          }
                      });
    }

    std::size_t size() const { return points_.size(); }

    // The direct arc of significator s to promissor k, as under_pole_arc_native computes it.
    double arc(std::size_t s, std::size_t k) const {
        const PointTerms& t = terms_[s];
        if (!t.pole_ok) {
            method_pole(points_[s], geo_lat_, method_);  // throws the pole's error
        }
        const double w_sig = t.own_ok ? t.own : under_pole_of(s, s);
        const double w_prom = under_pole_of(k, s);
        return normalize_degrees(w_prom - w_sig);
    }

private:
    struct PointTerms {
        bool pole_ok = false;
        double pole = 0.0;
        double tan_pole = 0.0;
        bool coordinates_finite = false;
        double tan_dec = 0.0;
        bool own_ok = false;
        double own = 0.0;  // oblique ascension or descension under its own pole, on its side
    };

    static constexpr std::size_t TERMS_BLOCK = 32;

    PointTerms point_terms(const NativeSpeculumPoint& p, bool with_pole) const {
        PointTerms t;
        t.coordinates_finite = finite(p.ra) && finite(p.dec);
        t.tan_dec = tan_deg(p.dec);
        if (!with_pole) return t;
        try {
            t.pole = method_pole(p, geo_lat_, method_);
            t.pole_ok = true;
        } catch (const std::exception&) {
            return t;
        }
        t.tan_pole = tan_deg(t.pole);
        try {
            t.own = under_pole_w(p.ra, p.dec, t.pole, p.is_eastern);
            t.own_ok = true;
        } catch (const std::exception&) {
        }
        return t;
    }

    // The oblique ascension of point k under the pole of point s, on s's side.
    double under_pole_of(std::size_t k, std::size_t s) const {
        if (!terms_[k].coordinates_finite || !finite(terms_[s].pole)) {
            throw_oblique_ascension_not_finite();
        }
        return oblique_ascension(points_[k].ra, terms_[k].tan_dec, terms_[s].tan_pole,
                                 points_[s].is_eastern);
    }

    const std::vector<NativeSpeculumPoint>& points_;
    double geo_lat_;
    char method_;
    std::vector<PointTerms> terms_;
};

// The direct arc of every off-diagonal cell and the diagonal's (0, 0), in parallel rows; a row
// with an arc that fails is only marked in `row_failed`, its failing cells left unwritten. True
// when any arc failed.
bool fill_direct_arcs(const UnderPoleArcs& arcs, DirectionMatrix& matrix,
                      std::vector<unsigned char>& row_failed) {
    const std::size_t n = arcs.size();
    DirectionArcs* cells = matrix.cells.data();
    const auto under_pole_arcs_matrix_rows = [&](std::int64_t row) {
        const auto i = static_cast<std::size_t>(row);
        cells[i * n + i] = DirectionArcs{};
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            try {
                cells[i * n + j].direct = arcs.arc(i, j);
            } catch (...) {
                row_failed[i] = 1;
            }
        }
    };
    parallel_rows(static_cast<std::int64_t>(n), threads_for_work(cells_work(n, UNDER_POLE_CELL_NS)),
                  under_pole_arcs_matrix_rows);
    return std::find(row_failed.begin(), row_failed.end(), 1) != row_failed.end();
}

// Cells per side of the tiles in which the converse arcs are copied: a tile's cells and those of
// its transpose (2 x 32 x 32 cells of 16 bytes) stay in the first-level cache, where a row at a
// time would read one cell from each of N rows.
constexpr std::size_t CONVERSE_TILE = 32;

// Cell (i, j)'s converse arc is the direct arc of cell (j, i), copied tile by tile: in parallel
// when `parallel`, otherwise on this thread with no allocation (the path that follows a memory
// exhaustion).
void copy_converse_arcs(DirectionMatrix& matrix, bool parallel) {
    const std::size_t n = matrix.size;
    const std::size_t bands = (n + CONVERSE_TILE - 1) / CONVERSE_TILE;
    DirectionArcs* cells = matrix.cells.data();
    const auto copy_tile = [&](std::int64_t tile) {
        const std::size_t i0 = static_cast<std::size_t>(tile) / bands * CONVERSE_TILE;
        const std::size_t j0 = static_cast<std::size_t>(tile) % bands * CONVERSE_TILE;
        const std::size_t i1 = std::min(n, i0 + CONVERSE_TILE);
        const std::size_t j1 = std::min(n, j0 + CONVERSE_TILE);
        for (std::size_t i = i0; i < i1; ++i) {
            for (std::size_t j = j0; j < j1; ++j) {
                if (j != i) cells[i * n + j].converse = cells[j * n + i].direct;
            }
        }
    };
    const auto tiles = static_cast<std::int64_t>(bands * bands);
    if (parallel) {
        parallel_rows(tiles, threads_for_work(cells_work(n, CONVERSE_CELL_NS)), copy_tile);
    } else {
        for (std::int64_t t = 0; t < tiles; ++t) copy_tile(t);
    }
}

// Walks the cells in row-major order and, at each cell of a marked row or column, computes that
// cell's two arcs again in their order: the first that fails throws the error of the first
// failing cell. Should no marked arc fail again (memory exhaustion while its first error was
// being made), the direct arcs of the marked rows are computed on this thread instead.
void rethrow_first_failing_cell(const UnderPoleArcs& arcs, DirectionMatrix& matrix,
                                const std::vector<unsigned char>& row_failed) {
    const std::size_t n = arcs.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i && (row_failed[i] || row_failed[j])) {
                arcs.arc(i, j);
                arcs.arc(j, i);
            }
        }
    }
    DirectionArcs* cells = matrix.cells.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (!row_failed[i]) continue;
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i) cells[i * n + j].direct = arcs.arc(i, j);
        }
    }
}

}  // namespace

// Cell (i, j) is (arc(i, j), arc(j, i)). The parallel rows compute each direct arc once and only
// mark the rows with an arc that fails; without a failure, parallel rows then copy the converse
// arcs.
DirectionMatrix under_pole_arcs_matrix_core(const std::vector<NativeSpeculumPoint>& points,
                                            double geo_lat, char method) {
    const std::size_t n = points.size();
    if (n >= 2 && !is_regiomontanus_code(method) && method != 'T') {
        throw_unknown_method(std::string_view(&method, 1));
    }
    const UnderPoleArcs arcs(points, geo_lat, method);
    DirectionMatrix matrix = unwritten_matrix(n);
    std::vector<unsigned char> row_failed(n, 0);
    if (!fill_direct_arcs(arcs, matrix, row_failed)) {
        copy_converse_arcs(matrix, true);
        return matrix;
    }
    rethrow_first_failing_cell(arcs, matrix, row_failed);
    copy_converse_arcs(matrix, false);
    return matrix;
}

DirectionMatrix placidian_arcs_matrix_core(const std::vector<NativeSpeculumPoint>& points,
                                           char converse) {
    const std::size_t n = points.size();
    const auto placidian_arcs_matrix_rows = [&](std::size_t i, DirectionArcs* row) {
        for (std::size_t j = 0; j < n; ++j) {
            row[j] = j == i ? DirectionArcs{} : placidian_pair(points[i], points[j], converse);
        }
    };
    return fill_matrix(n, PLACIDIAN_CELL_NS, placidian_arcs_matrix_rows);
}

DirectionMatrix compute_under_pole_arcs_matrix(const std::vector<NativeSpeculumPoint>& points,
                                               double geo_lat, std::string_view method) {
    if (method.empty()) {
        throw std::invalid_argument("Primary direction method code cannot be empty");
    }
    if (points.size() >= 2 && !is_regiomontanus_code(method.front()) && method.front() != 'T') {
        throw_unknown_method(method);
    }
    return under_pole_arcs_matrix_core(points, geo_lat, method.front());
}

DirectionMatrix compute_placidian_arcs_matrix(const std::vector<NativeSpeculumPoint>& points,
                                              std::string_view converse_mode) {
    return placidian_arcs_matrix_core(points, converse_character(converse_mode));
}

}  // namespace zuvra::native
