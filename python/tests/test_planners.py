"""The planner functions return what the command writes for the same inputs and options, check the
options as the command does, and refuse what its planners refuse."""

import concurrent.futures
import copy
import os
import pickle
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

import quarn

CLOCK_HZ = 1850000000


@pytest.fixture(scope="module")
def inputs(examples_dir):
    """The documented example inputs, read once."""
    read = lambda name: quarn.read(examples_dir / name)  # noqa: E731
    return {
        "graph": read("graph.json"),
        "reservations": read("reservations.json"),
        "programs": read("lowered-programs.json"),
        "regions": read("semantic-regions.json"),
        "layout": read("profile-layout.json"),
        "result": (examples_dir / "result.bin").read_bytes(),
        "template_request": read("template-request.json"),
        "runs_request": read("exchange-compute-runs-request.json"),
    }


def run(command, *args, cwd, check=True):
    return subprocess.run([os.path.abspath(command), "--quiet", *map(str, args)], cwd=cwd,
                          capture_output=True,
                          text=True, check=check)


def command_writes(command, examples_dir, tmp_path, *args):
    """The bytes the command writes with -o."""
    output = tmp_path / "command.out"
    run(command, *args, "-o", output, cwd=examples_dir)
    return output.read_bytes()


def written(model, tmp_path):
    path = tmp_path / "python.out"
    quarn.write(model, path)
    return path.read_bytes()


# (the command's arguments, the same call in Python)
SAME_AS_COMMAND = [
    (["relocate", "graph.json", "--reservations", "reservations.json"],
     lambda i: quarn.relocate(i["graph"], i["reservations"])),
    (["memory-profile", "graph.json"], lambda i: quarn.memory_profile(i["graph"], threads=1)),
    (["place-executables", "graph.json", "--size", "0x180", "--runtime-end", "0x60000"],
     lambda i: quarn.place_executables(i["graph"], size=0x180, runtime_end=0x60000)),
    (["place-executables", "graph.json", "--size", "64", "--tile", "1"],
     lambda i: quarn.place_executables(i["graph"], size=64, tile=1)),
    (["place-data", "graph.json", "--size", "0x20", "--runtime-end", "0x60000"],
     lambda i: quarn.place_data(i["graph"], size=0x20, runtime_end=0x60000)),
    (["place-data", "graph.json", "--size", "24", "--alignment", "64", "--tile", "1"],
     lambda i: quarn.place_data(i["graph"], size=24, alignment=64, tile=1)),
    (["profile-steps", "graph.json", "lowered-programs.json", "--granularity", "phase",
      "--regions", "semantic-regions.json"],
     lambda i: quarn.profile_steps(i["graph"], i["programs"], granularity="phase",
                                   regions=i["regions"])),
    (["profile-steps", "graph.json", "lowered-programs.json", "--granularity", "step"],
     lambda i: quarn.profile_steps(i["graph"], i["programs"],
                                   granularity=quarn.ProfileGranularity.Step, threads=2)),
    (["profile-steps", "graph.json", "lowered-programs.json", "--granularity", "graph"],
     lambda i: quarn.profile_steps(i["graph"], i["programs"], granularity="graph")),
    (["decode-profile", "profile-layout.json", "result.bin", "--clock-hz", str(CLOCK_HZ)],
     lambda i: quarn.decode_profile(i["layout"], i["result"], clock_hz=CLOCK_HZ)),
    (["decode-profile", "profile-layout.json", "result.bin", "--clock-hz", "0",
      "--regions", "semantic-regions.json"],
     lambda i: quarn.decode_profile(i["layout"], np.frombuffer(i["result"], np.uint8),
                                    clock_hz=0, regions=i["regions"], threads=1)),
    (["profile-summary", "profile-report.json", "--json"],
     lambda i: quarn.profile_summary(quarn.decode_profile(i["layout"], i["result"],
                                                          clock_hz=CLOCK_HZ))),
]


@pytest.mark.parametrize("args, call", SAME_AS_COMMAND, ids=lambda case: " ".join(case)
                         if isinstance(case, list) else "")
def test_planner_writes_what_the_command_writes(quarn_command, examples_dir, tmp_path, inputs,
                                                args, call):
    assert written(call(inputs), tmp_path) == command_writes(quarn_command, examples_dir, tmp_path,
                                                             *args)


@pytest.fixture(scope="module")
def example_dir(tmp_path_factory):
    """A small example written by quarn.example."""
    directory = tmp_path_factory.mktemp("example")
    quarn.example(directory, tiles=40, layers=2)
    return directory


@pytest.mark.parametrize("args, plan", [
    (["plan-templates", "template-request.json", "programs.json"], quarn.plan_templates),
    (["plan-runs", "runs-request.json", "programs.json"], quarn.plan_runs),
])
def test_plans_are_what_the_command_writes(quarn_command, example_dir, tmp_path, args, plan):
    result = plan(quarn.read(example_dir / args[1]), quarn.read(example_dir / args[2]))
    assert written(result, tmp_path) == command_writes(quarn_command, example_dir, tmp_path, *args)


def test_planners_run_on_several_threads_at_once(example_dir):
    graph = quarn.read(example_dir / "graph.json")
    programs = quarn.read(example_dir / "programs.json")
    plan = lambda _: (quarn.profile_steps(graph, programs, granularity="step", threads=1),  # noqa
                      quarn.memory_profile(graph, threads=1))
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(plan, range(8)))
    assert all(result == results[0] for result in results)


def test_more_threads_than_the_hardware_has_run_on_as_many_as_it_has(example_dir):
    graph = quarn.read(example_dir / "graph.json")
    assert quarn.memory_profile(graph, threads=10 ** 6) == quarn.memory_profile(graph, threads=1)
    values = np.linspace(-5, 5, 1 << 16, dtype=np.float32)
    for got, expected in zip(quarn.f143.quantize(values, threads=10 ** 6),
                             quarn.f143.quantize(values, threads=1)):
        np.testing.assert_array_equal(got, expected)


def test_planners_leave_their_inputs_as_they_were(examples_dir, inputs):
    quarn.relocate(inputs["graph"], inputs["reservations"])
    quarn.decode_profile(inputs["layout"], inputs["result"], clock_hz=1, regions=inputs["regions"])
    assert inputs["graph"] == quarn.read(examples_dir / "graph.json")
    assert inputs["layout"] == quarn.read(examples_dir / "profile-layout.json")


def test_decode_profile_takes_every_byte_buffer_in_place(inputs):
    data = inputs["result"]
    expected = quarn.decode_profile(inputs["layout"], data, clock_hz=CLOCK_HZ)
    padded = np.zeros(len(data) + 3, np.uint8)
    padded[:len(data)] = np.frombuffer(data, np.uint8)
    for buffer in (bytearray(data), memoryview(data), np.frombuffer(data, np.uint8), padded,
                   np.frombuffer(data, np.int8)):
        assert quarn.decode_profile(inputs["layout"], buffer, clock_hz=CLOCK_HZ) == expected
    records = inputs["layout"].records()
    assert quarn.decode_profile(records, data, clock_hz=CLOCK_HZ) == expected


def test_profile_planners_take_records_as_well_as_columns(reports):
    before, after, _ = reports
    assert quarn.profile_summary(before.records()) == quarn.profile_summary(before)
    assert quarn.profile_diff(before.records(), after) == quarn.profile_diff(before, after)


@pytest.fixture(scope="module")
def reports(inputs, tmp_path_factory):
    """The example's report, and one of the same program whose samples took longer."""
    before = quarn.decode_profile(inputs["layout"], inputs["result"], clock_hz=CLOCK_HZ)
    slower = np.frombuffer(inputs["result"], np.uint8).copy()
    area = slower[inputs["layout"].output_offset:]
    words = area[: len(area) // 4 * 4].view("<u4")
    # Each word 10 cycles later than the one before it: every sample takes 10 cycles more.
    words += np.arange(len(words), dtype=np.uint32) * np.uint32(10)
    after = quarn.decode_profile(inputs["layout"], slower, clock_hz=CLOCK_HZ)
    directory = tmp_path_factory.mktemp("reports")
    quarn.write(before, directory / "before.json")
    quarn.write(after, directory / "after.json")
    return before, after, directory


def test_profile_diff_writes_what_the_command_writes(quarn_command, reports, tmp_path):
    before, after, directory = reports
    diff = quarn.profile_diff(before, after)
    assert diff.total_cycles.after > diff.total_cycles.before
    assert written(diff, tmp_path) == command_writes(quarn_command, directory, tmp_path,
                                                     "profile-diff", "before.json", "after.json",
                                                     "--json")


def test_fail_above_refuses_growth_and_carries_the_comparison(quarn_command, reports):
    before, after, directory = reports
    assert quarn.profile_diff(before, after, fail_above=1e9) == quarn.profile_diff(before, after)
    with pytest.raises(quarn.PlanError, match=r"^the total cycles grew by [0-9.]+%, more than the "
                                              r"0.5% that fail_above allows$") as raised:
        quarn.profile_diff(before, after, fail_above=0.5)
    assert raised.value.diff == quarn.profile_diff(before, after)
    failed = run(quarn_command, "profile-diff", "before.json", "after.json", "--fail-above", "0.5",
                 cwd=directory, check=False)
    assert failed.returncode == 1
    assert str(raised.value).split("%")[0] in failed.stderr


@pytest.mark.parametrize("by", ["region", "kernel", "phase", "tile"])
def test_tables_are_what_the_command_prints(quarn_command, examples_dir, tmp_path, inputs, reports,
                                            by):
    before, after, directory = reports
    summary = quarn.profile_summary(before)
    assert quarn.profile_summary_table(summary, by=by, top=3) == command_writes(
        quarn_command, directory, tmp_path, "profile-summary", "before.json", "--by", by, "--top",
        "3").decode()
    if by == "region":
        assert quarn.profile_diff_table(quarn.profile_diff(before, after)) == command_writes(
            quarn_command, directory, tmp_path, "profile-diff", "before.json",
            "after.json").decode()
        printed = run(quarn_command, "memory-profile", "graph.json", "-o",
                      tmp_path / "profile.json", "--top", "4", cwd=examples_dir).stdout
        assert quarn.memory_peak_table(quarn.memory_profile(inputs["graph"]), top=4) == printed


def test_pictures_and_trace_are_what_the_command_draws(quarn_command, examples_dir, tmp_path,
                                                        inputs, reports):
    before, _, directory = reports
    run(quarn_command, "decode-profile", "profile-layout.json", "result.bin", "--clock-hz",
        CLOCK_HZ, "-o", tmp_path / "report.json", "--trace", tmp_path / "trace.json", "--tiles",
        "0-3", cwd=examples_dir)
    trace = quarn.profile_trace(before, program_name="profile-layout.json", tiles="0-3")
    assert trace == (tmp_path / "trace.json").read_text()
    run(quarn_command, "memory-profile", "graph.json", "-o", tmp_path / "memory.json", "--svg",
        tmp_path / "map.svg", "--html", tmp_path / "map.html", "--tiles", "1", cwd=examples_dir)
    profile = quarn.memory_profile(inputs["graph"])
    title = "memory map of graph.json"
    assert quarn.memory_map_svg(profile, title=title, tiles="1") == (
        tmp_path / "map.svg").read_text()
    assert quarn.memory_map_html(profile, title=title, tiles="1") == (
        tmp_path / "map.html").read_text()
    run(quarn_command, "profile-summary", "before.json", "-o", tmp_path / "table.txt", "--html",
        tmp_path / "summary.html", cwd=directory)
    assert quarn.profile_summary_html(quarn.profile_summary(before),
                                      title="profile summary of before.json") == (
        tmp_path / "summary.html").read_text()


def test_example_writes_the_files_the_command_writes(quarn_command, example_dir, tmp_path):
    run(quarn_command, "example", tmp_path, "--tiles", "40", "--layers", "2", cwd=tmp_path)
    names = sorted(path.name for path in tmp_path.iterdir())
    assert sorted(path.name for path in example_dir.iterdir()) == names
    for name in names:
        assert (example_dir / name).read_bytes() == (tmp_path / name).read_bytes(), name
    assert [path.name for path in quarn.example(tmp_path, tiles=1, layers=1)] == [
        "graph.json", "programs.json", "reservations.json", "regions.json", "profile-layout.json",
        "result.bin", "template-request.json", "runs-request.json", "weights.npy"]


def test_validate_passes_a_valid_graph_and_names_the_first_fault(quarn_command, examples_dir,
                                                                   tmp_path, inputs):
    assert quarn.validate(inputs["graph"]) is None
    graph = pickle.loads(pickle.dumps(inputs["graph"]))
    schedule = graph.schedule
    allocations = schedule.allocations
    allocations.append(allocations[0])
    schedule.allocations = allocations
    graph.schedule = schedule
    quarn.write(graph, tmp_path / "bad.json")
    failed = run(quarn_command, "validate", tmp_path / "bad.json", cwd=tmp_path, check=False)
    with pytest.raises(quarn.PlanError) as raised:
        quarn.validate(graph)
    assert failed.returncode == 1
    assert failed.stderr == f"quarn: {tmp_path / 'bad.json'}: {raised.value}\n"


def short_report(inputs):
    records = quarn.decode_profile(inputs["layout"], inputs["result"], clock_hz=1).records()
    records.tiles = records.tiles[:-1]
    return quarn.ColumnarProfileReport.from_records(records)


def contradicting_programs(inputs, phase=None):
    """The programs, the first compute command of tile 0 moved to a phase past the schedule."""
    programs = inputs["programs"]
    program = copy.deepcopy(programs[0])
    steps = program.steps
    compute = steps[0].value
    command = compute.command
    command.phase = len(inputs["graph"].schedule.phases) + 5 if phase is None else phase
    compute.command = command
    steps[0] = quarn.LoweredTileStep(value=compute)
    program.steps = steps
    return [program, *programs[1:]]


# (call, the refusal's message as a pattern): the planner refuses well-formed inputs.
REFUSALS = [
    (lambda i: quarn.plan_templates(i["template_request"], i["programs"]),
     "^unused exchange plan while planning static templates$"),
    (lambda i: quarn.plan_runs(i["runs_request"], i["programs"]),
     "^unused exchange plan while finding compact compute runs$"),
    (lambda i: quarn.place_executables(i["graph"], size=0xFFFFFFFF),
     r"^no common tile-memory interval can hold 4294967296 bytes of executable code: \d+ "),
    (lambda i: quarn.place_data(i["graph"], size=0xFFFFFFF0, tile=0),
     r"^no tile-memory interval can hold 4294967280 bytes of static data on tile 0: \d+ "),
    (lambda i: quarn.profile_trace(quarn.decode_profile(i["layout"], i["result"], clock_hz=0)),
     "^the clock frequency is 0 Hz$"),
]


@pytest.mark.parametrize("call, message", REFUSALS)
def test_refusals_raise_plan_error_with_the_planners_message(inputs, call, message):
    with pytest.raises(quarn.PlanError, match=message):
        call(inputs)


# (call, the fault's message as a pattern): inputs that do not fit each other, named by argument,
# which the command refuses with exit status 2.
INPUT_FAULTS = [
    (lambda i: quarn.decode_profile(i["layout"], i["result"][:-1], clock_hz=1),
     r"^layout does not fit buffer \(\d+ bytes\): profile tile range exceeds host result$"),
    (lambda i: quarn.decode_profile(i["layout"], b"", clock_hz=1),
     r"^layout does not fit buffer \(0 bytes\): profile output offset exceeds host result$"),
    (lambda i: quarn.profile_steps(i["graph"], contradicting_programs(i), granularity="step",
                                   threads=2),
     r"^programs does not fit graph: program of tile 0: lowered phase 7 is not a phase of the "
     r"schedule \(2 phases\)$"),
    # A phase number too wide for a profile step: a fault of the programs argument, not of a file.
    (lambda i: quarn.profile_steps(i["graph"], contradicting_programs(i, 2**32),
                                   granularity="step"),
     r"^programs: /programs/0/steps/0/compute/phase: 4294967296 does not fit the unsigned 32-bit "),
    # The same contradiction, at a granularity that makes no steps.
    (lambda i: quarn.profile_steps(i["graph"], contradicting_programs(i), granularity="graph"),
     r"^programs does not fit graph: program of tile 0: lowered phase 7 is not"),
    (lambda i: quarn.profile_steps(i["graph"], i["programs"], granularity="phase", regions=[]),
     r"^regions does not fit programs: program of tile 0: profile phase \d+ is outside the "
     r"semantic regions$"),
    (lambda i: quarn.decode_profile(i["layout"], i["result"], clock_hz=1,
                                    regions=list(reversed(i["regions"]))),
     r"^regions: semantic regions are not ordered and disjoint$"),
    (lambda i: quarn.profile_steps(i["graph"], [], granularity="graph",
                                   regions=list(reversed(i["regions"]))),
     r"^regions: semantic regions are not ordered and disjoint$"),
    (lambda i: quarn.profile_diff(quarn.decode_profile(i["layout"], i["result"], clock_hz=1),
                                  short_report(i)),
     r"^before and after are not profiles of the same program: the reports have \d+ tiles "
     r"before and \d+ after$"),
    (lambda i: quarn.plan_runs(i["runs_request"], []), r"^programs: no program for tile \d+$"),
]


@pytest.mark.parametrize("call, message", INPUT_FAULTS)
def test_inputs_that_do_not_fit_raise_input_error_naming_the_argument(inputs, call, message):
    with pytest.raises(quarn.InputError, match=message) as raised:
        call(inputs)
    assert not isinstance(raised.value, (quarn.PlanError, quarn.FileFormatError))
    assert raised.value.file is None
    assert raised.value.input in {"layout", "programs", "regions", "before"}


def test_a_refusal_is_the_message_the_command_prints(quarn_command, examples_dir, inputs):
    failed = run(quarn_command, "place-executables", "graph.json", "--size", "0xffffffff",
                 cwd=examples_dir, check=False)
    with pytest.raises(quarn.PlanError) as raised:
        quarn.place_executables(inputs["graph"], size=0xFFFFFFFF)
    assert failed.returncode == 1
    assert failed.stderr == f"quarn: graph.json: {raised.value}\n"


# (call, exception, message pattern)
BAD_OPTIONS = [
    (lambda i: quarn.place_data(i["graph"], size="16"), TypeError,
     "^place_data: size must be an integer, not str$"),
    (lambda i: quarn.place_data(i["graph"], size=True), TypeError, "size must be an integer"),
    (lambda i: quarn.place_data(i["graph"], size=16.0), TypeError, "size must be an integer"),
    (lambda i: quarn.place_data(i["graph"], size=0), ValueError,
     "^place_data: size 0 is not a number from 1 to 4294967295$"),
    (lambda i: quarn.place_data(i["graph"], size=2**32), ValueError, "size 4294967296 is not"),
    (lambda i: quarn.place_data(i["graph"], size=-1), ValueError, "size -1 is not"),
    (lambda i: quarn.place_data(i["graph"], size=8, alignment=24), ValueError,
     "^place_data: alignment 24 is not a power of two$"),
    (lambda i: quarn.place_data(i["graph"], size=8, runtime_end=0x1000), ValueError,
     "^place_data: runtime_end 0x1000 is not a number from 0x58000 to 0x"),
    (lambda i: quarn.place_executables(i["graph"], size=8, tile=1472), ValueError,
     "tile 1472 is not a number from 0 to 1471"),
    (lambda i: quarn.place_executables(i["graph"], size=8, tile=i["graph"].schedule.tile_count),
     ValueError, r"^place_executables: tile \d+ is not a tile of the \d+-tile schedule$"),
    (lambda i: quarn.place_executables(i["graph"], size=np.uint32(8), tile="0"), TypeError,
     "tile must be an integer"),
    (lambda i: quarn.relocate(i["graph"], i["reservations"], threads=-1), ValueError,
     "^relocate: threads -1 is not a number from 0 to"),
    (lambda i: quarn.profile_steps(i["graph"], i["programs"], granularity="Phase"), ValueError,
     '^profile_steps: granularity "Phase" is not one of graph|phase|step$'),
    (lambda i: quarn.profile_steps(i["graph"], i["programs"], granularity=1), TypeError,
     "granularity must be one of graph, phase, step, not int"),
    (lambda i: quarn.decode_profile(i["layout"], "result.bin", clock_hz=1), TypeError,
     "buffer must be bytes or a uint8 array, not str"),
    (lambda i: quarn.decode_profile(i["layout"], np.zeros(4, np.uint32), clock_hz=1), TypeError,
     "buffer must hold bytes"),
    (lambda i: quarn.decode_profile(i["layout"], np.zeros(8, np.uint8)[::2], clock_hz=1),
     TypeError, "buffer must be contiguous"),
    (lambda i: quarn.decode_profile(i["layout"], i["result"], clock_hz=-1), ValueError,
     "clock_hz -1 is not a number from 0 to 18446744073709551615"),
    (lambda i: quarn.decode_profile(i["layout"], i["result"], clock_hz=1.5e9), TypeError,
     "clock_hz must be an integer"),
    (lambda i: quarn.profile_diff(None, None), TypeError,
     "^profile_diff: before must be a ColumnarProfileReport or a ProfileReport, not NoneType$"),
    (lambda i: quarn.decode_profile(i["graph"], b"", clock_hz=1), TypeError,
     "layout must be a ColumnarProfileLayout or a ProfileLayout, not ExecutableGraph"),
    (lambda i: quarn.validate("graph.json"), TypeError, ""),
    (lambda i: quarn.memory_peak_table(quarn.memory_profile(i["graph"]), top=-1), ValueError,
     "top -1 is not a number"),
    (lambda i: quarn.memory_map_svg(quarn.memory_profile(i["graph"]), tiles=[0]), TypeError,
     'memory_map_svg: tiles must be a str such as "0-7,100", not list'),
    (lambda i: quarn.memory_map_html(quarn.memory_profile(i["graph"]), tiles="7-3"), ValueError,
     '^memory_map_html: tiles: tile range "7-3" ends before it starts$'),
    (lambda i: quarn.profile_summary_html(None), TypeError, ""),
    (lambda i: quarn.profile_trace(i["layout"].records(), program_name="x"), TypeError,
     "report must be a ColumnarProfileReport or a ProfileReport, not ProfileLayout"),
    (lambda i: quarn.example("unused", tiles=0), ValueError,
     "^example: tiles 0 is not a number from 1 to 1472$"),
    (lambda i: quarn.example("unused", layers=101), ValueError, "layers 101 is not"),
]


@pytest.mark.parametrize("call, error, message", BAD_OPTIONS)
def test_options_are_checked_as_the_command_checks_them(inputs, call, error, message):
    with pytest.raises(error, match=message) as raised:
        call(inputs)
    assert not isinstance(raised.value, quarn.PlanError)


PERCENT = "is not a percentage in decimal from 0 to 1000000000 with at most 9 decimals"


@pytest.mark.parametrize("options, error, message", [
    ({"fail_above": -1}, ValueError, f"^profile_diff: fail_above -1 {PERCENT}$"),
    ({"fail_above": float("nan")}, ValueError, f"fail_above nan {PERCENT}"),
    ({"fail_above": float("inf")}, ValueError, f"fail_above inf {PERCENT}"),
    ({"fail_above": "1e1"}, ValueError, f"fail_above 1e1 {PERCENT}"),
    ({"fail_above": "0x2"}, ValueError, f"fail_above 0x2 {PERCENT}"),
    ({"fail_above": 1e-10}, ValueError, f"fail_above 1e-10 {PERCENT}"),
    ({"fail_above": True}, TypeError, "fail_above must be a number or a str"),
    ({"fail_above": [1]}, TypeError, "fail_above must be a number or a str"),
])
def test_fail_above_is_a_decimal_percentage_as_the_command_takes_it(reports, options, error,
                                                                   message):
    before, _, _ = reports
    with pytest.raises(error, match=message):
        quarn.profile_diff(before, before, **options)


def test_summary_table_view_is_one_of_the_commands_words(reports):
    summary = quarn.profile_summary(reports[0])
    with pytest.raises(ValueError, match='by "cycles" is not one of region|kernel|phase|tile'):
        quarn.profile_summary_table(summary, by="cycles")


def crowded_graph(path, count):
    """`count` 4-byte transients on one tile, side by side inside the executables' elements and
    all live at once (at most 12,288 fit), so that each move finds room past every move before
    it: the relocation takes time quadratic in `count`, over a second for 12,000 in the
    optimised build."""
    allocations = ",\n".join(
        f'{{"tensor": {i}, "tile": 0, "address": {0x5c000 + 4 * i}, "size": 4, '
        f'"live_from": 0, "live_until": 1000, "kind": "home"}}' for i in range(count))
    path.write_text('{"format": "quarn.executable-graph", "version": 1, "schedule": {'
                    '"layouts": [], "phases": [], "allocations": [' + allocations + '], '
                    '"tile_count": 1, "peak_sram": []}, "initial_buffers": [], "outputs": [], '
                    '"host_weights": [], "host_inputs": [], "host_outputs": []}')
    return quarn.read(path)


def test_ctrl_c_stops_relocation_and_leaves_the_graph_as_it_was(tmp_path):
    graph = crowded_graph(tmp_path / "graph.json", 12_000)
    before = copy.deepcopy(graph)
    reservations = [(quarn.AddressRange(0x5c000, 0x68000), quarn.AddressRange(0, 0))]
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        quarn.relocate(graph, reservations, threads=1)
        time.sleep(30)  # reached only if the call ended before the signal came
    # Within one check of the signals (100 ms) and one move.
    assert time.monotonic() - started < 0.2 + 1.0
    timer.join()
    assert graph == before


def bound_graph(path, tiles, count, bindings):
    """`count` 4-byte homes side by side on each of `tiles` tiles, one phase each, under
    `bindings` host inputs that each cover all of them on every tile: each region's name is made
    from the bindings it overlaps, which makes the memory profile slow (0.6 s for 256 tiles, 50
    homes and 200 bindings in the optimised build, a few milliseconds a tile)."""
    def physical(logical):  # the vx40's numbering of its tiles
        pair, lane = divmod(logical, 2)
        block, row = divmod(pair, 23)
        row = 22 - row if block % 2 else row
        return (block // 2) * 4 + block % 2 + row * 64 + lane * 2

    allocations = ",".join(
        f'{{"tensor": {t * count + i}, "tile": {t}, "address": {0x5c000 + 4 * i}, "size": 4, '
        f'"live_from": {i}, "live_until": {i + 1}, "kind": "home"}}'
        for t in range(tiles) for i in range(count))
    slices = ",".join(f'{{"tile": {physical(t)}, "tile_address": {0x5c000}, "file_offset": 0, '
                      f'"size": {4 * count}}}' for t in range(tiles))
    inputs = ",".join(f'{{"name": "input {b}", "dtype": "f32", "shape": [{count}], '
                      f'"slices": [{slices}]}}' for b in range(bindings))
    path.write_text('{"format": "quarn.executable-graph", "version": 1, "schedule": {'
                    '"layouts": [], "phases": [], "allocations": [' + allocations + '], '
                    f'"tile_count": {tiles}, "peak_sram": []}}, "initial_buffers": [], '
                    '"outputs": [], "host_weights": [], "host_inputs": [' + inputs + '], '
                    '"host_outputs": []}')
    return quarn.read(path)


def interrupt_in(seconds):
    """Sends this process SIGINT from outside it: a Python thread could not, as the call under
    test keeps the GIL until it ends."""
    return subprocess.Popen(["sh", "-c", f"sleep {seconds}; kill -INT {os.getpid()}"])


def test_ctrl_c_stops_a_memory_profile_that_holds_the_gil(tmp_path):
    graph = bound_graph(tmp_path / "graph.json", 256, 50, 200)
    before = copy.deepcopy(graph)
    started = time.monotonic()
    killer = interrupt_in(0.2)
    with pytest.raises(KeyboardInterrupt):
        quarn.memory_profile(graph, threads=1)
        time.sleep(30)  # reached only if the call ended before the signal came
    # Within one look for the signal (100 ms) and one tile.
    assert time.monotonic() - started < 0.2 + 1.0
    killer.wait()
    assert graph == before


def test_a_sigint_handler_that_returns_lets_the_memory_profile_start_again(tmp_path):
    graph = bound_graph(tmp_path / "graph.json", 96, 50, 200)
    expected = quarn.memory_profile(graph, threads=1)
    calls = []
    previous = signal.signal(signal.SIGINT, lambda number, frame: calls.append(number))
    try:
        killer = interrupt_in(0.1)
        profile = quarn.memory_profile(graph, threads=1)
        killer.wait()
        time.sleep(0.1)  # a signal that came after the call reaches the handler here
    finally:
        signal.signal(signal.SIGINT, previous)
    assert calls == [signal.SIGINT]
    assert profile == expected
