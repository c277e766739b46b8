"""A relative DENSORA_DATA or --data holds for the whole run, wherever the
tests or the command go afterwards."""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent


@pytest.fixture
def shallow_dir():
    # Shallower than the child run's own temporary directories, so that a
    # relative path taken from there cannot lead to the data by chance.
    d = Path(tempfile.mkdtemp(dir=tempfile.gettempdir()))
    yield d
    shutil.rmtree(d, ignore_errors=True)


def test_suite_from_another_directory_with_relative_data(data_dir, shallow_dir):
    # The fresh-process batches run in their own directories and the CLI
    # tests in scratch ones: both must still find the data.
    start = shallow_dir
    env = dict(os.environ, DENSORA_DATA=os.path.relpath(data_dir, start))
    r = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-rs",
         str(TESTS / "test_bad_input.py"), str(TESTS / "test_cli.py"),
         "-k", "Densora-type_h_none or slantDensora-type_h1_none or uses_DENSORA_DATA"],
        cwd=start, env=env, capture_output=True, text=True, timeout=600)
    summary = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else ""
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-2000:]
    assert "passed" in summary and "skipped" not in summary, r.stdout[-3000:]


@pytest.mark.parametrize("how", ["option", "environment"])
def test_command_resolves_relative_data(data_dir, tmp_path, how):
    rel = os.path.relpath(data_dir, tmp_path)
    args = ["profile", "--step", "500"]
    env = dict(os.environ)
    if how == "option":
        args += ["--data", rel]
        env.pop("DENSORA_DATA", None)
    else:
        env["DENSORA_DATA"] = rel
    r = subprocess.run([sys.executable, "-m", "densora_tools.cli", *args], cwd=tmp_path,
                       env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert len(r.stdout.splitlines()) > 3
