/*
 * Turns native DAF and PCK catalogs and position and velocity values into Python dicts, tuples and
 * lists, with the interpreter lock held. Both catalog conversions first build their summary
 * entries through rows_list, with a signal checkpoint per entry, and then attach them to the
 * header dict that catalog_header builds for both. The vector conversions copy the coordinates
 * into one contiguous buffer of doubles and hand it to the list builders of converters.hpp.
 */
#include "kernel_results.hpp"

#include "converters.hpp"

namespace zuvra::native::python {

namespace {

// The tuple is sized ND + NI, with the doubles first and the ints after; for example, two doubles
// and six ints give indices 0–1 as floats and 2–7 as ints.
py::tuple summary_descriptor(const DafSummary& summary) {
    py::tuple descriptor(summary.doubles.size() + summary.ints.size());
    std::size_t i = 0;
    for (const double value : summary.doubles) {
        descriptor[i++] = py::float_(value);
    }
    for (const std::int32_t value : summary.ints) {
        descriptor[i++] = py::int_(value);
    }
    return descriptor;
}

// The catalog's identification and summary layout, the first keys of both catalog dicts.
py::dict catalog_header(const DafCatalog& catalog) {
    py::dict result;
    result["locidw"] = py::str(catalog.locidw);
    result["locfmt"] = py::str(catalog.locfmt);
    result["nd"] = py::int_(catalog.nd);
    result["ni"] = py::int_(catalog.ni);
    return result;
}

}  // namespace

// The summaries are made first, each entry whole before the next checkpoint, and the dict once
// they are all made, with no checkpoint: nothing of it is reachable before it is whole.
py::dict daf_catalog_to_dict(const DafCatalog& catalog) {
    py::list summaries = rows_list(catalog.summaries.size(), [&](std::size_t i) {
        signal_checkpoint();
        const DafSummary& summary = catalog.summaries[i];
        py::dict entry;
        entry["name"] = py::bytes(summary.name);
        entry["descriptor"] = summary_descriptor(summary);
        return entry;
    });
    py::dict result = catalog_header(catalog);
    result["fward"] = py::int_(catalog.fward);
    result["bward"] = py::int_(catalog.bward);
    result["free"] = py::int_(catalog.free);
    result["little_endian"] = py::bool_(catalog.little_endian);
    result["summaries"] = std::move(summaries);
    return result;
}

py::dict pck_catalog_to_dict(const NativePckKernelHandle& handle) {
    // The reference is to the handle's own vector, so the handle must stay alive until the last
    // row has been built.
    const std::vector<PckSummary>& pck_summaries = handle.pck_summaries();
    py::list summaries = rows_list(pck_summaries.size(), [&](std::size_t i) {
        signal_checkpoint();
        const PckSummary& s = pck_summaries[i];
        py::dict entry;
        entry["name"] = py::bytes(s.name);
        entry["descriptor"] = py::make_tuple(s.start_et, s.end_et, s.frame_class_id,
                                             s.inertial_frame, s.data_type, s.start_i, s.end_i);
        return entry;
    });
    py::dict result = catalog_header(handle.catalog());
    // Unlike the DAF dict, only the byte order is added to the shared header here; there are no
    // record-chain keys.
    result["little_endian"] = py::bool_(handle.catalog().little_endian);
    result["summaries"] = std::move(summaries);
    return result;
}

py::list position_to_list(const Vec3& position) {
    // The components are copied into a local array because floats_to_list takes a pointer and a
    // count.
    const double values[3] = {position.x, position.y, position.z};
    return floats_to_list(values, 3);
}

py::tuple position_velocity_to_tuple(const PositionVelocity& state) {
    py::list position = position_to_list(state.position);
    py::list velocity = position_to_list(state.velocity);
    return py::make_tuple(std::move(position), std::move(velocity));
}

py::list positions_to_list(const std::vector<Vec3>& positions) {
    std::vector<double> flat;
    // Three doubles are reserved per position, so the buffer never reallocates; two positions lay
    // out as x0, y0, z0, x1, y1, z1.
    flat.reserve(positions.size() * 3);
    for (const Vec3& p : positions) {
        flat.insert(flat.end(), {p.x, p.y, p.z});
    }
    return flat_rows_to_list(flat.data(), positions.size(), 3);
}

py::list position_velocities_to_list(const std::vector<PositionVelocity>& states) {
    std::vector<double> flat;
    // Each state takes six doubles, position then velocity; with a width of 3, each six-value row
    // becomes one pair of three-element lists.
    flat.reserve(states.size() * 6);
    for (const PositionVelocity& s : states) {
        flat.insert(flat.end(), {s.position.x, s.position.y, s.position.z, s.velocity.x,
                                 s.velocity.y, s.velocity.z});
    }
    return flat_row_pairs_to_list(flat.data(), states.size(), 3);
}

}  // namespace zuvra::native::python
