"""The record classes of the file models: construction, repr, equality, pickling and copies, on a
flat record and on sum types whose variants are nested classes."""

import copy
import pickle

import pytest

import quarn

Kind = quarn.AllocationKind


def alias_allocation():
    return quarn.Allocation(tensor=quarn.TensorId(3), tile=5, address=0x60000, size=64,
                            live_from=1, live_until=4, kind=Kind(Kind.HomeAlias(quarn.TensorId(4))))


def test_repr_names_nested_variants_by_their_outer_class():
    assert repr(Kind(Kind.HomeAlias(source=quarn.TensorId(4)))) == (
        "AllocationKind(value=AllocationKind.HomeAlias(source=TensorId(index=4)))")
    assert repr(quarn.PhaseRange(1, 3)) == "PhaseRange(start=1, end=3)"


def test_positional_and_keyword_construction_agree_and_unset_fields_keep_defaults():
    by_position = quarn.Allocation(quarn.TensorId(3), 5, 0x60000, 64, 1, 4,
                                   Kind(Kind.HomeAlias(quarn.TensorId(4))))
    assert by_position == alias_allocation()
    assert quarn.ExchangeComputeRunsRequest(tile=1).enabled is True
    assert quarn.Allocation().kind.value == Kind.Home()


@pytest.mark.parametrize("record", [
    alias_allocation(),
    quarn.Phase(quarn.Phase.Exchange([quarn.Transfer(0, 1, quarn.TensorId(2), 64, None)])),
    quarn.LoweredTileStep(quarn.LoweredTileStep.Exchange(phase=2, epoch=1, row=[9, 8])),
    quarn.TemplateValue(quarn.TemplateValue.RecordOffset(slot=1, offset=-12)),
    quarn.TileExecutablePlacement(tile=1, packed=quarn.PackedExecutableObjects(
        relocations={0x100: 0x60000}, placed=[quarn.AddressRange(0x60000, 0x60100)])),
], ids=["allocation", "phase", "lowered-step", "template-value", "placement"])
def test_pickle_and_copies_are_equal_and_independent(record):
    assert pickle.loads(pickle.dumps(record)) == record
    duplicate = copy.deepcopy(record)
    assert duplicate == record and duplicate is not record
    assert copy.copy(record) == record


def test_equality_sees_the_variant_and_its_fields():
    step = quarn.LoweredTileStep(quarn.LoweredTileStep.Exchange(phase=2, epoch=1, row=[9, 8]))
    other = quarn.LoweredTileStep(quarn.LoweredTileStep.Exchange(phase=2, epoch=1, row=[9, 7]))
    idle = quarn.LoweredTileStep(quarn.LoweredTileStep.IdleCompute(quarn.OpId(0), 2))
    assert step != other and step != idle
    assert step.value.row == [9, 8]


def test_a_record_field_is_a_view_and_every_other_field_a_copy():
    allocation = alias_allocation()
    allocation.kind.value = Kind.HomeAlias(quarn.TensorId(9))  # kind: a view of the record's
    assert allocation.kind.value == Kind.HomeAlias(quarn.TensorId(9))
    allocation.kind.value.source.index = 10  # value of a sum type: a copy
    assert allocation.kind.value == Kind.HomeAlias(quarn.TensorId(9))
    layout = quarn.Layout(tiles=[1, 2])
    layout.tiles.append(3)  # a copy
    assert layout.tiles == [1, 2]
    layout.tiles = [1, 2, 3]
    assert layout.tiles == [1, 2, 3]


def test_what_a_field_hands_out_survives_any_assignment_to_its_owner():
    """Elements of a list field and the value of a sum type are the caller's: reassigning the
    owner frees or retypes nothing they refer to (under AddressSanitizer in CI)."""
    schedule = quarn.Schedule(phases=[quarn.Phase(quarn.Phase.Compute(op=quarn.OpId(i)))
                                      for i in range(3)])
    phases = schedule.phases
    schedule.phases = phases[:1]
    schedule.phases = []
    assert [phase.value.op.index for phase in phases] == [0, 1, 2]
    phases[0].value = quarn.Phase.Exchange()
    assert schedule.phases == []

    graph = quarn.ExecutableGraph(schedule=quarn.Schedule(phases=phases))
    nested = graph.schedule  # a view, which keeps the graph alive
    kept = nested.phases
    del graph
    nested.phases = kept[:1]
    assert len(kept) == 3 and len(nested.phases) == 1

    step = quarn.LoweredTileStep(quarn.LoweredTileStep.Compute(
        quarn.LoweredComputeCommand(phase=7)))
    value = step.value
    step.value = quarn.LoweredTileStep.Exchange(phase=1, epoch=2, row=[1, 2, 3])
    assert value.command.phase == 7
    assert step.value.row == [1, 2, 3]


@pytest.mark.parametrize("build", [
    lambda: quarn.TensorId(index="4"),
    lambda: quarn.Layout(tiles=[70000]),  # tiles are 16-bit
    lambda: quarn.Allocation(kind=quarn.TensorId(1)),
    lambda: quarn.Phase(quarn.Transfer()),
    lambda: quarn.TensorId(1, 2),
    lambda: quarn.TensorId(number=1),
], ids=["text-for-number", "out-of-range", "wrong-record", "wrong-variant", "too-many",
        "unknown-field"])
def test_a_field_of_the_wrong_type_is_a_type_error(build):
    with pytest.raises(TypeError):
        build()


def test_assigning_a_field_of_the_wrong_type_is_a_type_error():
    plans = quarn.StaticTemplatePlans()
    with pytest.raises(TypeError):
        plans.end_cursor = -1
    with pytest.raises(TypeError):
        plans.plans = [quarn.TemplateValue()]


def test_a_wrong_value_is_named_by_its_type_and_a_large_model_prints_in_a_few_lines():
    tiles = list(range(1472))
    graph = quarn.ExecutableGraph(schedule=quarn.Schedule(
        layouts=[quarn.Layout(quarn.TensorId(i), tiles) for i in range(200)]))
    for value, type_name in [(None, "NoneType"), (5, "int"), (graph, "ExecutableGraph")]:
        with pytest.raises(TypeError, match=f"^field schedule cannot hold a value of type "
                                            f"{type_name}$"):
            graph.schedule = value
    shown = repr(graph)
    assert len(shown) < 2000
    assert "tiles=[0, 1, 2, ..., 1471]" in shown and "TensorId(index=199)" in shown
    with pytest.raises(TypeError) as refused:  # pybind11's own message quotes the arguments
        quarn.memory_profile(graph, 5)
    assert len(str(refused.value)) < 4000
    assert repr(quarn.Layout(tiles=[1, 2, 3, 4, 5, 6])).count(", ") == 8  # short lists whole


@pytest.mark.parametrize("make", [
    lambda: quarn.ProfileGranularity(99),
    lambda: quarn.Sharding(7),
    lambda: quarn.ProfileStepKind(-1),
], ids=["granularity", "sharding", "step-kind"])
def test_an_enum_refuses_a_value_it_does_not_name(make):
    with pytest.raises(ValueError, match="is not a value of"):
        make()


def test_an_enum_pickles_and_converts_like_an_int():
    for member in quarn.Sharding.__members__.values():
        assert pickle.loads(pickle.dumps(member)) == member
        assert quarn.Sharding(int(member)) == member


def test_step_ranges_are_phase_ranges():
    assert quarn.StepRange is quarn.PhaseRange
