"""The twelve monthly CCIR coefficient files: reading, checking, converting.

The model reads "ccir11.asc" .. "ccir22.asc" (month + 10) with the edit
"(4E16.8)": 2858 numbers, four 16-character fields per line, 715 lines, the
last holding two.  Copies written "(1X,4E15.8)" hold the same numbers in
the same order: one blank, then four 15-character fields.  Both are read here, every field is
checked, and the files are written back in the model's layout with each
field's text right-justified in 16 characters, so no value is re-rounded.
"""
from __future__ import annotations

import os
import re
import tarfile
import zipfile
from dataclasses import dataclass
from pathlib import Path, PurePosixPath
from typing import Dict, List, Optional, Tuple, Union

from .atomic import write_set

N_VALUES = 2858
PER_LINE = 4
N_LINES = (N_VALUES + PER_LINE - 1) // PER_LINE  # 715
MODEL_WIDTH = 16

CCIR_NAMES = [f"ccir{m + 10:02d}.asc" for m in range(1, 13)]

# A Fortran real with its decimal point: 0.52396593E+01, -.5E-1, 12.5D+00.
_NUMBER = re.compile(r"[+-]?(?:\d+\.\d*|\.\d+)(?:[EeDd][+-]?\d+|[+-]\d+)?")


class DataError(ValueError):
    """A data file that cannot be used; names the file and, where it
    applies, the line and column.

    Parameters
    ----------
    file : str
        The file, as shown in the message.
    message : str
        What is wrong.
    line, column : int, optional
        Where, both counted from 1.
    """

    def __init__(self, file: str, message: str, line: Optional[int] = None,
                 column: Optional[int] = None):
        self.file = file
        self.line = line
        self.column = column
        self.message = message
        where = file
        if line is not None:
            where += f", line {line}"
        if column is not None:
            where += f", column {column}"
        super().__init__(f"{where}: {message}")


@dataclass(frozen=True)
class Layout:
    name: str
    offset: int  # characters before the first field
    width: int

    def describe(self) -> str:
        return self.name


MODEL_LAYOUT = Layout("16-character (4E16.8)", 0, 16)
BLANK15_LAYOUT = Layout("15-character (1X,4E15.8)", 1, 15)
PLAIN15_LAYOUT = Layout("15-character (4E15.8)", 0, 15)


def _lines(text: str) -> List[str]:
    return [ln.rstrip("\r") for ln in text.split("\n")]


def detect_layout(first_line: str, name: str) -> Layout:
    """Tells the layout from the first line, which always holds four
    right-justified fields, so its length gives the field width."""
    n = len(first_line.rstrip())
    for lay in (MODEL_LAYOUT, BLANK15_LAYOUT, PLAIN15_LAYOUT):
        if n == lay.offset + PER_LINE * lay.width:
            return lay
    raise DataError(name, f"cannot tell the layout from a first line of {n} "
                    "characters (64 for four 16-character fields, 61 or 60 "
                    "for four 15-character fields)", line=1)


def parse_ccir_text(text: str, name: str) -> Tuple[List[str], Layout]:
    """Returns the 2858 field texts (stripped) and the layout; raises
    DataError naming the file, line and column of the first problem."""
    lines = _lines(text)
    if not lines or not lines[0].strip():
        raise DataError(name, "the file is empty or its first line is blank",
                        line=1)
    lay = detect_layout(lines[0], name)
    values: List[str] = []
    for i in range(N_LINES):
        lineno = i + 1
        if i >= len(lines) or (i == len(lines) - 1 and lines[i] == ""):
            raise DataError(name, f"the file ends after line {i}: "
                            f"{N_VALUES} numbers expected, {len(values)} read")
        line = lines[i]
        nf = min(PER_LINE, N_VALUES - len(values))
        if lay.offset and line[:lay.offset].strip():
            raise DataError(name, f"expected a blank before the first field, "
                            f"found {line[:lay.offset]!r}", line=lineno, column=1)
        for k in range(nf):
            start = lay.offset + k * lay.width
            field = line[start:start + lay.width]
            s = field.strip()
            if not s:
                raise DataError(name, f"field {k + 1} is missing ({nf} numbers "
                                "expected on this line)", line=lineno,
                                column=start + 1)
            if not _NUMBER.fullmatch(s):
                raise DataError(name, f"field {k + 1} {field!r} is not a number",
                                line=lineno, column=start + 1)
            values.append(s)
        end = lay.offset + nf * lay.width
        rest = line[end:]
        if rest.strip():
            raise DataError(name, f"unexpected text {rest.strip()[:20]!r} after "
                            f"field {nf}", line=lineno, column=end + 1)
    for j in range(N_LINES, len(lines)):
        if lines[j].strip():
            raise DataError(name, f"text after the last of the {N_VALUES} "
                            "numbers", line=j + 1, column=1)
    return values, lay


def format_model(values: List[str]) -> str:
    """The model's layout: four 16-character fields per line."""
    out = []
    for i in range(0, len(values), PER_LINE):
        out.append("".join(v.rjust(MODEL_WIDTH) for v in values[i:i + PER_LINE]))
    return "\n".join(out) + "\n"


# 715 lines of at most 4096 characters (the model's reader refuses longer
# ones): a larger file, or one that never ends (a link to /dev/zero), is no
# coefficient file and is not read beyond this.
MAX_BYTES = N_LINES * 4097


def _too_large(name: str) -> DataError:
    return DataError(name, f"larger than the {MAX_BYTES} bytes a coefficient "
                     "file can hold")


def _read_file(path: Path) -> bytes:
    with open(path, "rb") as f:
        data = f.read(MAX_BYTES + 1)
    if len(data) > MAX_BYTES:
        raise _too_large(str(path))
    return data


def _read_member(f, name: str) -> bytes:
    data = f.read(MAX_BYTES + 1) if f is not None else b""
    if len(data) > MAX_BYTES:
        raise _too_large(name)
    return data


def _read_text(data: bytes) -> str:
    # latin-1 maps every byte; a stray byte then shows up as a bad field.
    return data.decode("latin-1")


# --------------------------------------------------------------------------
# Sources: a directory or an archive holding the twelve files.

def _archive_kind(path: Path) -> Optional[str]:
    if path.is_file():
        if zipfile.is_zipfile(path):
            return "zip"
        if tarfile.is_tarfile(path):
            return "tar"
    return None


def read_sources(src: Union[str, os.PathLike]) -> Dict[str, Tuple[str, bytes]]:
    """Maps each of the twelve names to (display name, raw bytes), from a
    directory (the files at its top) or a .tar.gz/.tar/.zip archive (the
    files anywhere inside, each name exactly once)."""
    src = Path(src)
    if src.is_dir():
        found = {}
        missing = []
        for n in CCIR_NAMES:
            p = src / n
            if p.is_file():
                found[n] = (str(p), _read_file(p))
            else:
                missing.append(n)
        if missing:
            raise DataError(str(src), "missing " + ", ".join(missing))
        return found
    if not src.exists():
        raise DataError(str(src), "no such file or directory")
    kind = _archive_kind(src)
    if kind is None:
        raise DataError(str(src), "neither a directory nor a .tar.gz or .zip "
                        "archive")
    members: Dict[str, List[str]] = {n: [] for n in CCIR_NAMES}
    blobs: Dict[str, bytes] = {}
    if kind == "zip":
        with zipfile.ZipFile(src) as z:
            for info in z.infolist():
                base = PurePosixPath(info.filename).name
                if base in members and not info.is_dir():
                    members[base].append(info.filename)
                    with z.open(info) as f:
                        blobs[info.filename] = _read_member(f, f"{src}:{info.filename}")
    else:
        with tarfile.open(src) as t:
            for m in t.getmembers():
                base = PurePosixPath(m.name).name
                if base in members and m.isfile():
                    members[base].append(m.name)
                    blobs[m.name] = _read_member(t.extractfile(m), f"{src}:{m.name}")
    missing = [n for n, lst in members.items() if not lst]
    if missing:
        raise DataError(str(src), "the archive holds no " + ", ".join(missing))
    dup = {n: lst for n, lst in members.items() if len(lst) > 1}
    if dup:
        n, lst = next(iter(dup.items()))
        raise DataError(str(src), f"the archive holds {n} more than once: "
                        + ", ".join(lst))
    return {n: (f"{src}:{lst[0]}", blobs[lst[0]]) for n, lst in members.items()}


@dataclass
class ImportResult:
    """One file imported: its name in the model's layout, where it came
    from, and the layout it was read in."""
    name: str
    source: str
    layout: Layout


def import_ccir(src: Union[str, os.PathLike], dest: Union[str, os.PathLike]
                ) -> List[ImportResult]:
    """Imports the twelve CCIR coefficient files.

    Checks all twelve files of `src` and, only when every one is sound,
    writes them to `dest` in the model's layout, as one set: a failure or an
    interruption leaves the files `dest` held before.

    Parameters
    ----------
    src : str or os.PathLike
        A directory, or a ".tar.gz" or ".zip" archive, holding
        "ccir11.asc" .. "ccir22.asc" anywhere inside, in the model's layout
        (four 16-character fields per line) or "(1X,4E15.8)".
    dest : str or os.PathLike
        The directory to write them to; made if missing.

    Returns
    -------
    list of ImportResult
        One per file, in month order.

    Raises
    ------
    DataError
        A file is missing, twice in the archive, or malformed (file, line
        and column named).
    """
    sources = read_sources(src)
    converted = {}
    results = []
    for n in CCIR_NAMES:
        shown, raw = sources[n]
        values, lay = parse_ccir_text(_read_text(raw), shown)
        converted[n] = format_model(values)
        results.append(ImportResult(n, shown, lay))
    dest = Path(dest)
    dest.mkdir(parents=True, exist_ok=True)
    write_set(dest, converted)
    return results


def check_ccir_file(path: Union[str, os.PathLike]) -> Layout:
    """Strict check of one coefficient file in either layout."""
    p = Path(path)
    _, lay = parse_ccir_text(_read_text(_read_file(p)), str(p))
    return lay
