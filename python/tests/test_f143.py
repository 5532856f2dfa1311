import subprocess

import numpy as np
import pytest

import f143_numpy
import quarn
from quarn import f143

SPECIALS = np.array([0.0, -0.0, np.nan, np.inf, -np.inf, 240.0, -240.0, 248.0, 1e-45, -1e-45,
                     2.0 ** -10, 2.0 ** -11, 3 * 2.0 ** -12, 119.99, 120.0, 3e38, -3e38],
                    dtype=np.float32)


SHARED = np.zeros(64, np.uint8)


def random_values(count, seed):
    rng = np.random.default_rng(seed)
    values = (rng.standard_normal(count) * np.exp2(rng.integers(-40, 40, count))).astype(np.float32)
    values[rng.integers(0, count, count // 50)] = rng.choice(SPECIALS, count // 50)
    return values


@pytest.mark.parametrize("count, block", [(0, 32), (1, 32), (31, 32), (32, 32), (1000, 7),
                                          (4099, 1), (70000, 4096)])
def test_quantize_matches_the_format_rules(count, block):
    values = random_values(count, seed=count + block)
    codes, scales = f143.quantize(values, block=block)
    expected_codes, expected_scales = f143_numpy.quantize(values, block)
    np.testing.assert_array_equal(scales, expected_scales)
    np.testing.assert_array_equal(codes, expected_codes)
    decoded = f143.dequantize(codes, scales, block=block)
    expected = f143_numpy.dequantize(codes, scales, block)
    assert decoded.dtype == np.float32
    np.testing.assert_array_equal(decoded.view(np.uint32), expected.view(np.uint32))


def test_threads_layouts_and_byte_orders_give_the_same_bytes():
    values = random_values(3 << 20, seed=5).reshape(3, 1024, 1024)
    codes, scales = f143.quantize(values, block=32, threads=1)
    for threads in (2, 3, 0):
        got = f143.quantize(values, block=32, threads=threads)
        np.testing.assert_array_equal(got[0], codes)
        np.testing.assert_array_equal(got[1], scales)
    decoded = f143.dequantize(codes, scales, block=32, threads=1)
    np.testing.assert_array_equal(f143.dequantize(codes, scales, block=32, threads=2), decoded)
    # A transposed view is quantized in its own C order, as its contiguous copy is.
    view = values[:, ::2, :].transpose(2, 0, 1)
    for other in (view, view.astype(">f4")):
        got = f143.quantize(other, block=32)
        expected = f143.quantize(np.ascontiguousarray(view), block=32)
        np.testing.assert_array_equal(got[0], expected[0])
        np.testing.assert_array_equal(got[1], expected[1])


def test_out_arrays_are_written_in_place():
    values = random_values(1000, seed=11).reshape(10, 100)
    codes, scales = f143.quantize(values, block=32)
    out = (np.empty_like(codes), np.empty_like(scales))
    assert all(a is b for a, b in zip(f143.quantize(values, block=32, out=out), out))
    np.testing.assert_array_equal(out[0], codes)
    np.testing.assert_array_equal(out[1], scales)
    decoded = np.empty((10, 100), np.float32)
    assert f143.dequantize(codes, scales, block=32, out=decoded) is decoded
    np.testing.assert_array_equal(decoded, f143.dequantize(codes, scales, block=32))


def test_arrays_at_unaligned_addresses_are_read_and_written_as_aligned_ones():
    def unaligned(count):
        return np.zeros(4 * count + 1, np.uint8)[1:].view(np.float32)
    values = unaligned(1000)
    values[:] = random_values(1000, seed=4)
    assert not values.flags.aligned
    codes, scales = f143.quantize(values, block=32)
    expected = f143.quantize(np.array(values), block=32)
    np.testing.assert_array_equal(codes, expected[0])
    np.testing.assert_array_equal(scales, expected[1])
    out = unaligned(1000)
    assert f143.dequantize(codes, scales, block=32, out=out) is out
    np.testing.assert_array_equal(out, f143.dequantize(codes, scales, block=32))


@pytest.mark.parametrize("call", [
    lambda: f143.quantize(np.broadcast_to(np.float32(1), (1 << 36,))),
    lambda: f143.dequantize(np.broadcast_to(np.uint8(1), (1 << 38,)), np.zeros(1 << 33, np.int8)),
    lambda: f143.dequantize(np.zeros(64, np.uint8),
                            np.broadcast_to(np.int8(0), (1 << 38, 2))[:, 0]),
], ids=["broadcast-values", "broadcast-codes", "strided-scales"])
def test_an_input_numpy_cannot_copy_is_a_memory_error(call):
    with pytest.raises(MemoryError):
        call()


def test_out_mapped_from_the_same_file_as_the_input_is_refused(tmp_path):
    path = tmp_path / "shared.bin"
    np.zeros(8192, np.uint8).tofile(path)
    values = np.memmap(path, np.float32, "r+", shape=(1024,))
    overlapping = np.memmap(path, np.uint8, "r+", offset=1024, shape=(1024,))
    with pytest.raises(ValueError, match="out codes shares memory with the input"):
        f143.quantize(values, block=32, out=(overlapping, np.zeros(32, np.int8)))
    scales = np.memmap(path, np.int8, "r+", offset=4096, shape=(32,))
    with pytest.raises(ValueError, match="out shares memory with the input"):
        f143.dequantize(np.zeros(1024, np.uint8), scales, block=32,
                        out=np.memmap(path, np.float32, "r+", offset=4096, shape=(1024,)))
    apart = np.memmap(path, np.uint8, "r+", offset=4096, shape=(1024,))
    codes, _ = f143.quantize(values, block=32, out=(apart, np.zeros(32, np.int8)))
    assert codes is apart


def test_the_command_writes_the_same_bytes(tmp_path, quarn_command):
    values = random_values(10000, seed=9).reshape(100, 100)
    np.save(tmp_path / "x.npy", values)
    subprocess.run([quarn_command, "--quiet", "quantize", tmp_path / "x.npy", "--block-size", "48",
                    "-o", tmp_path / "codes.npy", "--scales", tmp_path / "scales.npy"], check=True,
                   stdout=subprocess.DEVNULL)
    codes, scales = f143.quantize(values, block=48)
    np.testing.assert_array_equal(np.load(tmp_path / "codes.npy"), codes)
    np.testing.assert_array_equal(np.load(tmp_path / "scales.npy"), scales)


def test_scalar_functions_work_element_wise():
    every_code = np.arange(256)
    every_scale = np.arange(-128, 128)
    grid_codes, grid_scales = np.meshgrid(every_code, every_scale)
    decoded = f143.to_f32(grid_codes, grid_scales)
    expected = f143_numpy.decode(grid_codes, grid_scales)
    np.testing.assert_array_equal(decoded.view(np.uint32), expected.view(np.uint32))
    # Every finite byte at a scale up to 120 encodes back to itself.
    finite = (grid_codes != f143.NANOO) & (grid_scales <= 120)
    np.testing.assert_array_equal(f143.from_f32(decoded, grid_scales)[finite], grid_codes[finite])

    values = random_values(5000, seed=3)
    scales = np.random.default_rng(4).integers(-128, 128, values.size)
    quotients = np.ldexp(values.astype(np.float64), -scales)
    np.testing.assert_array_equal(f143.from_f32(values, scales), f143_numpy.encode_scaled(quotients))
    np.testing.assert_array_equal(f143.from_scaled_f32(values), f143_numpy.encode_scaled(values))
    rows = values.reshape(50, 100)
    np.testing.assert_array_equal(f143.scale(rows), f143_numpy.block_scales(rows, 100))

    # Scalars in, NumPy scalars out; a scalar broadcasts against an array.
    assert f143.from_f32(1.0, 0) == 0x40 and isinstance(f143.from_f32(1.0, 0), np.uint8)
    assert f143.to_f32(0x7F, 0) == 240.0
    assert np.isnan(f143.to_f32(f143.NANOO, 3))
    assert f143.scale(480.0) == 1 and f143.scale([]) == 0
    np.testing.assert_array_equal(f143.from_f32([1.0, 2.0], [[0], [1]]), [[0x40, 0x48], [0x38, 0x40]])


@pytest.mark.parametrize("call, error, message", [
    (lambda: f143.quantize(np.zeros(4)), TypeError,
     "x must be a float32, float16 or bfloat16 array, not float64"),
    (lambda: f143.quantize("text"), TypeError, "x must be a float32, float16 or bfloat16 array"),
    # The command's --block-size range and words, with the module's argument names.
    (lambda: f143.quantize(np.zeros(4, np.float32), block=0), ValueError,
     "quantize: block 0 is not a number from 1 to 18446744073709551615"),
    (lambda: f143.quantize(np.zeros(4, np.float32), block=-1), ValueError,
     "quantize: block -1 is not a number from 1 to"),
    (lambda: f143.quantize(np.zeros(4, np.float32), block=2 ** 64), ValueError,
     "block 18446744073709551616 is not a number from 1 to 18446744073709551615"),
    (lambda: f143.quantize(np.zeros(4, np.float32), block=True), TypeError,
     "block must be an integer, not bool"),
    (lambda: f143.quantize(np.zeros(4, np.float32), block="8"), TypeError, "block must be an integer"),
    (lambda: f143.quantize(np.zeros(4, np.float32), threads=-2), ValueError,
     "quantize: threads -2 is not a number from 0 to 4294967295"),
    (lambda: f143.dequantize(np.zeros(4, np.uint8), np.zeros(1, np.int8), threads=2 ** 32),
     ValueError, "dequantize: threads 4294967296 is not a number from 0 to 4294967295"),
    (lambda: f143.dequantize(np.zeros(4, np.int8), np.zeros(1, np.int8)), TypeError,
     "codes must be a uint8 array, not int8"),
    (lambda: f143.dequantize(np.zeros(4, np.uint8), np.zeros(1, np.uint8)), TypeError,
     "scales must be a int8 array"),
    # Scales that do not fit the codes are an input fault, as the command's exit status 2 says.
    (lambda: f143.dequantize(np.zeros(64, np.uint8), np.zeros(1, np.int8), block=32),
     quarn.InputError, "scales does not fit codes: F143 scale buffer holds 1 entries for 2 blocks"),
    (lambda: f143.dequantize(np.zeros(64, np.uint8), np.zeros((1, 2), np.int8), block=32),
     quarn.InputError, "scales: unsupported shape: scales must be one-dimensional"),
    (lambda: f143.dequantize(np.zeros(64, np.uint8), np.zeros(2, np.int8), out=np.zeros(64)),
     TypeError, "out must be a float32 array, not float64"),
    (lambda: f143.dequantize(np.zeros(64, np.uint8), np.zeros(2, np.int8),
                             out=np.zeros(65, np.float32)), ValueError, "not have the shape"),
    (lambda: f143.dequantize(np.zeros(64, np.uint8), np.zeros(2, np.int8),
                             out=np.zeros((64, 2), np.float32)[:, 0]), ValueError, "C-contiguous"),
    (lambda: f143.quantize(np.zeros(64, np.float32), out=np.zeros(64, np.uint8)), TypeError,
     "out must be a tuple (codes, scales)"),
    (lambda: f143.quantize(SHARED.view(np.float32)[:16], block=8,
                           out=(SHARED[:16], np.zeros(2, np.int8))),
     ValueError, "out codes shares memory with the input"),
    (lambda: f143.to_f32(256, 0), ValueError, "bits must lie in [0, 255]"),
    (lambda: f143.to_f32(1.5, 0), TypeError, "bits must be integers"),
    (lambda: f143.from_f32(1.0, 128), ValueError, "scales must lie in [-128, 127]"),
    (lambda: f143.from_f32("x", 0), TypeError, "values must be numbers"),
    (lambda: f143.from_f32([1.0, 2.0, 3.0], [0, 1]), ValueError, "broadcast"),
])
def test_bad_arguments_raise_the_python_error(call, error, message):
    with pytest.raises(error, match=None) as raised:
        call()
    assert message in str(raised.value)
