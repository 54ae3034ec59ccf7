/*
 * Computes inputs for judging whether a faint body near the horizon can be seen in twilight: a
 * required solar depression from a magnitude class, rows of direct-extinction magnitudes with
 * their transmissions, and photopic and scotopic response weights reshaped by a colour correction.
 * The extinction kernel owns a flat row-major store with spectral_bin_count_ values per row. Its
 * constructor checks the store once, so interpolate can index it directly. The weight resolver
 * checks every input before any arithmetic, builds one warp factor per bin, divides both weight
 * sets by their warped sums, and rescales the scotopic-to-photopic ratio by the ratio of those
 * sums.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/polynomial.hpp"
#include "zuvra/native/visibility.hpp"

namespace zuvra::native {

double arcus_visionis(double mag, double limiting_mag, double extinction_k) {
    // Required solar depression by magnitude class, in the tradition of Ptolemy and Schoch.
    double base = 14.5;
    // Thresholds are tested brightest first, so the first class that fits wins: mag 1.5 fails <=
    // 1.0, takes 11, and anything fainter than 4 keeps 14.5.
    if (mag <= -4.0) {
        base = 5.0;
    } else if (mag <= -2.0) {
        base = 6.5;
    } else if (mag <= -1.0) {
        base = 7.5;
    } else if (mag <= 0.0) {
        base = 9.0;
    } else if (mag <= 1.0) {
        base = 10.0;
    } else if (mag <= 2.0) {
        base = 11.0;
    } else if (mag <= 3.0) {
        base = 12.0;
    } else if (mag <= 4.0) {
        base = 13.0;
    }
    // Worked example: mag 1.5, limiting 6.5 and k 0.25 give 11 + 0 + 0 = 11. Each magnitude of
    // fainter limiting magnitude lowers v by 0.8, and each 0.25 of extinction above 0.25 adds 1.
    const double v = ((6.5 - limiting_mag) * 0.8 + base) + (extinction_k - 0.25) * 4.0;
    // Floors the result at 3 degrees; a NaN v fails the comparison and also yields 3.
    return v > 3.0 ? v : 3.0;
}

PhysicalVisibilityDirectExtinctionKernel::PhysicalVisibilityDirectExtinctionKernel(
    std::vector<double> storage, std::size_t spectral_bin_count)
    : storage_(std::move(storage)), spectral_bin_count_(spectral_bin_count) {
    // Rows are storage_.size() / spectral_bin_count_, so a partial last row is refused here rather
    // than read past later.
    if (spectral_bin_count_ == 0 || storage_.empty() ||
        storage_.size() % spectral_bin_count_ != 0) {
        throw std::invalid_argument(
            "direct-extinction storage must contain complete nonempty rows");
    }
    for (const double m : storage_) {
        if (!std::isfinite(m) || m < 0.0) {
            throw std::invalid_argument("direct-extinction storage must be finite and nonnegative");
        }
    }
}

DirectExtinctionRow PhysicalVisibilityDirectExtinctionKernel::interpolate(std::size_t low,
                                                                          std::size_t high,
                                                                          double fraction) const {
    const std::size_t rows = row_count();
    // Written negated so that a NaN fraction fails; low == high is allowed and reads a single row.
    if (!(low < rows && high < rows && high >= low && std::isfinite(fraction) && fraction >= 0.0 &&
          fraction <= 1.0)) {
        throw std::out_of_range("direct-extinction interpolation bracket is invalid");
    }
    const std::size_t count = spectral_bin_count_;
    DirectExtinctionRow row;
    row.magnitudes.resize(count);
    row.transmissions.resize(count);
    for_each_index_polled(count, [&](std::size_t i) {
        double m = storage_[low * count + i];
        // With equal rows the stored value is kept exactly, with no interpolation rounding.
        if (low != high) {
            m = m + (storage_[high * count + i] - m) * fraction;
        }
        row.magnitudes[i] = m;
        // Transmission is 10^(-0.4 m): m = 0 gives 1, m = 2.5 gives 0.1, and nonnegative storage
        // keeps it in (0, 1].
        row.transmissions[i] = std::pow(10.0, m * -0.4);
    });
    return row;
}

ResolvedResponseWeights physical_visibility_resolve_response_weights(
    std::span<const double> band_wavelength_nm, std::span<const double> band_differential_magnitude,
    std::span<const double> spectral_bin_start_nm, double base_scotopic_to_photopic_ratio,
    std::span<const double> base_photopic, std::span<const double> base_scotopic) {
    const std::span<const double> wl = band_wavelength_nm;
    const std::span<const double> mag = band_differential_magnitude;
    const std::size_t bins = spectral_bin_start_nm.size();
    if (wl.size() < 2 || mag.size() != wl.size()) {
        throw std::invalid_argument(
            "band wavelengths and differential magnitudes must have equal length >= 2");
    }
    if (bins == 0 || base_photopic.size() != bins || base_scotopic.size() != bins) {
        throw std::invalid_argument(
            "spectral bins and response weights must have equal nonzero length");
    }
    if (!std::isfinite(base_scotopic_to_photopic_ratio) ||
        !(base_scotopic_to_photopic_ratio > 0.0)) {
        throw std::invalid_argument("base scotopic-to-photopic ratio must be positive and finite");
    }
    for (std::size_t k = 0; k < wl.size(); ++k) {
        // Negated comparison, so equal or NaN wavelengths fail; upper_bound below relies on this
        // ordering.
        if (!std::isfinite(wl[k]) || !std::isfinite(mag[k]) || (k > 0 && !(wl[k] > wl[k - 1]))) {
            throw std::invalid_argument(
                "band wavelengths must be finite and strictly increasing; magnitudes must be "
                "finite");
        }
    }
    for (std::size_t i = 0; i < bins; ++i) {
        const double p = base_photopic[i];
        const double s = base_scotopic[i];
        if (!std::isfinite(spectral_bin_start_nm[i]) || !std::isfinite(p) || p < 0.0 ||
            !std::isfinite(s) || s < 0.0) {
            throw std::invalid_argument(
                "spectral bins and response weights must be finite; weights must be nonnegative");
        }
    }

    // Logarithmic colour correction per bin, -0.4 ln(10) times the interpolated band magnitude.
    std::vector<double> warp(bins);
    for_each_index_polled(bins, [&](std::size_t i) {
        const double w = spectral_bin_start_nm[i];
        // upper_bound gives the first band wavelength above w, and both ends are refused, so a bin
        // exactly at the last band wavelength is out of domain. For wl {400, 500, 600} and w =
        // 450, k = 1 and m lies halfway between mag[0] and mag[1].
        const auto above = std::upper_bound(wl.begin(), wl.end(), w);
        if (above == wl.end() || above == wl.begin()) {
            throw std::out_of_range("spectral wavelength is outside the color-warp domain");
        }
        const std::size_t k = static_cast<std::size_t>(above - wl.begin());
        const double m = (mag[k] - mag[k - 1]) * ((w - wl[k - 1]) / (wl[k] - wl[k - 1])) +
                         mag[k - 1];
        const double c = m * -0.9210340371976184;
        if (!std::isfinite(c)) {
            throw std::runtime_error("color warp produced a nonfinite logarithmic correction");
        }
        warp[i] = c;
    });
    // Scaled so that the largest warp is 1, which keeps exp from overflowing.
    const double cmax = *std::max_element(warp.begin(), warp.end());
    for_each_index_polled(bins, [&](std::size_t i) { warp[i] = std::exp(warp[i] - cmax); });

    // A sum can be zero only if every weight is zero, or every nonzero weight meets an underflowed
    // warp; either case is refused below.
    const double photopic_sum = compensated_dot(base_photopic, warp);
    const double scotopic_sum = compensated_dot(base_scotopic, warp);
    if (!std::isfinite(photopic_sum) || !(photopic_sum > 0.0) || !std::isfinite(scotopic_sum) ||
        !(scotopic_sum > 0.0)) {
        throw std::runtime_error("resolved response integral is nonpositive or nonfinite");
    }
    // The common factor exp(-cmax) appears in both sums and cancels, so the ratio does not depend
    // on the shift. For example, sums 2 and 1 with a base of 0.5 give 1.
    const double ratio = scotopic_sum * base_scotopic_to_photopic_ratio / photopic_sum;
    if (!std::isfinite(ratio) || !(ratio > 0.0)) {
        throw std::runtime_error("resolved scotopic-to-photopic ratio is nonpositive or nonfinite");
    }
    ResolvedResponseWeights resolved{ratio, std::vector<double>(bins), std::vector<double>(bins)};
    // Each resolved set sums to 1 up to rounding, because each is divided by its own warped sum.
    for (std::size_t i = 0; i < bins; ++i) {
        resolved.photopic[i] = warp[i] * base_photopic[i] / photopic_sum;
        resolved.scotopic[i] = warp[i] * base_scotopic[i] / scotopic_sum;
    }
    return resolved;
}

}  // namespace zuvra::native
