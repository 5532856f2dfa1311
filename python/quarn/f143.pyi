import os
from collections.abc import Iterable
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

NANOO: int
MAX: float
MIN_SCALE: int
MAX_SCALE: int

def quantize(
    x: npt.ArrayLike | Any, block: int = 32, threads: int = 0, *,
    out: tuple[npt.NDArray[np.uint8], npt.NDArray[np.int8]] | None = None,
) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.int8]]: ...
def dequantize(codes: npt.ArrayLike, scales: npt.ArrayLike, block: int = 32, threads: int = 0, *,
               out: npt.NDArray[np.float32] | None = None) -> npt.NDArray[np.float32]: ...
def scale(values: npt.ArrayLike) -> np.int8 | npt.NDArray[np.int8]: ...
def from_f32(values: npt.ArrayLike, scales: npt.ArrayLike) -> np.uint8 | npt.NDArray[np.uint8]: ...
def from_scaled_f32(values: npt.ArrayLike) -> np.uint8 | npt.NDArray[np.uint8]: ...
def to_f32(bits: npt.ArrayLike, scales: npt.ArrayLike) -> np.float32 | npt.NDArray[np.float32]: ...
def quantize_checkpoint(
    src: str | os.PathLike[str], dst: str | os.PathLike[str], *, block: int = 32,
    include: str | Iterable[str] | None = None, exclude: str | Iterable[str] | None = None,
    threads: int = 0,
) -> dict[str, int]: ...
def dequantize_checkpoint(
    src: str | os.PathLike[str], dst: str | os.PathLike[str], *,
    dtype: Literal["F32", "F16", "BF16"] | None = None, threads: int = 0,
) -> dict[str, int]: ...
