/*
 * Exposes three harmogram routines to Python. Each binding turns its Python arguments into C++
 * vectors or scalars, runs the native computation with the interpreter lock released, and turns
 * the result back into lists of (harmonic, amplitude, phase_deg) tuples only after without_gil
 * returns. component_to_tuple and components_to_list form the shared output path for every binding
 * here. float_lists unpacks the nested checked lists for the batch call, so the native code sees
 * only plain C++ data.
 */
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "zuvra/native/harmograms.hpp"

namespace zuvra::native::python {

namespace {

using ComponentTuple = std::tuple<std::int32_t, double, double>;

// (harmonic, amplitude, phase_deg), untracked. Each component is a signal checkpoint, taken before
// its tuple is made.
py::tuple component_to_tuple(const HarmonicComponent& c) {
    signal_checkpoint();
    py::tuple t(3);
    // Each temporary gives up its reference through release(), so the reference passes to
    // set_item. The slot order 0, 1, 2 fixes the (harmonic, amplitude, phase_deg) layout that
    // Python callers unpack.
    set_item(t, 0, py::int_(c.harmonic).release().ptr());
    set_item(t, 1, py::float_(c.amplitude).release().ptr());
    set_item(t, 2, py::float_(c.phase_deg).release().ptr());
    return untracked(std::move(t));
}

// Reads components[0] through components[count - 1], so callers can pass a pointer into the middle
// of a larger flat array to list one row of it.
py::list components_to_list(const HarmonicComponent* components, std::size_t count) {
    return rows_list(count,
                     [components](std::size_t i) { return component_to_tuple(components[i]); });
}

// Moves each inner vector out rather than copying it, so `lists` is left holding emptied vectors
// and must not be read afterwards. The outer order is kept, so entry i of the result comes from
// entry i of the input.
std::vector<std::vector<double>> float_lists(CheckedList<FloatList>&& lists) {
    std::vector<std::vector<double>> out;
    out.reserve(lists.values.size());
    for (FloatList& list : lists.values) {
        out.push_back(std::move(list.values));
    }
    return out;
}

}  // namespace

void bind_harmograms(py::module_& m) {
    m.def(
        "harmogram_compute_components",
        [](const FloatList& longitudes_deg, const Int32List& harmonics, bool raw_sum) {
            // Both inputs are already C++ vectors by this point, so no Python object is touched
            // while the lock is down.
            const std::vector<HarmonicComponent> components = without_gil([&] {
                return harmogram_compute_components(longitudes_deg.values, harmonics.values,
                                                    raw_sum);
            });
            return components_to_list(components.data(), components.size());
        },
        "Compute harmonic vector components (amplitude, phase) for a set of ecliptic longitudes. "
        "Returns list of (harmonic, amplitude, phase_deg).",
        py::arg("longitudes_deg"), py::arg("harmonics"), py::arg("raw_sum"));
    m.def(
        "harmogram_trace_batch",
        [](CheckedList<FloatList> samples_source_lons, CheckedList<FloatList> samples_target_lons,
           bool same_source_target, bool ordered, bool include_self, bool raw_sum,
           double h0_contribution, const Int32List& harmonics,
           const CheckedList<ComponentTuple>& intensity_components) {
            // Both nested lists are moved out, and the intensity tuples are copied, before
            // without_gil, so the core run reads only C++ containers.
            const auto sources = float_lists(std::move(samples_source_lons));
            const auto targets = float_lists(std::move(samples_target_lons));
            std::vector<HarmonicComponent> intensity;
            intensity.reserve(intensity_components.values.size());
            // The tuple fields map to HarmonicComponent in the same order as the tuples this
            // module returns, so the list from harmogram_intensity_components can be passed back
            // in here unchanged.
            for (const auto& [harmonic, amplitude, phase] : intensity_components.values) {
                intensity.push_back({harmonic, amplitude, phase});
            }
            const HarmogramTraceBatchResult result = without_gil([&] {
                return harmogram_trace_batch_core(sources, targets, same_source_target, ordered,
                                                  include_self, raw_sum, h0_contribution,
                                                  harmonics.values, intensity);
            });
            // sample_components is one flat array of n rows with h components each, and row i
            // starts at i * h. With n = 3 samples and h = 4 harmonics, row 2 covers entries 8
            // through 11.
            const std::size_t n = result.total_strengths.size();
            const std::size_t h = result.harmonic_count;
            py::list per_sample = rows_list(n, [&](std::size_t i) {
                return components_to_list(result.sample_components.data() + i * h, h);
            });
            // per_sample[i] is the component list for the sample whose total is
            // total_strengths[i].
            return py::make_tuple(double_vector_to_list(result.total_strengths), per_sample);
        },
        "Batch ZA-parts Fourier + intensity projection for N time samples, parallelised via "
        "OpenMP. Returns (total_strengths[N], sample_components[N][H]) where each component is "
        "(harmonic, amplitude, phase_deg).",
        py::arg("samples_source_lons"), py::arg("samples_target_lons"),
        py::arg("same_source_target"), py::arg("ordered"), py::arg("include_self"),
        py::arg("raw_sum"), py::arg("h0_contribution"), py::arg("harmonics"),
        py::arg("intensity_components"));
    // gaussian_width_deg and gaussian_fwhm_mode default to 0.0 and false, so callers may leave out
    // the two trailing arguments.
    m.def(
        "harmogram_intensity_components",
        [](std::int32_t harmonic_number, std::int32_t harmonic_start, std::int32_t harmonic_stop,
           std::int64_t sample_count, const std::string& orb_mode, double orb_width_deg,
           bool include_conjunction, const std::string& orb_scaling_mode, double gaussian_width_deg,
           bool gaussian_fwhm_mode) {
            const HarmogramIntensitySpectrum spectrum = without_gil([&] {
                return harmogram_intensity_components(
                    harmonic_number, harmonic_start, harmonic_stop, sample_count, orb_mode,
                    orb_width_deg, include_conjunction, orb_scaling_mode, gaussian_width_deg,
                    gaussian_fwhm_mode);
            });
            // h0_amplitude is kept apart from the harmonic list, as the first element of the pair.
            return py::make_tuple(
                spectrum.h0_amplitude,
                components_to_list(spectrum.components.data(), spectrum.components.size()));
        },
        "Sample the intensity orb function and compute its DFT spectrum. Returns (h0_amplitude, "
        "[(harmonic, amplitude, phase_deg), ...]).",
        py::arg("harmonic_number"), py::arg("harmonic_start"), py::arg("harmonic_stop"),
        py::arg("sample_count"), py::arg("orb_mode"), py::arg("orb_width_deg"),
        py::arg("include_conjunction"), py::arg("orb_scaling_mode"),
        py::arg("gaussian_width_deg") = 0.0, py::arg("gaussian_fwhm_mode") = false);
}

}  // namespace zuvra::native::python
