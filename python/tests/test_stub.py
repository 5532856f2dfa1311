"""The stubs name exactly what the modules define: every public name, and every public member of
each class."""

import ast
import inspect
import pathlib

import pytest

import quarn
from quarn import _quarn, f143

PACKAGE = pathlib.Path(quarn.__file__).parent


def stub_names(stub):
    """{top-level name: set of member names (None for a non-class)}."""
    names = {}
    for node in ast.parse((PACKAGE / stub).read_text()).body:
        if isinstance(node, ast.ClassDef):
            members = set()
            for item in node.body:
                if isinstance(item, (ast.FunctionDef, ast.ClassDef)):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign):
                    members.add(item.target.id)
                elif isinstance(item, ast.Assign):
                    members.update(target.id for target in item.targets)
            names[node.name] = members
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = None
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = None
        elif isinstance(node, ast.Assign):  # an alias of a class
            names.update((target.id, None) for target in node.targets)
    return names


def public(names):
    return {name for name in names if not name.startswith("__") or name == "__version__"}


def own_members(cls):
    return {name for name in vars(cls) if not name.startswith("__")}


@pytest.mark.parametrize("module, stub", [(_quarn, "_quarn.pyi"), (f143, "f143.pyi")])
def test_stub_names_what_the_module_defines(module, stub):
    stubbed = stub_names(stub)
    defined = {name for name in dir(module)
               if not name.startswith("__") or name == "__version__"}
    if module is f143:
        defined = set(f143.__all__)
    assert public(stubbed) == defined
    for name, members in stubbed.items():
        value = getattr(module, name)
        if members is not None and inspect.isclass(value) and issubclass(value, Exception):
            continue  # an exception's fields are set on each instance
        if members is not None and inspect.isclass(value):
            assert public(members) == own_members(value), name
        elif members is not None:  # a submodule described as a class
            assert members == {n for n in dir(value) if not n.startswith("__")}, name
