import os
import pathlib
import sys

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("QUARN_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
# The plain-NumPy F143 of the benchmark is the tests' model of the format.
sys.path.insert(0, str(SOURCE_DIR / "python" / "bench"))


@pytest.fixture(scope="session")
def examples_dir():
    """The documented example files."""
    return SOURCE_DIR / "docs" / "examples"


@pytest.fixture(scope="session")
def quarn_command():
    """The `quarn` command of the same build, or a skip when the tests run without it."""
    command = os.environ.get("QUARN_COMMAND")
    if not command or not os.path.exists(command):
        pytest.skip("QUARN_COMMAND does not name the quarn command")
    return command


def pytest_report_header(config):
    import numpy

    import quarn
    return [f"quarn {quarn.__version__} from {pathlib.Path(quarn.__file__).parent}",
            f"interpreter {sys.executable}, NumPy {numpy.__version__}"]
