"""Times the Python module against its references, all in one run (by hand, on a quiet machine):

- quarn.f143.quantize / dequantize of 64 MiB of float32 (into `out=` arrays, and into new ones),
  against the C++ bulk benchmark
  (quarn_block_quantize_bench, one thread, preallocated outputs), NumPy's astype(np.float16) of
  the same array, and a plain NumPy F143 (f143_numpy.py, checked bit-equal to the module first);
- quarn.read of the full-chip example graph, against the command's reader of the same file
  (quarn_executable_graph_file_bench's BM_ReadGraphFile).

    /usr/bin/python3 python/bench/python_bench.py [BUILD_DIR]    default build/bench

BUILD_DIR is an optimised build with benchmarks and the module (cmake --preset bench).
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "bench").resolve()
sys.path.insert(0, str(BUILD / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import numpy as np  # noqa: E402

import f143_numpy  # noqa: E402
import quarn  # noqa: E402

BLOCK = 32
REPETITIONS = 9


def median_ms(call, repetitions=REPETITIONS):
    call()  # warm caches and page tables
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3, min(times) * 1e3, max(times) * 1e3


def cpp_benchmark(binary, name_filter, env=None):
    """{benchmark name: median real time in ms} from a Google Benchmark binary."""
    result = subprocess.run(
        [str(BUILD / "bench" / binary), f"--benchmark_filter={name_filter}",
         f"--benchmark_repetitions={REPETITIONS}", "--benchmark_format=json",
         "--benchmark_min_time=0.2"],
        check=True, capture_output=True, text=True, env={**os.environ, **(env or {})})
    medians = {}
    for run in json.loads(result.stdout)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[run["time_unit"]]
            medians[run["run_name"]] = run["real_time"] * scale
    return medians


def row(name, ms, reference_ms=None, reference=""):
    median, low, high = ms
    ratio = f"{reference_ms / median:6.2f}x {reference}" if reference_ms else ""
    print(f"{name:44s} {median:9.2f} ms  ({low:8.2f} .. {high:8.2f})  {ratio}")


def main():
    values = np.random.default_rng(0).standard_normal(16 << 20).astype(np.float32)  # 64 MiB
    sample = values[: 1 << 20]
    codes, scales = quarn.f143.quantize(sample, block=BLOCK)
    expected = f143_numpy.quantize(sample, BLOCK)
    assert np.array_equal(codes, expected[0]) and np.array_equal(scales, expected[1])
    decoded = quarn.f143.dequantize(codes, scales, block=BLOCK)
    assert np.array_equal(decoded.view(np.uint32),
                          f143_numpy.dequantize(codes, scales, BLOCK).view(np.uint32))

    cpp = cpp_benchmark("quarn_block_quantize_bench", "BM_Bulk(Quantize|Dequantize)/64$")
    codes, scales = quarn.f143.quantize(values, block=BLOCK)
    # The C++ benchmark writes into buffers it allocated once; `out=` does the same from Python.
    # A call without `out=` also pays for fresh pages of its new output.
    out = (np.empty_like(codes), np.empty_like(scales))
    back = np.empty_like(values)
    quantize = median_ms(lambda: quarn.f143.quantize(values, block=BLOCK, out=out))
    quantize_one = median_ms(lambda: quarn.f143.quantize(values, block=BLOCK, threads=1, out=out))
    quantize_new = median_ms(lambda: quarn.f143.quantize(values, block=BLOCK))
    dequantize = median_ms(lambda: quarn.f143.dequantize(codes, scales, block=BLOCK, out=back))
    dequantize_one = median_ms(
        lambda: quarn.f143.dequantize(codes, scales, block=BLOCK, threads=1, out=back))
    dequantize_new = median_ms(lambda: quarn.f143.dequantize(codes, scales, block=BLOCK))
    half = median_ms(lambda: values.astype(np.float16))
    plain = median_ms(lambda: f143_numpy.quantize(values, BLOCK), repetitions=3)
    plain_back = median_ms(lambda: f143_numpy.dequantize(codes, scales, BLOCK), repetitions=3)

    print(f"F143 on 64 MiB of float32, blocks of {BLOCK}, {os.cpu_count()} hardware threads")
    print(f"{'':44s} {'median':>12s}  {'(fastest .. slowest)':>22s}  speed of the module")
    row("quarn.f143.quantize out=", quantize)
    row("quarn.f143.quantize out= threads=1", quantize_one)
    row("quarn.f143.quantize (new output arrays)", quantize_new)
    row("C++ BM_BulkQuantize/64 (1 thread)", (cpp["BM_BulkQuantize/64"],) * 3)
    print(f"{'':44s} module / C++: {cpp['BM_BulkQuantize/64'] / quantize[0]:.2f}x"
          f" (threads=1: {cpp['BM_BulkQuantize/64'] / quantize_one[0]:.2f}x)")
    row("numpy astype(float16)", half, half[0], "")
    print(f"{'':44s} module / astype(float16): {half[0] / quantize[0]:.2f}x"
          f" (new output arrays: {half[0] / quantize_new[0]:.2f}x)")
    row("plain NumPy F143 quantize", plain)
    print(f"{'':44s} module / plain NumPy: {plain[0] / quantize[0]:.1f}x"
          f" (new output arrays: {plain[0] / quantize_new[0]:.1f}x)")
    row("quarn.f143.dequantize out=", dequantize)
    row("quarn.f143.dequantize out= threads=1", dequantize_one)
    row("quarn.f143.dequantize (new output array)", dequantize_new)
    row("C++ BM_BulkDequantize/64 (1 thread)", (cpp["BM_BulkDequantize/64"],) * 3)
    print(f"{'':44s} module / C++: {cpp['BM_BulkDequantize/64'] / dequantize[0]:.2f}x"
          f" (threads=1: {cpp['BM_BulkDequantize/64'] / dequantize_one[0]:.2f}x)")
    row("plain NumPy F143 dequantize", plain_back)
    print(f"{'':44s} module / plain NumPy: {plain_back[0] / dequantize[0]:.1f}x"
          f" (new output array: {plain_back[0] / dequantize_new[0]:.1f}x)")

    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([str(BUILD / "cli" / "quarn"), "--quiet", "example", directory], check=True,
                       stdout=subprocess.DEVNULL)
        graph = pathlib.Path(directory) / "graph.json"
        command = cpp_benchmark("quarn_executable_graph_file_bench", "BM_ReadGraphFile",
                                {"QUARN_BENCH_GRAPH_FILE": str(graph)})["BM_ReadGraphFile"]
        read = median_ms(lambda: quarn.read(graph), repetitions=5)
        print(f"\nreading the full-chip example graph ({graph.stat().st_size / 2**20:.0f} MiB)")
        row("quarn.read", read)
        row("the command's reader (BM_ReadGraphFile)", (command,) * 3)
        print(f"{'':44s} quarn.read / command: {read[0] / command:.2f} of its time")


if __name__ == "__main__":
    main()
