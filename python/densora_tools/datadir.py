"""Where the model's data files come from: the directory given (``data=``,
``--data``), else $DENSORA_DATA, else the data set that ships inside the
package (the modip grid, the twelve CCIR months and the solar activity
table; no assimilated maps)."""
from __future__ import annotations

import atexit
import os
import shutil
import tempfile
import threading
from importlib import resources
from pathlib import Path
from typing import Optional, Union

PathLike = Union[str, os.PathLike]

BUNDLED_FILES = ("modip.asc", *(f"ccir{m + 10}.asc" for m in range(1, 13)), "R12.dat")

_lock = threading.Lock()
_bundled: Optional[Path] = None


def _extracted(root) -> Path:
    """The bundled files written out into a private scratch directory, for
    a package that is not a plain directory (imported from a zip): the
    readers need real files. Removed when the process ends."""
    d = Path(tempfile.mkdtemp(prefix="densora-data-"))
    atexit.register(shutil.rmtree, str(d), True)
    for name in BUNDLED_FILES:
        (d / name).write_bytes((root / name).read_bytes())
    return d


def bundled_data_dir() -> Path:
    """The directory of the data set inside the package.

    Returns
    -------
    pathlib.Path
        The package's own data directory; for a package imported from a
        zip, a private scratch copy made once per process and removed when
        it ends.
    """
    global _bundled
    with _lock:
        if _bundled is None:
            root = resources.files(__package__) / "data"
            if isinstance(root, Path) and root.is_dir():
                _bundled = root.resolve()
            else:
                _bundled = _extracted(root)
        return _bundled


def data_dir(explicit: Optional[PathLike] = None) -> Path:
    """The data directory to use.

    Parameters
    ----------
    explicit : str or os.PathLike, optional
        A directory given by the caller (``data=``, ``--data``); it comes
        first.

    Returns
    -------
    pathlib.Path
        `explicit` if given, else $DENSORA_DATA, else the bundled data set;
        as an absolute path, so that a later change of directory does not
        move it.
    """
    if explicit:
        return Path(explicit).resolve()
    env = os.environ.get("DENSORA_DATA")
    return Path(env).resolve() if env else bundled_data_dir()


def bundled_files() -> "dict[str, bytes]":
    """The bundled data set, file name to content."""
    d = bundled_data_dir()
    return {name: (d / name).read_bytes() for name in BUNDLED_FILES}
