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

    Parameters
    ----------
    **fields : array_like
        The ten fields below, by name; all ten are required.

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

    def _rows(self):
        from .methods import TABLE
        units = {o.name: o.units for o in TABLE["peaks"].outputs}
        return [(k, getattr(self, k), units[k]) for k in PEAK_FIELDS]

    def __repr__(self) -> str:
        from .display import text_table
        return text_table(f"Peaks, shape {np.shape(self.foF2)}", self._rows())

    def _repr_html_(self) -> str:
        from .display import html_table
        return html_table(f"Peaks, shape {np.shape(self.foF2)}", self._rows())

    def __eq__(self, other):
        if not isinstance(other, Peaks):
            return NotImplemented
        return all(np.array_equal(getattr(self, k), getattr(other, k), equal_nan=True)
                   for k in PEAK_FIELDS)

    __hash__ = None
