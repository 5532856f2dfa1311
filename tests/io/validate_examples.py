"""Validates every example under docs/examples/ against the schema its "format" names, and checks
that each schema rejects the example with an unknown key added, so that no schema accepts
everything."""

import glob
import json
import os
import sys

import jsonschema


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
    for failure in failures:
        print(failure)
    print(f"{len(examples)} examples checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
