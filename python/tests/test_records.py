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


def test_nested_records_are_edited_in_place_and_lists_by_assignment():
    allocation = alias_allocation()
    allocation.kind.value.source.index = 9
    assert allocation.kind.value == Kind.HomeAlias(quarn.TensorId(9))
    layout = quarn.Layout(tiles=[1, 2])
    layout.tiles.append(3)  # a copy
    assert layout.tiles == [1, 2]
    layout.tiles = [1, 2, 3]
    assert layout.tiles == [1, 2, 3]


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


def test_step_ranges_are_phase_ranges():
    assert quarn.StepRange is quarn.PhaseRange
