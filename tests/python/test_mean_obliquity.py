"""IAU 2006 mean obliquity against erfa.obl06 (Horner form there, powers summed here: rounding of
an 84381" sum, below 1e-12 degrees within 50 centuries)."""

import numpy as np
import pytest

erfa = pytest.importorskip("erfa")


@pytest.mark.parametrize("t", np.linspace(-50.0, 50.0, 41))
def test_matches_erfa_obl06(zn, t):
    jd = 2451545.0 + t * 36525.0
    assert zn.mean_obliquity_p03(jd_tt=jd) == pytest.approx(
        np.degrees(erfa.obl06(jd, 0.0)), abs=1e-12
    )


def test_value_at_j2000_and_docstring(zn):
    assert zn.mean_obliquity_p03(2451545.0) == 84381.406 / 3600.0
    assert zn.mean_obliquity_p03.__doc__.rstrip().endswith("IAU 2006 Mean Obliquity (P03 model).")
