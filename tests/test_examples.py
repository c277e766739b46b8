"""The two large-job examples, run as scripts at their small default sizes."""
import csv
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("_densora_model")
xr = pytest.importorskip("xarray")
pytest.importorskip("dask.array")

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
REPO_PYTHON = str(Path(__file__).resolve().parents[1] / "python")


def run(script, *args, cwd):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([REPO_PYTHON] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    r = subprocess.run([sys.executable, str(EXAMPLES / script), *map(str, args)], cwd=cwd, env=env,
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-3000:]
    return r


def test_month_of_vertical_tec_maps(data_dir, tmp_path):
    pytest.importorskip("netCDF4")
    pytest.importorskip("matplotlib")
    run("vtec_month.py", "--data", data_dir, cwd=tmp_path)
    ds = xr.open_dataset(tmp_path / "vtec.nc")
    v = ds["vtec"]
    assert v.dims == ("time", "lat", "lon") and v.shape == (48, 37, 73)
    assert v.attrs["units"] == "TECU" and ds["lat"].attrs["units"] == "degrees_north"
    assert str(ds["time"].values[25])[:16] == "2015-03-02T01:00"
    from densora_tools import Model
    m = Model(data_dir)
    lat, lon = ds["lat"].values, ds["lon"].values
    assert lat[0] == -90 and lat[-1] == 90 and lon[-1] == 180
    want = m.vtec(lat[:, None], lon, 3, 1.0, 120.0)
    assert np.array_equal(v.isel(time=25).values, want)
    assert (tmp_path / "vtec.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_gnss_slant_contents_over_a_day(data_dir, tmp_path):
    pytest.importorskip("distributed")
    run("gnss_stec.py", "--data", data_dir, "--out", "local.csv", cwd=tmp_path)
    r = run("gnss_stec.py", "--data", data_dir, "--workers", 2, "--out", "cluster.csv", cwd=tmp_path)
    assert "2 worker processes" in r.stdout
    assert (tmp_path / "local.csv").read_text() == (tmp_path / "cluster.csv").read_text()
    rows = list(csv.DictReader(open(tmp_path / "local.csv")))
    assert len({(x["receiver"], x["satellite"]) for x in rows}) > 8 * 8
    assert len({x["time"] for x in rows}) == 144
    el = np.array([float(x["elevation_deg"]) for x in rows])
    tec = np.array([float(x["stec_tecu"]) for x in rows])
    assert el.min() >= 10.0 and el.max() <= 90.0
    assert np.isfinite(tec).all() and tec.min() > 0
    # Low rays cross more ionosphere than high ones.
    assert np.median(tec[el < 20]) > 1.5 * np.median(tec[el > 60])
    # The fast mode: the same table but for a last printed digit here and there.
    run("gnss_stec.py", "--data", data_dir, "--fast", "--out", "fast.csv", cwd=tmp_path)
    fast = list(csv.DictReader(open(tmp_path / "fast.csv")))
    assert [x["satellite"] for x in fast] == [x["satellite"] for x in rows]
    assert np.allclose([float(x["stec_tecu"]) for x in fast], tec, rtol=0, atol=1.5e-4)
