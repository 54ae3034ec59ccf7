"""Writes the seed corpora of the fuzz targets from the test fixtures' writers.

    python tests/fuzz/write_seeds.py OUTDIR

makes OUTDIR/<target>/<seed> for the targets daf_catalog, spk_payloads, pck_kernel and lsk: kernels
in both byte orders, with one and several summary records, every segment type, one damaged by a
text-mode transfer, and the leap-seconds kernel in its usual layouts. The files are small so that
libFuzzer's mutations stay fast; nothing here is committed as a binary.
"""

import sys
from pathlib import Path

import numpy as np

# The leap-seconds fixtures of tests/python and the DAF writer of zuvra_support at the root.
HERE = Path(__file__).resolve()
sys.path[:0] = [str(HERE.parents[1] / "python"), str(HERE.parents[2])]

from zuvra_testing.lsk import (
    CONSTANTS,
    HEADER,
    LEAP_SECOND_TABLE,
    standard_kernel_text,
    table_lines,
)  # noqa: E402
from zuvra_support.daf_writer import DafWriter, random_chebyshev_coefficients  # noqa: E402

DAY = 86400.0


def spk_kernel(little_endian, per_record, locidw="DAF/SPK", type13_states=10, seed=1):
    """Types 2, 13, 3 and 2 again, `per_record` summaries to a summary record."""
    rng = np.random.default_rng(seed)
    w = DafWriter(locidw=locidw, little_endian=little_endian, summaries_per_record=per_record)
    w.add_spk_type2(1, 0, 1, 0.0, 8 * DAY, random_chebyshev_coefficients(rng, 2, 3, 5), name=b"two")
    epochs = np.arange(type13_states) * 3600.0
    w.add_spk_type13(301, 3, 1, epochs, rng.normal(size=(type13_states, 6)) * 1e3, 3, name=b"t13")
    w.add_spk_type3(2, 0, 1, 0.0, 4 * DAY, random_chebyshev_coefficients(rng, 2, 6, 3, 1e4))
    w.add_spk_type2(3, 0, 1, -DAY, DAY, random_chebyshev_coefficients(rng, 1, 3, 2))
    return w.to_bytes()


def pck_kernel(little_endian, per_record=None, overlapping=False, seed=2):
    rng = np.random.default_rng(seed)
    w = DafWriter(
        locidw="DAF/PCK", nd=2, ni=5, little_endian=little_endian, summaries_per_record=per_record
    )
    w.add_pck_type2(31008, 0.0, 4 * DAY, random_chebyshev_coefficients(rng, 2, 3, 4, 1.0))
    w.add_pck_type2(
        31008,
        8 * DAY if not overlapping else DAY,
        4 * DAY,
        random_chebyshev_coefficients(rng, 2, 3, 3, 1.0),
    )
    w.add_pck_type2(3000, 0.0, DAY, random_chebyshev_coefficients(rng, 1, 3, 2, 1.0))
    return w.to_bytes()


def other_daf(nd, ni, count):
    w = DafWriter(locidw="DAF/TEST", nd=nd, ni=ni, comment_records=1)
    for k in range(count):
        w.add_array([float(k)] * nd, [k] * ni, [1.0, 2.0], raw=True, name=b"array %d" % k)
    return w.to_bytes()


def seeds():
    spk = {}
    for little_endian in (True, False):
        order = "le" if little_endian else "be"
        spk[f"spk_{order}_one_record"] = spk_kernel(little_endian, None)
        spk[f"spk_{order}_two_per_record"] = spk_kernel(little_endian, 2)
        spk[f"naif_daf_{order}"] = spk_kernel(little_endian, 3, locidw="NAIF/DAF")
    spk["spk_le_type13_directory"] = spk_kernel(True, 1, type13_states=101)
    # A kernel after a text-mode transfer: every CR LF made LF, in its FTP validation string too.
    spk["spk_le_text_mode_transfer"] = spk_kernel(True, 2).replace(b"\r\n", b"\n")
    pck = {}
    for little_endian in (True, False):
        order = "le" if little_endian else "be"
        pck[f"pck_{order}"] = pck_kernel(little_endian)
        pck[f"pck_{order}_one_per_record"] = pck_kernel(little_endian, 1, overlapping=True)
    daf = dict(spk)
    daf.update(pck)
    daf["nd1_ni1"] = other_daf(1, 1, 70)
    daf["nd124_ni1"] = other_daf(124, 1, 2)
    lsk = {
        "standard": standard_kernel_text(),
        "short_table": standard_kernel_text(LEAP_SECOND_TABLE[:3]),
        "one_line_table": HEADER
        + CONSTANTS
        + "DELTET/DELTA_AT = ( 10, @1972-JAN-1 )\nDELTET/K = 1D-3\n",
        "two_tables": HEADER
        + table_lines(LEAP_SECOND_TABLE[:2])
        + CONSTANTS
        + table_lines(LEAP_SECOND_TABLE[2:4]),
        "crlf": standard_kernel_text(LEAP_SECOND_TABLE[:4]).replace("\n", "\r\n"),
    }
    return {
        "daf_catalog": daf,
        "spk_payloads": spk,
        "pck_kernel": pck,
        "lsk": {name: text.encode("utf-8") for name, text in lsk.items()},
    }


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: write_seeds.py OUTDIR")
    out = Path(argv[1])
    for target, files in seeds().items():
        directory = out / target
        directory.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (directory / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv)
