#include "argument_dispatch.hpp"
#include "base_type.hpp"
#include "bindings.hpp"

namespace zuvra::native::python {

// The only place that knows the order of the families: classes are registered before the
// functions whose signatures name them, and overloads are tried in registration order.
void register_module_bindings(py::module_& m) {
    m.doc() = "Zuvra Native Backend Vornel";
    const ModuleBaseTypeScope base_type;  // every class below derives from the module's own base
    bind_evaluator_base(m);
    bind_penumbral_geometry(m);
    bind_kernel_handles(m);
    bind_composite_evaluators(m);
    bind_event_searches(m);
    bind_vector_matrix(m);
    bind_time_scales(m);
    bind_nutation(m);
    bind_rotation_helpers(m);
    bind_houses(m);
    bind_primary_directions(m);
    bind_ephemeris_records(m);
    bind_kernel_files(m);
    bind_root_finders(m);
    bind_angular_separation_overloads(m);
    bind_eclipses(m);
    bind_coordinate_conversions(m);
    bind_observer_evaluators(m);
    bind_lunar_limb(m);
    bind_visibility(m);
    bind_mean_obliquity(m);
    bind_harmograms(m);
    // Last, so that every function of the module names the list item that it refuses and checks
    // its keyword names.
    record_dispatched_calls(m);
}

}  // namespace zuvra::native::python
