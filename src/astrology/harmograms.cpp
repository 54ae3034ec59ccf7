// Harmonic spectra of longitudes, the DFT of an orb function, and the trace batch that combines
// them over time samples.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/coordinates.hpp"
#include "zuvra/native/harmograms.hpp"
#include "zuvra/native/parallel_rows.hpp"
#include "zuvra/native/text.hpp"

namespace zuvra::native {

namespace {

// Amplitude and phase of the resultant (x, y); see the phase rule in the header.
HarmonicComponent component(std::int32_t harmonic, double x, double y) {
    HarmonicComponent c;
    c.harmonic = harmonic;
    c.amplitude = std::hypot(x, y);
    // A resultant that vanishes (or is NaN, as for zero samples) has no direction.
    if (!(c.amplitude >= 1e-12)) {
        c.phase_deg = 0.0;
        return c;
    }
    double phase = normalize_degrees(std::atan2(y, x) * RAD_TO_DEG);
    if (360.0 - phase < 1e-12) {
        phase = 0.0;
    }
    c.phase_deg = phase;
    return c;
}

enum class OrbKernel { top_hat, triangular, cosine_bell, gaussian };

OrbKernel orb_kernel(std::string_view mode) {
    if (mode == "top_hat") return OrbKernel::top_hat;
    if (mode == "triangular") return OrbKernel::triangular;
    if (mode == "cosine_bell") return OrbKernel::cosine_bell;
    if (mode == "gaussian") return OrbKernel::gaussian;
    throw std::invalid_argument("unknown orb_mode: " + valid_utf8(mode));
}

// Kernel value at distance g (0 <= g <= orb) from an aspect centre.
double kernel_value(OrbKernel kernel, double g, double orb, double sigma) {
    switch (kernel) {
        case OrbKernel::top_hat: return 1.0;
        case OrbKernel::triangular: return 1.0 - g / orb;
        case OrbKernel::cosine_bell: return (std::cos(g * PI / orb) + 1.0) * 0.5;
        case OrbKernel::gaussian: return std::exp((g / sigma) * -0.5 * (g / sigma));
    }
    return 0.0;
}

}  // namespace

std::vector<HarmonicComponent> harmogram_compute_components(
    const std::vector<double>& longitudes_deg, const std::vector<std::int32_t>& harmonics,
    bool raw_sum) {
    if (longitudes_deg.empty()) {
        throw std::invalid_argument("longitudes_deg must not be empty");
    }
    const double n = static_cast<double>(longitudes_deg.size());
    std::vector<HarmonicComponent> out;
    out.reserve(harmonics.size());
    CancellationPoller polls;
    for (const std::int32_t h : harmonics) {
        const double hd = static_cast<double>(h);
        double x = 0.0;
        double y = 0.0;
        for (const double lon : longitudes_deg) {
            polls.poll();
            const double a = (hd * lon) * DEG_TO_RAD;
            x += std::cos(a);
            y += std::sin(a);
        }
        if (!raw_sum) {
            x = x / n;
            y = y / n;
        }
        out.push_back(component(h, x, y));
    }
    return out;
}

HarmogramIntensitySpectrum harmogram_intensity_components(
    std::int32_t harmonic_number, std::int32_t harmonic_start, std::int32_t harmonic_stop,
    std::int64_t sample_count, std::string_view orb_mode, double orb_width_deg,
    bool include_conjunction, std::string_view orb_scaling_mode, double gaussian_width_deg,
    bool gaussian_fwhm_mode) {
    if (harmonic_number < 1) {
        throw std::invalid_argument("harmonic_number must be positive");
    }
    if (orb_scaling_mode != "equated_to_harmonic_one") {
        throw std::invalid_argument("unsupported orb_scaling_mode: " +
                                    valid_utf8(orb_scaling_mode));
    }
    const double n = static_cast<double>(harmonic_number);
    const double spacing = 360.0 / n;
    // Centre k is k spacing, formed where it is used: N may be up to 2^31 - 1, too many to store.
    const std::int64_t first_centre = include_conjunction ? 0 : 1;
    double sigma = 0.0;
    if (orb_mode == "gaussian") {
        sigma = gaussian_width_deg / n;
        if (gaussian_fwhm_mode) {
            const double s = std::sqrt(std::log(2.0) + std::log(2.0));
            sigma = sigma / (s + s);  // FWHM = 2 sqrt(2 ln 2) sigma
        }
    }
    const double orb = orb_width_deg / n;

    std::vector<double> samples;
    if (sample_count < 0 || static_cast<std::uint64_t>(sample_count) > samples.max_size()) {
        throw std::length_error("vector too long");
    }
    const auto m = static_cast<std::size_t>(sample_count);
    // Reserved, not filled: the pages are touched by the loop below as it goes, so that a long
    // run can be cancelled from its start.
    samples.reserve(m);
    const double md = static_cast<double>(sample_count);
    std::optional<OrbKernel> kernel;  // resolved when the first sample falls inside an orb
    CancellationPoller polls;
    for (std::size_t i = 0; i < m; ++i) {
        polls.poll();
        const double theta = (static_cast<double>(i) * 360.0) / md;
        double v = 0.0;
        for (std::int64_t k = first_centre; k < harmonic_number; ++k) {
            polls.poll();
            const double c = static_cast<double>(k) * spacing;
            const double e = normalize_degrees(theta - c);
            const double g = e >= 180.0 ? std::abs(e - 360.0) : e;
            if (g <= orb) {
                if (!kernel) kernel = orb_kernel(orb_mode);
                const double h = kernel_value(*kernel, g, orb, sigma);
                if (h > v) v = h;  // a NaN kernel value never wins
            }
        }
        samples.push_back(v);
    }

    HarmogramIntensitySpectrum out;
    double sum = 0.0;
    for (const double v : samples) {
        polls.poll();
        sum += v;
    }
    out.h0_amplitude = sum / md;

    // Zero samples add exactly nothing to the sums, so only the others are visited, in order.
    std::vector<double> weight;
    std::vector<double> angle;  // theta_i in radians
    for (std::size_t i = 0; i < m; ++i) {
        polls.poll();
        if (samples[i] != 0.0) {
            weight.push_back(samples[i]);
            angle.push_back(((static_cast<double>(i) * 360.0) / md) * DEG_TO_RAD);
        }
    }
    const double inverse = 1.0 / md;
    if (harmonic_stop >= harmonic_start) {
        out.components.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(harmonic_stop) -
                                                        harmonic_start + 1));
    }
    // A 64-bit counter: a 32-bit one could not step past INT32_MAX, and -h is formed in double.
    for (std::int64_t h = harmonic_start; h <= harmonic_stop; ++h) {
        polls.poll();
        const double minus_h = -static_cast<double>(h);
        double re = 0.0;
        double im = 0.0;
        for (std::size_t k = 0; k < weight.size(); ++k) {
            polls.poll();
            const double b = minus_h * angle[k];
            re += weight[k] * std::cos(b);
            im += weight[k] * std::sin(b);
        }
        out.components.push_back(
            component(static_cast<std::int32_t>(h), inverse * re, inverse * im));
    }
    return out;
}

namespace {

struct PolarIntensity {
    double re;
    double im;
};

// A sample polls for cancellation once per this many differences made and per this many terms
// of a harmonic's sums: one sample can take many milliseconds (its pairs times the harmonics),
// and blocks of equal size keep the polled steps of the two phases of about the same cost, as
// the poll's adaptive clock reads need (a poll per list element, then one per harmonic, would
// mix steps a thousand times apart).
constexpr std::size_t TRACE_POLL_BLOCK = 4096;

void push_difference(std::vector<double>& diffs, double d) {
    diffs.push_back(d);
    if (diffs.size() % TRACE_POLL_BLOCK == 0) {
        poll_cancellation();
    }
}

// One thread's time for a sample (ns), from which the batch's threads follow (threads_for_work): a
// fixed part (its list of differences, its components) and, per difference, its making and a
// sine-cosine pair per harmonic.
//
// Measured figures: with 1000 samples of 3 and of 10 longitudes and 4 and 24 harmonics, on one
// thread of an 8-core x86-64 machine, a difference and harmonic took 53-105 ns; the constants are
// rounded down from there. bench/pool_sizes.py re-measures them: its one-thread time of the
// batch of 1000 samples ("harmogram_trace_batch 10 bodies 24 h" and "3 bodies 4 h") over the
// samples' differences times the harmonics (45 x 24 and 3 x 4 a sample) is the figure, and its
// ratios show, size by size, whether the threads that they choose pay.
constexpr double TRACE_SAMPLE_NS = 300.0;
constexpr double TRACE_DIFFERENCE_NS = 5.0;
constexpr double TRACE_TERM_NS = 50.0;

// The differences of a sample whose lists hold `s` and `t` longitudes, by the rules of
// harmogram_trace_batch_samples.
double difference_count(std::size_t s, std::size_t t, bool same_source_target, bool ordered,
                        bool include_self) {
    const double a = static_cast<double>(s);
    if (!same_source_target) {
        return a * static_cast<double>(t);
    }
    if (ordered) {
        return include_self ? a * a : a * a - a;
    }
    return include_self ? a * (a + 1.0) / 2.0 : a * (a - 1.0) / 2.0;
}

// One thread's time for the whole batch: the sum over its samples.
double trace_batch_work(const std::vector<std::vector<double>>& sources,
                        const std::vector<std::vector<double>>& targets, bool same_source_target,
                        bool ordered, bool include_self, std::size_t harmonics) {
    const double per_difference = TRACE_DIFFERENCE_NS +
                                  TRACE_TERM_NS * static_cast<double>(harmonics);
    double work = 0.0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::size_t s = sources[i].size();
        const std::size_t t = same_source_target ? s : targets[i].size();
        work += TRACE_SAMPLE_NS +
                per_difference * difference_count(s, t, same_source_target, ordered, include_self);
    }
    return work;
}

// Sample i's differences, spectrum and total into its slots.
void harmogram_trace_batch_samples(const std::vector<double>& src, const std::vector<double>& tgt,
                                   bool same_source_target, bool ordered, bool include_self,
                                   bool raw_sum, double h0_contribution,
                                   const std::vector<std::int32_t>& harmonics,
                                   const std::vector<PolarIntensity>& intensity, double& total_out,
                                   HarmonicComponent* components_out) {
    std::vector<double> diffs;
    if (!same_source_target || ordered) {
        diffs.reserve(src.size() * tgt.size());
        const bool skip_self = same_source_target && !include_self;
        for (std::size_t j = 0; j < src.size(); ++j) {
            for (std::size_t k = 0; k < tgt.size(); ++k) {
                if (skip_self && j == k) continue;
                push_difference(diffs, normalize_degrees(src[j] - tgt[k]));
            }
        }
    } else {
        const std::size_t n = src.size();
        diffs.reserve(include_self ? n * (n + 1) / 2 : n * (n > 0 ? n - 1 : 0) / 2);
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t k = include_self ? j : j + 1; k < n; ++k) {
                push_difference(diffs, normalize_degrees(src[j] - src[k]));
            }
        }
    }
    const double m = (raw_sum || diffs.empty()) ? 1.0 : 1.0 / static_cast<double>(diffs.size());
    double total = h0_contribution;
    for (std::size_t j = 0; j < harmonics.size(); ++j) {
        const double w = static_cast<double>(harmonics[j]);
        double c = 0.0;
        double s = 0.0;
        for (std::size_t begin = 0; begin < diffs.size(); begin += TRACE_POLL_BLOCK) {
            poll_cancellation();
            const std::size_t end =
                diffs.size() - begin > TRACE_POLL_BLOCK ? begin + TRACE_POLL_BLOCK : diffs.size();
            for (std::size_t k = begin; k < end; ++k) {
                const double a = (w * diffs[k]) * DEG_TO_RAD;
                c += std::cos(a);
                s += std::sin(a);
            }
        }
        const double cm = c * m;
        const double sm = s * m;
        components_out[j] = component(harmonics[j], cm, sm);
        total = total + (cm * intensity[j].re - sm * intensity[j].im) * 2.0;
    }
    total_out = total;
}

}  // namespace

HarmogramTraceBatchResult harmogram_trace_batch_core(
    const std::vector<std::vector<double>>& samples_source_lons,
    const std::vector<std::vector<double>>& samples_target_lons, bool same_source_target,
    bool ordered, bool include_self, bool raw_sum, double h0_contribution,
    const std::vector<std::int32_t>& harmonics,
    const std::vector<HarmonicComponent>& intensity_components) {
    const std::size_t n = samples_source_lons.size();
    const std::size_t h = harmonics.size();
    if (!same_source_target && samples_target_lons.size() < n) {
        throw std::invalid_argument("samples_target_lons has fewer lists than samples_source_lons");
    }
    if (intensity_components.size() < h) {
        throw std::invalid_argument("intensity_components has fewer entries than harmonics");
    }
    std::vector<PolarIntensity> intensity(h);
    for (std::size_t j = 0; j < h; ++j) {
        const double amplitude = intensity_components[j].amplitude;
        if (amplitude == 0.0) {
            intensity[j] = {0.0, 0.0};
        } else {
            const double phi = intensity_components[j].phase_deg * DEG_TO_RAD;
            intensity[j] = {amplitude * std::cos(phi), amplitude * std::sin(phi)};
        }
    }

    HarmogramTraceBatchResult result;
    result.harmonic_count = h;
    result.total_strengths.assign(n, 0.0);
    result.sample_components.assign(n * h, HarmonicComponent{});
    double* totals = result.total_strengths.data();
    HarmonicComponent* components = result.sample_components.data();
    parallel_rows(static_cast<std::int64_t>(n),
                  threads_for_work(trace_batch_work(samples_source_lons, samples_target_lons,
                                                    same_source_target, ordered, include_self, h)),
                  [&](std::int64_t i) {
                      const auto k = static_cast<std::size_t>(i);
                      const std::vector<double>& src = samples_source_lons[k];
                      const std::vector<double>& tgt = same_source_target ? src
                                                                          : samples_target_lons[k];
                      harmogram_trace_batch_samples(
                          src, tgt, same_source_target, ordered, include_self, raw_sum,
                          h0_contribution, harmonics, intensity, totals[k], components + k * h);
                  });
    return result;
}

}  // namespace zuvra::native
