"""The columnar profile models: their columns say what their records say, they convert to records
and back, and a whole chip's profile goes to NumPy and pandas without an object per row."""

import gc
import pickle
import subprocess
import sys
import time

import numpy as np
import pytest

import quarn

KINDS = ["Exchange", "Compute", "Synchronization", "Idle"]


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    """A small example's profile, decoded with its semantic regions."""
    directory = tmp_path_factory.mktemp("example")
    quarn.example(directory, tiles=40, layers=2)
    return quarn.decode_profile(quarn.read(directory / "profile-layout.json"),
                                (directory / "result.bin").read_bytes(), clock_hz=1850000000,
                                regions=quarn.read(directory / "regions.json"))


@pytest.fixture(scope="module")
def steps_file(examples_dir):
    return quarn.read(examples_dir / "profile-steps.json")


@pytest.fixture(scope="module")
def layout(examples_dir):
    return quarn.read(examples_dir / "profile-layout.json")


def texts(columns, name):
    """A text column decoded through its names; None where a row has none."""
    names = columns[name + "_names"]
    return [None if code < 0 else names[code] for code in columns[name]]


def first_metadata(step, name):
    return next((entry.value for entry in step.metadata if entry.name == name), None)


def step_fields(steps):
    """The step columns of `steps`, from the records."""
    return {
        "local_index": [step.local_index for step in steps],
        "phase": [step.phase for step in steps],
        "epoch": [step.epoch for step in steps],
        "kind": [step.kind.name for step in steps],
        "operation": [step.operation for step in steps],
        "kernel": [step.kernel for step in steps],
        "metadata_count": [len(step.metadata) for step in steps],
        "semantic_region": [first_metadata(step, "semantic_region") for step in steps],
    }


def assert_step_columns(columns, steps):
    expected = step_fields(steps)
    for name in ("local_index", "phase", "epoch", "metadata_count"):
        assert columns[name].tolist() == expected[name], name
    assert columns["kind_names"] == KINDS
    assert [KINDS[code] for code in columns["kind"]] == expected["kind"]
    for name in ("operation", "kernel", "semantic_region"):
        assert texts(columns, name) == expected[name], name


def test_report_columns_say_what_its_records_say(report):
    records = report.records()
    samples = [(tile.physical_tile, sample) for tile in records.tiles for sample in tile.samples]
    columns = report.columns()
    assert columns["physical_tile"].tolist() == [tile for tile, _ in samples]
    assert columns["start_cycle"].tolist() == [sample.start_cycle for _, sample in samples]
    assert columns["end_cycle"].tolist() == [sample.end_cycle for _, sample in samples]
    assert columns["cycles"].tolist() == [(sample.end_cycle - sample.start_cycle) % 2**32
                                          for _, sample in samples]
    assert_step_columns(columns, [sample.step for _, sample in samples])
    assert any(region is not None for region in texts(columns, "semantic_region"))


def test_steps_and_layout_columns_say_what_their_records_say(steps_file, layout):
    records = steps_file.records()
    columns = steps_file.columns()
    assert columns["tile"].tolist() == [tile.tile for tile in records.tiles
                                        for _ in tile.profile.steps]
    assert_step_columns(columns, [step for tile in records.tiles for step in tile.profile.steps])
    records = layout.records()
    columns = layout.columns()
    assert columns["physical_tile"].tolist() == [tile.physical_tile for tile in records.tiles
                                                 for _ in tile.steps]
    assert_step_columns(columns, [step for tile in records.tiles for step in tile.steps])


def test_metadata_columns_are_chosen_by_name(steps_file):
    steps = [step for tile in steps_file.records().tiles for step in tile.profile.steps]
    names = sorted({entry.name for step in steps for entry in step.metadata} - {"semantic_region"})
    columns = steps_file.columns(metadata=names)
    assert "semantic_region" not in columns
    for name in names:
        assert texts(columns, name) == [first_metadata(step, name) for step in steps], name
    for reserved in (["kernel"], ["phase_names"], ["active", "active"]):
        with pytest.raises(ValueError, match="would replace another column"):
            steps_file.columns(metadata=reserved)


def test_tiles_are_read_only_views_that_keep_their_model_alive(report):
    tile = quarn.ColumnarProfileReport.from_records(report.records()).tiles[1]
    gc.collect()
    assert len(tile) > 1
    records = tile.steps.steps()
    assert [tile.sample(i).step for i in range(len(tile))] == [records[r] for r in tile.rows]
    assert tile.sample(len(tile) - 1).end_cycle == tile.end_cycles[-1]
    with pytest.raises(ValueError):
        tile.start_cycles[0] = 0
    with pytest.raises(IndexError):
        tile.sample(len(tile))
    with pytest.raises(AttributeError):
        tile.physical_tile = 3


def test_profile_table_reads_like_its_steps(layout):
    table = layout.tiles[0].steps
    steps = table.steps()
    assert len(table) == len(steps) > 1
    assert table[0] == steps[0] and table[-1] == steps[-1]
    with pytest.raises(IndexError):
        table[len(steps)]
    rebuilt = quarn.ProfileTable.from_steps(steps)
    assert rebuilt == table and rebuilt.steps() == steps
    assert pickle.loads(pickle.dumps(table)) == table
    assert_step_columns(table.columns(), steps)


@pytest.mark.parametrize("name", ["profile-report.json", "profile-steps.json",
                                  "profile-layout.json"])
def test_models_convert_to_records_and_back(examples_dir, tmp_path, name):
    model = quarn.read(examples_dir / name)
    again = type(model).from_records(model.records())
    assert again == model
    assert pickle.loads(pickle.dumps(model)) == model
    quarn.write(again, tmp_path / name)
    assert (tmp_path / name).read_bytes() == (examples_dir / name).read_bytes()


def test_to_pandas_gives_categoricals_and_numbers(report):
    pd = pytest.importorskip("pandas")
    frame = report.to_pandas()
    columns = report.columns()
    assert len(frame) == len(columns["cycles"])
    for name in ("kind", "operation", "kernel", "semantic_region"):
        assert isinstance(frame[name].dtype, pd.CategoricalDtype), name
    assert frame["kind"].cat.categories.tolist() == KINDS
    assert frame["kernel"].astype(object).tolist() == texts(columns, "kernel")
    assert frame["semantic_region"].isna().tolist() == [c < 0 for c in columns["semantic_region"]]
    for name in ("physical_tile", "local_index", "phase", "start_cycle", "end_cycle"):
        assert frame[name].dtype == np.uint32, name
    # Wide enough that a whole chip's cycles add up without wrapping.
    assert frame["cycles"].dtype == np.int64


def test_memory_profile_columns_and_frame(examples_dir):
    pd = pytest.importorskip("pandas")
    profile = quarn.read(examples_dir / "memory-profile.json")
    regions = [(tile, region) for tile in profile.tiles for region in tile.regions]
    columns = profile.columns()
    assert columns["logical_tile"].tolist() == [tile.logical_tile for tile, _ in regions]
    assert columns["address"].tolist() == [region.address for _, region in regions]
    assert columns["live_until"].tolist() == [region.live_until for _, region in regions]
    assert texts(columns, "name") == [region.name for _, region in regions]
    assert texts(columns, "category") == [region.category for _, region in regions]
    assert [t if has else None for t, has in zip(columns["tensor"].tolist(),
                                                 columns["has_tensor"])] == \
        [region.tensor for _, region in regions]
    frame = profile.to_pandas()
    assert isinstance(frame["category"].dtype, pd.CategoricalDtype)
    assert str(frame["tensor"].dtype) == "UInt64"
    assert frame["tensor"].isna().tolist() == [region.tensor is None for _, region in regions]
    assert "has_tensor" not in frame


def test_the_module_imports_and_builds_columns_without_pandas(examples_dir):
    code = ("import sys; sys.modules['pandas'] = None; import quarn; "
            f"r = quarn.read({str(examples_dir / 'profile-report.json')!r}); "
            "assert len(r.columns()['cycles']) > 0")
    subprocess.run([sys.executable, "-c", code], check=True)


@pytest.fixture(scope="module")
def whole_chip(tmp_path_factory):
    """Every tile's steps of a full-chip example, profiled step by step."""
    directory = tmp_path_factory.mktemp("example")
    quarn.example(directory, layers=4)  # about 37 steps per tile
    graph = quarn.read(directory / "graph.json")
    programs = quarn.read(directory / "programs.json")
    return quarn.profile_steps(graph, programs, granularity="step",
                               regions=quarn.read(directory / "regions.json"))


def test_a_whole_chip_goes_to_columns_without_an_object_per_row(whole_chip):
    pd = pytest.importorskip("pandas")
    assert len(whole_chip.tiles) == 1472
    gc.collect()
    objects = len(gc.get_objects())
    start = time.perf_counter()
    columns = whole_chip.columns()
    frame = quarn._tables.frame(columns)
    elapsed = time.perf_counter() - start
    rows = len(columns["local_index"])
    assert rows > 50_000
    assert len(gc.get_objects()) - objects < 1000
    assert not any(frame[name].dtype == object for name in frame)
    assert elapsed < 10, f"{rows} rows took {elapsed:.1f} s"
