#pragma once
// Harmograms: the harmonic spectrum of a set of ecliptic longitudes (for harmonic h, the mean or
// sum of the unit vectors at h times each longitude), the Fourier spectrum of an orb (intensity)
// function of angular separation, and their combination over time samples of pairwise longitude
// differences. Angles in degrees. Pure functions; no finiteness tests (NaN gives NaN).
// Phase rule: amplitude = hypot(X, Y); phase = atan2(Y, X) in [0, 360), 0.0 when the amplitude is
// not at least 1e-12 (NaN included) and when the phase lies within 1e-12 of 360.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zuvra::native {

struct HarmonicComponent {
    std::int32_t harmonic = 0;
    double amplitude = 0.0;
    double phase_deg = 0.0;  // [0, 360)
    friend bool operator==(const HarmonicComponent&, const HarmonicComponent&) = default;
};

// For each h of `harmonics` in order: X + iY = sum over the longitudes L of exp(+i h L), divided by
// their count unless `raw_sum`. std::invalid_argument "longitudes_deg must not be empty". Polls
// for cancellation (cancellation.hpp) once per longitude and harmonic.
std::vector<HarmonicComponent> harmogram_compute_components(
    const std::vector<double>& longitudes_deg, const std::vector<std::int32_t>& harmonics,
    bool raw_sum);

struct HarmogramIntensitySpectrum {
    double h0_amplitude = 0.0;  // mean of the samples
    std::vector<HarmonicComponent> components;
};

// The orb function of harmonic number N (aspect centres k 360/N, k from 0, or from 1 without the
// conjunction; orb width and Gaussian width divided by N) sampled at theta_i = (i 360)/M for
// i < M = sample_count, each sample the largest kernel value of the centres within the orb (bound
// inclusive); then its direct DFT, X + iY = (1/M) sum v_i exp(-i h theta_i), for h = harmonic_start
// .. harmonic_stop. orb_mode: "top_hat", "triangular", "cosine_bell" or "gaussian" (sigma the
// Gaussian width, or with gaussian_fwhm_mode the full width at half maximum).
// Errors, in this order: std::invalid_argument "harmonic_number must be positive", "unsupported
// orb_scaling_mode: " + the mode (only "equated_to_harmonic_one" exists); std::length_error
// "vector too long" for a sample_count below 0 or above the largest vector; std::bad_alloc when the
// samples cannot be allocated; std::invalid_argument "unknown orb_mode: " + the mode, raised only
// when some sample lies within an orb. Polls for cancellation (cancellation.hpp) once per sample,
// centre, harmonic and term of the transform.
HarmogramIntensitySpectrum harmogram_intensity_components(
    std::int32_t harmonic_number, std::int32_t harmonic_start, std::int32_t harmonic_stop,
    std::int64_t sample_count, std::string_view orb_mode, double orb_width_deg,
    bool include_conjunction, std::string_view orb_scaling_mode, double gaussian_width_deg,
    bool gaussian_fwhm_mode);

struct HarmogramTraceBatchResult {
    std::vector<double> total_strengths;  // one per sample
    std::size_t harmonic_count = 0;       // H
    // Sample i's H components at [i H, (i + 1) H), in the order of the harmonics.
    std::vector<HarmonicComponent> sample_components;
};

// Per time sample i: the differences d = source - target, [0, 360), of the pairs of
// samples_source_lons[i] with samples_target_lons[i] (or, with same_source_target, with itself:
// all ordered pairs, or with `ordered` false the pairs j < k; self pairs only with include_self),
// their harmonic resultant per harmonic (mean, or sum with raw_sum), and the total
// h0_contribution + 2 Re sum_j resultant_j I_j with I_j the intensity component j in polar form.
// Samples run on the worker pool (parallel_rows.hpp) on as many threads as their work (pairs
// times harmonics) pays for (threads_for_work); results are the same bits for any thread count.
// Refused with std::invalid_argument before any sample: "samples_target_lons has fewer lists than
// samples_source_lons" (without same_source_target) and "intensity_components has fewer entries
// than harmonics". Extra lists and entries are ignored.
HarmogramTraceBatchResult harmogram_trace_batch_core(
    const std::vector<std::vector<double>>& samples_source_lons,
    const std::vector<std::vector<double>>& samples_target_lons, bool same_source_target,
    bool ordered, bool include_self, bool raw_sum, double h0_contribution,
    const std::vector<std::int32_t>& harmonics,
    const std::vector<HarmonicComponent>& intensity_components);

}  // namespace zuvra::native
