// The nutation registry, its per-thread ring and the epoch cache. ctest runs every test in a
// process of its own, so each starts with nothing registered.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "zuvra/native/nutation.hpp"
#include "zuvra/native/sin_cos.hpp"

namespace zn = zuvra::native;

namespace {

// Builds a term whose multipliers fill positions 0 to n-1 of the fixed array and whose
// argument_count is n. The callers here pass 1 to 14 multipliers. Position i multiplies
// fundamental argument i, so {0, 0, 0, 0, 1} selects argument 4 alone.
zn::NutationTerm term(double sin_coefficient, double cos_coefficient,
                      std::vector<std::int32_t> multipliers) {
    zn::NutationTerm t;
    t.sin_coefficient = sin_coefficient;
    t.cos_coefficient = cos_coefficient;
    for (std::size_t i = 0; i < multipliers.size(); ++i) {
        t.multipliers[i] = multipliers[i];
    }
    t.argument_count = multipliers.size();
    return t;
}

// Omega alone, 1" in sine: dpsi = sin(Omega) arcseconds.
void register_omega_series() {
    // Coefficients are scaled by 4.84813681109536e-12, so 1e6 gives 4.848e-6 rad, which is 1". The
    // j0 counts of 1 and 1 make the single row of each table time-independent.
    zn::set_nutation_2000a_tables({term(1e6, 0.0, {0, 0, 0, 0, 1})},
                                  {term(0.0, 1e6, {0, 0, 0, 0, 1})}, 1, 1);
}

// Returns the message of the std::invalid_argument that registration throws, or "no error" if it
// accepts the tables. Any other exception type passes through to the test.
std::string invalid_argument_message(std::vector<zn::NutationTerm> lon,
                                     std::vector<zn::NutationTerm> obl, std::size_t j0_lon,
                                     std::size_t j0_obl) {
    try {
        zn::set_nutation_2000a_tables(std::move(lon), std::move(obl), j0_lon, j0_obl);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

// ctest starts each test in a fresh process, so nothing is registered yet. Both the free function
// and the epoch cache must throw std::runtime_error, and the cache must store nothing for the
// failed epoch.
TEST(NutationRegistry, EvaluationBeforeRegistrationFails) {
    EXPECT_FALSE(zn::nutation_2000r06_series_ready());
    try {
        zn::nutation_2000r06(2451545.0);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Native IERS 2000_R06 nutation tables are not registered");
    }
    zn::NutationEpochCache cache;
    EXPECT_THROW(cache.get(2451545.0), std::runtime_error);
    EXPECT_EQ(cache.size(), 0u);
}

// Each call fails on a different rule: an empty longitude table, j0 = 2 above a table of size 1,
// an argument_count of 0, and an argument_count of 15. After all of them the series still reports
// not ready, so a rejected registration publishes nothing.
TEST(NutationRegistry, ValidationMessagesAndNothingPublishedOnFailure) {
    const auto ok = term(1.0, 0.0, {1});
    EXPECT_EQ(invalid_argument_message({}, {ok}, 0, 0), "longitude nutation table is empty");
    EXPECT_EQ(invalid_argument_message({ok}, {ok}, 2, 0), "longitude j=0 count exceeds table size");
    auto no_arguments = ok;
    no_arguments.argument_count = 0;
    auto too_many = ok;
    too_many.argument_count = 15;
    EXPECT_EQ(invalid_argument_message({ok, no_arguments}, {ok}, 1, 1),
              "longitude term has invalid argument count");
    EXPECT_EQ(invalid_argument_message({ok}, {too_many}, 1, 1),
              "obliquity term has invalid argument count");
    EXPECT_FALSE(zn::nutation_2000r06_series_ready());

    register_omega_series();
    const zn::NutationAngles before = zn::nutation_2000r06(2451545.0);
    // The longitude table is valid here, so this check runs after the longitude checks pass. The
    // series registered just before must survive the rejection.
    EXPECT_EQ(invalid_argument_message({ok}, {}, 1, 0), "obliquity nutation table is empty");
    // A new epoch, not a ring hit, so the value is computed again. With t = 55/36525 it must still
    // equal sin(Omega) × 1".
    EXPECT_DOUBLE_EQ(
        zn::nutation_2000r06(2451600.0).dpsi,
        std::sin(zn::nutation_fundamental_arguments((2451600.0 - 2451545.0) / 36525.0)[4]) *
            4.84813681109536e-6);
    EXPECT_EQ(zn::nutation_2000r06(2451545.0), before);
}

TEST(NutationRegistry, OmegaTermAndTimeDependentRows) {
    register_omega_series();
    // These epochs sit at t ≈ -0.99999, 0 and +1.00001 centuries. With multiplier 1 on Omega, dpsi
    // must equal sin(Omega) × 4.848e-6 rad and deps must equal cos(Omega) × 4.848e-6 rad at each.
    for (double jd : {2415020.5, 2451545.0, 2488070.5}) {
        const double t = (jd - 2451545.0) / 36525.0;
        const double omega = zn::nutation_fundamental_arguments(t)[4];
        const zn::NutationAngles a = zn::nutation_2000r06(jd);
        EXPECT_DOUBLE_EQ(a.dpsi, std::sin(omega) * 4.84813681109536e-6);
        EXPECT_DOUBLE_EQ(a.deps, std::cos(omega) * 4.84813681109536e-6);
    }
    // j0_count 0: every term is multiplied by t, so the series vanishes at J2000.
    zn::set_nutation_2000a_tables({term(5.0, 7.0, {1, 2})}, {term(3.0, 0.0, {0, 0, 1})}, 0, 0);
    EXPECT_EQ(zn::nutation_2000r06(2451545.0), (zn::NutationAngles{0.0, 0.0}));
    // At t = 8455/36525 ≈ 0.23 the time factor is nonzero, so the value computed from the t-terms
    // is nonzero.
    EXPECT_NE(zn::nutation_2000r06(2460000.0).dpsi, 0.0);
}

TEST(NutationRegistry, PrecessionArgumentVanishesAtJ2000) {
    // Argument 13 is the precession argument, exactly 0 at t = 0. Arguments 5 and above must come
    // back reduced to [0, 2π) for negative and positive t alike.
    EXPECT_EQ(zn::nutation_fundamental_arguments(0.0)[13], 0.0);
    for (double t : {-3.0, -0.5, 0.25, 2.0}) {
        for (std::size_t i = 5; i < zn::NUTATION_ARGUMENT_COUNT; ++i) {
            const double a = zn::nutation_fundamental_arguments(t)[i];
            EXPECT_GE(a, 0.0);
            EXPECT_LT(a, 6.283185307179586);
        }
    }
}

// The evaluation shares one sine and cosine between terms of equal multipliers and uses its own
// sine-cosine kernel; against a term-by-term sum with the library's sin and cos on a random table
// (arguments up to 1e5 rad, both tables, j0 and t terms) the results agree to rounding.
TEST(NutationRegistry, SharedArgumentsMatchTermByTermEvaluation) {
    // Each table gets 400 random rows plus 100 copies of tables[0] rows 0, 3, …, 297, giving 500
    // rows in all. The copies in tables[1] come from the already finished tables[0], so equal
    // multiplier sets also occur across the two tables.
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> multiplier(-4, 4);
    std::uniform_int_distribution<int> count(1, 14);
    std::uniform_real_distribution<double> coefficient(-2e5, 2e5);
    std::vector<zn::NutationTerm> tables[2];
    for (auto& table : tables) {
        for (int k = 0; k < 400; ++k) {
            std::vector<std::int32_t> m(static_cast<std::size_t>(count(rng)));
            for (auto& v : m) {
                v = multiplier(rng);
            }
            table.push_back(term(coefficient(rng), coefficient(rng), m));
        }
        // Repeat some rows so that combinations are shared within and across tables.
        for (int k = 0; k < 100; ++k) {
            table.push_back(tables[0][static_cast<std::size_t>(k * 3)]);
        }
    }
    // Longitude rows 300–499 and obliquity rows 450–499 are the t-terms, so both constant and
    // time-dependent rows include copied rows.
    zn::set_nutation_2000a_tables(tables[0], tables[1], 300, 450);
    // The epochs run from about t = -4 to t = +4 centuries, where the large multipliers push the
    // arguments far beyond 2π.
    for (double jd : {2305447.5, 2440000.5, 2451545.0, 2469807.5, 2597641.5}) {
        const double t = (jd - 2451545.0) / 36525.0;
        const auto args = zn::nutation_fundamental_arguments(t);
        double sums[2] = {0.0, 0.0};
        double magnitude[2] = {0.0, 0.0};
        const std::size_t j0[2] = {300, 450};
        for (int s = 0; s < 2; ++s) {
            for (std::size_t k = 0; k < tables[s].size(); ++k) {
                const auto& tk = tables[s][k];
                double arg = 0.0;
                for (std::size_t i = 0; i < tk.argument_count; ++i) {
                    arg += static_cast<double>(tk.multipliers[i]) * args[i];
                }
                double value = std::cos(arg) * tk.cos_coefficient +
                               std::sin(arg) * tk.sin_coefficient;
                // This mirrors the j0 split: row indices at or above the j0 count are multiplied
                // by t.
                if (k >= j0[s]) {
                    value *= t;
                }
                sums[s] += value;
                magnitude[s] += std::fabs(value);
            }
        }
        const zn::NutationAngles a = zn::nutation_2000r06(jd);
        // The allowed error is 1e-15 of the sum of absolute term values, not of the result, so
        // cancellation between terms widens the tolerance.
        EXPECT_NEAR(a.dpsi, sums[0] * 4.84813681109536e-12,
                    magnitude[0] * 4.84813681109536e-12 * 1e-15);
        EXPECT_NEAR(a.deps, sums[1] * 4.84813681109536e-12,
                    magnitude[1] * 4.84813681109536e-12 * 1e-15);
    }
}

// Eight distinct epochs fill slots 0–7, and next_slot wraps back to 0. A hit on +3 leaves
// next_slot unchanged. The ninth epoch then replaces slot 0 and leaves slot 1 (+1) in place.
TEST(NutationRing, NinthEpochOverwritesTheFirstSlotAndHitsDoNotMove) {
    register_omega_series();
    // This reference to the calling thread's ring is read after each evaluation to observe the
    // slot updates.
    const auto& ring = zn::nutation_thread_cache();
    for (int i = 0; i < 8; ++i) {
        zn::nutation_2000r06(2451545.0 + i);
    }
    EXPECT_EQ(ring.next_slot, 0u);
    zn::nutation_2000r06(2451545.0 + 3);  // hit
    EXPECT_EQ(ring.next_slot, 0u);
    zn::nutation_2000r06(2451545.0 + 8);
    EXPECT_EQ(ring.slots[0].jd_tt, 2451545.0 + 8);
    EXPECT_EQ(ring.slots[1].jd_tt, 2451545.0 + 1);
    EXPECT_EQ(ring.next_slot, 1u);
    // NaN never matches: every call computes and takes a slot.
    zn::nutation_2000r06(std::nan(""));
    zn::nutation_2000r06(std::nan(""));
    EXPECT_EQ(ring.next_slot, 3u);
    EXPECT_TRUE(std::isnan(zn::nutation_2000r06(std::nan("")).dpsi));
}

// The first evaluation in a fresh process lands in slot 0, so reading its generation needs no
// search.
TEST(NutationRing, ReRegistrationRecomputesACachedEpoch) {
    register_omega_series();
    const double jd = 2455000.5;
    const zn::NutationAngles first = zn::nutation_2000r06(jd);
    const std::uint64_t generation = zn::nutation_thread_cache().slots[0].generation;
    // Registering again bumps the generation by one. The slot 0 entry keeps its old generation and
    // is not reused for the same jd, so a new slot (1) receives the recomputed value.
    zn::set_nutation_2000a_tables({term(2e6, 0.0, {0, 0, 0, 0, 1})},
                                  {term(0.0, 1e6, {0, 0, 0, 0, 1})}, 1, 1);
    const zn::NutationAngles second = zn::nutation_2000r06(jd);
    // Doubling the sine coefficient from 2e6 to 1e6 doubles dpsi: 2 × sin(Omega) × 1".
    EXPECT_DOUBLE_EQ(second.dpsi, 2.0 * first.dpsi);
    EXPECT_EQ(zn::nutation_thread_cache().slots[1].generation, generation + 1);
}

// 0.0 and -0.0 compare equal, so they share one entry, and a repeated epoch adds nothing. NaN and
// infinity are evaluated and returned but not stored, so the size stays at 2.
TEST(NutationEpochCache, OneEntryPerEpochSignedZerosShareAndNonFiniteNotStored) {
    register_omega_series();
    zn::NutationEpochCache cache;
    EXPECT_EQ(cache.size(), 0u);
    const zn::NutationAngles at_zero = cache.get(0.0);
    EXPECT_EQ(cache.get(-0.0), at_zero);
    EXPECT_EQ(cache.size(), 1u);
    cache.get(2451545.0);
    cache.get(2451545.0);
    EXPECT_EQ(cache.size(), 2u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(cache.get(nan).dpsi));
    EXPECT_TRUE(std::isnan(cache.get(std::numeric_limits<double>::infinity()).dpsi));
    EXPECT_EQ(cache.size(), 2u);
}

// The cache keeps the angles it computed under the first series. The free function evaluates the
// new series with a tripled dpsi, so only the free function's result changes.
TEST(NutationEpochCache, KeepsValuesOfTheSeriesThatFilledIt) {
    register_omega_series();
    zn::NutationEpochCache cache;
    const zn::NutationAngles before = cache.get(2458000.5);
    zn::set_nutation_2000a_tables({term(3e6, 0.0, {0, 0, 0, 0, 1})},
                                  {term(0.0, 1e6, {0, 0, 0, 0, 1})}, 1, 1);
    EXPECT_EQ(cache.get(2458000.5), before);
    EXPECT_NE(zn::nutation_2000r06(2458000.5), before);
}

// The kernel against the x87 long-double library functions: within 2.5 units in the last place
// (measured 2.4 at worst over 4e6 samples up to 8e5 rad), and exact to 1e-25 near multiples of
// pi/2.
TEST(SinCos, WithinTwoAndAHalfUlpOfLongDoubleReference) {
    // The bound is 2.5 × 2^(ilogb(ref) − 52), one ulp of the reference's binade. For s = 0.7,
    // ilogb is −1, so the bound is 2.5 × 2^−53 ≈ 2.8e-16. The test draws 20000 samples at each of
    // five scales.
    std::mt19937_64 rng(11);
    for (double scale : {0.8, 3.2, 1e2, 1e4, 8e5}) {
        std::uniform_real_distribution<double> x_of(-scale, scale);
        for (int i = 0; i < 20000; ++i) {
            const double x = x_of(rng);
            const zn::SinCos sc = zn::sin_cos(x);
            const long double s = sinl(static_cast<long double>(x));
            const long double c = cosl(static_cast<long double>(x));
            ASSERT_LE(std::fabs(static_cast<double>(sc.sin - s)),
                      2.5 * std::ldexp(1.0, std::ilogb(static_cast<double>(s)) - 52))
                << x;
            ASSERT_LE(std::fabs(static_cast<double>(sc.cos - c)),
                      2.5 * std::ldexp(1.0, std::ilogb(static_cast<double>(c)) - 52))
                << x;
        }
    }
    // k steps by 97 up to 524287, so x reaches about 8.2e5 rad. Each x is the double nearest kπ/2,
    // where one of sin and cos is tiny and must match to 1e-25 absolute.
    for (long k = 1; k < 524288; k += 97) {
        const double x = static_cast<double>(k * 1.5707963267948966192313216916397514L);
        const zn::SinCos sc = zn::sin_cos(x);
        EXPECT_NEAR(sc.sin, static_cast<double>(sinl(static_cast<long double>(x))), 1e-25);
        EXPECT_NEAR(sc.cos, static_cast<double>(cosl(static_cast<long double>(x))), 1e-25);
    }
    // Beyond the reduction range and for non-finite arguments the library answers.
    EXPECT_EQ(zn::sin_cos(1e7).sin, std::sin(1e7));
    EXPECT_TRUE(std::isnan(zn::sin_cos(std::numeric_limits<double>::infinity()).cos));
}
