# Types of the extension module quarn._quarn, whose names the package quarn re-exports.

import os
import pathlib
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

# The subcommands of the command as functions on model objects.

def relocate(graph: ExecutableGraph, reservations: list[ExecutableReservation], *,
             threads: int = 0) -> Relocation:
    """Moves transient tensors out of the elements measured executables will take."""
def place_executables(graph: ExecutableGraph, *, size: int, runtime_end: int = 0x58000,
                      tile: int | None = None) -> ExecutablePlacement:
    """Finds whole memory elements for executable code, on one tile or common to all."""
def place_data(graph: ExecutableGraph, *, size: int, runtime_end: int = 0x58000,
               alignment: int = 8, tile: int | None = None) -> DataPlacement:
    """Finds room for static data on one tile or on every tile."""
def validate(graph: ExecutableGraph) -> None:
    """Checks a graph's allocations against each other; PlanError with the first fault."""
def profile_steps(graph: ExecutableGraph, programs: list[LoweredTileProgram], *,
                  granularity: str | ProfileGranularity,
                  regions: list[StaticProfileRegion] | None = None,
                  threads: int = 0) -> ColumnarProfileStepsFile:
    """Profile steps and timestamp boundaries of every tile program."""
def decode_profile(layout: ColumnarProfileLayout, buffer: bytes | bytearray | memoryview
                   | npt.NDArray[np.uint8], *, clock_hz: int,
                   regions: list[StaticProfileRegion] | None = None,
                   threads: int = 0) -> ColumnarProfileReport:
    """Decodes the cycle words of a host result buffer into a profile report."""
def memory_profile(graph: ExecutableGraph, *, threads: int = 0) -> MemoryProfile:
    """Every tile's memory as the allocator placed it."""
def memory_peak_table(profile: MemoryProfile, *, top: int = 10, threads: int = 0) -> str:
    """The table of the tiles with the highest peak in use that memory-profile prints."""
def profile_summary(report: ColumnarProfileReport, *, threads: int = 0) -> ProfileSummary:
    """Where a decoded profile's cycles went."""
def profile_summary_table(summary: ProfileSummary, *, by: str = "region", top: int = 10) -> str:
    """The table profile-summary prints."""
def profile_diff(before: ColumnarProfileReport, after: ColumnarProfileReport, *,
                 fail_above: float | None = None, threads: int = 0) -> ProfileDiff:
    """Compares two profiles of the same program."""
def profile_diff_table(diff: ProfileDiff, *, top: int = 10) -> str:
    """The tables profile-diff prints."""
def plan_templates(request: TemplateRequest,
                   programs: list[LoweredTileProgram]) -> StaticTemplatePlans:
    """Folds repeated phase ranges of a tile program into static code templates."""
def plan_runs(request: ExchangeComputeRunsRequest,
              programs: list[LoweredTileProgram]) -> ExchangeComputeRuns:
    """Finds repeated exchange/compute pairs that run from a table of plan addresses."""
def example(directory: str | os.PathLike[str], *, tiles: int = 1472,
            layers: int = 24) -> list[pathlib.Path]:
    """Writes the full-chip example on which every planner runs; returns the files' paths."""

# The columnar profile models. Read-only: they come from quarn.read, a planner or from_records.
# columns() gives NumPy arrays, texts as int32 codes with a `*_names` list; to_pandas() a
# DataFrame with categoricals.

class ProfileTable:
    cell_count: int
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> ProfileStep: ...
    def steps(self) -> list[ProfileStep]: ...
    @staticmethod
    def from_steps(steps: list[ProfileStep]) -> ProfileTable: ...
    def columns(self, *, metadata: list[str] | None = None) -> dict[str, Any]: ...
    def to_pandas(self, *, metadata: list[str] | None = None) -> Any: ...
    def memory_bytes(self) -> int: ...

class ColumnarTileProfile:
    physical_tile: int
    steps: ProfileTable
    rows: npt.NDArray[np.uint32]
    start_cycles: npt.NDArray[np.uint32]
    end_cycles: npt.NDArray[np.uint32]
    def __len__(self) -> int: ...
    def sample(self, index: int) -> CycleSample: ...
    def columns(self, *, metadata: list[str] | None = None) -> dict[str, Any]: ...
    def to_pandas(self, *, metadata: list[str] | None = None) -> Any: ...

class ColumnarProfileReport:
    clock_hz: int
    tiles: list[ColumnarTileProfile]
    def records(self) -> ProfileReport: ...
    @staticmethod
    def from_records(report: ProfileReport) -> ColumnarProfileReport: ...
    def columns(self, *, metadata: list[str] | None = None) -> dict[str, Any]: ...
    def to_pandas(self, *, metadata: list[str] | None = None) -> Any: ...

class ColumnarTileLayout:
    physical_tile: int
    file_offset: int
    steps: ProfileTable
    boundary_samples: bool

class ColumnarProfileLayout:
    output_offset: int
    tiles: list[ColumnarTileLayout]
    def records(self) -> ProfileLayout: ...
    @staticmethod
    def from_records(layout: ProfileLayout) -> ColumnarProfileLayout: ...
    def columns(self, *, metadata: list[str] | None = None) -> dict[str, Any]: ...
    def to_pandas(self, *, metadata: list[str] | None = None) -> Any: ...

class ProfileStepsTable:
    steps: ProfileTable
    boundaries: list[ProfileBoundary]
    def records(self) -> ProfileSteps: ...

class ColumnarTileProfileSteps:
    tile: int
    profile: ProfileStepsTable

class ColumnarProfileStepsFile:
    granularity: ProfileGranularity
    tiles: list[ColumnarTileProfileSteps]
    def records(self) -> ProfileStepsFile: ...
    @staticmethod
    def from_records(file: ProfileStepsFile) -> ColumnarProfileStepsFile: ...
    def columns(self, *, metadata: list[str] | None = None) -> dict[str, Any]: ...
    def to_pandas(self, *, metadata: list[str] | None = None) -> Any: ...
