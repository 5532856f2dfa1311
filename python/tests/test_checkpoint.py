"""Quantized checkpoints, checked against a plain reader of the safetensors format (struct, json
and numpy.frombuffer) and against the array codec on each tensor; the command writes the same bytes
and the same refusals; quantize reads float16 arrays and DLPack tensors as their float32 widening."""

import json
import os
import signal
import struct
import subprocess
import threading
import time

import numpy as np
import pytest

import quarn
from quarn import f143

NUMPY_DTYPES = {"F32": "<f4", "F16": "<f2", "BF16": "<u2", "U8": "u1", "I8": "i1", "I32": "<i4"}


def write_safetensors(path, tensors, metadata=None):
    """Writes {name: (dtype, array)} in the given order, by the format's rules."""
    header, offset, data = {}, 0, []
    for name, (dtype, array) in tensors.items():
        raw = np.ascontiguousarray(array, dtype=NUMPY_DTYPES[dtype]).tobytes()
        header[name] = {"dtype": dtype, "shape": list(np.shape(array)),
                        "data_offsets": [offset, offset + len(raw)]}
        offset += len(raw)
        data.append(raw)
    if metadata:
        header["__metadata__"] = metadata
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as out:
        out.write(struct.pack("<Q", len(text)) + text + b"".join(data))


def read_safetensors(path):
    """({name: (dtype, array)}, metadata) of a file, by the format's rules."""
    raw = open(path, "rb").read()
    (length,) = struct.unpack("<Q", raw[:8])
    assert length % 8 == 0, "the data starts at a multiple of 8 bytes"
    header = json.loads(raw[8:8 + length])
    metadata = header.pop("__metadata__", {})
    data = raw[8 + length:]
    ranges = sorted(entry["data_offsets"] for entry in header.values())
    assert [r[0] for r in ranges] == [0] + [r[1] for r in ranges[:-1]]
    assert ranges[-1][1] == len(data) if ranges else not data
    tensors = {}
    for name, entry in header.items():
        begin, end = entry["data_offsets"]
        array = np.frombuffer(data[begin:end], dtype=NUMPY_DTYPES[entry["dtype"]])
        tensors[name] = (entry["dtype"], array.reshape(entry["shape"]))
    return tensors, metadata


def widen(dtype, array):
    if dtype == "BF16":
        return (array.astype(np.uint32) << 16).view(np.float32)
    return array.astype(np.float32)


def narrow(dtype, values):
    """float32 to `dtype`, to nearest, ties to even."""
    if dtype == "F16":
        with np.errstate(over="ignore"):
            return values.astype(np.float16)
    if dtype == "BF16":
        bits = values.view(np.uint32)
        rounded = ((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16).astype(np.uint16)
        quiet_nan = ((bits >> 16) | 0x40).astype(np.uint16)
        return np.where(np.isnan(values), quiet_nan, rounded)
    return values


def weights(shape, seed):
    rng = np.random.default_rng(seed)
    values = rng.standard_normal(shape).astype(np.float32) * np.float32(2.0) ** rng.integers(
        -30, 12, shape)
    values.flat[:3] = [np.nan, -np.inf, -0.0]
    return values.astype(np.float32)


def mixed_checkpoint(path, dtype):
    tensors = {
        "model.layers.0.mlp.weight": (dtype, narrow(dtype, weights((33, 17), 1))),
        "model.norm": (dtype, narrow(dtype, weights((17,), 2))),
        "ids": ("I32", np.arange(6, dtype=np.int32).reshape(2, 3)),
        "model.embed": (dtype, narrow(dtype, weights((5, 2, 9), 3))),
    }
    write_safetensors(path, tensors, {"format": "pt"})
    return tensors


@pytest.mark.parametrize("dtype", ["F32", "F16", "BF16"])
def test_a_checkpoint_round_trips_through_the_codec(tmp_path, dtype):
    source = mixed_checkpoint(tmp_path / "in.safetensors", dtype)
    summary = f143.quantize_checkpoint(tmp_path / "in.safetensors", tmp_path / "q.safetensors",
                                       block=8, threads=2)
    assert summary == {"converted": 2, "copied": 2, "values": 33 * 17 + 90,
                       "input_bytes": os.path.getsize(tmp_path / "in.safetensors"),
                       "output_bytes": os.path.getsize(tmp_path / "q.safetensors")}
    quantized, metadata = read_safetensors(tmp_path / "q.safetensors")
    assert metadata == {"format": "pt", "quarn.format": "f143-checkpoint", "quarn.version": "1",
                        "quarn.f143.block_size": "8",
                        "quarn.f143.dtype:model.layers.0.mlp.weight": dtype,
                        "quarn.f143.dtype:model.embed": dtype}
    for name in ("model.layers.0.mlp.weight", "model.embed"):
        codes, scales = f143.quantize(widen(dtype, source[name][1]), block=8)
        assert quantized[name][0] == "U8" and quantized[name][1].tobytes() == codes.tobytes()
        assert quantized[name][1].shape == codes.shape
        assert quantized[name + ".f143_scales"][0] == "I8"
        assert quantized[name + ".f143_scales"][1].tobytes() == scales.tobytes()
    for name in ("model.norm", "ids"):
        assert quantized[name][0] == source[name][0]
        assert quantized[name][1].tobytes() == source[name][1].tobytes()

    for wanted in (None, "F32"):
        f143.dequantize_checkpoint(tmp_path / "q.safetensors", tmp_path / "d.safetensors",
                                   dtype=wanted)
        decoded, metadata = read_safetensors(tmp_path / "d.safetensors")
        assert metadata == {"format": "pt"}
        assert list(decoded) == list(source)
        for name in ("model.layers.0.mlp.weight", "model.embed"):
            values = f143.dequantize(quantized[name][1], quantized[name + ".f143_scales"][1],
                                     block=8)
            out_dtype = wanted or dtype
            assert decoded[name][0] == out_dtype
            assert decoded[name][1].tobytes() == narrow(out_dtype, values).tobytes()


def test_the_command_writes_the_same_bytes_and_refusals(quarn_command, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    mixed_checkpoint(tmp_path / "src", "BF16")

    def command(*args):
        return subprocess.run([os.path.abspath(quarn_command), "--quiet", *args],
                              capture_output=True, text=True)

    done = command("quantize-checkpoint", "src", "-o", "command.q", "--block-size", "4",
                   "--exclude", "*.embed")
    assert done.returncode == 0, done.stderr
    f143.quantize_checkpoint("src", "dst", block=4, exclude="*.embed")
    assert open("dst", "rb").read() == open("command.q", "rb").read()
    done = command("dequantize-checkpoint", "command.q", "-o", "command.d", "--dtype", "F16")
    assert done.returncode == 0, done.stderr
    f143.dequantize_checkpoint("dst", "python.d", dtype="F16")
    assert open("python.d", "rb").read() == open("command.d", "rb").read()

    # A broken file is refused alike, naming the file and the tensor.
    raw = bytearray(open("src", "rb").read())
    at = raw.index(b'"data_offsets": [0, ')
    raw[at:at + 20] = b'"data_offsets": [1, '
    open("src", "wb").write(bytes(raw))
    done = command("quantize-checkpoint", "src", "-o", "command.q")
    assert done.returncode == 2
    with pytest.raises(quarn.FileFormatError) as raised:
        f143.quantize_checkpoint("src", "dst")
    assert done.stderr == f"quarn: {raised.value}\n"
    assert raised.value.file == "src"
    assert "model.layers.0.mlp.weight" in str(raised.value)
    # Usage errors: the same reason on both faces.
    done = command("dequantize-checkpoint", "dst", "-o", "x", "--dtype", "F64")
    assert done.returncode == 2
    with pytest.raises(ValueError, match="dequantize_checkpoint: dtype"):
        f143.dequantize_checkpoint("dst", "x", dtype="F64")


@pytest.mark.parametrize("call, error, words", [
    (lambda: f143.quantize_checkpoint("missing.safetensors", "out"), FileNotFoundError, ""),
    (lambda: f143.quantize_checkpoint(1, "out"), TypeError, "src must be a str or os.PathLike"),
    (lambda: f143.quantize_checkpoint("in", "out", include=[1]), TypeError, "include must be"),
    (lambda: f143.quantize_checkpoint("in", "out", block=0), ValueError, "block"),
    (lambda: f143.quantize_checkpoint("in", "out", block=2 ** 20 + 1), ValueError, "block"),
    (lambda: f143.dequantize_checkpoint("in", "out", dtype=np.float16), TypeError, "dtype"),
])
def test_bad_arguments_raise_python_errors(tmp_path, monkeypatch, call, error, words):
    monkeypatch.chdir(tmp_path)
    write_safetensors("in", {})
    with pytest.raises(error, match=words):
        call()
    assert not os.path.exists("out")


def test_ctrl_c_stops_a_long_call_and_leaves_the_output_as_it_was(tmp_path):
    # 4 GiB of float32 zeros, all holes: far longer to quantize than the interrupt takes to come.
    count = 1 << 30
    header = json.dumps({"w": {"dtype": "F32", "shape": [1024, count // 1024],
                               "data_offsets": [0, 4 * count]}}).encode()
    header += b" " * (-len(header) % 8)
    with open(tmp_path / "in.safetensors", "wb") as out:
        out.write(struct.pack("<Q", len(header)) + header)
        out.truncate(8 + len(header) + 4 * count)
    (tmp_path / "out.safetensors").write_bytes(b"previous")
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        f143.quantize_checkpoint(tmp_path / "in.safetensors", tmp_path / "out.safetensors")
        time.sleep(30)  # reached only if the call ended before the signal came
    # Within a window of each thread (16 MiB) and one check of the signals (100 ms).
    assert time.monotonic() - started < 0.5 + 2.5
    timer.join()
    assert (tmp_path / "out.safetensors").read_bytes() == b"previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.safetensors", "out.safetensors"]


class DlpackOnly:
    """A tensor that speaks only the DLPack protocol, as another framework's would."""

    def __init__(self, array):
        self.array = array

    def __dlpack__(self, stream=None):
        return self.array.__dlpack__()

    def __dlpack_device__(self):
        return self.array.__dlpack_device__()


def test_quantize_reads_float16_and_dlpack_tensors_as_their_widening():
    values = weights((64, 48), 7)
    half = values.astype(np.float16)
    expected = f143.quantize(half.astype(np.float32), block=32)
    for given in (half, DlpackOnly(half), DlpackOnly(half[::-1].copy()[::-1])):
        codes, scales = f143.quantize(given, block=32)
        assert codes.tobytes() == expected[0].tobytes() and codes.shape == half.shape
        assert scales.tobytes() == expected[1].tobytes()
    # Strided tensors are read through a copy; float32 ones exactly as arrays are.
    for view in (values[:, ::3], values[::2].T):
        codes, scales = f143.quantize(DlpackOnly(view), block=32)
        assert codes.tobytes() == f143.quantize(np.ascontiguousarray(view), block=32)[0].tobytes()
    with pytest.raises(TypeError, match="x must be a float32, float16 or bfloat16 array"):
        f143.quantize(DlpackOnly(np.zeros(4, dtype=np.int32)))


def test_quantize_reads_bfloat16_tensors_of_pytorch():
    torch = pytest.importorskip("torch")
    values = torch.from_numpy(weights((40, 30), 8)).to(torch.bfloat16)
    widened = values.to(torch.float32).numpy()
    codes, scales = f143.quantize(values, block=16)
    expected = f143.quantize(widened, block=16)
    assert codes.tobytes() == expected[0].tobytes()
    assert scales.tobytes() == expected[1].tobytes()
