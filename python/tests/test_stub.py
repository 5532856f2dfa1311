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


def split_parameters(text):
    """The parameters of a signature's text, split at the commas outside brackets."""
    parts, depth, current = [], 0, ""
    for char in text:
        if char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += char
    if current.strip():
        parts.append(current.strip())
    return parts


def literal(text):
    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        return ...


def runtime_signatures(function):
    """[(name, keyword-only, default or None or ... when not a literal, has default)] per
    signature that pybind11 writes at the head of the docstring (one per overload)."""
    name = function.__name__
    lines = [line.split(". ", 1)[1] if line[:1].isdigit() else line
             for line in function.__doc__.splitlines()]
    signatures = []
    for line in lines:
        if not line.startswith(name + "("):
            continue
        end = line.rindex(") ->") if ") ->" in line else line.rindex(")")
        inner = line[len(name) + 1:end]
        parameters, keyword_only = [], False
        for part in split_parameters(inner):
            if part == "*":
                keyword_only = True
                continue
            head, _, default = part.partition(" = ")
            parameter = head.split(":")[0].strip()
            if parameter in ("self", "*args", "**kwargs"):
                continue
            parameters.append((parameter, keyword_only, bool(default),
                               literal(default) if default else None))
        signatures.append(parameters)
    return [s for s in signatures if s] or signatures[:1]


def stub_signature(node):
    arguments = node.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [None] * (len(positional) - len(arguments.defaults)) + arguments.defaults
    parameters = [(a.arg, False, d is not None, literal(ast.unparse(d)) if d else None)
                  for a, d in zip(positional, defaults) if a.arg != "self"]
    parameters += [(a.arg, True, d is not None, literal(ast.unparse(d)) if d else None)
                   for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    return parameters


def stub_functions(stub):
    """{qualified name: [signature per definition]} of the stub's functions and methods."""
    functions = {}
    for node in ast.parse((PACKAGE / stub).read_text()).body:
        members = node.body if isinstance(node, ast.ClassDef) else [node]
        prefix = node.name + "." if isinstance(node, ast.ClassDef) else ""
        for item in members:
            if isinstance(item, ast.FunctionDef) and not item.name.startswith("__"):
                functions.setdefault(prefix + item.name, []).append(stub_signature(item))
    return functions


def same_parameters(stub, runtime):
    """Names, order, keyword-only, which have defaults, and literal defaults agree (a stub's `...`
    default stands for any)."""
    if [p[:3] for p in stub] != [p[:3] for p in runtime]:
        return False
    return all(s[3] is ... or s[3] == r[3] or r[3] is ... for s, r in zip(stub, runtime))


def test_stub_signatures_are_the_modules():
    """stubtest cannot read the signatures of compiled functions; pybind11 writes them at the head
    of each docstring, and they must be the stub's: names, order, keyword-only, defaults."""
    checked = 0
    for qualified, stubbed in stub_functions("_quarn.pyi").items():
        owner = _quarn
        for part in qualified.split(".")[:-1]:
            owner = getattr(owner, part)
        function = getattr(owner, qualified.split(".")[-1])
        if not callable(function) or not (function.__doc__ or "").startswith(function.__name__):
            continue  # a Python function or property: inspect and stubtest see those
        runtime = runtime_signatures(function)
        assert len(runtime) == len(stubbed), qualified
        for signature in stubbed:
            assert any(same_parameters(signature, r) for r in runtime), (qualified, signature,
                                                                         runtime)
        checked += 1
    assert checked > 50
