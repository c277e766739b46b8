"""What the model's methods hand back: the layer peaks."""
from __future__ import annotations

import numpy as np

from .inputs import engine

# The peaks' names, in the engine's order (units and long names: the method
# table, `methods`).
PEAK_FIELDS = tuple(engine().peak_names)


class Peaks:
    """The layer peaks of the model, each an array of the broadcast shape
    of the inputs (NumPy scalars for scalar inputs).

    Attributes
    ----------
    foF2, foF1, foE : ndarray
        Critical frequencies of the F2, F1 and E layers, MHz.
    hmF2, hmF1, hmE : ndarray
        Peak heights of the F2, F1 and E layers, km.
    NmF2, NmF1, NmE : ndarray
        Peak electron densities of the F2, F1 and E layers, m^-3.
    M3000F2 : ndarray
        Propagation factor M(3000)F2 (dimensionless).
    """
    __slots__ = PEAK_FIELDS

    def __init__(self, **fields):
        for k in PEAK_FIELDS:
            setattr(self, k, fields[k])

    def as_dict(self) -> dict:
        """The ten fields by name."""
        return {k: getattr(self, k) for k in PEAK_FIELDS}

    def __repr__(self) -> str:
        shape = np.shape(self.foF2)
        return f"Peaks(shape={shape}, fields={', '.join(PEAK_FIELDS)})"

    def __eq__(self, other):
        if not isinstance(other, Peaks):
            return NotImplemented
        return all(np.array_equal(getattr(self, k), getattr(other, k), equal_nan=True)
                   for k in PEAK_FIELDS)

    __hash__ = None
