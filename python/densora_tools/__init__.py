"""Companion tools of the Densora ionosphere model: `Model`, the array-native
model object (NumPy, xarray and Dask in and out); data set-up (CCIR
coefficient import, modip grid from IGRF, data checks), the `densora`
command line, plots, and notebook helpers built on `Model`.

    from densora_tools import Model
    m = Model()                       # the data set bundled with the package
    m.density(45.0, 15.0, 300.0, month=4, ut=12.0, flux=100.0)   # m^-3
"""
from importlib.metadata import PackageNotFoundError, version as _version

try:
    # The version is written once, in pyproject.toml.
    __version__ = _version("densora")
except PackageNotFoundError:  # run from a source tree, not installed
    __version__ = "0+unknown"
del PackageNotFoundError, _version

from .model import DensoraWarning, Model, Peaks, fast_available, read_map  # noqa: E402,F401
from .api import (  # noqa: E402,F401
    Profile,
    data_directory,
    density_map,
    fof2_map,
    peak,
    peak_map,
    profile,
    slant_contents,
    slant_contents_1e15,
)
from .ccir import DataError, import_ccir  # noqa: E402,F401
from .geometry import azel  # noqa: E402,F401
from .ionex import read_ionex, write_ionex  # noqa: E402,F401
from .solar import f107  # noqa: E402,F401

__all__ = ["Model", "Peaks", "DensoraWarning", "fast_available", "read_map",
           "Profile", "data_directory", "density_map", "fof2_map", "peak",
           "peak_map", "profile", "slant_contents", "slant_contents_1e15",
           "DataError", "import_ccir", "read_ionex", "write_ionex", "azel", "f107"]
