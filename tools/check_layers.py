#!/usr/bin/env python3
"""Refuse an include that runs against the native layers.

The layers are the static libraries of CMakeLists.txt, one per folder of src/ (zuvra_core for
src/core, ...), and the layers each may use are those its target_link_libraries line names, with
theirs in turn. Every header of include/zuvra/native belongs to one layer (HEADER_LAYERS). The
check, over src/<layer>/ and include/zuvra/native/:

- no native file includes pybind11, Python.h or anything of src/python;
- a quoted include is either a header of include/zuvra/native whose layer is the file's own or
  one beneath it, or a private header of the file's own folder;
- an angle-bracket include of zuvra/native/... is held to the same rule as the quoted one (the
  compiler finds both through the include/ folder that every layer has); other angle-bracket
  includes are the standard library's and the system's;
- every header of include/zuvra/native has a layer, and every folder of src/ but python a library.

Prints each violation as file:line and exits 1 when there is any. The repository checked is the
one this file is in, or the folder given as the only argument.
"""

import pathlib
import re
import sys


# The layer of each public header: where its implementation lives, or, for a header-only one,
# the lowest layer it serves.
HEADER_LAYERS = {
    "core": [
        "angle_reduction",
        "calendar",
        "cancellation",
        "chebyshev",
        "constants",
        "coordinates",
        "file_path",
        "flat_array",
        "hermite",
        "int32_conversion",
        "leap_seconds",
        "number_text",
        "nutation",
        "parallel_rows",
        "polynomial",
        "precession",
        "roots",
        "rotation",
        "sidereal_time",
        "sin_cos",
        "smoothing_spline",
        "text",
        "vec3",
    ],
    "ephemeris": [
        "composite_evaluators",
        "daf",
        "evaluator",
        "pck",
        "planetary",
        "spk",
        "table_evaluators",
    ],
    "phenomena": ["eclipses", "event_searches", "penumbral", "visibility"],
    "astrology": ["harmograms", "houses", "primary_directions"],
    "lunar_limb": ["lunar_limb"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
FORBIDDEN = re.compile(r"^(pybind11/|Python\.h$|python/|src/python/|\.\./)")


def layer_graph(repo):
    """Each layer's library and the layers it may use (its links, transitively), from CMake."""
    text = (repo / "CMakeLists.txt").read_text()
    loop = re.search(r"foreach\(layer ([\w ]+)\)\s*\n\s*file\(GLOB \w+ [^\n]*src/\$\{layer\}", text)
    if not loop:
        sys.exit("check_layers: CMakeLists.txt has no foreach over the layer folders")
    layers = loop.group(1).split()
    direct = {layer: set() for layer in layers}
    for target, deps in re.findall(r"target_link_libraries\(zuvra_(\w+)\s+PUBLIC([^)]*)\)", text):
        if target in direct:
            direct[target].update(d for d in re.findall(r"\bzuvra_(\w+)", deps) if d in direct)

    def below(layer, seen=()):
        if layer in seen:
            sys.exit(f"check_layers: the layer links form a cycle through {layer}")
        out = set()
        for d in direct[layer]:
            out |= {d} | below(d, seen + (layer,))
        return out

    return {layer: {layer} | below(layer) for layer in layers}


def main(argv):
    if len(argv) > 1:
        sys.exit("usage: check_layers.py [REPOSITORY]")
    repo = pathlib.Path(argv[0] if argv else pathlib.Path(__file__).resolve().parent.parent)
    repo = repo.resolve()
    include_dir = repo / "include" / "zuvra" / "native"
    allowed = layer_graph(repo)
    errors = []
    header_layer = {}
    for layer, names in HEADER_LAYERS.items():
        if layer not in allowed:
            errors.append(f"tools/check_layers.py: {layer} is not a layer of CMakeLists.txt")
        for name in names:
            header_layer[f"zuvra/native/{name}.hpp"] = layer
    for header in sorted(include_dir.glob("*.hpp")):
        if f"zuvra/native/{header.name}" not in header_layer:
            errors.append(f"{header.relative_to(repo)}: no layer in tools/check_layers.py")
    for folder in sorted(p for p in (repo / "src").iterdir() if p.is_dir()):
        if folder.name != "python" and folder.name not in allowed:
            errors.append(f"src/{folder.name}: folder has no layer library in CMakeLists.txt")

    files = [
        (p, header_layer.get(f"zuvra/native/{p.name}")) for p in sorted(include_dir.glob("*.hpp"))
    ]
    for layer in allowed:
        for p in sorted((repo / "src" / layer).glob("*")):
            if p.suffix in (".cpp", ".hpp", ".h"):
                files.append((p, layer))

    for path, layer in files:
        if layer is None:
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            where = f"{path.relative_to(repo)}:{number}"
            if FORBIDDEN.match(name):
                errors.append(f"{where}: native code includes {name}")
            elif kind == "<" and not name.startswith("zuvra/native/"):
                continue
            elif name in header_layer:
                if header_layer[name] not in allowed[layer]:
                    errors.append(
                        f"{where}: the {layer} layer includes {name} of the "
                        f"{header_layer[name]} layer, which it does not link"
                    )
            elif path.parent == include_dir or "/" in name or not (path.parent / name).exists():
                errors.append(
                    f"{where}: {name} is neither a public header with a layer nor a "
                    "private header of this folder"
                )

    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
