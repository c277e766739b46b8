"""Checks of foF2 and hmF2 maps given to `Model.with_maps`: values the
model's profile can be built on, named by map, node and value otherwise."""
from __future__ import annotations

import numpy as np

from .inputs import choice

OUTSIDE = ("climatology", "nan")

# Plausible F2 peak heights, km: above the E layer's peak (the model puts
# it at 120 km), below any ever seen (ionosondes and radio occultation find
# them within about 150 .. 700 km).
HMF2_MIN = 120.0
HMF2_MAX = 1000.0


def _refuse(name, values, bad, lat, lon, what):
    i, j = (int(k) for k in np.unravel_index(int(np.argmax(bad)), bad.shape))
    raise ValueError(f"{name}[{i}, {j}] (latitude {lat[i]:g}, longitude {lon[j]:g}) "
                     f"= {float(values[i, j])!r} {what}")


def check(fof2, hmf2, lat, lon, outside: str = "climatology") -> bool:
    """Raises ValueError for a map value the model cannot use; True when
    points outside the maps take the model's own peak."""
    choice("outside", outside, OUTSIDE)
    if fof2.ndim == 2 and hmf2.shape == fof2.shape and fof2.shape == (lat.size, lon.size):
        for name, v in (("fof2", fof2), ("hmf2", hmf2)):
            finite = np.isfinite(v)
            if not finite.all():
                _refuse(name, v, ~finite, lat, lon, "is not a finite number")
        if (fof2 <= 0).any():
            _refuse("fof2", fof2, fof2 <= 0, lat, lon, "MHz is not a positive frequency")
        bad = (hmf2 < HMF2_MIN) | (hmf2 > HMF2_MAX)
        if bad.any():
            _refuse("hmf2", hmf2, bad, lat, lon,
                    f"km is outside the plausible peak heights {HMF2_MIN:g} .. {HMF2_MAX:g} km")
    # Shapes and axes are the engine's to refuse, with their own messages.
    return outside == "climatology"
