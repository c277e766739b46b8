"""Digests of the exact results of the six modules and `Model` on many
random points, for comparing two builds bit for bit (a portable wheel
against a plain build): run it under each and compare the lines.

    DENSORA_DATA=../shared/data python .ci/exact_digest.py [POINTS]
"""
import hashlib
import os
import sys

import numpy as np

data = os.path.abspath(os.environ["DENSORA_DATA"])
n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
rng = np.random.default_rng(20240607)
lat = rng.uniform(-90, 90, n)
lon = rng.uniform(-180, 180, n)
h = rng.uniform(0, 3000, n)
mth = rng.integers(1, 13, n)
ut = rng.uniform(0, 24, n)
flux = rng.uniform(63, 193, n)


def say(name, values):
    a = np.ascontiguousarray(np.asarray(values, dtype=float))
    print(f"{name:28s} {a.size:8d} {hashlib.sha256(a.tobytes()).hexdigest()}")


from densora_tools import Model  # noqa: E402

m = Model(data, precision="exact")
say("Model.density", m.density(lat, lon, h, mth, ut, flux))
pk = m.peaks(lat, lon, mth, ut, flux)
for f in ("foF2", "hmF2", "NmF2", "foF1", "foE", "M3000F2"):
    say(f"Model.peaks.{f}", getattr(pk, f))
k = n // 100
say("Model.vtec", m.vtec(lat[:k], lon[:k], mth[:k], ut[:k], flux[:k]))
say("Model.stec", m.stec(lat[:k], lon[:k], 0.0, lat[:k] / 2 + 10, lon[:k] + 20, 20200.0,
                         mth[:k], ut[:k], flux[:k]))

# The modules read the working directory; the slant module writes its report
# there too, so they run in a scratch directory holding links to the data.
import atexit  # noqa: E402
import shutil  # noqa: E402
import tempfile  # noqa: E402

work = tempfile.mkdtemp(prefix="densora-digest-")
atexit.register(shutil.rmtree, work, True)
for name in os.listdir(data):
    if name.endswith((".asc", ".dat")):
        os.symlink(os.path.join(data, name), os.path.join(work, name))
os.chdir(work)
import Densora  # noqa: E402
import DensoraVectorInput  # noqa: E402
import Densora_ECEF2LLH  # noqa: E402
import DensoraIonosonde_gridProcessing  # noqa: E402
import slantDensora  # noqa: E402

j = n // 10
say("Densora.densora", [Densora.densora(h[i], lat[i], lon[i], int(mth[i]), flux[i], ut[i])
                        for i in range(j)])
out = []
for mo in range(1, 13):
    sel = slice(mo * 1000, mo * 1000 + 1000)
    out.append(DensoraVectorInput.vectorinput(mo, float(ut[mo]), float(flux[mo]),
                                              lat[sel].copy(), lon[sel].copy(), h[sel].copy())[1])
say("DensoraVectorInput", np.concatenate(out))
r = 6378137.0 + h[:j] * 1e3
x = r * np.cos(np.radians(lat[:j])) * np.cos(np.radians(lon[:j]))
y = r * np.cos(np.radians(lat[:j])) * np.sin(np.radians(lon[:j]))
z = r * np.sin(np.radians(lat[:j]))
say("Densora_ECEF2LLH", [Densora_ECEF2LLH.densora(x[i], y[i], z[i], int(mth[i]), flux[i], ut[i])
                         for i in range(j)])
k = n // 1000
say("slantDensora", [slantDensora.slantdensora(lat[i], lon[i], 0.0, lat[i] / 2 + 10, lon[i] + 20,
                                               20200.0, 15, int(mth[i]), 2015, ut[i], flux[i])
                     for i in range(k)])
os.environ["DENSORA_MAPDIR"] = os.path.join(data, "maps")
_, g = DensoraIonosonde_gridProcessing.gridcalculation(
    300.0, -90.0, 90.0, 2.5, -180.0, 180.0, 2.5, 2015, 1, 5, 7, 0, 7.0, 100.0)
say("gridProcessing", g)
