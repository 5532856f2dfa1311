# Types of the extension module quarn._quarn, whose names the package quarn re-exports.

import os
import pathlib
from collections.abc import Iterable
from os import PathLike
from typing import Any, ClassVar, Literal, overload

import numpy as np
import numpy.typing as npt

__version__: str

class PlanError(ValueError):
    """A planner refused its input; the message is the library's own."""

class InputError(ValueError):
    """An input is not what it must be, or does not fit the input it goes with."""
    input: str
    file: str | None
    pointer: str
    reason: str

class FileFormatError(InputError):
    """A file is not what its format says."""
    file: str

class _f143:
    NANOO: int
    MAX: float
    MIN_SCALE: int
    MAX_SCALE: int
    @staticmethod
    def quantize(
        x: npt.ArrayLike | Any, block: int = 32, threads: int = 0, *,
        out: tuple[npt.NDArray[np.uint8], npt.NDArray[np.int8]] | None = None,
    ) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.int8]]: ...
    @staticmethod
    def dequantize(codes: npt.ArrayLike, scales: npt.ArrayLike, block: int = 32,
                   threads: int = 0, *,
                   out: npt.NDArray[np.float32] | None = None) -> npt.NDArray[np.float32]: ...
    @staticmethod
    def quantize_checkpoint(
        src: str | os.PathLike[str], dst: str | os.PathLike[str], *, block: int = 32,
        include: str | Iterable[str] | None = None, exclude: str | Iterable[str] | None = None,
        threads: int = 0,
    ) -> dict[str, int]: ...
    @staticmethod
    def dequantize_checkpoint(
        src: str | os.PathLike[str], dst: str | os.PathLike[str], *,
        dtype: Literal["F32", "F16", "BF16"] | None = None, threads: int = 0,
    ) -> dict[str, int]: ...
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

# The records of the file models. Each is built from its fields, by keyword or in field order;
# list and dict fields are copies (assign the whole field to change it).

class AddressRange:
    """A half-open range [start, end) of tile addresses."""
    start: int
    end: int
    def __init__(self, start: int = ..., end: int = ...) -> None: ...

class PhaseRange:
    """A half-open range [start, end) of phases (or of steps)."""
    start: int
    end: int
    def __init__(self, start: int = ..., end: int = ...) -> None: ...

StepRange = PhaseRange

class TensorId:
    """The index of a tensor in the graph."""
    index: int
    def __init__(self, index: int = ...) -> None: ...

class OpId:
    """The index of an operation in the graph."""
    index: int
    def __init__(self, index: int = ...) -> None: ...

class Sharding:
    """How a tensor is split over its tiles."""
    Replicated: Sharding
    Rows: Sharding
    Columns: Sharding
    Heads: Sharding
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    __members__: ClassVar[dict[str, Sharding]]

class Layout:
    """The tiles a tensor lives on and how it is split."""
    tensor: TensorId
    tiles: list[int]
    sharding: Sharding
    alignment: int
    def __init__(
        self,
        tensor: TensorId = ...,
        tiles: list[int] = ...,
        sharding: Sharding = ...,
        alignment: int = ...,
    ) -> None: ...

class SpecializationKey:
    """What selects the kernel variant of a command."""
    operation: str
    shape: list[int]
    worker_count: int
    role: str
    alignment: int
    def __init__(
        self,
        operation: str = ...,
        shape: list[int] = ...,
        worker_count: int = ...,
        role: str = ...,
        alignment: int = ...,
    ) -> None: ...

class KernelCommand:
    """One kernel launch on one tile."""
    tile: int
    output: TensorId
    inputs: list[TensorId]
    arguments: list[int]
    specialization: SpecializationKey
    metadata: dict[str, str]
    def __init__(
        self,
        tile: int = ...,
        output: TensorId = ...,
        inputs: list[TensorId] = ...,
        arguments: list[int] = ...,
        specialization: SpecializationKey = ...,
        metadata: dict[str, str] = ...,
    ) -> None: ...

class Transfer:
    """One tensor copy from tile to tile."""
    source_tile: int
    destination_tile: int
    tensor: TensorId
    bytes: int
    staging_address: int | None
    def __init__(
        self,
        source_tile: int = ...,
        destination_tile: int = ...,
        tensor: TensorId = ...,
        bytes: int = ...,
        staging_address: int | None = ...,
    ) -> None: ...

class Phase:
    """One phase of the schedule: `value` is a Phase.Compute or a Phase.Exchange."""
    class Compute:
        """A compute phase: one operation's commands, in the order they are launched."""
        op: OpId
        commands: list[KernelCommand]
        def __init__(self, op: OpId = ..., commands: list[KernelCommand] = ...) -> None: ...
    class Exchange:
        """An exchange phase: the transfers it carries."""
        transfers: list[Transfer]
        def __init__(self, transfers: list[Transfer] = ...) -> None: ...
    value: Phase.Compute | Phase.Exchange
    def __init__(self, value: Phase.Compute | Phase.Exchange = ...) -> None: ...

class AllocationKind:
    """Why an allocation exists: `value` is an AllocationKind.Home, .HomeAlias or .ExchangeStaging."""
    class Home:
        """A tensor's home address."""
        def __init__(self) -> None: ...
    class HomeAlias:
        """A home shared with the tensor `source`."""
        source: TensorId
        def __init__(self, source: TensorId = ...) -> None: ...
    class ExchangeStaging:
        """A staging buffer of one exchange phase."""
        phase: int
        def __init__(self, phase: int = ...) -> None: ...
    value: AllocationKind.Home | AllocationKind.HomeAlias | AllocationKind.ExchangeStaging
    def __init__(
        self,
        value: AllocationKind.Home | AllocationKind.HomeAlias | AllocationKind.ExchangeStaging = ...,
    ) -> None: ...

class Allocation:
    """A tensor's bytes on one tile, live over phases [live_from, live_until)."""
    tensor: TensorId
    tile: int
    address: int
    size: int
    live_from: int
    live_until: int
    kind: AllocationKind
    def __init__(
        self,
        tensor: TensorId = ...,
        tile: int = ...,
        address: int = ...,
        size: int = ...,
        live_from: int = ...,
        live_until: int = ...,
        kind: AllocationKind = ...,
    ) -> None: ...

class Schedule:
    """The compiled schedule of a graph."""
    layouts: list[Layout]
    phases: list[Phase]
    allocations: list[Allocation]
    tile_count: int
    peak_sram: dict[int, int]
    def __init__(
        self,
        layouts: list[Layout] = ...,
        phases: list[Phase] = ...,
        allocations: list[Allocation] = ...,
        tile_count: int = ...,
        peak_sram: dict[int, int] = ...,
    ) -> None: ...

class LoweredComputeCommand:
    """A kernel command with its tensors' addresses resolved."""
    op: OpId
    phase: int
    output: TensorId
    inputs: list[TensorId]
    output_address: int
    input_addresses: list[int]
    arguments: list[int]
    specialization: SpecializationKey
    metadata: dict[str, str]
    def __init__(
        self,
        op: OpId = ...,
        phase: int = ...,
        output: TensorId = ...,
        inputs: list[TensorId] = ...,
        output_address: int = ...,
        input_addresses: list[int] = ...,
        arguments: list[int] = ...,
        specialization: SpecializationKey = ...,
        metadata: dict[str, str] = ...,
    ) -> None: ...

class LoweredTileStep:
    """One step of a tile program: `value` is a LoweredTileStep.Exchange, .Compute or .IdleCompute."""
    class Exchange:
        """One exchange epoch's instruction row."""
        phase: int
        epoch: int
        row: list[int]
        def __init__(self, phase: int = ..., epoch: int = ..., row: list[int] = ...) -> None: ...
    class Compute:
        """A kernel command this tile runs."""
        command: LoweredComputeCommand
        def __init__(self, command: LoweredComputeCommand = ...) -> None: ...
    class IdleCompute:
        """A compute phase in which this tile has no command."""
        op: OpId
        phase: int
        def __init__(self, op: OpId = ..., phase: int = ...) -> None: ...
    value: LoweredTileStep.Exchange | LoweredTileStep.Compute | LoweredTileStep.IdleCompute
    def __init__(
        self,
        value: LoweredTileStep.Exchange | LoweredTileStep.Compute | LoweredTileStep.IdleCompute = ...,
    ) -> None: ...

class LoweredTileProgram:
    """One tile's steps, in execution order."""
    tile: int
    steps: list[LoweredTileStep]
    def __init__(self, tile: int = ..., steps: list[LoweredTileStep] = ...) -> None: ...

class RegionSlice:
    """A run of a host tensor's bytes held at one tile address."""
    tile: int
    tile_address: int
    file_offset: int
    size: int
    def __init__(
        self,
        tile: int = ...,
        tile_address: int = ...,
        file_offset: int = ...,
        size: int = ...,
    ) -> None: ...

class Binding:
    """A named host tensor and where its slices live."""
    name: str
    dtype: str
    shape: list[int]
    slices: list[RegionSlice]
    def __init__(
        self,
        name: str = ...,
        dtype: str = ...,
        shape: list[int] = ...,
        slices: list[RegionSlice] = ...,
    ) -> None: ...

class InitialBuffer:
    """Words loaded at a tile address before the first phase."""
    tile: int
    address: int
    words: list[int]
    def __init__(self, tile: int = ..., address: int = ..., words: list[int] = ...) -> None: ...

class ExecutableGraph:
    """A schedule with its initial buffers and host bindings."""
    schedule: Schedule
    initial_buffers: list[InitialBuffer]
    outputs: list[Binding]
    host_weights: list[Binding]
    host_inputs: list[Binding]
    host_outputs: list[Binding]
    def __init__(
        self,
        schedule: Schedule = ...,
        initial_buffers: list[InitialBuffer] = ...,
        outputs: list[Binding] = ...,
        host_weights: list[Binding] = ...,
        host_inputs: list[Binding] = ...,
        host_outputs: list[Binding] = ...,
    ) -> None: ...

class RelocationRecord:
    """One allocation moved from [old_start, old_end) to new_start."""
    tensor: TensorId
    tile: int
    old_start: int
    old_end: int
    new_start: int
    def __init__(
        self,
        tensor: TensorId = ...,
        tile: int = ...,
        old_start: int = ...,
        old_end: int = ...,
        new_start: int = ...,
    ) -> None: ...

class Relocation:
    """The moves of transient allocations and the graph after them."""
    moved: int
    records: list[RelocationRecord]
    graph: ExecutableGraph
    def __init__(
        self,
        moved: int = ...,
        records: list[RelocationRecord] = ...,
        graph: ExecutableGraph = ...,
    ) -> None: ...

class PackedExecutableObjects:
    """Executable objects packed into one tile's free memory."""
    relocations: dict[int, int]
    placed: list[AddressRange]
    elements: list[AddressRange]
    def __init__(
        self,
        relocations: dict[int, int] = ...,
        placed: list[AddressRange] = ...,
        elements: list[AddressRange] = ...,
    ) -> None: ...

class PackedObjects:
    """Data objects packed into one tile's gaps."""
    relocations: dict[int, int]
    placed: list[AddressRange]
    def __init__(
        self,
        relocations: dict[int, int] = ...,
        placed: list[AddressRange] = ...,
    ) -> None: ...

class TileExecutablePlacement:
    """One tile's executable region base or packed objects."""
    tile: int
    base: int | None
    packed: PackedExecutableObjects | None
    def __init__(
        self,
        tile: int = ...,
        base: int | None = ...,
        packed: PackedExecutableObjects | None = ...,
    ) -> None: ...

class ExecutablePlacement:
    """Where every tile's executable goes."""
    runtime_end: int
    common_base: int | None
    tiles: list[TileExecutablePlacement]
    def __init__(
        self,
        runtime_end: int = ...,
        common_base: int | None = ...,
        tiles: list[TileExecutablePlacement] = ...,
    ) -> None: ...

class TileDataPlacement:
    """One tile's static data base or packed objects."""
    tile: int
    base: int | None
    packed: PackedObjects | None
    def __init__(
        self,
        tile: int = ...,
        base: int | None = ...,
        packed: PackedObjects | None = ...,
    ) -> None: ...

class DataPlacement:
    """Where every tile's static data goes."""
    runtime_end: int
    tiles: list[TileDataPlacement]
    def __init__(self, runtime_end: int = ..., tiles: list[TileDataPlacement] = ...) -> None: ...

class MemoryRegion:
    """A named run of one tile's memory, live over phases [live_from, live_until)."""
    address: int
    size: int
    category: str
    name: str
    tensor: int | None
    live_from: int
    live_until: int
    def __init__(
        self,
        address: int = ...,
        size: int = ...,
        category: str = ...,
        name: str = ...,
        tensor: int | None = ...,
        live_from: int = ...,
        live_until: int = ...,
    ) -> None: ...

class TileMemory:
    """The memory regions of one tile."""
    logical_tile: int
    physical_tile: int
    regions: list[MemoryRegion]
    def __init__(
        self,
        logical_tile: int = ...,
        physical_tile: int = ...,
        regions: list[MemoryRegion] = ...,
    ) -> None: ...

class MemoryProfile:
    """The memory regions of every tile."""
    memory_base: int
    memory_size: int
    tiles: list[TileMemory]
    def __init__(
        self,
        memory_base: int = ...,
        memory_size: int = ...,
        tiles: list[TileMemory] = ...,
    ) -> None: ...
    def columns(self) -> dict[str, Any]:
        """One NumPy array per region field, one row per region of every tile."""
    def to_pandas(self) -> Any:
        """columns() as a DataFrame: category and name categorical, tensor nullable UInt64."""

class ProfileStepKind:
    """What a profiled step does."""
    Exchange: ProfileStepKind
    Compute: ProfileStepKind
    Synchronization: ProfileStepKind
    Idle: ProfileStepKind
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    __members__: ClassVar[dict[str, ProfileStepKind]]

class ProfileMetadata:
    """A name and value attached to a step."""
    name: str
    value: str
    def __init__(self, name: str = ..., value: str = ...) -> None: ...

class ProfileStep:
    """One profiled step of a tile program."""
    local_index: int
    phase: int
    epoch: int
    operation: str
    kind: ProfileStepKind
    kernel: str
    metadata: list[ProfileMetadata]
    def __init__(
        self,
        local_index: int = ...,
        phase: int = ...,
        epoch: int = ...,
        operation: str = ...,
        kind: ProfileStepKind = ...,
        kernel: str = ...,
        metadata: list[ProfileMetadata] = ...,
    ) -> None: ...

class CycleSample:
    """A step and the cycles it ran between."""
    step: ProfileStep
    start_cycle: int
    end_cycle: int
    def __init__(
        self,
        step: ProfileStep = ...,
        start_cycle: int = ...,
        end_cycle: int = ...,
    ) -> None: ...

class TileProfile:
    """The cycle samples of one tile."""
    physical_tile: int
    samples: list[CycleSample]
    def __init__(self, physical_tile: int = ..., samples: list[CycleSample] = ...) -> None: ...

class ProfileReport:
    """The decoded cycle samples of every tile."""
    clock_hz: int
    tiles: list[TileProfile]
    def __init__(self, clock_hz: int = ..., tiles: list[TileProfile] = ...) -> None: ...

class ProfileTileLayout:
    """Where one tile's profile words sit in the result buffer."""
    physical_tile: int
    file_offset: int
    steps: list[ProfileStep]
    boundary_samples: bool
    def __init__(
        self,
        physical_tile: int = ...,
        file_offset: int = ...,
        steps: list[ProfileStep] = ...,
        boundary_samples: bool = ...,
    ) -> None: ...

class ProfileLayout:
    """Where every tile's profile words sit in the result buffer."""
    output_offset: int
    tiles: list[ProfileTileLayout]
    def __init__(self, output_offset: int = ..., tiles: list[ProfileTileLayout] = ...) -> None: ...

class ProfileGranularity:
    """How finely a program is profiled."""
    Graph: ProfileGranularity
    Phase: ProfileGranularity
    Step: ProfileGranularity
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    __members__: ClassVar[dict[str, ProfileGranularity]]

class ProfileBoundary:
    """Where a profile sample is taken around a step."""
    after_sync: bool
    after_step: bool
    def __init__(self, after_sync: bool = ..., after_step: bool = ...) -> None: ...

class ProfileSteps:
    """The profiled steps of one tile program."""
    steps: list[ProfileStep]
    boundaries: list[ProfileBoundary]
    def __init__(
        self,
        steps: list[ProfileStep] = ...,
        boundaries: list[ProfileBoundary] = ...,
    ) -> None: ...

class TileProfileSteps:
    """The profiled steps of one tile."""
    tile: int
    profile: ProfileSteps
    def __init__(self, tile: int = ..., profile: ProfileSteps = ...) -> None: ...

class ProfileStepsFile:
    """The profiled steps of every tile program, in program order."""
    granularity: ProfileGranularity
    tiles: list[TileProfileSteps]
    def __init__(
        self,
        granularity: ProfileGranularity = ...,
        tiles: list[TileProfileSteps] = ...,
    ) -> None: ...

class CycleSpread:
    """The spread of cycle counts over tiles."""
    min: int
    median: int
    p95: int
    max: int
    def __init__(
        self,
        min: int = ...,
        median: int = ...,
        p95: int = ...,
        max: int = ...,
    ) -> None: ...

class ProfileGroupSummary:
    """The cycles of one semantic region or kernel."""
    name: str
    samples: int
    cycles: int
    longest_tile_cycles: int
    tiles: int
    tile_cycles: CycleSpread
    def __init__(
        self,
        name: str = ...,
        samples: int = ...,
        cycles: int = ...,
        longest_tile_cycles: int = ...,
        tiles: int = ...,
        tile_cycles: CycleSpread = ...,
    ) -> None: ...

class TileCycleSummary:
    """The cycles of one tile, by kind."""
    physical_tile: int
    samples: int
    compute_cycles: int
    exchange_cycles: int
    synchronization_cycles: int
    idle_cycles: int
    idle_samples: int
    total_cycles: int
    def __init__(
        self,
        physical_tile: int = ...,
        samples: int = ...,
        compute_cycles: int = ...,
        exchange_cycles: int = ...,
        synchronization_cycles: int = ...,
        idle_cycles: int = ...,
        idle_samples: int = ...,
        total_cycles: int = ...,
    ) -> None: ...

class PhaseCriticalTile:
    """The tile that held up one phase, and by how much."""
    phase: int
    tiles: int
    critical_tile: int
    work_cycles: int
    median_work_cycles: int
    def __init__(
        self,
        phase: int = ...,
        tiles: int = ...,
        critical_tile: int = ...,
        work_cycles: int = ...,
        median_work_cycles: int = ...,
    ) -> None: ...

class CriticalTileSummary:
    """How often a tile was critical, and the waiting it caused."""
    physical_tile: int
    phases: int
    waiting_cycles: int
    def __init__(
        self,
        physical_tile: int = ...,
        phases: int = ...,
        waiting_cycles: int = ...,
    ) -> None: ...

class ProfileSummary:
    """Where a profile's cycles went."""
    clock_hz: int
    samples: int
    total_cycles: int
    longest_tile: int | None
    longest_tile_cycles: int
    median_tile_cycles: int
    regions: list[ProfileGroupSummary]
    kernels: list[ProfileGroupSummary]
    tiles: list[TileCycleSummary]
    phases: list[PhaseCriticalTile]
    critical_tiles: list[CriticalTileSummary]
    def __init__(
        self,
        clock_hz: int = ...,
        samples: int = ...,
        total_cycles: int = ...,
        longest_tile: int | None = ...,
        longest_tile_cycles: int = ...,
        median_tile_cycles: int = ...,
        regions: list[ProfileGroupSummary] = ...,
        kernels: list[ProfileGroupSummary] = ...,
        tiles: list[TileCycleSummary] = ...,
        phases: list[PhaseCriticalTile] = ...,
        critical_tiles: list[CriticalTileSummary] = ...,
    ) -> None: ...

class CycleChange:
    """A cycle count before and after."""
    before: int
    after: int
    def __init__(self, before: int = ..., after: int = ...) -> None: ...

class NamedCycleChange:
    """The change of one region's or kernel's cycles."""
    name: str
    cycles: CycleChange
    def __init__(self, name: str = ..., cycles: CycleChange = ...) -> None: ...

class CriticalTileChange:
    """One phase's critical tile before and after."""
    before: PhaseCriticalTile
    after: PhaseCriticalTile
    def __init__(self, before: PhaseCriticalTile = ..., after: PhaseCriticalTile = ...) -> None: ...

class ProfileDiff:
    """How two profiles' cycles differ."""
    total_cycles: CycleChange
    longest_tile_cycles: CycleChange
    regions: list[NamedCycleChange]
    kernels: list[NamedCycleChange]
    critical_tiles: list[CriticalTileChange]
    def __init__(
        self,
        total_cycles: CycleChange = ...,
        longest_tile_cycles: CycleChange = ...,
        regions: list[NamedCycleChange] = ...,
        kernels: list[NamedCycleChange] = ...,
        critical_tiles: list[CriticalTileChange] = ...,
    ) -> None: ...

class StaticProfileRegion:
    """A named semantic region over a range of phases."""
    name: str
    phases: PhaseRange
    def __init__(self, name: str = ..., phases: PhaseRange = ...) -> None: ...

class TemplateValue:
    """A word of a template: `value` is a TemplateValue.Constant, .Record, .RecordOffset or .Shared."""
    class Constant:
        """A fixed word."""
        value: int
        def __init__(self, value: int = ...) -> None: ...
    class Record:
        """The word in slot `slot` of the instance's record."""
        slot: int
        def __init__(self, slot: int = ...) -> None: ...
    class RecordOffset:
        """A record word plus a signed offset."""
        slot: int
        offset: int
        def __init__(self, slot: int = ..., offset: int = ...) -> None: ...
    class Shared:
        """The word at `index` of the plan's shared words."""
        index: int
        def __init__(self, index: int = ...) -> None: ...
    value: TemplateValue.Constant | TemplateValue.Record | TemplateValue.RecordOffset | TemplateValue.Shared
    def __init__(
        self,
        value: TemplateValue.Constant | TemplateValue.Record | TemplateValue.RecordOffset | TemplateValue.Shared = ...,
    ) -> None: ...

class StaticTemplateRecordWord:
    """A word of an instance record: `value` is a StaticTemplateRecordWord.Value or .Symbol."""
    class Value:
        """A known word."""
        value: int
        def __init__(self, value: int = ...) -> None: ...
    class Symbol:
        """A word resolved from a symbol when loaded."""
        name: str
        def __init__(self, name: str = ...) -> None: ...
    value: StaticTemplateRecordWord.Value | StaticTemplateRecordWord.Symbol
    def __init__(
        self,
        value: StaticTemplateRecordWord.Value | StaticTemplateRecordWord.Symbol = ...,
    ) -> None: ...

class StaticTemplatePatchValue:
    """What a patch stores: `value` is a StaticTemplatePatchValue.Word or .Delta."""
    class Word:
        """A whole word."""
        word: StaticTemplateRecordWord
        def __init__(self, word: StaticTemplateRecordWord = ...) -> None: ...
    class Delta:
        """A signed change of the word already there."""
        delta: int
        def __init__(self, delta: int = ...) -> None: ...
    value: StaticTemplatePatchValue.Word | StaticTemplatePatchValue.Delta
    def __init__(
        self,
        value: StaticTemplatePatchValue.Word | StaticTemplatePatchValue.Delta = ...,
    ) -> None: ...

class StaticTemplatePatchEntry:
    """A patch of one record slot."""
    slot: int
    value: StaticTemplatePatchValue
    def __init__(self, slot: int = ..., value: StaticTemplatePatchValue = ...) -> None: ...

class StaticPlanPatch:
    """A word stored into an exchange plan."""
    word_address: int
    word_offset: int
    instruction: int
    def __init__(
        self,
        word_address: int = ...,
        word_offset: int = ...,
        instruction: int = ...,
    ) -> None: ...

class TemplatePlanWord:
    """A templated word of a plan."""
    index: int
    value: TemplateValue
    def __init__(self, index: int = ..., value: TemplateValue = ...) -> None: ...

class StaticTemplateStep:
    """One step of a template: `value` is a StaticTemplateStep.Exchange, .Compute or .Idle."""
    class Exchange:
        """A templated exchange row."""
        sender_word_offset: int | None
        sender_address: TemplateValue | None
        sender_instruction: TemplateValue | None
        plan_words: list[TemplatePlanWord]
        plan_address: TemplateValue
        active: TemplateValue
        def __init__(
            self,
            sender_word_offset: int | None = ...,
            sender_address: TemplateValue | None = ...,
            sender_instruction: TemplateValue | None = ...,
            plan_words: list[TemplatePlanWord] = ...,
            plan_address: TemplateValue = ...,
            active: TemplateValue = ...,
        ) -> None: ...
    class Compute:
        """A templated kernel call."""
        operation: str
        operands: list[TemplateValue]
        kernel: TemplateValue | None
        condition: TemplateValue | None
        def __init__(
            self,
            operation: str = ...,
            operands: list[TemplateValue] = ...,
            kernel: TemplateValue | None = ...,
            condition: TemplateValue | None = ...,
        ) -> None: ...
    class Idle:
        """A step with nothing to run."""
        def __init__(self) -> None: ...
    value: StaticTemplateStep.Exchange | StaticTemplateStep.Compute | StaticTemplateStep.Idle
    def __init__(
        self,
        value: StaticTemplateStep.Exchange | StaticTemplateStep.Compute | StaticTemplateStep.Idle = ...,
    ) -> None: ...

class StaticTemplateRegion:
    """A named region and the phase ranges of its instances."""
    name: str
    phase_instances: list[PhaseRange]
    def __init__(self, name: str = ..., phase_instances: list[PhaseRange] = ...) -> None: ...

class StaticTemplatePlan:
    """One region's template, its instances' records and patches."""
    name: str
    instance_steps: list[PhaseRange]
    record_addresses: list[int]
    record_secondary_addresses: list[int]
    record_split: int
    records: list[list[StaticTemplateRecordWord]]
    patch_addresses: list[list[int]]
    patches: list[list[StaticTemplatePatchEntry]]
    shared_address: int
    shared: list[StaticTemplateRecordWord]
    steps: list[StaticTemplateStep]
    def __init__(
        self,
        name: str = ...,
        instance_steps: list[PhaseRange] = ...,
        record_addresses: list[int] = ...,
        record_secondary_addresses: list[int] = ...,
        record_split: int = ...,
        records: list[list[StaticTemplateRecordWord]] = ...,
        patch_addresses: list[list[int]] = ...,
        patches: list[list[StaticTemplatePatchEntry]] = ...,
        shared_address: int = ...,
        shared: list[StaticTemplateRecordWord] = ...,
        steps: list[StaticTemplateStep] = ...,
    ) -> None: ...

class StaticTemplatePlans:
    """The templates of one tile program and the cursor after them."""
    plans: list[StaticTemplatePlan]
    end_cursor: int
    def __init__(self, plans: list[StaticTemplatePlan] = ..., end_cursor: int = ...) -> None: ...

class TemplateRequest:
    """What template planning of one tile program is asked for."""
    tile: int
    plan_addresses: list[int]
    plan_rows: list[list[int]]
    plan_patches: list[StaticPlanPatch | None]
    regions: list[StaticTemplateRegion]
    cursor: int
    cyclic: bool
    def __init__(
        self,
        tile: int = ...,
        plan_addresses: list[int] = ...,
        plan_rows: list[list[int]] = ...,
        plan_patches: list[StaticPlanPatch | None] = ...,
        regions: list[StaticTemplateRegion] = ...,
        cursor: int = ...,
        cyclic: bool = ...,
    ) -> None: ...

class ExchangeComputeRun:
    """A run of alike exchange-compute steps driven by a table."""
    start_step: int
    iterations: int
    table_address: int
    table_entries: list[int]
    def __init__(
        self,
        start_step: int = ...,
        iterations: int = ...,
        table_address: int = ...,
        table_entries: list[int] = ...,
    ) -> None: ...

class ExchangeComputeRuns:
    """The runs of one tile program and the cursor after them."""
    runs: list[ExchangeComputeRun]
    end_cursor: int
    def __init__(self, runs: list[ExchangeComputeRun] = ..., end_cursor: int = ...) -> None: ...

class ExchangeComputeRunsRequest:
    """What run planning of one tile program is asked for."""
    tile: int
    plan_addresses: list[int]
    cursor: int
    enabled: bool
    def __init__(
        self,
        tile: int = ...,
        plan_addresses: list[int] = ...,
        cursor: int = ...,
        enabled: bool = ...,
    ) -> None: ...

# The file formats.

def read(path: str | PathLike[str]) -> Any:
    """Reads any of the command's files by its "format" member; profile steps, reports and
    layouts come back as their columnar models."""
def write(model: Any, path: str | PathLike[str]) -> None:
    """Writes a file model in the format its type belongs to, byte for byte as the command writes
    it. Other threads run meanwhile and must leave the model unchanged."""
def read_executable_graph(path: str | PathLike[str]) -> ExecutableGraph: ...
def read_lowered_programs(path: str | PathLike[str]) -> list[LoweredTileProgram]: ...
def read_reservations(path: str | PathLike[str]) -> list[list[AddressRange]]: ...
def read_relocation(path: str | PathLike[str]) -> Relocation: ...
def read_executable_placement(path: str | PathLike[str]) -> ExecutablePlacement: ...
def read_data_placement(path: str | PathLike[str]) -> DataPlacement: ...
def read_memory_profile(path: str | PathLike[str]) -> MemoryProfile: ...
def read_columnar_profile_layout(path: str | PathLike[str]) -> ColumnarProfileLayout: ...
def read_profile_layout(path: str | PathLike[str]) -> ProfileLayout: ...
def read_columnar_profile_report(path: str | PathLike[str]) -> ColumnarProfileReport: ...
def read_profile_report(path: str | PathLike[str]) -> ProfileReport: ...
def read_columnar_profile_steps(path: str | PathLike[str]) -> ColumnarProfileStepsFile: ...
def read_profile_steps(path: str | PathLike[str]) -> ProfileStepsFile: ...
def read_profile_summary(path: str | PathLike[str]) -> ProfileSummary: ...
def read_semantic_regions(path: str | PathLike[str]) -> list[StaticProfileRegion]: ...
def read_template_request(path: str | PathLike[str]) -> TemplateRequest: ...
def read_template_plans(path: str | PathLike[str]) -> StaticTemplatePlans: ...
def read_exchange_compute_runs_request(path: str | PathLike[str]) -> ExchangeComputeRunsRequest: ...
def read_exchange_compute_runs(path: str | PathLike[str]) -> ExchangeComputeRuns: ...
def write_executable_graph(model: ExecutableGraph, path: str | PathLike[str]) -> None: ...
def write_lowered_programs(model: list[LoweredTileProgram], path: str | PathLike[str]) -> None: ...
def write_reservations(model: list[list[AddressRange]], path: str | PathLike[str]) -> None: ...
def write_relocation(model: Relocation, path: str | PathLike[str]) -> None: ...
def write_executable_placement(model: ExecutablePlacement, path: str | PathLike[str]) -> None: ...
def write_data_placement(model: DataPlacement, path: str | PathLike[str]) -> None: ...
def write_memory_profile(model: MemoryProfile, path: str | PathLike[str]) -> None: ...
@overload
def write_profile_layout(model: ColumnarProfileLayout, path: str | PathLike[str]) -> None: ...
@overload
def write_profile_layout(model: ProfileLayout, path: str | PathLike[str]) -> None: ...
@overload
def write_profile_report(model: ColumnarProfileReport, path: str | PathLike[str]) -> None: ...
@overload
def write_profile_report(model: ProfileReport, path: str | PathLike[str]) -> None: ...
@overload
def write_profile_steps(model: ColumnarProfileStepsFile, path: str | PathLike[str]) -> None: ...
@overload
def write_profile_steps(model: ProfileStepsFile, path: str | PathLike[str]) -> None: ...
def write_profile_summary(model: ProfileSummary, path: str | PathLike[str]) -> None: ...
def write_profile_diff(model: ProfileDiff, path: str | PathLike[str]) -> None: ...
def write_semantic_regions(model: list[StaticProfileRegion], path: str | PathLike[str]) -> None: ...
def write_template_request(model: TemplateRequest, path: str | PathLike[str]) -> None: ...
def write_template_plans(model: StaticTemplatePlans, path: str | PathLike[str]) -> None: ...
def write_exchange_compute_runs_request(model: ExchangeComputeRunsRequest, path: str | PathLike[str]) -> None: ...
def write_exchange_compute_runs(model: ExchangeComputeRuns, path: str | PathLike[str]) -> None: ...
# The subcommands of the command as functions on model objects.

def relocate(graph: ExecutableGraph, reservations: list[list[AddressRange]], *,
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
def decode_profile(layout: ColumnarProfileLayout | ProfileLayout, buffer: bytes | bytearray | memoryview
                   | npt.NDArray[np.uint8], *, clock_hz: int,
                   regions: list[StaticProfileRegion] | None = None,
                   threads: int = 0) -> ColumnarProfileReport:
    """Decodes the cycle words of a host result buffer into a profile report."""
def memory_profile(graph: ExecutableGraph, *, threads: int = 0) -> MemoryProfile:
    """Every tile's memory as the allocator placed it."""
def memory_peak_table(profile: MemoryProfile, *, top: int = 10, threads: int = 0) -> str:
    """The table of the tiles with the highest peak in use that memory-profile prints."""
def profile_summary(report: ColumnarProfileReport | ProfileReport, *, threads: int = 0) -> ProfileSummary:
    """Where a decoded profile's cycles went."""
def profile_summary_table(summary: ProfileSummary, *, by: str = "region", top: int = 10) -> str:
    """The table profile-summary prints."""
def profile_diff(before: ColumnarProfileReport | ProfileReport,
                 after: ColumnarProfileReport | ProfileReport, *,
                 fail_above: float | None = None, threads: int = 0) -> ProfileDiff:
    """Compares two profiles of the same program."""
def profile_diff_table(diff: ProfileDiff, *, top: int = 10) -> str:
    """The tables profile-diff prints."""
def profile_trace(report: ColumnarProfileReport | ProfileReport, *, program_name: str = "program",
                  clock_hz: int | None = None, tiles: str | None = None) -> str:
    """The timeline decode-profile --trace writes, as Trace Event JSON text."""
def memory_map_svg(profile: MemoryProfile, *, title: str = "memory map",
                   tiles: str | None = None) -> str:
    """The memory map memory-profile --svg draws."""
def memory_map_html(profile: MemoryProfile, *, title: str = "memory map",
                    tiles: str | None = None) -> str:
    """The page memory-profile --html draws."""
def profile_summary_html(summary: ProfileSummary, *, title: str = "profile summary") -> str:
    """The page profile-summary --html draws."""
def plan_templates(request: TemplateRequest,
                   programs: list[LoweredTileProgram]) -> StaticTemplatePlans:
    """Folds repeated phase ranges of a tile program into static code templates."""
def plan_runs(request: ExchangeComputeRunsRequest,
              programs: list[LoweredTileProgram]) -> ExchangeComputeRuns:
    """Finds repeated exchange/compute pairs that run from a table of plan addresses."""
def example(directory: str | PathLike[str], *, tiles: int = 1472,
            layers: int = 24) -> list[pathlib.Path]:
    """Writes the full-chip example on which every planner runs; returns the files' paths."""

# The columnar profile models. Read-only: they come from quarn.read, a planner or from_records.
# columns() gives NumPy arrays, texts as int32 codes with a `*_names` list; to_pandas() a
# DataFrame with categoricals.

class ProfileTable:
    @property
    def cell_count(self) -> int: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> ProfileStep: ...
    def steps(self) -> list[ProfileStep]: ...
    @staticmethod
    def from_steps(steps: list[ProfileStep]) -> ProfileTable: ...
    def columns(self, *, metadata: list[str] | None = None) -> dict[str, Any]: ...
    def to_pandas(self, *, metadata: list[str] | None = None) -> Any: ...
    def memory_bytes(self) -> int: ...

class ColumnarTileProfile:
    @property
    def physical_tile(self) -> int: ...
    @property
    def steps(self) -> ProfileTable: ...
    @property
    def rows(self) -> npt.NDArray[np.uint32]: ...
    @property
    def start_cycles(self) -> npt.NDArray[np.uint32]: ...
    @property
    def end_cycles(self) -> npt.NDArray[np.uint32]: ...
    def __len__(self) -> int: ...
    def sample(self, index: int) -> CycleSample: ...
    def columns(self, *, metadata: list[str] | None = None) -> dict[str, Any]: ...
    def to_pandas(self, *, metadata: list[str] | None = None) -> Any: ...

class ColumnarProfileReport:
    @property
    def clock_hz(self) -> int: ...
    @property
    def tiles(self) -> list[ColumnarTileProfile]: ...
    def records(self) -> ProfileReport: ...
    @staticmethod
    def from_records(report: ProfileReport) -> ColumnarProfileReport: ...
    def columns(self, *, metadata: list[str] | None = None) -> dict[str, Any]: ...
    def to_pandas(self, *, metadata: list[str] | None = None) -> Any: ...

class ColumnarTileLayout:
    @property
    def physical_tile(self) -> int: ...
    @property
    def file_offset(self) -> int: ...
    @property
    def steps(self) -> ProfileTable: ...
    @property
    def boundary_samples(self) -> bool: ...

class ColumnarProfileLayout:
    @property
    def output_offset(self) -> int: ...
    @property
    def tiles(self) -> list[ColumnarTileLayout]: ...
    def records(self) -> ProfileLayout: ...
    @staticmethod
    def from_records(layout: ProfileLayout) -> ColumnarProfileLayout: ...
    def columns(self, *, metadata: list[str] | None = None) -> dict[str, Any]: ...
    def to_pandas(self, *, metadata: list[str] | None = None) -> Any: ...

class ProfileStepsTable:
    @property
    def steps(self) -> ProfileTable: ...
    @property
    def boundaries(self) -> list[ProfileBoundary]: ...
    def records(self) -> ProfileSteps: ...

class ColumnarTileProfileSteps:
    @property
    def tile(self) -> int: ...
    @property
    def profile(self) -> ProfileStepsTable: ...

class ColumnarProfileStepsFile:
    @property
    def granularity(self) -> ProfileGranularity: ...
    @property
    def tiles(self) -> list[ColumnarTileProfileSteps]: ...
    def records(self) -> ProfileStepsFile: ...
    @staticmethod
    def from_records(file: ProfileStepsFile) -> ColumnarProfileStepsFile: ...
    def columns(self, *, metadata: list[str] | None = None) -> dict[str, Any]: ...
    def to_pandas(self, *, metadata: list[str] | None = None) -> Any: ...
