"""Models built or changed in Python meet the checks a file meets: every planner and writer refuses
what the file readers would refuse, with the InputError a broken file gives, and writes nothing."""

import pathlib

import pytest

import quarn

EXAMPLES = pathlib.Path(__file__).parents[2] / "docs" / "examples"


def read(name):
    return quarn.read(EXAMPLES / name)


def graph_with_allocation_on(tile):
    graph = read("graph.json")
    allocations = graph.schedule.allocations
    allocations[0].tile = tile
    graph.schedule.allocations = allocations
    return graph


def reservations_with_first(start, end):
    reservations = read("reservations.json")
    first = reservations[0]
    reservations[0] = (quarn.AddressRange(start, end), first[1])
    return reservations


def regions_with(name=None, phases=None):
    regions = read("semantic-regions.json")
    if name is not None:
        regions[0].name = name
    if phases is not None:
        regions[0].phases = phases
    return regions


def layout():
    return read("profile-layout.json")


def buffer():
    return (EXAMPLES / "result.bin").read_bytes()


def programs():
    return read("lowered-programs.json")


# (call, the argument named, the pointer, part of the reason)
REFUSED = [
    (lambda: quarn.memory_profile(graph_with_allocation_on(63)), "graph",
     "/schedule/allocations/0/tile", "tile 63 is not a tile of the schedule (tile_count 2)"),
    (lambda: quarn.place_data(graph_with_allocation_on(63), size=16), "graph",
     "/schedule/allocations/0/tile", "is not a tile of the schedule"),
    (lambda: quarn.relocate(read("graph.json"), reservations_with_first(0x64000, 0x5c000)),
     "reservations", "/reservations/0/0", "a range's end lies before its start"),
    (lambda: quarn.relocate(read("graph.json"), reservations_with_first(0x5c001, 0x64000)),
     "reservations", "/reservations/0/0", "is not aligned to 0x4000-byte elements"),
    (lambda: quarn.decode_profile(layout(), buffer(), clock_hz=1,
                                  regions=regions_with(name="r" * 20000)),
     "regions", "/regions/0/name", "a text of 20000 bytes is longer than the 4096 bytes"),
    (lambda: quarn.profile_steps(read("graph.json"), programs(), granularity="step",
                                 regions=regions_with(phases=quarn.PhaseRange(5, 1))),
     "regions", "/regions/0/phases", "a range's end lies before its start"),
    (lambda: quarn.write(regions_with(name="n" * 5000), "unused.json"), "model",
     "/regions/0/name", "a text of 5000 bytes"),
]


@pytest.mark.parametrize("call, argument, pointer, reason", REFUSED,
                         ids=["allocation-tile", "allocation-tile-place", "reservation-reversed",
                              "reservation-unaligned", "long-region-name", "phase-range-reversed",
                              "write-long-name"])
def test_a_model_the_reader_would_refuse_is_an_input_error(tmp_path, monkeypatch, call, argument,
                                                           pointer, reason):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(quarn.InputError) as raised:
        call()
    assert (raised.value.input, raised.value.pointer) == (argument, pointer)
    assert reason in raised.value.reason
    assert list(tmp_path.iterdir()) == []  # a refused write leaves nothing


def test_a_report_no_reader_could_read_is_neither_written_nor_made_columns(tmp_path):
    report = quarn.decode_profile(layout(), buffer(), clock_hz=1).records()
    tiles = report.tiles
    sample = tiles[0].samples[0]
    sample.step.operation = "o" * 20000
    samples = tiles[0].samples
    samples[0] = sample
    tiles[0].samples = samples
    report.tiles = tiles
    path = tmp_path / "report.json"
    with pytest.raises(quarn.InputError, match="/tiles/0/samples/0/step/operation"):
        quarn.write(report, path)
    assert not path.exists()
    with pytest.raises(quarn.InputError, match="longer than"):
        quarn.ColumnarProfileReport.from_records(report)
    with pytest.raises(quarn.InputError, match="longer than"):
        quarn.profile_summary(report)


def test_a_checked_model_is_checked_again_after_any_change():
    graph = read("graph.json")
    quarn.memory_profile(graph)
    schedule = graph.schedule  # a view: its change reaches the graph
    schedule.tile_count = 1
    with pytest.raises(quarn.InputError, match="is not a tile of the schedule"):
        quarn.memory_profile(graph)
    schedule.tile_count = 2
    quarn.memory_profile(graph)


def label_too_long(program):
    """`program` with a text longer than a file may hold, changed through its fields."""
    steps = program.steps
    compute = steps[0].value
    compute.command.metadata = {"label": "x" * 5000}
    steps[0].value = compute
    program.steps = steps
    return program


def test_a_checked_list_is_checked_again_when_an_element_changes_or_is_replaced():
    graph = read("graph.json")
    broken = label_too_long(programs()[0])  # changed before any check
    given = programs()
    quarn.profile_steps(graph, given, granularity="step")
    steps = given[0].steps
    label_too_long(given[0])  # the same element, changed
    with pytest.raises(quarn.InputError, match="^programs: /programs/0/steps/0/"):
        quarn.profile_steps(graph, given, granularity="step")
    given[0].steps = steps
    quarn.profile_steps(graph, given, granularity="step")
    quarn.profile_steps(graph, given, granularity="step")  # passed, and remembered
    with pytest.raises(quarn.InputError, match="^programs: /programs/0/steps/0/"):
        quarn.profile_steps(graph, [broken] + given[1:], granularity="step")
