// Numbers read from text: the C locale's strtod and strtoull as the oracle for what is read and
// where it ends (this process never leaves the C locale), subnormals and underflow as strtod rounds
// them, and the forms that strtod reads and the reader does not.

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "zuvra/native/number_text.hpp"

namespace zn = zuvra::native;

namespace {

// Comparing bit patterns tells -0.0 from 0.0, which == treats as equal.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

}  // namespace

TEST(ReadDecimalPrefix, ReadsWhatStrtodReadsInTheCLocale) {
    const std::string cases[] = {
        "32.184", "1.657E-3", "1.671e-2", "6.239996E0", "1.99096871E-7", "  +3.2184e1", "\t-.5",
        ".1657E-2", "1671.e-5", "6239996E-6", "0.000000199096871", "37x", "37 x", "1.0.0", "3_7",
        "1e", "1e+", "1E-", "1D-999", "0x", "0x.", "0xg", "-0", "+0.0",
        "00000000000000000000000012.5", "\v\f\r\n 7", "12345678901234567890123456789e-10",
        "1.7976931348623158e308",
        // Subnormals, and magnitudes that round below the smallest one (strtod gives the same
        // zero or subnormal, with ERANGE, which the reader does not count as out of range).
        "4.9e-324", "1e-310", "2.2250738585072011e-308", "2.5e-324", "2e-324", "1e-400", "-1e-400",
        "0.0000000000000000000000000000001e-300", "1e-99999999999999999999999",
        "-0e99999999999999999999999", "0e-400"};
    // Each text must give strtod's value bit for bit and end where strtod ends. For example, "37x"
    // uses 2 characters, and "1e+" uses only the "1" because its exponent has no digits.
    for (const std::string& text : cases) {
        const zn::NumberPrefix<double> read = zn::read_decimal_prefix(text);
        char* end = nullptr;
        const double theirs = std::strtod(text.c_str(), &end);
        ASSERT_EQ(read.found, zn::NumberFound::number) << text;
        EXPECT_EQ(bits(read.value), bits(theirs)) << text;
        EXPECT_EQ(read.used, static_cast<std::size_t>(end - text.c_str())) << text;
    }
}

TEST(ReadDecimalPrefix, SubnormalsAndUnderflowsAreNumbers) {
    // 4.9e-324 rounds to the smallest subnormal.
    EXPECT_EQ(zn::read_decimal_prefix("4.9e-324").value, std::numeric_limits<double>::denorm_min());
    // Underflow keeps its sign, giving +0 and -0, and it is still counted as a number; used is 6,
    // the whole text.
    EXPECT_EQ(bits(zn::read_decimal_prefix("1e-400").value), bits(0.0));
    EXPECT_EQ(bits(zn::read_decimal_prefix("-1e-400").value), bits(-0.0));
    EXPECT_EQ(zn::read_decimal_prefix("1e-400").used, 6u);
}

TEST(ReadDecimalPrefix, BeyondTheLargestDoubleIsOutOfRange) {
    // "1.7976931348623158e308" in the first test reads as a number, so this pair tests the
    // overflow boundary from both sides. The last case is 1e-401 * 1e800 = 1e399.
    const std::string cases[] = {"1e309",
                                 "-1e309",
                                 "1.7976931348623159e308",
                                 "1e99999999999999999999999",
                                 std::string(400, '9'),
                                 "0." + std::string(400, '0') + "1e800"};
    for (const std::string& text : cases) {
        const zn::NumberPrefix<double> read = zn::read_decimal_prefix(text);
        EXPECT_EQ(read.found, zn::NumberFound::out_of_range) << text;
        errno = 0;
        const double theirs = std::strtod(text.c_str(), nullptr);
        // strtod's ERANGE and infinity confirm that each case overflows rather than underflows.
        EXPECT_TRUE(errno == ERANGE && std::isinf(theirs)) << text;
    }
}

TEST(ReadDecimalPrefix, HexadecimalInfinityAndNanAreNotDecimal) {
    for (const char* text : {"nan", "-NaN", "nan(12)", "inf", "-inf", "Infinity", "INF", "0x1D",
                             "0X1E", "0x1p5", "-0x.8", "+0xA", "0x1p99999"}) {
        // strtod accepts these forms, but the reader reports them as not_decimal instead of
        // reading a leading "0" or stopping early.
        EXPECT_EQ(zn::read_decimal_prefix(text).found, zn::NumberFound::not_decimal) << text;
    }
}

TEST(ReadDecimalPrefix, TextWithoutANumberHoldsNone) {
    for (const char* text :
         {"", " ", "+", "-", ".", "e5", "x", "+-1", "-+1", "++1", "- 1", ",5", "\u00a01"}) {
        const zn::NumberPrefix<double> read = zn::read_decimal_prefix(text);
        EXPECT_EQ(read.found, zn::NumberFound::none) << text;
        char* end = nullptr;
        std::strtod(text, &end);
        // strtod's end pointer staying at the start confirms that strtod also reads nothing.
        EXPECT_EQ(end, text) << text;
    }
}

TEST(ReadIntegerPrefix, ReadsWhatStrtolAndStrtoullRead) {
    for (const char* text :
         {"1972", " -42/412", "+7", "\t\n7", "0012x", "2147483647", "-2147483648"}) {
        const zn::NumberPrefix<int> read = zn::read_integer_prefix<int>(text);
        char* end = nullptr;
        const long theirs = std::strtol(text, &end, 10);
        ASSERT_EQ(read.found, zn::NumberFound::number) << text;
        // strtol returns long, so the int read must equal that long value.
        EXPECT_EQ(read.value, theirs) << text;
        EXPECT_EQ(read.used, static_cast<std::size_t>(end - text)) << text;
    }
    // strtoull negates after reading, so "-1" gives 18446744073709551615 and
    // "-18446744073709551615" gives 1; the reader must match that.
    for (const char* text : {"32", "-1", "-0", "-18446744073709551615", "18446744073709551615"}) {
        const auto read = zn::read_integer_prefix<std::uint64_t>(text);
        ASSERT_EQ(read.found, zn::NumberFound::number) << text;
        EXPECT_EQ(read.value, std::strtoull(text, nullptr, 10)) << text;
    }
}

TEST(ReadIntegerPrefix, RangeAndTextWithoutDigits) {
    // 2147483648 is one past the largest int.
    EXPECT_EQ(zn::read_integer_prefix<int>("2147483648").found, zn::NumberFound::out_of_range);
    EXPECT_EQ(zn::read_integer_prefix<int>("-99999999999").found, zn::NumberFound::out_of_range);
    // 18446744073709551616 is 2^64, one past the largest uint64_t, with either sign.
    EXPECT_EQ(zn::read_integer_prefix<std::uint64_t>("18446744073709551616").found,
              zn::NumberFound::out_of_range);
    EXPECT_EQ(zn::read_integer_prefix<std::uint64_t>("-18446744073709551616").found,
              zn::NumberFound::out_of_range);
    // Text without a digit, or with stacked or separated signs, holds no number for either type.
    for (const char* text : {"", "AD", "+-1", "-+1", "- 1", "+", "x1"}) {
        EXPECT_EQ(zn::read_integer_prefix<int>(text).found, zn::NumberFound::none) << text;
        EXPECT_EQ(zn::read_integer_prefix<std::uint64_t>(text).found, zn::NumberFound::none)
            << text;
    }
}
