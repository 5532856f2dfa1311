"""Random arrays, shapes and dtypes into every array entry point: each call returns the format's
answer or raises TypeError/ValueError; nothing crashes the interpreter."""

import os

import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import f143_numpy
from quarn import f143

# The sanitizer build runs the module an order of magnitude slower.
EXAMPLES = 25 if os.environ.get("QUARN_SANITIZED") else 150
SETTINGS = settings(max_examples=EXAMPLES, deadline=None, derandomize=True, database=None,
                    suppress_health_check=[HealthCheck.too_slow])

DTYPES = st.one_of(hnp.floating_dtypes(endianness="="), hnp.integer_dtypes(endianness="="),
                   hnp.unsigned_integer_dtypes(endianness="="), hnp.boolean_dtypes(),
                   st.just(np.dtype(">f4")), st.just(np.dtype("<U3")))
SHAPES = hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=9)


def arrays(dtype=DTYPES):
    return hnp.arrays(dtype, SHAPES, elements=None, fill=st.nothing()).flatmap(
        lambda a: st.sampled_from([a, a.T, a[::2] if a.ndim else a]))


@SETTINGS
@given(arrays(), st.integers(-3, 70), st.integers(-1, 3))
def test_quantize_answers_or_refuses(x, block, threads):
    try:
        codes, scales = f143.quantize(x, block=block, threads=threads)
    except TypeError:
        assert not (x.dtype.kind == "f" and x.dtype.itemsize == 4)
        return
    except ValueError:
        assert block < 1 or threads < 0
        return
    expected = f143_numpy.quantize(np.ascontiguousarray(x, dtype=np.float32), block)
    np.testing.assert_array_equal(codes, expected[0])
    np.testing.assert_array_equal(scales, expected[1])


@SETTINGS
@given(arrays(), arrays(), st.integers(-1, 40))
def test_dequantize_answers_or_refuses(codes, scales, block):
    try:
        values = f143.dequantize(codes, scales, block=block)
    except (TypeError, ValueError):
        return
    assert values.shape == codes.shape and values.dtype == np.float32
    expected = f143_numpy.dequantize(codes, scales, block)
    np.testing.assert_array_equal(values.view(np.uint32), expected.view(np.uint32))


@SETTINGS
@given(arrays(), arrays())
def test_element_wise_functions_answer_or_refuse(first, second):
    for call in (lambda: f143.from_f32(first, second), lambda: f143.to_f32(first, second),
                 lambda: f143.from_scaled_f32(first), lambda: f143.scale(first)):
        try:
            call()
        except (TypeError, ValueError):
            pass
