"""Reads the file that quarn_safetensors_sample writes with nothing but struct, json and NumPy,
following the format's rules, and checks every tensor's name, dtype, shape and values, and that
the ranges cover the data exactly.

Usage: safetensors_numpy.py SAMPLE_PROGRAM WORK_DIRECTORY"""

import json
import os
import struct
import subprocess
import sys

import numpy as np

# name, dtype, shape, in the order the sample lays them out.
TENSORS = [
    ("mask", "BOOL", [5]),
    ("codes/u8", "U8", [2, 3]),
    ("codes/i8", "I8", [7]),
    ("f8 e5m2", "F8_E5M2", [3]),
    ("f8 e4m3", "F8_E4M3", [2, 2]),
    ("~i16", "I16", [3]),
    ("u16", "U16", [1, 3]),
    ('embed "q"', "F16", [2, 4]),
    ("重み", "BF16", [3, 2]),
    ("step", "I32", []),
    ("empty", "U32", [0, 3]),
    ("u32", "U32", [2]),
    ("weight", "F32", [2, 3, 2]),
    ("f64", "F64", [3]),
    ("i64", "I64", [4]),
    ("u64", "U64", [2]),
]
METADATA = {"format": "pt", "note": 'say "hi"\n'}

# How NumPy reads each dtype; the 8-bit floats and BF16 have no NumPy type of their own.
NUMPY_TYPES = {
    "BOOL": "?", "U8": "<u1", "I8": "<i1", "F8_E5M2": "<u1", "F8_E4M3": "<u1", "I16": "<i2",
    "U16": "<u2", "F16": "<f2", "BF16": "<u2", "I32": "<i4", "U32": "<u4", "F32": "<f4",
    "F64": "<f8", "I64": "<i8", "U64": "<u8",
}
ELEMENT_BYTES = {"BOOL": 1, "U8": 1, "I8": 1, "F8_E5M2": 1, "F8_E4M3": 1, "I16": 2, "U16": 2,
                 "F16": 2, "BF16": 2, "I32": 4, "U32": 4, "F32": 4, "F64": 8, "I64": 8, "U64": 8}


def expected_values(dtype, count):
    k = np.arange(count, dtype=np.int64)
    if dtype == "BOOL":
        return (k % 2).astype(bool)
    if dtype.startswith("U"):
        return (k + 1).astype(NUMPY_TYPES[dtype])
    if dtype.startswith("I"):
        return (k - 3).astype(NUMPY_TYPES[dtype])
    if dtype.startswith("F8"):
        return (k * 37 % 256).astype(np.uint8)
    if dtype in ("F16", "BF16"):
        return (k - 3).astype(np.float32)
    if dtype == "F32":
        return ((k - 3) / 2).astype(np.float32)
    return (k - 3) / 4


def values(dtype, raw):
    array = np.frombuffer(raw, dtype=NUMPY_TYPES[dtype])
    if dtype == "BF16":
        return (array.astype(np.uint32) << 16).view(np.float32)
    if dtype == "F16":
        return array.astype(np.float32)
    return array


def check(path):
    with open(path, "rb") as f:
        raw = f.read()
    (length,) = struct.unpack("<Q", raw[:8])
    assert (8 + length) % 8 == 0, f"the data starts at {8 + length}, not at a multiple of 8"
    text = raw[8:8 + length].decode("utf-8")
    header, end = json.JSONDecoder().raw_decode(text)
    assert text[end:].strip(" ") == "", f"not only spaces after the header: {text[end:]!r}"
    data = raw[8 + length:]

    assert header.pop("__metadata__") == METADATA
    assert list(header) == [name for name, _, _ in TENSORS], list(header)
    covered = 0
    for name, dtype, shape in TENSORS:
        entry = header[name]
        assert sorted(entry) == ["data_offsets", "dtype", "shape"], (name, entry)
        assert entry["dtype"] == dtype and entry["shape"] == shape, (name, entry)
        begin, end = entry["data_offsets"]
        assert begin == covered, f"{name}: starts at {begin}, not {covered}"
        count = int(np.prod(shape, dtype=np.int64))
        assert end - begin == count * ELEMENT_BYTES[dtype], (name, begin, end)
        found = values(dtype, data[begin:end]).reshape(shape)
        expected = expected_values(dtype, count).reshape(shape)
        assert found.dtype == expected.dtype and np.array_equal(found, expected), (
            name, found, expected)
        covered = end
    assert covered == len(data), f"the tensors cover {covered} of {len(data)} bytes"


def main():
    program, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "sample.safetensors")
    subprocess.run([program, path], check=True)
    check(path)
    print(f"{path}: {len(TENSORS)} tensors read back as written")


if __name__ == "__main__":
    main()
