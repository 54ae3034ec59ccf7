/*
 * Exposes DAF, SPK and PCK kernel-file readers to Python. Each binding takes a FileName, reads the
 * file with the interpreter lock released, and converts the C++ result into Python objects once
 * the lock is held again. The two payload converters lay out segment data. Chebyshev coefficients
 * become nested tuples per record and component. Type-13 states become six per-component tuples,
 * alongside epochs converted to Julian dates.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "kernel_results.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/daf.hpp"
#include "zuvra/native/pck.hpp"
#include "zuvra/native/spk.hpp"

namespace zuvra::native::python {

namespace {

py::dict chebyshev_payload_to_dict(const ChebyshevPayload& payload) {
    // The counts are cast to size_t once. The coefficients sit in one flat array ordered by
    // record, then by component, then by coefficient.
    const auto records = static_cast<std::size_t>(payload.record_count);
    const auto components = static_cast<std::size_t>(payload.component_count);
    const auto coefficients = static_cast<std::size_t>(payload.coefficient_count);
    const double* values = payload.coefficients.data();
    const FloatMaker floats;
    // Record i, component c starts at (i * components + c) * coefficients. With 3 components of 11
    // coefficients, record 2, component 1 starts at (2 * 3 + 1) * 11 = 77.
    py::tuple all_records = rows_tuple(records, [&](std::size_t i) {
        return rows_tuple(components, [&](std::size_t c) {
            return floats_to_tuple(floats, values + (i * components + c) * coefficients,
                                   coefficients);
        });
    });
    // Made with no checkpoint, once every piece is whole.
    py::dict result;
    result["init"] = py::float_(payload.init);
    result["intlen"] = py::float_(payload.intlen);
    result["record_count"] = py::int_(payload.record_count);
    result["component_count"] = py::int_(payload.component_count);
    result["coefficient_count"] = py::int_(payload.coefficient_count);
    result["coefficients"] = std::move(all_records);
    return result;
}

py::dict type13_payload_to_dict(const Type13Payload& payload) {
    const std::size_t n = payload.epochs_seconds.size();
    // Julian dates for display; the evaluators keep the stored seconds.
    std::vector<double> epochs_jd(n);
    for (std::size_t j = 0; j < n; ++j) {
        epochs_jd[j] = jd_from_seconds_past_j2000(payload.epochs_seconds[j]);
    }
    const FloatMaker floats;
    py::tuple epochs = floats_to_tuple(floats, epochs_jd.data(), n);
    // states is component-major: six blocks of n values, where block c holds component c for every
    // epoch and starts at c * n. With n = 10 epochs, component 3 starts at entry 30.
    py::list states = rows_list(6, [&](std::size_t c) {
        return floats_to_tuple(floats, payload.states.data() + c * n, n);
    });
    // Made with no checkpoint, once every piece is whole.
    py::dict result;
    result["epochs_jd"] = std::move(epochs);
    result["states"] = std::move(states);
    result["window_size"] = py::int_(payload.window_size);
    return result;
}

}  // namespace

void bind_kernel_files(py::module_& m) {
    m.def(
        "read_daf_catalog",
        [](const FileName& path) {
            // The whole catalog is read while the lock is released; only the dict conversion needs
            // the lock.
            const DafCatalog catalog =
                without_gil([&] { return read_daf_catalog_path(path.bytes); });
            return daf_catalog_to_dict(catalog);
        },
        py::arg("path"));

    m.def(
        "open_spk_kernel",
        [](const FileName& path) {
            // The environment is read with the interpreter lock held: os.environ updates made by
            // other Python threads call putenv under the same lock.
            const std::uint64_t limit = segment_cache_limit_from_environment();
            // The limit was captured before release, so the opening work reads no environment. The
            // returned handle is converted only after without_gil returns.
            return without_gil([&] { return open_spk_kernel(path.bytes, limit); });
        },
        py::arg("path"));

    m.def(
        "open_pck_kernel",
        [](const FileName& path) {
            return without_gil([&] { return open_pck_kernel(path.bytes); });
        },
        py::arg("path"));

    m.def(
        "read_spk_chebyshev_segment_payload",
        [](const FileName& path, std::int32_t start_i, std::int32_t end_i, bool little_endian,
           std::int32_t data_type) {
            const ChebyshevPayload payload = without_gil([&] {
                return read_spk_chebyshev_payload_path(path.bytes, start_i, end_i, little_endian,
                                                       data_type);
            });
            return chebyshev_payload_to_dict(payload);
        },
        py::arg("path"), py::arg("start_i"), py::arg("end_i"), py::arg("little_endian"),
        py::arg("data_type"));

    m.def(
        "load_spk_segment_evaluator",
        [](const FileName& path, std::int32_t start_i, std::int32_t end_i, bool little_endian,
           std::int32_t data_type) {
            // Unlike the other readers, this binding hands the lock release to the loader as a
            // callback that wraps only the loader's read step. Whatever the loader does outside
            // that step runs with the lock held.
            return load_spk_segment_evaluator(path.bytes, start_i, end_i, little_endian, data_type,
                                              [](auto&& read) { return without_gil(read); });
        },
        py::arg("path"), py::arg("start_i"), py::arg("end_i"), py::arg("little_endian"),
        py::arg("data_type"));

    m.def(
        "read_spk_type13_segment_payload",
        [](const FileName& path, std::int32_t start_i, std::int32_t end_i, bool little_endian) {
            // This reader takes no data_type argument, unlike the Chebyshev reader, and passes
            // little_endian straight through.
            const Type13Payload payload = without_gil([&] {
                return read_spk_type13_payload_path(path.bytes, start_i, end_i, little_endian);
            });
            return type13_payload_to_dict(payload);
        },
        py::arg("path"), py::arg("start_i"), py::arg("end_i"), py::arg("little_endian"));
}

}  // namespace zuvra::native::python
