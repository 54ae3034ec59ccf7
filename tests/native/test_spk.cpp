/*
 * Tests the SPK layer: fixed values of the segment-spec hash, and the constructor refusals of
 * SpkSegmentEvaluator with their messages. It checks that ascending and descending coefficient
 * order, and the scalar and AVX2 three-lane Chebyshev paths, give matching results. It also checks
 * that DAF and SPK stream reads recover after a failed read, including addresses at the int32
 * extremes. Helpers build type-2 segment bytes and evaluators from one shared set of coefficients.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "zuvra/native/chebyshev.hpp"
#include "zuvra/native/daf.hpp"
#include "zuvra/native/spk.hpp"

namespace zn = zuvra::native;

namespace {

// The words of a type-2 segment with `records` records of 3 components x `count` coefficients
// (lowest degree first), then INIT, INTLEN, RSIZE, N, as little-endian bytes from word 1.
std::string type2_segment(int records, int count, double init, double intlen,
                          std::vector<double>* coefficients) {
    std::vector<double> words;
    for (int i = 0; i < records; ++i) {
        // Record i covers [init + i·intlen, init + (i+1)·intlen], so its midpoint is init + (i +
        // 0.5)·intlen and its radius is half the interval.
        words.push_back(init + (i + 0.5) * intlen);
        words.push_back(0.5 * intlen);
        for (int k = 0; k < 3 * count; ++k) {
            // Degree k mod count is damped by 0.3^k, so higher terms shrink. With count 13, k = 13
            // starts the y component back at full size.
            const double c = std::sin(1.0 + 7.0 * i + k) * 1e6 * std::pow(0.3, k % count);
            words.push_back(c);
            coefficients->push_back(c);
        }
    }
    // RSIZE counts the midpoint, the radius and three components of coefficients; with count 5 it
    // is 2 + 15 = 17 words per record.
    words.insert(words.end(), {init, intlen, 2.0 + 3 * count, static_cast<double>(records)});
    std::string bytes;
    for (const double w : words) {
        // The bytes are written least significant first, giving the little-endian layout the
        // reader expects.
        const auto bits = std::bit_cast<std::uint64_t>(w);
        for (int b = 0; b < 8; ++b) {
            bytes.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
        }
    }
    return bytes;
}

// The evaluator's coverage spans 8 days per record from JD 2451545.0, with segment type 2 and an
// 8-day interval in seconds.
std::shared_ptr<zn::SpkSegmentEvaluator> evaluator(std::vector<double> coefficients, bool ascending,
                                                   int records, int count) {
    if (!ascending) {
        // Each block of `count` values is one component of one record. Reversing each block turns
        // the same polynomials into descending order, so both evaluators describe identical data.
        for (std::size_t block = 0; block < coefficients.size(); block += count) {
            std::reverse(coefficients.begin() + block, coefficients.begin() + block + count);
        }
    }
    return std::make_shared<zn::SpkSegmentEvaluator>(2451545.0, 2451545.0 + 8.0 * records, 2,
                                                     ascending, 0.0, 8 * 86400.0, records, 3, count,
                                                     std::move(coefficients));
}

// The bytes as a file of their own, opened for reading (a file stream seeks past its end and then
// fails to read, as a kernel file does).
std::ifstream as_file(const std::string& bytes, const std::string& name) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before the file is reopened for reading.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return std::ifstream(path, std::ios::binary);
}

}  // namespace

TEST(SegmentSpecHash, KnownValues) {
    // h(0), the 64-bit FNV-1a value of four zero bytes, is 0x4d25767f9dce13f5.
    const zn::SegmentSpecHash hash;
    // Fixed outputs: any change in how the three fields are mixed fails here. The last case covers
    // a negative field and the largest int32.
    EXPECT_EQ(hash({0, 0, 0}), 0xe3fa437ed16a7bcbull);
    EXPECT_EQ(hash({385, 528, 2}), 0xf1bbf1eaa10b158dull);
    EXPECT_EQ(hash({-1, 2147483647, 13}), 0x1f8770cdc3c5a053ull);
}

TEST(SpkSegmentEvaluator, ConstructorRefusals) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto chebyshev = [](double start, double end, std::uint32_t type, double intlen,
                        std::vector<double> c) {
        // One record of 3 components × 2 coefficients needs exactly the six values in `six`.
        return zn::SpkSegmentEvaluator(start, end, type, true, 0.0, intlen, 1, 3, 2, std::move(c));
    };
    const std::vector<double> six(6, 1.0);
    struct Case {
        std::function<void()> make;
        std::string message;
    };
    // The cases, in order: type 13 given to the Chebyshev constructor, start after end, infinite
    // end, zero interval, five values for the dimensions, and a NaN coefficient. The type-13
    // constructor then gets a NaN start, repeated epochs, and a window of 3 over 2 epochs with 6
    // state values each.
    const std::vector<Case> cases = {
        {[&] { chebyshev(0.0, 1.0, 13, 1.0, six); },
         "SpkSegmentEvaluator: invalid descriptor metadata"},
        {[&] { chebyshev(2.0, 1.0, 2, 1.0, six); },
         "SpkSegmentEvaluator: invalid descriptor metadata"},
        {[&] { chebyshev(0.0, inf, 2, 1.0, six); },
         "SpkSegmentEvaluator: invalid descriptor metadata"},
        {[&] { chebyshev(0.0, 1.0, 2, 0.0, six); },
         "SpkSegmentEvaluator: init and interval must be finite with interval > 0"},
        {[&] { chebyshev(0.0, 1.0, 3, 1.0, std::vector<double>(5, 1.0)); },
         "SpkSegmentEvaluator: coefficient payload size does not match dimensions"},
        {[&] { chebyshev(0.0, 1.0, 2, 1.0, {1, 2, 3, nan, 5, 6}); },
         "SpkSegmentEvaluator: coefficients must be finite"},
        {[&] { zn::SpkSegmentEvaluator(nan, 1.0, {0.0}, std::vector<double>(6, 0.0), 1); },
         "SpkSegmentEvaluator: invalid type-13 descriptor coverage"},
        {[&] { zn::SpkSegmentEvaluator(0.0, 1.0, {0.0, 0.0}, std::vector<double>(12, 0.0), 1); },
         "SpkSegmentEvaluator: epochs must be finite and strictly increasing"},
        {[&] { zn::SpkSegmentEvaluator(0.0, 1.0, {0.0, 1.0}, std::vector<double>(12, 0.0), 3); },
         "SpkSegmentEvaluator: window must be in [1, epoch_count]"},
    };
    // Only invalid_argument is caught, so an error of any other type escapes and fails the test.
    for (const Case& c : cases) {
        try {
            c.make();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// With the scalar path forced, the ascending recurrences of the segment evaluator perform exactly
// the operations of the descending kernels on the reversed blocks.
TEST(SpkSegmentEvaluator, AscendingScalarRecurrencesEqualTheDescendingKernels) {
    std::vector<double> c;
    // Only the coefficients are needed here: 4 records × 3 × 13 = 156 values.
    std::string unused = type2_segment(4, 13, 0.0, 8 * 86400.0, &c);
    // The scalar switch is global and is switched back at the end, so later tests use the normal
    // path.
    zn::testing::force_scalar_chebyshev(true);
    const auto asc = evaluator(c, true, 4, 13);
    const auto desc = evaluator(c, false, 4, 13);
    // Steps of 0.37 days over 32 days land inside all four 8-day records. The comparisons are
    // exact, bit for bit.
    for (double jd = 2451545.0; jd <= 2451545.0 + 32.0; jd += 0.37) {
        const zn::PositionVelocity a = asc->position_and_velocity(jd, 0.0);
        const zn::PositionVelocity d = desc->position_and_velocity(jd, 0.0);
        EXPECT_EQ(a.position, d.position);
        EXPECT_EQ(a.velocity, d.velocity);
        EXPECT_EQ(asc->position(jd, 0.0), desc->position(jd, 0.0));
    }
    zn::testing::force_scalar_chebyshev(false);
}

TEST(SpkSegmentEvaluator, ScalarAndThreeLanePathsAgree) {
    // Without AVX2 there is no three-lane path to compare against.
    if (!zn::_runtime_avx2_available()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    std::vector<double> c;
    std::string unused = type2_segment(4, 13, 0.0, 8 * 86400.0, &c);
    for (const bool ascending : {true, false}) {
        const auto e = evaluator(c, ascending, 4, 13);
        for (double jd = 2451545.0; jd <= 2451545.0 + 32.0; jd += 0.41) {
            const zn::PositionVelocity lanes = e->position_and_velocity(jd, 0.0);
            const zn::Vec3 lanes_position = e->position(jd, 0.0);
            zn::testing::force_scalar_chebyshev(true);
            const zn::PositionVelocity scalar = e->position_and_velocity(jd, 0.0);
            const zn::Vec3 scalar_position = e->position(jd, 0.0);
            zn::testing::force_scalar_chebyshev(false);
            // The coefficient sums reach ~2e6 km; the paths differ in the association of three-term
            // sums, a few ulp of that.
            EXPECT_NEAR(lanes.position.x, scalar.position.x, 2e-9);
            EXPECT_NEAR(lanes.position.z, scalar.position.z, 2e-9);
            EXPECT_NEAR(lanes_position.y, scalar_position.y, 2e-9);
            EXPECT_NEAR(lanes.velocity.y, scalar.velocity.y, 1e-7);
        }
    }
}

TEST(DafReader, ClearsAFailedStreamBeforeReading) {
    std::string file(3 * zn::DAF_RECORD_BYTES, '\0');
    // Records are numbered from 1, so byte 2·DAF_RECORD_BYTES is the first byte of record 3.
    file[2 * zn::DAF_RECORD_BYTES] = 'x';
    std::istringstream stream(file);
    stream.setstate(std::ios::failbit);
    // The stream starts in a failed state; record 3 reads only if the reader clears it first.
    EXPECT_EQ(zn::read_daf_record(stream, 3)[0], 'x');
    EXPECT_THROW(zn::read_daf_record(stream, 4), std::runtime_error);
    // The failed read of record 4, past the end, must not stop record 3 from reading again.
    EXPECT_EQ(zn::read_daf_record(stream, 3)[0], 'x');
}

TEST(SpkPayload, AFailedReadDoesNotPoisonTheStream) {
    std::vector<double> c;
    const std::string segment = type2_segment(3, 5, 0.0, 86400.0, &c);
    std::ifstream stream = as_file(segment, "zuvra_test_spk_failed_read.bin");
    // The file length in words: 3 records × 17 + 4 trailer words = 55, which is the segment's last
    // address.
    const auto end_i = static_cast<std::int32_t>(segment.size() / 8);
    // An end 1000 words past the file makes the read fail. The next read on the same stream must
    // still return exactly the coefficients that were written.
    EXPECT_THROW(zn::read_spk_chebyshev_payload_stream(stream, 1, end_i + 1000, true, 2, false),
                 std::runtime_error);
    const zn::ChebyshevPayload payload =
        zn::read_spk_chebyshev_payload_stream(stream, 1, end_i, true, 2, false);
    EXPECT_EQ(payload.coefficients, c);
}

TEST(SpkPayload, ExtremeAddressesAreFormedIn64Bits) {
    std::vector<double> c;
    const std::string segment = type2_segment(3, 5, 0.0, 86400.0, &c);
    std::ifstream stream = as_file(segment, "zuvra_test_spk_extreme_addresses.bin");
    const auto end_i = static_cast<std::int32_t>(segment.size() / 8);
    const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    // Returns the error text, or "no error" when the read succeeds.
    auto message = [&](std::int32_t start_i, std::int32_t last_i) {
        try {
            zn::read_spk_chebyshev_payload_stream(stream, start_i, last_i, true, 2, true);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The metadata is located from the last address and the payload from the start address. At
    // int32 min the seek itself fails. At int32 max the byte offset, (2^31 - 2) × 8, needs 64-bit
    // arithmetic; the seek then succeeds and only the read past the end fails.
    EXPECT_EQ(message(1, lowest), "failed to seek SPK segment metadata");
    EXPECT_EQ(message(1, highest), "failed to read SPK segment metadata");
    EXPECT_EQ(message(lowest, end_i), "failed to seek SPK coefficient payload");
    EXPECT_EQ(message(highest, end_i), "failed to read SPK coefficient payload");
    // After four failures the same stream still reads the valid range.
    EXPECT_EQ(message(1, end_i), "no error");
}
