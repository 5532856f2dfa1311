"""quarn.read and quarn.write over the command's file formats: every documented example comes back
byte for byte, models built in Python survive a write and a read, and bad files and bad models
fail the way Python code expects."""

import errno
import json
import os
import pathlib
import subprocess
import sys
import threading
import time

import pytest

import quarn
from conftest import SOURCE_DIR

EXAMPLES = sorted(path.name for path in (SOURCE_DIR / "docs" / "examples").glob("*.json"))
# The library writes profile differences but reads none.
WRITTEN_ONLY = {"profile-diff.json"}
# quarn.read gives the columnar models of these, whose classes come with the tables.
COLUMNAR = {"profile-steps.json", "profile-report.json", "profile-layout.json"}
HAS_COLUMNAR = hasattr(quarn, "ColumnarProfileReport")


@pytest.mark.parametrize("name", sorted(set(EXAMPLES) - WRITTEN_ONLY))
def test_every_example_is_written_back_byte_for_byte(examples_dir, tmp_path, name):
    if name in COLUMNAR and not HAS_COLUMNAR:
        pytest.skip("the columnar profile classes are not in this build")
    model = quarn.read(examples_dir / name)
    quarn.write(model, str(tmp_path / name))
    assert (tmp_path / name).read_bytes() == (examples_dir / name).read_bytes()


@pytest.mark.parametrize("name, read, write, model_type", [
    ("profile-steps.json", quarn.read_profile_steps, quarn.write_profile_steps,
     quarn.ProfileStepsFile),
    ("profile-report.json", quarn.read_profile_report, quarn.write_profile_report,
     quarn.ProfileReport),
    ("profile-layout.json", quarn.read_profile_layout, quarn.write_profile_layout,
     quarn.ProfileLayout),
    ("graph.json", quarn.read_executable_graph, quarn.write_executable_graph,
     quarn.ExecutableGraph),
    ("reservations.json", quarn.read_reservations, quarn.write_reservations, list),
])
def test_per_format_functions_give_the_record_models(examples_dir, tmp_path, name, read, write,
                                                     model_type):
    model = read(examples_dir / name)
    assert isinstance(model, model_type)
    write(model, tmp_path / name)
    assert (tmp_path / name).read_bytes() == (examples_dir / name).read_bytes()
    quarn.write(model, tmp_path / "generic.json")
    assert (tmp_path / "generic.json").read_bytes() == (examples_dir / name).read_bytes()


def test_the_commands_own_files_are_written_back_byte_for_byte(quarn_command, tmp_path):
    subprocess.run([quarn_command, "--quiet", "example", "--tiles", "8", "--layers", "1",
                    str(tmp_path / "example")], check=True, capture_output=True)
    written = sorted((tmp_path / "example").glob("*.json"))
    assert len(written) >= 7
    for path in written:
        if path.name == "profile-layout.json" and not HAS_COLUMNAR:
            model = quarn.read_profile_layout(path)
        else:
            model = quarn.read(path)
        quarn.write(model, tmp_path / "again.json")
        assert (tmp_path / "again.json").read_bytes() == path.read_bytes(), path.name
    with pytest.raises(quarn.FileFormatError, match="numpy.load"):
        quarn.read(tmp_path / "example" / "weights.npy")


def test_the_example_graph_reads_as_the_documented_records(examples_dir):
    graph = quarn.read(examples_dir / "graph.json")
    schedule = graph.schedule
    assert schedule.tile_count == 2
    assert schedule.layouts[2] == quarn.Layout(quarn.TensorId(2), [1], quarn.Sharding.Columns, 32)
    assert [phase.value for phase in schedule.phases][1].transfers[1].staging_address is None
    assert [allocation.kind.value for allocation in schedule.allocations] == [
        quarn.AllocationKind.Home(),
        quarn.AllocationKind.HomeAlias(source=quarn.TensorId(0)),
        quarn.AllocationKind.ExchangeStaging(phase=1),
    ]
    assert schedule.peak_sram == {0: 576, 1: 256}
    assert graph.initial_buffers[0].words == [1, 2, 4294967295]


def test_a_profile_diff_built_from_its_example_is_written_byte_for_byte(examples_dir, tmp_path):
    document = json.loads((examples_dir / "profile-diff.json").read_text())

    def change(item):
        return quarn.CycleChange(before=item["before"], after=item["after"])

    def critical(phase, item):
        return quarn.PhaseCriticalTile(phase=phase, critical_tile=item["critical_tile"],
                                       work_cycles=item["work_cycles"],
                                       median_work_cycles=item["median_work_cycles"])

    diff = quarn.ProfileDiff(
        total_cycles=change(document["total_cycles"]),
        longest_tile_cycles=change(document["longest_tile_cycles"]),
        regions=[quarn.NamedCycleChange(item["name"], change(item))
                 for item in document["regions"]],
        kernels=[quarn.NamedCycleChange(item["name"], change(item))
                 for item in document["kernels"]],
        critical_tiles=[quarn.CriticalTileChange(critical(item["phase"], item["before"]),
                                                 critical(item["phase"], item["after"]))
                        for item in document["critical_tiles"]])
    quarn.write(diff, tmp_path / "diff.json")
    assert (tmp_path / "diff.json").read_bytes() == (examples_dir / "profile-diff.json").read_bytes()
    with pytest.raises(quarn.FileFormatError) as raised:
        quarn.read(examples_dir / "profile-diff.json")
    assert raised.value.pointer == "/format"


def small_graph():
    T, Kind = quarn.TensorId, quarn.AllocationKind
    command = quarn.KernelCommand(
        tile=1, output=T(1), inputs=[T(0)], arguments=[7],
        specialization=quarn.SpecializationKey("gelu", [8], 1, "", 8), metadata={"layer": "2"})
    schedule = quarn.Schedule(
        layouts=[quarn.Layout(T(0), [0], quarn.Sharding.Replicated, 8),
                 quarn.Layout(T(1), [1], quarn.Sharding.Rows, 8)],
        phases=[quarn.Phase(quarn.Phase.Exchange([quarn.Transfer(0, 1, T(0), 32, 0x70000)])),
                quarn.Phase(quarn.Phase.Compute(quarn.OpId(0), [command]))],
        allocations=[
            quarn.Allocation(T(0), 0, 0x60000, 32, 0, 2, Kind(Kind.Home())),
            quarn.Allocation(T(0), 1, 0x70000, 32, 0, 1, Kind(Kind.ExchangeStaging(0))),
            quarn.Allocation(T(1), 1, 0x60000, 32, 1, 2, Kind(Kind.Home())),
        ],
        tile_count=2, peak_sram={0: 32, 1: 64})
    return quarn.ExecutableGraph(schedule=schedule, initial_buffers=[
        quarn.InitialBuffer(0, 0x60000, [0, 0xFFFFFFFF])])


def small_plans():
    V, Word, Step = quarn.TemplateValue, quarn.StaticTemplateRecordWord, quarn.StaticTemplateStep
    Patch = quarn.StaticTemplatePatchValue
    exchange = Step.Exchange(sender_word_offset=None, sender_address=V(V.Shared(0)),
                             plan_words=[quarn.TemplatePlanWord(0, V(V.RecordOffset(1, -8)))],
                             plan_address=V(V.Constant(0x60000)), active=V(V.Constant(1)))
    plan = quarn.StaticTemplatePlan(
        name="layer", instance_steps=[quarn.StepRange(0, 3)], record_addresses=[0x61000],
        record_secondary_addresses=[0x61010], record_split=1,
        records=[[Word(Word.Value(5)), Word(Word.Symbol("kernel_a"))]],
        patch_addresses=[[0x61020, 0x61024, 0x61028, 0x6102C]],
        patches=[[quarn.StaticTemplatePatchEntry(0, Patch(Patch.Delta(-2))),
                  quarn.StaticTemplatePatchEntry(1, Patch(Patch.Word(Word(Word.Symbol("k")))))]],
        shared=[Word(Word.Value(9))],
        steps=[Step(exchange), Step(Step.Compute("gemm", [V(V.Record(0))], kernel=V(V.Record(1)))),
               Step(Step.Idle())])
    return quarn.StaticTemplatePlans(plans=[plan], end_cursor=0x61030)


@pytest.mark.parametrize("model, read", [
    (small_graph(), quarn.read_executable_graph),
    (small_plans(), quarn.read_template_plans),
    ([quarn.StaticProfileRegion("embedding", quarn.PhaseRange(0, 4))], quarn.read_semantic_regions),
    ([[quarn.AddressRange(0x5C000, 0x60000), quarn.AddressRange(0, 0)]], quarn.read_reservations),
    ([quarn.LoweredTileProgram(tile=3, steps=[
        quarn.LoweredTileStep(quarn.LoweredTileStep.Exchange(phase=0, epoch=0, row=[1, 2, 3])),
        quarn.LoweredTileStep(quarn.LoweredTileStep.IdleCompute(quarn.OpId(0), 1))])],
     quarn.read_lowered_programs),
    (quarn.ExchangeComputeRunsRequest(tile=2, plan_addresses=[0x60000], cursor=0x61000,
                                      enabled=False), quarn.read_exchange_compute_runs_request),
], ids=["graph", "template-plans", "semantic-regions", "reservations", "lowered-programs",
        "runs-request"])
def test_models_built_in_python_are_read_back_equal(tmp_path, model, read):
    quarn.write(model, tmp_path / "model.json")
    assert read(tmp_path / "model.json") == model
    if not isinstance(model, list):
        assert quarn.read(tmp_path / "model.json") == model


def broken(examples_dir, tmp_path, name, old, new):
    text = (examples_dir / name).read_text()
    assert old in text
    path = tmp_path / name
    path.write_text(text.replace(old, new, 1))
    return path


@pytest.mark.parametrize("name, old, new, pointer", [
    ("graph.json", '"tile_count": 2', '"tile_count": "two"', "/schedule/tile_count"),
    ("graph.json", '"sharding": "columns"', '"sharding": "diagonal"',
     "/schedule/layouts/2/sharding"),
    ("template-plans.json", '{"constant": 16}', '{"constant": 16, "busy": {}}',
     "/plans/0/steps/0/compute/operands/3/busy"),
    ("reservations.json", '"format": "quarn.reservations"', '"format": "quarn.reservation"',
     "/format"),
    ("semantic-regions.json", '"format": "quarn.semantic-regions",', "", "/format"),
])
def test_a_broken_file_names_itself_and_the_pointer(examples_dir, tmp_path, name, old, new,
                                                    pointer):
    path = broken(examples_dir, tmp_path, name, old, new)
    with pytest.raises(quarn.FileFormatError) as raised:
        quarn.read(path)
    assert (raised.value.file, raised.value.pointer) == (str(path), pointer)
    assert isinstance(raised.value, ValueError)


def test_a_per_format_reader_refuses_another_format(examples_dir):
    with pytest.raises(quarn.FileFormatError) as raised:
        quarn.read_executable_graph(examples_dir / "reservations.json")
    assert raised.value.pointer == "/format"
    assert "quarn.executable-graph" in raised.value.reason


@pytest.mark.parametrize("contents, error, pointer", [
    (None, FileNotFoundError, None),
    ("directory", IsADirectoryError, None),
    (b"not json at all", quarn.FileFormatError, ""),
    (b"[1, 2]", quarn.FileFormatError, ""),
    (b'{"version": 1, "format": "quarn.no-such-format"}', quarn.FileFormatError, "/format"),
    (b'{"format": 7, "version": 1}', quarn.FileFormatError, "/format"),
    (b"\x93NUMPY\x01\x00", quarn.FileFormatError, ""),
    (b'{"version": 1}', quarn.FileFormatError, "/format"),
    # Nesting deeper than the readers' parser goes is a broken file, not a RecursionError.
    (b'{"x": ' + b"[" * 100000 + b"]" * 100000 + b"}", quarn.FileFormatError, "/format"),
], ids=["missing", "directory", "not-json", "not-an-object", "unknown-format", "format-not-text",
        "npy", "no-format", "deep"])
def test_files_that_are_not_models(tmp_path, contents, error, pointer):
    path = tmp_path / "file.json"
    if contents == "directory":
        path.mkdir()
    elif contents is not None:
        path.write_bytes(contents)
    with pytest.raises(error) as raised:
        quarn.read(path)
    if pointer is not None:
        assert (raised.value.file, raised.value.pointer) == (str(path), pointer)
    else:
        assert raised.value.filename == str(path)


def test_a_device_or_a_pipe_is_read_as_the_command_reads_it(tmp_path):
    with pytest.raises(quarn.FileFormatError, match="no JSON found"):
        quarn.read("/dev/zero")  # the command's limit: a device has no size to read
    # A pipe that another Python thread writes: the read waits without the GIL, so the writer
    # runs, and a pipe is refused as the command refuses it. The pipe is opened once, whether the
    # writer opens it first or last: a second open would wait for a writer that has gone.
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)

    def write():
        try:
            with open(pipe, "wb") as out:
                out.write(b'{"format": "quarn.reservations", "version": 1, "reservations": []}')
        except BrokenPipeError:
            pass

    # A read left waiting for a second writer is let go after 30 s, so that the fault fails the
    # test instead of hanging it.
    released = threading.Event()

    def release():
        try:
            os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
            released.set()
        except OSError:  # no reader waits
            pass
    watchdog = threading.Timer(30, release)
    watchdog.start()
    try:
        for attempt in range(20):
            writer = threading.Thread(target=write)
            writer.start()
            if attempt % 2 == 0:
                time.sleep(0.05)  # the writer waits in its open first
            with pytest.raises(quarn.FileFormatError, match="cannot read file"):
                quarn.read(pipe)
            writer.join(timeout=30)
            assert not writer.is_alive()
            if released.is_set():
                break
    finally:
        watchdog.cancel()
    assert not released.is_set(), "quarn.read opened the pipe twice and waited for a second writer"


def test_format_found_after_other_members(examples_dir, tmp_path):
    document = json.loads((examples_dir / "semantic-regions.json").read_text())
    path = tmp_path / "regions.json"
    path.write_text(json.dumps(dict(reversed(list(document.items())))))
    assert quarn.read(path) == quarn.read_semantic_regions(examples_dir / "semantic-regions.json")


@pytest.mark.parametrize("model, message", [
    (object(), "not object"),
    ({"format": "quarn.reservations"}, "not dict"),
    ([], "empty list"),
    ([quarn.StaticProfileRegion("a", quarn.PhaseRange(0, 1)), quarn.TensorId(1)], "element"),
])
def test_writing_what_is_not_a_model_is_a_type_error(tmp_path, model, message):
    with pytest.raises(TypeError, match=message):
        quarn.write(model, tmp_path / "out.json")
    assert not (tmp_path / "out.json").exists()


def test_a_per_format_writer_takes_only_its_model(tmp_path):
    with pytest.raises(TypeError):
        quarn.write_executable_graph(quarn.Schedule(), tmp_path / "out.json")


def test_a_failed_write_names_the_file_and_the_systems_reason(tmp_path):
    path = tmp_path / "missing" / "graph.json"
    with pytest.raises(FileNotFoundError) as raised:
        quarn.write(small_graph(), path)
    assert (raised.value.filename, raised.value.strerror) == (str(path), "No such file or directory")
    with pytest.raises(OSError) as raised:
        quarn.write(small_graph(), "/dev/full")
    assert raised.value.strerror == "No space left on device"


def test_write_replaces_a_file_whole_or_leaves_it_as_it_was(tmp_path):
    """As the command does: past the file size limit, the previous file stays and no temporary
    is left behind (run apart, so that the limit binds no other test)."""
    path = tmp_path / "graph.json"
    path.write_text("previous")
    code = (
        "import resource, sys, quarn\n"
        "sys.path.insert(0, %r)\n"
        "from test_files import small_graph\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (16, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    quarn.write(small_graph(), %r)\n"
        "except OSError as error:\n"
        "    print(error.errno, error.filename)\n"
    ) % (str(pathlib.Path(__file__).parent), str(path))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          check=True, env=os.environ)
    assert done.stdout == f"{errno.EFBIG} {path}\n"
    assert path.read_text() == "previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["graph.json"]
    quarn.write(small_graph(), path)
    assert quarn.read(path) == small_graph()


def test_a_format_name_that_is_not_utf8_is_refused_readably(tmp_path):
    path = tmp_path / "odd.json"
    path.write_bytes(b'{"format": "quarn.\x80\xff", "version": 1}')
    with pytest.raises(quarn.FileFormatError) as raised:
        quarn.read(path)
    assert raised.value.pointer == "/format"
    assert "quarn.\\x80\\xff" in str(raised.value)
