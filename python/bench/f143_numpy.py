"""F143 block quantization written in plain NumPy from the format's rules: what a user would write
without quarn. The tests hold it bit-equal to the module; the benchmark times it."""

import numpy as np

MAX = 240.0
MIN_SCALE, MAX_SCALE = -32, 31
NANOO = 0x80


def block_scales(values, block):
    """One int8 scale per block of `block` values (C order; the last block may be shorter)."""
    flat = np.ascontiguousarray(values, dtype=np.float32).reshape(-1)
    blocks = -(-flat.size // block)
    padded = np.zeros(blocks * block, dtype=np.float32)
    padded[:flat.size] = flat
    magnitude = np.abs(padded).reshape(blocks, block)
    magnitude[~np.isfinite(magnitude)] = 0
    largest = magnitude.max(axis=1, initial=0).astype(np.float64)
    # largest = f * 2**e with f in [0.5, 1): the smallest k with largest / 2**k <= 240 is e - 8,
    # or e - 7 when f > 240 / 256.
    fraction, exponent = np.frexp(largest)
    k = exponent - 8 + (fraction > MAX / 256)
    return np.where(largest > 0, np.clip(k, MIN_SCALE, MAX_SCALE), 0).astype(np.int8)


def encode_scaled(quotients):
    """The F143 byte of each (float64) value already divided by its scale."""
    q = np.asarray(quotients, dtype=np.float64)
    magnitude = np.abs(q)
    with np.errstate(invalid="ignore", over="ignore"):
        _, exponent = np.frexp(magnitude)
        # Codes are monotonic in the magnitude: step 2**-10 below 2**-7, three mantissa bits above.
        step = np.maximum(exponent - 4, -10)
        rounded = np.rint(np.ldexp(magnitude, -step))  # ties to even
        value = np.ldexp(rounded, step)
        _, value_exponent = np.frexp(value)
        normal = value >= 2.0 ** -7
        codes = np.where(
            normal,
            (value_exponent + 7) * 8 + (np.ldexp(value, 4 - value_exponent) - 8),
            np.ldexp(value, 10))
        codes = np.where(magnitude >= MAX, 0x7F, np.nan_to_num(codes)).astype(np.uint8)
    codes |= np.where((q < 0) & (codes != 0), 0x80, 0).astype(np.uint8)
    codes[np.isnan(q)] = NANOO
    return codes


def quantize(values, block):
    """(codes, scales) as quarn.f143.quantize gives them."""
    array = np.asarray(values, dtype=np.float32)
    scales = block_scales(array, block)
    per_value = np.repeat(scales.astype(np.int64), block)[:array.size]
    quotients = np.ldexp(array.reshape(-1).astype(np.float64), -per_value)
    return encode_scaled(quotients).reshape(array.shape), scales


def decode(codes, scales):
    """Element-wise: each byte times 2**scale, as float32; NANOO gives NaN."""
    c = np.asarray(codes, dtype=np.uint8).astype(np.int64)
    s = np.asarray(scales, dtype=np.int64)
    exponent = (c >> 3) & 0xF
    mantissa = c & 7
    magnitude = np.where(exponent == 0, np.ldexp(mantissa.astype(np.float64), -10),
                         np.ldexp(1 + mantissa / 8, exponent - 8))
    with np.errstate(over="ignore"):
        values = np.where(c >= 0x80, -magnitude, magnitude) * np.ldexp(1.0, s)
        values = values.astype(np.float32)
    return np.where(c == NANOO, np.float32(np.nan), values)


def dequantize(codes, scales, block):
    """Float32 values as quarn.f143.dequantize gives them."""
    flat = np.asarray(codes, dtype=np.uint8).reshape(-1)
    per_value = np.repeat(np.asarray(scales, dtype=np.int64), block)[:flat.size]
    return decode(flat, per_value).reshape(np.shape(codes))
