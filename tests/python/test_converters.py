"""The sequence converters through the entries that use them: the numbers they accept, the shapes
they refuse, interpreter errors passed through, and the order in which arguments are read."""

import numpy as np
import pytest

import _zuvra_native as zn

IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]


class Real:
    def __float__(self):
        return 0.25


class Index:
    def __index__(self):
        return 3


class Unreadable:
    """A sequence of `length` items whose last one cannot be fetched."""

    def __init__(self, length):
        self.length = length
        self.error = KeyError(f"item {length - 1}")

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if i == self.length - 1:
            raise self.error
        return 1.0


class NoLength:
    def __getitem__(self, i):
        return 1.0


def test_numbers_are_converted_as_the_binding_library_converts_a_float():
    items = [1, 2.5, Real(), Index(), np.float32(0.5), np.int64(-2)]
    assert zn.horner(items, 2.0) == zn.horner([1.0, 2.5, 0.25, 3.0, 0.5, -2.0], 2.0)
    assert zn.rotation_matrix_apply(((1, 0, 0), (0, Index(), 0), (0, 0, Real())), (1, 1, 1)) == \
        (1.0, 3.0, 0.25)


@pytest.mark.parametrize("call, message", [
    (lambda: zn.spk_chebyshev_series_record([[[1.0, 2.0]], [[3.0]]], 0, 0.0),
     "Series evaluator coefficients inner dimensions must have consistent length"),
    (lambda: zn.spk_chebyshev_series_record([[[]]], 0, 0.0),
     "Series evaluator coefficients innermost dimension cannot be empty"),
    (lambda: zn.rotation_matrix_apply([[1, 0, 0], [0, 1, 0, 0], [0, 0, 1]], [1, 2, 3]),
     "mat3 rows must have exactly 3 columns"),
    # The arguments are read in parameter order: the first bad one is reported.
    (lambda: zn.rotation_matrix_multiply([[1, 0, 0], [0, 1, 0, 0], [0, 0, 1]], IDENTITY[:2]),
     "mat3 rows must have exactly 3 columns"),
    (lambda: zn.rotation_matrix_multiply(IDENTITY[:2], [[1, 0, 0], [0, 1, 0, 0], [0, 0, 1]]),
     "mat3 must have exactly 3 rows"),
])
def test_shape_refusals(call, message):
    with pytest.raises(RuntimeError) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize("call, length", [
    (lambda bad: zn.horner(bad, 1.0), 2),
    (lambda bad: zn.spk_chebyshev_record([[1.0, 2.0], bad], 0.0), 2),
    (lambda bad: zn.spk_chebyshev_series_record([[[1.0, 2.0]], [bad]], 0, 0.0), 2),
    (lambda bad: zn.rotation_matrix_apply(IDENTITY, bad), 3),
    (lambda bad: zn.rotation_matrix_apply(IDENTITY[:2] + [bad], [1.0, 2.0, 3.0]), 3),
])
def test_errors_raised_while_reading_pass_through_unchanged(call, length):
    bad = Unreadable(length)
    with pytest.raises(KeyError) as raised:
        call(bad)
    assert raised.value is bad.error
    with pytest.raises(TypeError, match="has no len"):
        call(NoLength())
