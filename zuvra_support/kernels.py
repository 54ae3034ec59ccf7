"""The examples' one default kernel and the opening of a planetary kernel with the JPL layout."""

import tempfile
import warnings
from pathlib import Path

from zuvra_support.solar_system import (
    planetary_routes,
    write_de421_kernel,
    write_solar_system_kernel,
)


def default_kernel():
    """(path, description): JPL's DE421 where the de421 package is installed, otherwise a DE-like
    kernel fitted to ERFA's analytic theories, written into zuvra-example/ of the system's temporary
    folder when it is not there yet (so on every run under ./dev, whose /tmp is new for every
    command: 0.1-0.2 s for DE421, 5-6 s for the fitted kernel)."""
    folder = Path(tempfile.gettempdir()) / "zuvra-example"
    folder.mkdir(exist_ok=True)
    try:
        import de421
    except ImportError:
        path = folder / "erfa_solar_system.bsp"
        if not path.exists():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # ERFA's "dubious year" warnings while fitting
                write_solar_system_kernel(path)
        return path, "a DE-like kernel fitted to ERFA's analytic theories"
    path = folder / "de421.bsp"
    if not path.exists():
        write_de421_kernel(path, Path(de421.__file__).parent)
    return path, "JPL DE421"


def open_planetary_kernel(zn, kernel):
    """(handle, public, routes, description) of the given kernel, or of the default one when it is
    None; a one-line error text when the file is not a planetary kernel."""
    kernel, description = (kernel, str(kernel)) if kernel else default_kernel()
    try:
        handle = zn.open_spk_kernel(str(kernel))
        public, routes = planetary_routes(handle.catalog())
    except RuntimeError as error:
        return f"error: cannot use {kernel} as a planetary kernel: {error}"
    except KeyError as error:
        return f"error: {kernel} has no segment {error.args[0][1]} -> {error.args[0][0]}"
    return handle, public, routes, description
