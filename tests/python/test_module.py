"""Module start-up: docstring, identity across re-imports, interpreters, registration order."""

import importlib
import sys

import pytest

import _zuvra_native
from zuvra_testing.harness import run_in_fresh_interpreter

# Module-level names in the order the module body registers them, transcribed from the
# registration table family by family (register_module_bindings.cpp). `angular_separation` first
# appears with the event searches.
REGISTRATION_ORDER = [
    # evaluator base
    "IEvaluator",
    "TtToTdbEvaluator",
    # penumbral geometry
    "PenumbralClearanceScan",
    "PenumbralClearanceScanner",
    "PenumbralEnvelopeCandidate",
    "penumbral_lawful_azimuth_interval",
    "penumbral_envelope_candidates",
    # kernel handles
    "ChebyshevEvaluator",
    "SpkSegmentEvaluator",
    "NativeSpkKernelHandle",
    "NativePckKernelHandle",
    "NativePlanetaryEvaluator",
    # composite evaluators
    "Type13Evaluator",
    "LagrangeEvaluator",
    "RelativeEvaluator",
    "SumEvaluator",
    "NegateEvaluator",
    # event searches
    "longitude_difference",
    "longitude_difference_batch",
    "ecliptic_longitude_batch",
    "find_aspects_to_longitude",
    "declination_batch",
    "angular_separation",
    "find_conjunctions",
    "find_aspects",
    "find_stations",
    "find_ingresses",
    "OccultationEvent",
    "find_occultations",
    "EventType",
    "STATION",
    "INGRESS",
    "OCCULTATION",
    "SearchResult",
    "SearchPool",
    # vectors and matrices
    "Vec3",
    "Mat3",
    # time scales
    "julian_day",
    "calendar_from_jd",
    "load_naif_lsk",
    "jd_utc_to_et_seconds_past_j2000",
    "earth_rotation_angle",
    "greenwich_mean_sidereal_time",
    "apparent_sidereal_time",
    # nutation
    "set_nutation_2000a_tables",
    "nutation_2000a",
    "_runtime_avx2_available",
    "nutation_2000r06_series_ready",
    "NutationEpochCache",
    # rotation helpers
    "rotation_matrix_multiply",
    "rotation_matrix_apply",
    "apply_aberration_velocity",
    "apply_frame_bias",
    # houses
    "mc_from_armc",
    "asc_from_armc",
    "vertex_from_armc",
    "east_point_from_armc",
    "reduce_local_angles",
    "calculate_houses_cusps",
    # primary directions
    "NativeSpeculumPoint",
    "campanus_regio_sin_zenith_distance",
    "regiomontanus_pole_height",
    "topocentric_pole_height",
    "under_pole_w",
    "under_pole_arc_native",
    "regiomontanus_under_pole_arc",
    "topocentric_under_pole_arc",
    "compute_under_pole_pair_arcs",
    "compute_under_pole_arcs_matrix",
    "placidian_required_ha",
    "placidian_mundane_arc",
    "compute_placidian_pair_arcs",
    "compute_placidian_arcs_matrix",
    # ephemeris records
    "horner",
    "lagrange_interpolate",
    "spk_chebyshev_record",
    "spk_chebyshev_record_with_derivative",
    "spk_chebyshev_series_record",
    "spk_chebyshev_series_record_with_derivative",
    "spk_chebyshev_series_bulk_evaluate",
    "spk_type13_record",
    # kernel files
    "read_daf_catalog",
    "open_spk_kernel",
    "open_pck_kernel",
    "read_spk_chebyshev_segment_payload",
    "load_spk_segment_evaluator",
    "read_spk_type13_segment_payload",
    # root finders
    "brent_root",
    "brent_minimize",
    "newton_safe",
    "find_roots",
    "find_extrema",
    "solve_light_time",
    # angular-separation overloads (no new name: more overloads of angular_separation)
    # eclipses
    "find_solar_eclipses",
    "find_lunar_eclipses",
    "find_solar_syzygy_candidates",
    "find_lunar_syzygy_candidates",
    "Event",
    # coordinate conversions
    "radec_to_vec3",
    "vec3_to_radec",
    "lonlat_to_vec3",
    "vec3_to_lonlat",
    "vec3_to_lonlat_signed",
    "geodetic_to_cartesian_wgs84",
    "ecliptic_to_equatorial",
    "equatorial_to_ecliptic",
    # observer evaluators
    "TopocentricEvaluator",
    "FixedStarEvaluator",
    # lunar limb
    "SphericalCoords",
    "CubicSmoothingSpline",
    "SkyPlaneProjection",
    "SkyPlanePaBinMaxima",
    "MaxPerBin",
    "Point2D",
    "LolaPointCloud",
    "normalize_vectors_bulk",
    "dot_product_bulk",
    "cross_product_bulk",
    "project_onto_plane_bulk",
    "cartesian_to_spherical_bulk",
    "spherical_to_cartesian_bulk",
    "normalize_longitude_bulk",
    "bin_by_position_angle",
    "select_max_radius_per_bin",
    "lexsort_by_bin_and_radius",
    "convex_hull_2d",
    "ray_hull_intersection",
    # visibility
    "_PhysicalVisibilityDirectExtinctionKernel",
    "_physical_visibility_resolve_response_weights",
    "HeliacalEvent",
    "arcus_visionis",
    "target_topocentric_altitude",
    "find_sun_at_alt",
    "search_heliacal_rising",
    "search_heliacal_setting",
    "heliacal_signed_elongation",
    # mean obliquity
    "mean_obliquity_p03",
    # harmograms
    "harmogram_compute_components",
    "harmogram_trace_batch",
    "harmogram_intensity_components",
]

MODULE_DUNDERS = {
    "__doc__",
    "__file__",
    "__loader__",
    "__name__",
    "__package__",
    "__spec__",
    "__builtins__",
    "__cached__",
}


def registered_names():
    return [name for name in vars(_zuvra_native) if name not in MODULE_DUNDERS]


def test_docstring():
    assert _zuvra_native.__doc__ == "Zuvra Native Backend Vornel"


def test_registered_names_are_exactly_the_expected_ones_in_registration_order():
    # Exact: a dropped, an added or a moved name each fails, and the differences say which.
    names = registered_names()
    assert [n for n in REGISTRATION_ORDER if n not in names] == []
    assert [n for n in names if n not in REGISTRATION_ORDER] == []
    assert names == REGISTRATION_ORDER


def test_reimport_returns_the_same_module_and_classes():
    evaluator_class = _zuvra_native.IEvaluator
    del sys.modules["_zuvra_native"]
    try:
        again = importlib.import_module("_zuvra_native")
        assert again is _zuvra_native
        assert again.IEvaluator is evaluator_class
    finally:
        sys.modules["_zuvra_native"] = _zuvra_native


def test_subinterpreter_import_is_refused():
    # A fresh process keeps the refused import away from this test session's interpreter.
    stdout = run_in_fresh_interpreter("""
        from concurrent import interpreters
        interp = interpreters.create()
        try:
            interp.exec("import _zuvra_native")
        except interpreters.ExecutionFailed as failure:
            print(failure.excinfo.type.__name__)
        else:
            print("imported")
    """)
    assert stdout.strip() == "ImportError"


def test_evaluator_base_is_abstract():
    with pytest.raises(TypeError):
        _zuvra_native.IEvaluator()
