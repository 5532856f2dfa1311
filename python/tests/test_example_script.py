import subprocess
import sys

import pytest

from conftest import SOURCE_DIR


def test_the_example_script_plots_cycles_per_region(tmp_path):
    pytest.importorskip("pandas")
    pytest.importorskip("matplotlib")
    script = SOURCE_DIR / "examples" / "python" / "full_chip_profile.py"
    done = subprocess.run([sys.executable, script, tmp_path, "--tiles", "64", "--layers", "2"],
                          check=True, capture_output=True, text=True)
    picture = tmp_path / "cycles-per-region.png"
    assert f"wrote {picture}" in done.stdout
    assert picture.read_bytes().startswith(b"\x89PNG")
    assert "encoder.layer1" in done.stdout
