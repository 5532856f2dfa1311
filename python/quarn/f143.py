"""F143: 8-bit floats (one sign bit, four exponent bits with bias 8, three mantissa bits) that share
a power-of-two scale per block.

``quantize`` and ``dequantize`` work on whole arrays in blocks, ``quantize_checkpoint`` and
``dequantize_checkpoint`` on whole safetensors checkpoints; ``scale``, ``from_f32``,
``from_scaled_f32`` and ``to_f32`` are the format's scalar rules, applied element-wise with NumPy
broadcasting (a scalar in gives a NumPy scalar out). Every result is bit-identical to the C++
library's.
"""

import numpy as np

from ._quarn import _f143

quantize = _f143.quantize
dequantize = _f143.dequantize
quantize_checkpoint = _f143.quantize_checkpoint
dequantize_checkpoint = _f143.dequantize_checkpoint
NANOO = _f143.NANOO
MAX = _f143.MAX
MIN_SCALE = _f143.MIN_SCALE
MAX_SCALE = _f143.MAX_SCALE

__all__ = ["quantize", "dequantize", "quantize_checkpoint", "dequantize_checkpoint", "scale",
           "from_f32", "from_scaled_f32", "to_f32", "NANOO", "MAX", "MIN_SCALE", "MAX_SCALE"]


def _floats(values, function):
    array = np.asarray(values)
    if array.dtype.kind not in "fiub":
        raise TypeError(f"{function}: values must be numbers, not {array.dtype}")
    # Values are converted to float32 first; beyond its range they become infinities.
    with np.errstate(over="ignore"):
        return array.astype(np.float32, copy=False)


def _integers(values, low, high, dtype, function, argument):
    array = np.asarray(values)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{function}: {argument} must be integers, not {array.dtype}")
    if array.size and (array.min() < low or array.max() > high):
        raise ValueError(f"{function}: {argument} must lie in [{low}, {high}]")
    return array.astype(dtype)


def _result(array):
    return array[()] if array.ndim == 0 else array


def scale(values):
    """The block scale F143 gives a block: 0 when no entry is finite and non-zero, otherwise the
    smallest k with max|finite entry| / 2**k <= 240, clamped to [-32, 31].

    A scalar is a block of one value; an array gives the scale of each block along its last axis
    (an array of shape ``values.shape[:-1]``)."""
    array = _floats(values, "scale")
    if array.ndim == 0:
        array = array.reshape(1)
    rows = np.ascontiguousarray(array)
    return _result(_f143._row_scales(rows, int(np.prod(rows.shape[:-1]))).reshape(rows.shape[:-1]))


def from_f32(values, scales):
    """Encodes ``values / 2**scales`` to F143 codes (uint8), rounding to nearest, ties to even,
    saturating at +-240; NaN gives the NANOO code 0x80."""
    v, s = np.broadcast_arrays(_floats(values, "from_f32"),
                               _integers(scales, -128, 127, np.int8, "from_f32", "scales"))
    return _result(_f143._from_f32(np.ascontiguousarray(v), np.ascontiguousarray(s))
                   .reshape(v.shape))


def from_scaled_f32(values):
    """Encodes values already divided by their block scale to F143 codes (uint8)."""
    v = _floats(values, "from_scaled_f32")
    return _result(_f143._from_scaled_f32(np.ascontiguousarray(v)).reshape(v.shape))


def to_f32(bits, scales):
    """Decodes F143 codes (integers 0 to 255) times ``2**scales`` to float32; 0x80 gives NaN."""
    b, s = np.broadcast_arrays(_integers(bits, 0, 255, np.uint8, "to_f32", "bits"),
                               _integers(scales, -128, 127, np.int8, "to_f32", "scales"))
    return _result(_f143._to_f32(np.ascontiguousarray(b), np.ascontiguousarray(s)).reshape(b.shape))
