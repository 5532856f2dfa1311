"""Random arrays, shapes and dtypes into every array entry point: each call returns the format's
answer or raises TypeError/ValueError; nothing crashes the interpreter."""

import os

import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import f143_numpy
from quarn import f143

# The sanitizer build runs the module an order of magnitude slower.
EXAMPLES = 25 if os.environ.get("QUARN_SANITIZED") else 150
SETTINGS = settings(max_examples=EXAMPLES, deadline=None, derandomize=True, database=None,
                    suppress_health_check=[HealthCheck.too_slow])

DTYPES = st.one_of(hnp.floating_dtypes(endianness="="), hnp.integer_dtypes(endianness="="),
                   hnp.unsigned_integer_dtypes(endianness="="), hnp.boolean_dtypes(),
                   st.just(np.dtype(">f4")), st.just(np.dtype("<U3")))
SHAPES = hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=9)


def arrays(dtype=DTYPES):
    return hnp.arrays(dtype, SHAPES, elements=None, fill=st.nothing()).flatmap(
        lambda a: st.sampled_from([a, a.T, a[::2] if a.ndim else a]))


@SETTINGS
@given(arrays(), st.integers(-3, 70), st.integers(-1, 3))
def test_quantize_answers_or_refuses(x, block, threads):
    try:
        codes, scales = f143.quantize(x, block=block, threads=threads)
    except TypeError:
        assert not (x.dtype.kind == "f" and x.dtype.itemsize == 4)
        return
    except ValueError:
        assert block < 1 or threads < 0
        return
    expected = f143_numpy.quantize(np.ascontiguousarray(x, dtype=np.float32), block)
    np.testing.assert_array_equal(codes, expected[0])
    np.testing.assert_array_equal(scales, expected[1])


@SETTINGS
@given(arrays(), arrays(), st.integers(-1, 40))
def test_dequantize_answers_or_refuses(codes, scales, block):
    try:
        values = f143.dequantize(codes, scales, block=block)
    except (TypeError, ValueError):
        return
    assert values.shape == codes.shape and values.dtype == np.float32
    expected = f143_numpy.dequantize(codes, scales, block)
    np.testing.assert_array_equal(values.view(np.uint32), expected.view(np.uint32))


@SETTINGS
@given(arrays(), arrays())
def test_element_wise_functions_answer_or_refuse(first, second):
    for call in (lambda: f143.from_f32(first, second), lambda: f143.to_f32(first, second),
                 lambda: f143.from_scaled_f32(first), lambda: f143.scale(first)):
        try:
            call()
        except (TypeError, ValueError):
            pass


# Broken files and broken models: the documented examples, changed at random, into every reader
# and every planner. Each call answers or raises the module's ValueError subclasses or TypeError.

import copy  # noqa: E402

import pytest  # noqa: E402

import quarn  # noqa: E402
from conftest import SOURCE_DIR  # noqa: E402

EXAMPLES = SOURCE_DIR / "docs" / "examples"
REFUSALS = (ValueError, TypeError)


@SETTINGS
@given(st.sampled_from(sorted(p.name for p in EXAMPLES.glob("*.json"))), st.data())
def test_broken_files_are_refused_with_their_name(tmp_path_factory, name, data):
    text = (EXAMPLES / name).read_bytes()
    start = data.draw(st.integers(0, len(text)))
    end = data.draw(st.integers(start, min(len(text), start + 40)))
    text = text[:start] + data.draw(st.binary(max_size=12)) + text[end:]
    path = tmp_path_factory.mktemp("broken") / name
    path.write_bytes(text)
    try:
        quarn.read(path)
    except quarn.FileFormatError as error:
        assert error.file == str(path)


def fields(record):
    return sorted(name for name, member in vars(type(record)).items()
                  if isinstance(member, property) and member.fset is not None)


NUMBERS = st.sampled_from([0, 1, 2, 7, 255, 4096, 0x5C000, 0x7FFFF, 2**16 - 1, 2**32 - 1, 2**32,
                           2**63, -1])


def mutated(value, data, depth=0):
    """`value` with one number, text, list entry or variant somewhere inside it changed."""
    if isinstance(value, bool):
        return not value
    if isinstance(value, int):
        return data.draw(NUMBERS)
    if isinstance(value, str):
        return data.draw(st.sampled_from(["", "x", "gemm_f16", "encoder.layer0", "é" * 5000]))
    if isinstance(value, list):
        if not value:
            return value
        i = data.draw(st.integers(0, len(value) - 1))
        action = data.draw(st.sampled_from(["change", "change", "drop", "repeat"]))
        if action == "drop":
            return value[:i] + value[i + 1:]
        if action == "repeat":
            return value + [value[i]]
        return value[:i] + [mutated(value[i], data, depth + 1)] + value[i + 1:]
    if isinstance(value, dict):
        return {key: mutated(item, data, depth + 1) for key, item in value.items()}
    names = fields(value) if depth < 12 and value is not None else []
    if not names:
        return value
    name = data.draw(st.sampled_from(names))
    try:
        setattr(value, name, mutated(getattr(value, name), data, depth + 1))
    except TypeError:
        pass  # a value the field cannot hold is refused at the attribute already
    return value


def changed_in_place(value, data, depth=0):
    """Changes `value` where it lies, as a notebook would: through a nested record (a view whose
    changes reach its owner), by editing a list field's copy and assigning it back, by assigning a
    shorter list and then the old one again (what the old list holds must outlive both), or by
    giving an enum field any integer."""
    if isinstance(value, list):
        if value:
            i = data.draw(st.integers(0, len(value) - 1))
            value[i] = changed_in_place(value[i], data, depth + 1)
        return value
    names = fields(value) if depth < 12 and value is not None else []
    if not names:
        return mutated(value, data, depth)
    name = data.draw(st.sampled_from(names))
    current = getattr(value, name)
    try:
        if isinstance(current, enum_types()):
            setattr(value, name, type(current)(data.draw(st.integers(-1, 8))))
        elif isinstance(current, list):
            setattr(value, name, current[:1])
            setattr(value, name, changed_in_place(current, data, depth + 1))
        elif fields(current):
            changed_in_place(current, data, depth + 1)  # a view: the owner changes with it
        else:
            setattr(value, name, mutated(current, data, depth + 1))
    except (TypeError, ValueError):
        pass  # refused where it was made: an enum value it does not name, a type it cannot hold
    return value


def enum_types():
    return tuple(member for member in vars(quarn).values()
                 if isinstance(member, type) and hasattr(member, "__members__"))


def change(model, data):
    """`model` changed one to three times, by copies assigned back or in place."""
    for _ in range(data.draw(st.integers(1, 3))):
        if data.draw(st.booleans()):
            model = mutated(model, data)
        else:
            model = changed_in_place(model, data)
    return model


@pytest.fixture(scope="module")
def models():
    read = lambda name: quarn.read(EXAMPLES / name)  # noqa: E731
    return {name: read(name) for name in (
        "graph.json", "reservations.json", "lowered-programs.json", "semantic-regions.json",
        "two-layer-graph.json", "two-layer-programs.json", "template-request.json",
        "exchange-compute-runs-request.json", "memory-profile.json")}


PLANNERS = {
    "validate": lambda m: quarn.validate(m["graph.json"]),
    "relocate": lambda m: quarn.relocate(m["graph.json"], m["reservations.json"]),
    "memory_profile": lambda m: quarn.memory_profile(m["graph.json"]),
    "place_executables": lambda m: quarn.place_executables(m["graph.json"], size=0x180,
                                                           runtime_end=0x60000),
    "place_data": lambda m: quarn.place_data(m["graph.json"], size=0x20, runtime_end=0x60000),
    "profile_steps": lambda m: quarn.profile_steps(
        m["graph.json"], m["lowered-programs.json"], granularity="step",
        regions=m["semantic-regions.json"]),
    "plan_templates": lambda m: quarn.plan_templates(m["template-request.json"],
                                                     m["two-layer-programs.json"]),
    "plan_runs": lambda m: quarn.plan_runs(m["exchange-compute-runs-request.json"],
                                           m["two-layer-programs.json"]),
    "memory_peak_table": lambda m: quarn.memory_peak_table(m["memory-profile.json"]),
}
# Which models each planner reads, so that a change lands where it is read.
READS = {"validate": ["graph.json"], "relocate": ["graph.json", "reservations.json"],
         "memory_profile": ["graph.json"], "place_executables": ["graph.json"],
         "place_data": ["graph.json"],
         "profile_steps": ["graph.json", "lowered-programs.json", "semantic-regions.json"],
         "plan_templates": ["template-request.json", "two-layer-programs.json"],
         "plan_runs": ["exchange-compute-runs-request.json", "two-layer-programs.json"],
         "memory_peak_table": ["memory-profile.json"]}


@pytest.mark.parametrize("planner", sorted(PLANNERS))
def test_planners_answer_or_refuse_broken_models(models, planner):
    @SETTINGS
    @given(st.data())
    def check(data):
        inputs = dict(models)
        for name in READS[planner]:
            model = inputs[name]
            inputs[name] = change(copy.deepcopy(model), data)
        try:
            PLANNERS[planner](inputs)
        except REFUSALS:
            pass

    check()


@pytest.mark.parametrize("name", ["graph.json", "reservations.json", "lowered-programs.json",
                                  "semantic-regions.json", "template-request.json",
                                  "exchange-compute-runs-request.json", "memory-profile.json"])
def test_a_changed_model_is_written_only_as_a_file_that_reads_back(models, tmp_path_factory,
                                                                   name):
    directory = tmp_path_factory.mktemp("written")

    @SETTINGS
    @given(st.data())
    def check(data):
        model = change(copy.deepcopy(models[name]), data)
        path = directory / name
        path.unlink(missing_ok=True)
        try:
            quarn.write(model, path)
        except REFUSALS:
            assert not path.exists()
            return
        assert quarn.read(path) == model

    check()
