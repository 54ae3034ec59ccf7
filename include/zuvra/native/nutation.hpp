#pragma once
// Nutation in longitude and obliquity from coefficient tables registered at run time, in the IAU
// 2000A form of the IERS Conventions (2003/2010, ch. 5.5.4): fundamental arguments of IERS 2003
// (Simon et al. 1994 for the Delaunay arguments, Souchay et al. 1999 for the planets, Kinoshita &
// Souchay 1990 for p_A), coefficients in microarcseconds, time-independent terms first, then terms
// multiplied by t (Julian centuries of TT since J2000). No table is built in.
//
// One series is current at a time. Registration publishes an immutable series with an atomic
// shared-pointer store and then increments a generation counter; a reader reads the generation
// before it loads the series and keeps the series it loaded until it returns, so a registration
// during an evaluation never changes that evaluation's result.
//
// Each thread keeps a ring of its eight latest results tagged with the generation; a
// NutationEpochCache shares results between calls and threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zuvra::native {

inline constexpr std::size_t NUTATION_ARGUMENT_COUNT = 14;

// One row of a table. The argument of the term is sum_i multipliers[i] * F_i over the first
// argument_count fundamental arguments, in the order l, l', F, D, Omega, L_Me, L_Ve, L_E, L_Ma,
// L_J, L_Sa, L_U, L_Ne, p_A; its value is cos(arg) cos_coefficient + sin(arg) sin_coefficient.
struct NutationTerm {
    double sin_coefficient = 0.0;                                     // microarcseconds
    double cos_coefficient = 0.0;                                     // microarcseconds
    std::array<std::int32_t, NUTATION_ARGUMENT_COUNT> multipliers{};  // beyond argument_count: 0
    std::size_t argument_count = 0;                                   // 1 to 14
};

struct NutationAngles {
    double dpsi;  // nutation in longitude, radians
    double deps;  // nutation in obliquity, radians
    friend bool operator==(const NutationAngles&, const NutationAngles&) = default;
};

// The 14 fundamental arguments in radians at t Julian centuries of TT since J2000, in the order of
// NutationTerm::multipliers. The five Delaunay arguments are not reduced to one turn; the planetary
// longitudes and p_A are reduced to [0, 2 pi).
std::array<double, NUTATION_ARGUMENT_COUNT> nutation_fundamental_arguments(double t);

// Validates both tables (std::invalid_argument "longitude nutation table is empty", "... j=0 count
// exceeds table size", "... term has invalid argument count", then the same for "obliquity") and
// publishes them as the current series. Nothing is published when a test fails.
void set_nutation_2000a_tables(std::vector<NutationTerm> longitude_terms,
                               std::vector<NutationTerm> obliquity_terms,
                               std::size_t longitude_j0_count, std::size_t obliquity_j0_count);

// The series that nutation_2000r06 evaluates is the registered tables and nothing else. Its name
// and message refer to IAU 2000A_R06 (IAU 2000A adjusted to the IAU 2006 precession, the form of
// IERS Conventions 2010 tables 5.3a and 5.3b), which it gives only when the registered tables carry
// that adjustment in their coefficients; it applies none itself. Notes, as in ERFA:
// 1) Left out: terms in t^2 and beyond, the free core nutation (unpredictable, a few hundred
//    microarcseconds), and the IAU 2006 factors that ERFA's nut06a applies to nut00a's result.
// 2) Every term takes the IERS 2003 fundamental arguments above, where nut00a takes MHB2000's own
//    expressions for some (l' and D in the luni-solar terms, the linear Delaunay arguments and L_Ne
//    in the planetary terms).
// 3) With the IAU 2000A series registered (MHB2000, 678 luni-solar and 687 planetary terms, as
//    nut00a holds it), the result agrees with ERFA's nut00a within 0.06 microarcseconds in dpsi and
//    0.04 in deps over 1900-2100, and differs from nut06a by up to about 60 (dpsi) and 27 (deps).

// True once a series has been registered.
bool nutation_2000r06_series_ready();

// Nutation at the TT Julian date `jd_tt` through the calling thread's ring; std::runtime_error
// "Native IERS 2000_R06 nutation tables are not registered" before any registration. Non-finite
// epochs are not refused and give non-finite angles.
NutationAngles nutation_2000r06(double jd_tt);

// The calling thread's ring of the eight latest results (read-only view for tests and diagnostics).
struct NutationThreadCache {
    struct Slot {
        double jd_tt = -1.0;
        std::uint64_t generation = 0;  // 0: empty, never hit
        double dpsi = 0.0;
        double deps = 0.0;
    };
    unsigned next_slot = 0;
    std::array<Slot, 8> slots{};
};
const NutationThreadCache& nutation_thread_cache();

// A mutex-guarded map from an exact TT Julian date (+0.0 and -0.0 are one key) to its nutation,
// without eviction. Entries do not record the series generation: after a re-registration a cache
// filled earlier keeps the earlier values, so callers that re-register use a new cache. Non-finite
// epochs are computed but never stored. The mutex is never held while the series is evaluated.
class NutationEpochCache {
public:
    NutationEpochCache() = default;
    NutationEpochCache(const NutationEpochCache&) = delete;
    NutationEpochCache& operator=(const NutationEpochCache&) = delete;

    NutationAngles get(double jd_tt);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<double, NutationAngles> entries_;
};

}  // namespace zuvra::native
