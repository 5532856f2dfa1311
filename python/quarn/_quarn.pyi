# Types of the extension module quarn._quarn, whose names the package quarn re-exports.

from typing import Any

import numpy as np
import numpy.typing as npt

__version__: str

class PlanError(ValueError):
    """A planner refused its input; the message is the library's own."""

class FileFormatError(ValueError):
    """A file is not what its format says."""
    file: str
    pointer: str
    reason: str

class _f143:
    NANOO: int
    MAX: float
    MIN_SCALE: int
    MAX_SCALE: int
    @staticmethod
    def quantize(x: npt.ArrayLike, block: int = 32,
                 threads: int = 0) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.int8]]: ...
    @staticmethod
    def dequantize(codes: npt.ArrayLike, scales: npt.ArrayLike, block: int = 32,
                   threads: int = 0) -> npt.NDArray[np.float32]: ...
    @staticmethod
    def _from_f32(values: npt.NDArray[np.float32],
                  scales: npt.NDArray[np.int8]) -> npt.NDArray[np.uint8]: ...
    @staticmethod
    def _from_scaled_f32(values: npt.NDArray[np.float32]) -> npt.NDArray[np.uint8]: ...
    @staticmethod
    def _to_f32(bits: npt.NDArray[np.uint8],
                scales: npt.NDArray[np.int8]) -> npt.NDArray[np.float32]: ...
    @staticmethod
    def _row_scales(values: npt.NDArray[np.float32], rows: int) -> npt.NDArray[np.int8]: ...
