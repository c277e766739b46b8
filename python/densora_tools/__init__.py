"""Companion tools of the Densora ionosphere model: data set-up (CCIR
coefficient import, modip grid from IGRF, data checks), the `densora`
command line, plots, and a small notebook API over the extension modules.

    from densora_tools import data_directory, profile, density_map, fof2_map, slant_contents
"""
__version__ = "0.1.0"

from .api import (  # noqa: E402,F401
    Profile,
    data_directory,
    density_map,
    fof2_map,
    peak,
    profile,
    slant_contents,
)
from .ccir import DataError, import_ccir  # noqa: E402,F401

__all__ = ["Profile", "data_directory", "density_map", "fof2_map", "peak",
           "profile", "slant_contents", "DataError", "import_ccir"]
