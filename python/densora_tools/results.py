"""What the model's methods hand back: the layer peaks, and the CF-style
labels of every result."""
from __future__ import annotations

import numpy as np

PEAK_FIELDS = ("foF2", "foF1", "foE", "hmF2", "hmF1", "hmE",
               "NmF2", "NmF1", "NmE", "M3000F2")

# CF-style labels of the results, by method and by peak field.
ATTRS = {
    "density": ("m-3", "electron density"),
    "density_ecef": ("m-3", "electron density"),
    "vtec": ("TECU", "vertical total electron content"),
    "stec": ("TECU", "slant total electron content"),
    "stec_azel": ("TECU", "slant total electron content"),
    "stec_ecef": ("TECU", "slant total electron content"),
    "foF2": ("MHz", "F2 layer critical frequency"),
    "foF1": ("MHz", "F1 layer critical frequency"),
    "foE": ("MHz", "E layer critical frequency"),
    "hmF2": ("km", "F2 layer peak height"),
    "hmF1": ("km", "F1 layer peak height"),
    "hmE": ("km", "E layer peak height"),
    "NmF2": ("m-3", "F2 layer peak electron density"),
    "NmF1": ("m-3", "F1 layer peak electron density"),
    "NmE": ("m-3", "E layer peak electron density"),
    "M3000F2": ("1", "propagation factor M(3000)F2"),
}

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
        return [(k, getattr(self, k), ATTRS[k][0]) for k in PEAK_FIELDS]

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
