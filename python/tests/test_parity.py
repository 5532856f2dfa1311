"""The command and the module are two faces of one set of operations: every subcommand's cases run
through both, and both must give the same answer (the same bytes), the same refusal (exit status 1
is PlanError, 2 an InputError, ValueError, TypeError or OSError) and the same words.

The input files are named after the module's arguments ("graph", "programs", "layout", ...), so
that the messages of both faces name them alike: an input fault reads the same on both faces; a
refusal reads "{input}: {message}" on the command, which prefixes the file it refused; a usage
error gives the same reason after "--{option}: " and "{function}: {argument} "."""

import json
import os
import re
import shutil
import subprocess
from dataclasses import dataclass, field
from typing import Callable

import numpy as np
import pytest

import quarn
from quarn import f143

CLOCK_HZ = 1850000000


def report_text(cycles, phases=None, physical_tile=0):
    """A report of one tile whose samples ran `cycles`, in phases `phases` (0, 1, ... by default)."""
    phases = phases or list(range(len(cycles)))
    samples, start = [], 0
    for index, (length, phase) in enumerate(zip(cycles, phases)):
        step = {"local_index": index, "phase": phase, "epoch": 0, "operation": "gemm",
                "kind": "compute", "kernel": "gemm", "metadata": []}
        samples.append({"step": step, "start_cycle": start, "end_cycle": start + length})
        start += length
    return json.dumps({"format": "quarn.profile-report", "version": 1, "clock_hz": CLOCK_HZ,
                       "tiles": [{"physical_tile": physical_tile, "samples": samples}]})


@pytest.fixture(scope="module")
def work(examples_dir, tmp_path_factory):
    """The documented examples and a few more inputs, by what they are."""
    directory = tmp_path_factory.mktemp("parity")
    for source, name in [("graph.json", "graph"), ("lowered-programs.json", "programs"),
                         ("semantic-regions.json", "regions"), ("reservations.json",
                                                                "reservations"),
                         ("profile-layout.json", "layout"), ("result.bin", "buffer"),
                         ("profile-report.json", "report"), ("template-request.json", "request"),
                         ("exchange-compute-runs-request.json", "runs-request")]:
        shutil.copy(examples_dir / source, directory / name)
    # Programs that contradict their graph: a compute step in phase 5 of a 2-phase graph, one in
    # its exchange phase, and one in a compute phase of another op (of the two-layer graph).
    shutil.copy(examples_dir / "two-layer-graph.json", directory / "two-layer-graph")
    for name, source, (op, phase) in [("past-the-end", "lowered-programs.json", (0, 5)),
                                      ("exchange-phase", "lowered-programs.json", (5, 1)),
                                      ("another-op", "two-layer-programs.json", (0, 2))]:
        bad = json.loads((examples_dir / source).read_text())
        command = bad["programs"][0]["steps"][0]["compute"]
        command["op"], command["phase"] = op, phase
        (directory / name).write_text(json.dumps(bad))
    (directory / "no-programs").write_text(
        json.dumps({"format": "quarn.lowered-programs", "version": 1, "programs": []}))
    regions = json.loads((directory / "regions").read_text())
    regions["regions"].reverse()
    (directory / "unordered").write_text(json.dumps(regions))
    (directory / "short").write_bytes((directory / "buffer").read_bytes()[:-1])
    for name, cycles in {"r1000": [1000], "r1003": [1003], "r1004": [1004], "r0": [],
                         "r100000": [100000], "r102996": [102996], "r32": [32],
                         "r33": [33]}.items():
        (directory / name).write_text(report_text(cycles))
    # Phases that go back on the report's only tile, physical 9.
    (directory / "backwards").write_text(report_text([5, 5], phases=[3, 2], physical_tile=9))
    values = np.linspace(-3, 3, 100, dtype=np.float32)
    codes, scales = f143.quantize(values, block=32)
    for name, array in {"values": values, "codes": codes, "scales": scales,
                        "few-scales": scales[:2]}.items():
        with open(directory / name, "wb") as out:
            np.save(out, array)
    return directory


def model(directory, name):
    return quarn.read(directory / name)


def array(directory, name):
    with open(directory / name, "rb") as file:
        return np.load(file)


@dataclass
class Case:
    """A subcommand's arguments and the same call in Python, both on the files of a directory
    named after the module's arguments (`files` maps such a name to an input of `work`; other
    arguments that name an input of `work` stand for it). `output` is the command's output that
    the Python result is compared with: "-o" written by quarn.write, "text" a table the module
    returns as text, "npy" an array the module returns, None nothing."""
    args: list
    call: Callable
    files: dict = field(default_factory=dict)
    output: str | None = "-o"
    status: int = 0


def diff_case(before, after, limit, status):
    return Case(["profile-diff", "before", "after", "--json", "--fail-above", limit],
                lambda d: quarn.profile_diff(model(d, "before"), model(d, "after"),
                                             fail_above=limit),
                files={"before": before, "after": after}, status=status)


def steps_call(granularity, regions=False):
    return lambda d: quarn.profile_steps(model(d, "graph"), model(d, "programs"),
                                         granularity=granularity,
                                         regions=model(d, "regions") if regions else None)


CASES = [
    Case(["relocate", "graph", "--reservations", "reservations"],
         lambda d: quarn.relocate(model(d, "graph"), model(d, "reservations"))),
    Case(["place-executables", "graph", "--size", "0x180", "--runtime-end", "0x60000"],
         lambda d: quarn.place_executables(model(d, "graph"), size=0x180, runtime_end=0x60000)),
    Case(["place-executables", "graph", "--size", "0xffffffff"],
         lambda d: quarn.place_executables(model(d, "graph"), size=0xFFFFFFFF), status=1),
    Case(["place-executables", "graph", "--size", "64", "--tile", "2"],
         lambda d: quarn.place_executables(model(d, "graph"), size=64, tile=2), status=2),
    Case(["place-data", "graph", "--size", "24", "--alignment", "64", "--tile", "1"],
         lambda d: quarn.place_data(model(d, "graph"), size=24, alignment=64, tile=1)),
    Case(["place-data", "graph", "--size", "24", "--alignment", "3"],
         lambda d: quarn.place_data(model(d, "graph"), size=24, alignment=3), status=2),
    Case(["validate", "graph"], lambda d: quarn.validate(model(d, "graph")), output=None),
    *[Case(["profile-steps", "graph", "programs", "--granularity", g], steps_call(g))
      for g in ("graph", "phase", "step")],
    # Programs that do not fit their graph are refused alike at every granularity.
    *[Case(["profile-steps", "graph", "programs", "--granularity", g], steps_call(g),
           files=files, status=2)
      for g in ("graph", "phase", "step")
      for files in ({"programs": "past-the-end"}, {"programs": "exchange-phase"},
                    {"graph": "two-layer-graph", "programs": "another-op"})],
    Case(["profile-steps", "graph", "programs", "--granularity", "graph", "--regions", "regions"],
         steps_call("graph", regions=True), files={"regions": "unordered"}, status=2),
    Case(["profile-steps", "graph", "programs", "--granularity", "Step"], steps_call("Step"),
         status=2),
    Case(["decode-profile", "layout", "buffer", "--clock-hz", str(CLOCK_HZ), "--regions",
          "regions"],
         lambda d: quarn.decode_profile(model(d, "layout"), (d / "buffer").read_bytes(),
                                        clock_hz=CLOCK_HZ, regions=model(d, "regions"))),
    Case(["decode-profile", "layout", "buffer", "--clock-hz", "1"],
         lambda d: quarn.decode_profile(model(d, "layout"), (d / "buffer").read_bytes(),
                                        clock_hz=1), files={"buffer": "short"}, status=2),
    Case(["decode-profile", "layout", "buffer", "--clock-hz", "-1"],
         lambda d: quarn.decode_profile(model(d, "layout"), b"", clock_hz=-1), status=2),
    Case(["memory-profile", "graph"], lambda d: quarn.memory_profile(model(d, "graph"))),
    Case(["memory-profile", "graph", "--top", "-1"],
         lambda d: quarn.memory_peak_table(quarn.memory_profile(model(d, "graph")), top=-1),
         status=2),
    Case(["profile-summary", "report", "--json"],
         lambda d: quarn.profile_summary(model(d, "report"))),
    Case(["profile-summary", "report", "--by", "kernel", "--top", "3"],
         lambda d: quarn.profile_summary_table(quarn.profile_summary(model(d, "report")),
                                               by="kernel", top=3), output="text"),
    # A report without tiles: no longest tile, every figure 0.
    Case(["profile-summary", "report", "--json"],
         lambda d: quarn.profile_summary(model(d, "report")), files={"report": "r0"}),
    Case(["profile-summary", "report"], lambda d: quarn.profile_summary(model(d, "report")),
         files={"report": "backwards"}, status=2),
    Case(["profile-summary", "report", "--by", "cycles"],
         lambda d: quarn.profile_summary_table(quarn.profile_summary(model(d, "report")),
                                               by="cycles"), status=2),
    # --fail-above compares the decimal value exactly: at the limit is not more than it.
    diff_case("r1000", "r1003", "0.3", 0),
    diff_case("r1000", "r1004", "0.3", 1),
    diff_case("r100000", "r102996", "2.996", 0),
    diff_case("r100000", "r102996", "2.995", 1),
    diff_case("r32", "r33", "3.125", 0),
    diff_case("r32", "r33", "3.12", 1),
    diff_case("r0", "r0", "0", 0),
    *[diff_case("r1000", "r1004", limit, 2) for limit in ("nan", "inf", "1e1", "0x2", "-1", "")],
    # 3.125% exactly rounds up, as a decimal does, not as the nearest double does.
    Case(["profile-diff", "before", "after"],
         lambda d: quarn.profile_diff_table(quarn.profile_diff(model(d, "before"),
                                                               model(d, "after"))),
         files={"before": "r32", "after": "r33"}, output="text"),
    Case(["profile-diff", "before", "after"],
         lambda d: quarn.profile_diff(model(d, "before"), model(d, "after")),
         files={"before": "report", "after": "r1000"}, status=2),
    Case(["profile-diff", "before", "after"],
         lambda d: quarn.profile_diff(model(d, "before"), model(d, "after")),
         files={"before": "backwards", "after": "report"}, status=2),
    Case(["plan-templates", "request", "programs"],
         lambda d: quarn.plan_templates(model(d, "request"), model(d, "programs")), status=1),
    Case(["plan-runs", "request", "programs"],
         lambda d: quarn.plan_runs(model(d, "request"), model(d, "programs")),
         files={"request": "runs-request"}, status=1),
    Case(["plan-runs", "request", "programs"],
         lambda d: quarn.plan_runs(model(d, "request"), model(d, "programs")),
         files={"request": "runs-request", "programs": "no-programs"}, status=2),
    Case(["quantize", "values", "--block-size", "32", "--scales", "s.npy"],
         lambda d: f143.quantize(array(d, "values"), block=32)[0], output="npy"),
    Case(["quantize", "values", "--block-size", "0", "--scales", "s.npy", "-o", "c.npy"],
         lambda d: f143.quantize(array(d, "values"), block=0), output=None, status=2),
    Case(["dequantize", "codes", "--scales", "scales", "--block-size", "32", "-o", "v.npy"],
         lambda d: f143.dequantize(array(d, "codes"), array(d, "scales"), block=32),
         files={"scales": "few-scales"}, output=None, status=2),
    Case(["dequantize", "codes", "--scales", "scales", "--block-size", "32"],
         lambda d: f143.dequantize(array(d, "codes"), array(d, "scales"), block=32),
         output="npy"),
    Case(["example", "unused", "--layers", "101"],
         lambda d: quarn.example(d / "unused", layers=101), output=None, status=2),
]


def case_directory(work, base, case):
    """A directory holding the case's inputs under the names of the module's arguments."""
    directory = base / "case"
    directory.mkdir()
    names = {arg: arg for arg in case.args if (work / arg).is_file()}
    names.update(case.files)
    for name, source in names.items():
        shutil.copy(work / source, directory / name)
    return directory


def run_command(quarn_command, directory, args, output):
    target = directory / "command.out"
    extra = ["-o", str(target)] if output in ("-o", "text", "npy") else []
    done = subprocess.run([os.path.abspath(quarn_command), "--quiet", *args, *extra],
                          cwd=directory, capture_output=True, text=True)
    return done, target


def option_and_reason(message):
    """("fail_above", reason) of "--fail-above: reason", "--tile reason" (the command's words)
    or "profile_diff: fail_above reason" (the module's)."""
    match = re.fullmatch(r"--([\w-]+):? (.*)", message) or re.fullmatch(r"\w+: (\w+):? (.*)",
                                                                       message)
    assert match, message
    return match.group(1).replace("-", "_"), match.group(2)


@pytest.mark.parametrize("case", CASES, ids=lambda case: " ".join(
    [*case.args, *(f"{k}={v}" for k, v in case.files.items())]))
def test_both_faces_give_the_same_answer_error_and_words(quarn_command, work, tmp_path, case):
    directory = case_directory(work, tmp_path, case)
    done, target = run_command(quarn_command, directory, case.args, case.output)
    assert done.returncode == case.status, done.stderr
    if case.status == 0:
        result = case.call(directory)
        if case.output == "-o":
            quarn.write(result, tmp_path / "python.out")
            assert (tmp_path / "python.out").read_bytes() == target.read_bytes()
        elif case.output == "text":
            assert result == target.read_text()
        elif case.output == "npy":
            written = array(directory, "command.out")
            assert written.dtype == result.dtype and written.shape == result.shape
            assert written.tobytes() == result.tobytes()
        return
    with pytest.raises(Exception) as raised:
        case.call(directory)
    error = raised.value
    command_message = done.stderr.splitlines()[0].removeprefix("quarn: ")
    if case.status == 1:
        assert isinstance(error, quarn.PlanError)
        if hasattr(error, "diff"):
            assert command_message == str(error).replace("fail_above", "--fail-above")
        else:
            # The command names the file whose content the planner refused.
            assert command_message.endswith(": " + str(error))
        return
    assert isinstance(error, (quarn.InputError, ValueError, TypeError, OSError))
    assert not isinstance(error, quarn.PlanError)
    if isinstance(error, quarn.InputError):
        assert command_message == str(error)
        assert error.file is None
    else:
        # A usage error: the same reason after each face's name of the option.
        assert option_and_reason(command_message)[1] == option_and_reason(str(error))[1]


def test_the_command_writes_the_comparison_before_it_trips(quarn_command, work):
    """--fail-above decides the exit status only: the -o file holds the comparison either way."""
    done, target = run_command(quarn_command, work,
                               ["profile-diff", "r1000", "r1004", "--json", "--fail-above", "0.3"],
                               "-o")
    assert done.stderr == ("quarn: the total cycles grew by 0.40%, more than the 0.3% that "
                           "--fail-above allows\n")
    assert done.returncode == 1
    with pytest.raises(quarn.PlanError) as raised:
        quarn.profile_diff(model(work, "r1000"), model(work, "r1004"), fail_above=0.3)
    path = work / "python-diff.json"
    quarn.write(raised.value.diff, path)
    assert path.read_bytes() == target.read_bytes()


def test_a_report_that_is_not_whole_names_the_tile_by_position_and_identifier(work):
    with pytest.raises(quarn.InputError) as raised:
        quarn.profile_summary(model(work, "backwards"))
    assert str(raised.value) == (
        "report: tile 0 (physical 9), sample 1: phase 2 comes after phase 3 of sample 0")
    assert raised.value.input == "report"
