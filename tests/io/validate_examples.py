"""Validates every example under docs/examples/ against the schema its "format" names, and checks
that each schema rejects the example with an unknown key added, so that no schema accepts
everything. Each schema also states the readers' text limits: every free text of an example and
every key of a free-form map may be as long as the reader allows and no longer."""

import copy
import glob
import json
import os
import re
import sys

import jsonschema

TEXT_BYTES = 4096
COMPOSED_TEXT_BYTES = 16384

# The texts quarn composes from several others, by format and JSON pointer; every other free text
# has the shorter limit.
STEP_TEXTS = r"(operation|kernel|metadata/\d+/[01])"
COMPOSED_TEXTS = {
    "profile-layout": rf"/tiles/\d+/steps/\d+/{STEP_TEXTS}",
    "profile-steps": rf"/tiles/\d+/steps/\d+/{STEP_TEXTS}",
    "profile-report": rf"/tiles/\d+/samples/\d+/step/{STEP_TEXTS}",
    "memory-profile": r"/tiles/\d+/regions/\d+/name",
    "profile-summary": r"/(regions|kernels)/\d+/name",
    "profile-diff": r"/(regions|kernels)/\d+/name",
}


def texts(node, pointer=""):
    """Yields (pointer, container, key) for every string value and ("key", ...) for object keys."""
    if isinstance(node, dict):
        for key, value in node.items():
            child = f"{pointer}/{key}"
            if pointer:
                yield child, node, key, True
            if isinstance(value, str):
                yield child, node, key, False
            else:
                yield from texts(value, child)
    elif isinstance(node, list):
        for index, value in enumerate(node):
            child = f"{pointer}/{index}"
            if isinstance(value, str):
                yield child, node, index, False
            else:
                yield from texts(value, child)


def with_text(document, pointer, text, is_key):
    """The document with the string (or key) at `pointer` replaced by `text`."""
    edited = copy.deepcopy(document)
    node = edited
    parts = pointer.split("/")[1:]
    for part in parts[:-1]:
        node = node[int(part)] if isinstance(node, list) else node[part]
    last = parts[-1]
    if is_key:
        items = [(text if key == last else key, value) for key, value in node.items()]
        node.clear()
        node.update(items)
    else:
        node[int(last) if isinstance(node, list) else last] = text
    return edited


def text_limit_failures(path, name, document, validator):
    failures = []
    composed = COMPOSED_TEXTS.get(name)
    for pointer, _, _, is_key in texts(document):
        # Enumerations, addresses and fixed keys take no free text: a short other text fails too.
        if not validator.is_valid(with_text(document, pointer, "x", is_key)):
            continue
        limit = TEXT_BYTES
        if not is_key and composed and re.fullmatch(composed, pointer):
            limit = COMPOSED_TEXT_BYTES
        what = "key" if is_key else "text"
        if not validator.is_valid(with_text(document, pointer, "t" * limit, is_key)):
            failures.append(f"{path}: {pointer}: the schema refuses a {what} of {limit} bytes")
        if validator.is_valid(with_text(document, pointer, "t" * (limit + 1), is_key)):
            failures.append(f"{path}: {pointer}: the schema accepts a {what} of {limit + 1} bytes")
    return failures


def main(root):
    failures = []
    examples = sorted(glob.glob(os.path.join(root, "docs", "examples", "*.json")))
    if not examples:
        failures.append("no examples found")
    for path in examples:
        with open(path, encoding="utf-8") as file:
            document = json.load(file)
        name = document["format"].split(".", 1)[1]
        with open(os.path.join(root, "schemas", name + ".schema.json"), encoding="utf-8") as file:
            schema = json.load(file)
        jsonschema.Draft202012Validator.check_schema(schema)
        validator = jsonschema.Draft202012Validator(schema)
        for error in validator.iter_errors(document):
            pointer = "/" + "/".join(str(part) for part in error.absolute_path)
            failures.append(f"{path}: {pointer}: {error.message}")
        if validator.is_valid(dict(document, unknown_key=1)):
            failures.append(f"{path}: the schema accepts an unknown key")
        failures += text_limit_failures(path, name, document, validator)
    for failure in failures:
        print(failure)
    print(f"{len(examples)} examples checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
