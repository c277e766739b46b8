"""IONEX 1.0 files of vertical TEC maps: reading and writing.

IONEX is fixed-column text of at most 80 columns: header and block records
carry their label in columns 61-80 and their fields in FORTRAN edits (I6,
F6.1, F8.1, A20); a map is one record per latitude followed by its values
in 16I5 lines, in units of 10**EXPONENT TECU, 9999 where no value is
available.  The reader checks every field it uses and the file's structure
(grid, map count, epochs) and names the file and line of the first
problem; the writer writes the standard header and the TEC maps, all or
nothing.  Plain and gzip files are read; .Z (LZW) files are not, since no
maintained reader of them bounds what a small file expands to.
"""
from __future__ import annotations

import contextlib
import datetime as _dt
import gzip
import io
import math
import os
import re
import textwrap
import zlib
from typing import Dict, List, Optional, Union

import numpy as np

from .ccir import DataError
from .inputs import choice
from .textlines import numbered_lines

PathLike = Union[str, "os.PathLike[str]"]

WIDTH = 80
PER_LINE = 16
NOT_AVAILABLE = 9999
# Decompressed text read at most (a day of 15-minute 1-degree maps with
# their RMS maps is about 65 MB); a larger or endless file is refused.
MAX_BYTES = 256 * 2**20
MAX_EXPONENT = 9
# Epochs are held as datetime64[ns], which ends in 2262.
YEARS = (1900, 2200)

KINDS = {"tec": "TEC", "rms": "RMS", "height": "HEIGHT"}

# The grid of the IGS analysis centres' global maps.
IGS_LAT = (87.5, -87.5, -2.5)
IGS_LON = (-180.0, 180.0, 5.0)

_INT = re.compile(r"[+-]?\d+")
_REAL = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)")
# One right-justified I5 field: blanks, an optional minus, digits.
_I5 = r"(?: {4}\d| {3}[-\d]\d| {2}[-\d]\d\d| [-\d]\d{3}|[-\d]\d{4})"
_ROWS = {k: re.compile(_I5 * k + " *") for k in range(1, PER_LINE + 1)}

_LABELS = ("IONEX VERSION / TYPE", "PGM / RUN BY / DATE", "DESCRIPTION", "COMMENT",
           "EPOCH OF FIRST MAP", "EPOCH OF LAST MAP", "INTERVAL", "# OF MAPS IN FILE",
           "MAPPING FUNCTION", "ELEVATION CUTOFF", "OBSERVABLES USED", "# OF STATIONS",
           "# OF SATELLITES", "BASE RADIUS", "MAP DIMENSION", "HGT1 / HGT2 / DHGT",
           "LAT1 / LAT2 / DLAT", "LON1 / LON2 / DLON", "EXPONENT", "START OF AUX DATA",
           "END OF AUX DATA", "END OF HEADER", "START OF TEC MAP", "END OF TEC MAP",
           "START OF RMS MAP", "END OF RMS MAP", "START OF HEIGHT MAP",
           "END OF HEIGHT MAP", "EPOCH OF CURRENT MAP", "LAT/LON1/LON2/DLON/H",
           "END OF FILE")
_REQUIRED = ("PGM / RUN BY / DATE", "EPOCH OF FIRST MAP", "EPOCH OF LAST MAP",
             "INTERVAL", "# OF MAPS IN FILE", "MAPPING FUNCTION", "ELEVATION CUTOFF",
             "BASE RADIUS", "MAP DIMENSION", "HGT1 / HGT2 / DHGT",
             "LAT1 / LAT2 / DLAT", "LON1 / LON2 / DLON")


def igs_axes():
    """Latitudes (87.5 to -87.5 by -2.5) and longitudes (-180 to 180 by 5)
    of the IGS global maps, degrees."""
    return tuple(np.round(a + d * np.arange(round((b - a) / d) + 1), 6) + 0.0
                 for a, b, d in (IGS_LAT, IGS_LON))


def igs_name(date, centre: str = "dns") -> str:
    """The IGS short file name of a day's global maps: cccgDDD0.YYi."""
    d = np.datetime64(date, "D").astype(object)
    return f"{centre}g{d.timetuple().tm_yday:03d}0.{d.year % 100:02d}i"


def _xarray():
    try:
        import xarray as xr
    except ImportError as e:
        raise RuntimeError('IONEX maps are xarray DataArrays: pip install ".[xarray]"') from e
    return xr


# ---------------------------------------------------------------------------
# reading

def _gzip_text(path, newline):
    return io.TextIOWrapper(gzip.open(path, "rb"), encoding="latin-1", newline=newline)


def _opener(path):
    """How to open the file, told by its first bytes rather than its name."""
    with open(path, "rb") as f:
        magic = f.read(2)
    if magic == b"\x1f\x9d":
        raise DataError(os.fspath(path), "a .Z (LZW) file: decompress it first "
                        "(gzip -d or uncompress); plain and .gz files are read")
    return _gzip_text if magic == b"\x1f\x8b" else None


class _Lines:
    """The file's lines without their line ends, counted against the size
    bound; `fail` raises a DataError at the current line."""

    def __init__(self, path):
        self.name = os.fspath(path)
        self._it = numbered_lines(path, WIDTH, None, _opener(path))
        self.n = 0
        self.text = ""
        self._bytes = 0

    def next(self) -> Optional[str]:
        try:
            got = next(self._it, None)
        except (gzip.BadGzipFile, EOFError, zlib.error) as e:
            raise DataError(self.name, f"cannot be read past line {self.n}: {e}") from e
        except DataError as e:
            raise DataError(self.name, f"longer than the {WIDTH} columns of an "
                            "IONEX line", line=e.line) from None
        if got is None:
            return None
        self.n, line = got
        self._bytes += len(line)
        if self._bytes > MAX_BYTES:
            self.fail(f"the file is larger than the {MAX_BYTES} bytes an IONEX "
                      "file may hold")
        self.text = line.rstrip("\n")
        return self.text

    def label(self) -> str:
        s = self.text[60:WIDTH].rstrip()
        if s not in _LABELS:
            # A field run over into column 61 ("...22:06:30.0PGM / RUN BY
            # / DATE", as one centre writes its date): the known label it
            # ends with.
            s = next((k for k in _LABELS if s.endswith(k)), s)
        return s

    def fail(self, message: str, column: Optional[int] = None, line=None):
        raise DataError(self.name, message, line=self.n if line is None else line,
                        column=column)

    def field(self, start: int, width: int, what: str, real: bool = False) -> float:
        """The number in columns start+1 .. start+width (I or F edit)."""
        s = self.text[start:start + width].strip()
        if not (_REAL if real else _INT).fullmatch(s):
            kind = "a number" if real else "an integer"
            self.fail(f"{what}: expected {kind} in columns {start + 1}-{start + width}, "
                      f"found {s!r}", column=start + 1)
        return float(s) if real else int(s)

    def whole(self, start: int, width: int, what: str) -> int:
        """An I field that some writers give with a decimal point (7200.0)."""
        v = self.field(start, width, what, real=True)
        if v != math.floor(v):
            self.fail(f"{what}: expected a whole number in columns "
                      f"{start + 1}-{start + width}, found {v:g}", column=start + 1)
        return int(v)

    def reals(self, start: int, count: int, width: int, what) -> List[float]:
        return [self.field(start + i * width, width, w, real=True)
                for i, w in zip(range(count), what)]

    def epoch(self) -> np.datetime64:
        """6I6: year, month, day, hour, minute, second (24:00:00 is the next
        day's midnight)."""
        names = ("year", "month", "day", "hour", "minute", "second")
        y, mo, d, h, mi = (self.field(6 * i, 6, n) for i, n in enumerate(names[:5]))
        s = self.whole(30, 6, "second")
        try:
            if not YEARS[0] <= y <= YEARS[1]:
                raise ValueError(f"a year {YEARS[0]} to {YEARS[1]} expected")
            day = _dt.datetime(y, mo, d)
            if not (0 <= h <= 24 and 0 <= mi < 60 and 0 <= s < 60) or (
                    h == 24 and (mi or s)):
                raise ValueError("no such time of day")
        except ValueError as e:
            self.fail(f"{y} {mo} {d} {h} {mi} {s} is not a date and time ({e})")
        return np.datetime64(day + _dt.timedelta(hours=h, minutes=mi, seconds=s), "ns")


def _axis(lines: _Lines, what: str, a: float, b: float, step: float,
          line: int) -> np.ndarray:
    if step == 0:
        if a != b:
            lines.fail(f"{what}: a step of 0 needs equal ends, found {a:g} and {b:g}",
                       line=line)
        return np.array([a])
    n = (b - a) / step
    k = round(n)
    if k < 0 or abs(n - k) > 1e-6:
        lines.fail(f"{what}: {b:g} is not {a:g} plus a whole number of steps of "
                   f"{step:g}", line=line)
    if k >= MAX_BYTES // 5:
        lines.fail(f"{what}: {k + 1} nodes, more than an IONEX file may hold",
                   line=line)
    return np.round(a + step * np.arange(k + 1), 6) + 0.0


def _header(lines: _Lines) -> dict:
    if lines.next() is None:
        lines.fail("the file is empty: IONEX VERSION / TYPE expected", line=1)
    if lines.label() != "IONEX VERSION / TYPE":
        lines.fail(f"IONEX VERSION / TYPE expected as the first record, found "
                   f"{lines.label()!r}")
    version = lines.field(0, 8, "format version", real=True)
    if not 1.0 <= version < 2.0:
        lines.fail(f"IONEX format version {version:g}: version 1 expected")
    if lines.text[20:21] != "I":
        lines.fail(f"file type {lines.text[20:21]!r} in column 21: 'I' (ionosphere "
                   "maps) expected", column=21)
    h: Dict = dict(version=version, system=lines.text[40:43].strip(),
                   description=[], comment=[], observables=[], exponent=-1)
    seen: Dict[str, int] = {}
    while True:
        if lines.next() is None:
            lines.fail("the file ends before END OF HEADER")
        label = lines.label()
        t = lines.text
        if label == "END OF HEADER":
            break
        if label.startswith("START OF") and label.endswith("MAP"):
            lines.fail(f"{label} inside the header: END OF HEADER expected before it")
        if label in seen and label in _REQUIRED + ("EXPONENT",):
            lines.fail(f"a second {label} record (the first is on line {seen[label]})")
        seen.setdefault(label, lines.n)
        if label == "PGM / RUN BY / DATE":
            h.update(program=t[0:20].strip(), agency=t[20:40].strip(),
                     created=t[40:60 + t[60:].find(label)].strip())
        elif label in ("DESCRIPTION", "COMMENT"):
            h[label.lower()].append(t[0:60].rstrip())
        elif label == "OBSERVABLES USED":
            h["observables"].append(t[0:60].rstrip())
        elif label == "EPOCH OF FIRST MAP":
            h["first"] = lines.epoch()
        elif label == "EPOCH OF LAST MAP":
            h["last"] = lines.epoch()
        elif label == "INTERVAL":
            h["interval"] = lines.whole(0, 6, "interval (s)")
            if h["interval"] < 0:
                lines.fail("interval: a negative number of seconds")
        elif label == "# OF MAPS IN FILE":
            h["maps"] = lines.field(0, 6, "number of maps")
            if h["maps"] < 1:
                lines.fail(f"{h['maps']} maps: at least one expected")
        elif label == "MAPPING FUNCTION":
            h["mapping_function"] = t[2:6].strip()
        elif label == "ELEVATION CUTOFF":
            h["elevation_cutoff"] = lines.field(0, 8, "elevation cutoff", real=True)
        elif label == "BASE RADIUS":
            h["base_radius"] = lines.field(0, 8, "base radius (km)", real=True)
            if not h["base_radius"] > 0:
                lines.fail("base radius: a positive number of km expected")
        elif label == "MAP DIMENSION":
            dim = lines.field(0, 6, "map dimension")
            if dim != 2:
                lines.fail(f"map dimension {dim}: only 2-dimensional maps are read")
        elif label in ("HGT1 / HGT2 / DHGT", "LAT1 / LAT2 / DLAT", "LON1 / LON2 / DLON"):
            h[label] = lines.reals(2, 3, 6, [p.strip() for p in label.split("/")])
        elif label == "EXPONENT":
            h["exponent"] = _exponent(lines)
        elif label == "START OF AUX DATA":
            start = lines.n
            while lines.label() != "END OF AUX DATA":
                if lines.next() is None or lines.label() == "END OF HEADER":
                    lines.fail(f"START OF AUX DATA (line {start}) is not closed by "
                               "END OF AUX DATA")
    missing = [r for r in _REQUIRED if r not in seen]
    if missing:
        lines.fail(f"the header lacks {', '.join(missing)}")
    h["height"] = h["HGT1 / HGT2 / DHGT"][0]
    if h["HGT1 / HGT2 / DHGT"][1] != h["height"]:
        lines.fail("HGT1 / HGT2 / DHGT: 2-dimensional maps need HGT1 = HGT2",
                   line=seen["HGT1 / HGT2 / DHGT"])
    for label, key in (("LAT1 / LAT2 / DLAT", "lat"), ("LON1 / LON2 / DLON", "lon")):
        h[key] = _axis(lines, label, *h[label], line=seen[label])
    if np.any(np.abs(h["lat"]) > 90):
        lines.fail("LAT1 / LAT2 / DLAT: latitudes beyond +-90 degrees",
                   line=seen["LAT1 / LAT2 / DLAT"])
    if h["maps"] * h["lat"].size * h["lon"].size * 5 > MAX_BYTES:
        lines.fail(f"{h['maps']} maps of {h['lat'].size} x {h['lon'].size} nodes "
                   f"would need more than the {MAX_BYTES} bytes an IONEX file may hold")
    span = (h["last"] - h["first"]) / np.timedelta64(1, "s")
    if h["interval"] and span != (h["maps"] - 1) * h["interval"]:
        lines.fail(f"EPOCH OF LAST MAP is not EPOCH OF FIRST MAP plus "
                   f"{h['maps'] - 1} intervals of {h['interval']} s")
    return h


def _exponent(lines: _Lines) -> int:
    e = lines.field(0, 6, "exponent")
    if abs(e) > MAX_EXPONENT:
        lines.fail(f"exponent {e}: expected -{MAX_EXPONENT}..{MAX_EXPONENT}")
    return e


def _map(lines: _Lines, h: dict, kind: str, index: int) -> tuple:
    """One map block after its START record: (epoch, values in TECU or km)."""
    name = KINDS[kind]
    end = f"END OF {name} MAP"
    epoch = None
    exponent = h["exponent"]
    lats, lons = h["lat"], h["lon"]
    nlon = lons.size
    counts = [min(PER_LINE, nlon - j) for j in range(0, nlon, PER_LINE)]
    text: List[str] = []
    row = 0
    while True:
        if lines.next() is None:
            lines.fail(f"the file ends inside {name} map {index}: {end} expected")
        label = lines.label()
        if row < lats.size and label == "LAT/LON1/LON2/DLON/H":
            if epoch is None:
                lines.fail(f"{name} map {index}: EPOCH OF CURRENT MAP expected "
                           "before the first latitude")
            lat, lon1, lon2, dlon, hgt = lines.reals(
                2, 5, 6, ("latitude", "LON1", "LON2", "DLON", "height"))
            if abs(lat - lats[row]) > 1e-6:
                lines.fail(f"latitude {lats[row]:g} expected (row {row + 1} of the "
                           f"header's grid), found {lat:g}")
            if (lon1, lon2, dlon, hgt) != (*h["LON1 / LON2 / DLON"], h["height"]):
                lines.fail("LON1/LON2/DLON/H differ from the header's "
                           "LON1 / LON2 / DLON and HGT1")
            for k in counts:
                if lines.next() is None:
                    lines.fail(f"the file ends inside the row of latitude {lat:g}")
                t = lines.text
                if not _ROWS[k].fullmatch(t):
                    if len(t.rstrip()) < 5 * k:
                        lines.fail(f"{k} values of 5 columns (I5) expected, the line "
                                   f"holds {len(t.rstrip())} columns")
                    bad = next((j for j in range(k)
                                if not re.fullmatch(_I5, t[5 * j:5 * j + 5])), None)
                    if bad is None:
                        lines.fail(f"text after the {k} values of the line",
                                   column=5 * k + 1)
                    lines.fail(f"value {bad + 1}: a right-justified integer of 5 "
                               f"columns (I5) expected, found {t[5 * bad:5 * bad + 5]!r}",
                               column=5 * bad + 1)
                text.append(t[:5 * k])
            row += 1
        elif label == end:
            if row < lats.size:
                lines.fail(f"{name} map {index} ends after {row} of its "
                           f"{lats.size} latitudes")
            if lines.field(0, 6, "map number") != index:
                lines.fail(f"{end} {index} expected")
            break
        elif row == 0 and label == "EPOCH OF CURRENT MAP" and epoch is None:
            epoch = lines.epoch()
        elif row == 0 and label == "EXPONENT":
            exponent = _exponent(lines)
        elif row < lats.size:
            lines.fail(f"{name} map {index}: LAT/LON1/LON2/DLON/H of latitude "
                       f"{lats[row]:g} expected, found {label!r}")
        else:
            lines.fail(f"{end} {index} expected after {lats.size} latitudes, "
                       f"found {label!r}")
    raw = np.frombuffer("".join(text).encode("ascii"), dtype="S5").astype(np.int64)
    values = raw.reshape(lats.size, nlon).astype(np.float64)
    values = values / 10.0 ** -exponent if exponent < 0 else values * 10.0 ** exponent
    values[raw.reshape(values.shape) == NOT_AVAILABLE] = np.nan
    return epoch, values


def _body(lines: _Lines, h: dict) -> Dict[str, list]:
    maps: Dict[str, list] = {k: [] for k in KINDS}
    starts = {f"START OF {n} MAP": k for k, n in KINDS.items()}
    step = np.timedelta64(h["interval"], "s")
    while True:
        if lines.next() is None:
            lines.fail("the file ends without END OF FILE")
        label = lines.label()
        if label == "END OF FILE":
            break
        if label not in starts:
            lines.fail("START OF TEC MAP, START OF RMS MAP, START OF HEIGHT MAP "
                       f"or END OF FILE expected, found {lines.text.strip()[:40]!r}")
        kind = starts[label]
        got = maps[kind]
        index = lines.field(0, 6, "map number")
        if index != len(got) + 1 or index > h["maps"]:
            lines.fail(f"{KINDS[kind]} map {len(got) + 1} expected (of "
                       f"{h['maps']}), found {index}")
        start = lines.n
        epoch, values = _map(lines, h, kind, index)
        expected = None
        if h["interval"]:
            expected = h["first"] + (index - 1) * step
        elif index == 1:
            expected = h["first"]
        elif kind != "tec" and index <= len(maps["tec"]):
            expected = maps["tec"][index - 1][0]
        if expected is not None and epoch != expected:
            lines.fail(f"epoch {epoch} of {KINDS[kind]} map {index}: {expected} "
                       "expected from the header's first epoch and interval",
                       line=start + 1)
        if got and epoch <= got[-1][0]:
            lines.fail(f"epoch {epoch} of {KINDS[kind]} map {index} is not after "
                       f"the epoch of map {index - 1}, {got[-1][0]}", line=start + 1)
        got.append((epoch, values))
    end = lines.n
    while lines.next() is not None:
        if lines.text.strip():
            lines.fail("text after END OF FILE")
    if len(maps["tec"]) != h["maps"]:
        lines.fail(f"{h['maps']} TEC maps expected (# OF MAPS IN FILE), "
                   f"{len(maps['tec'])} found", line=end)
    if maps["tec"][-1][0] != h["last"]:
        lines.fail(f"the last TEC map's epoch {maps['tec'][-1][0]} is not EPOCH OF "
                   f"LAST MAP {h['last']}", line=end)
    return maps


def read_ionex(path: PathLike, kind: str = "tec"):
    """Reads an IONEX 1.0 file of global maps (plain or gzip).

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    kind : {"tec", "rms", "height"}
        Which maps to return: the vertical TEC maps (default), their RMS
        maps, or the height maps, where the file has them.

    Returns
    -------
    xarray.DataArray
        dims ``(time, lat, lon)``: TECU (heights in km), NaN where the file
        has no value (9999), the file's EXPONENT applied; coordinates from
        the epochs and the header's LAT1/LAT2/DLAT and LON1/LON2/DLON;
        the header's main fields as attributes (agency, program, created,
        system, description, comment, observables, mapping_function,
        elevation_cutoff, base_radius and height in km, exponent, interval
        in s).

    Raises
    ------
    ValueError
        A malformed file (`DataError`: the file, the line and what was
        expected); a file without maps of `kind`.
    """
    choice("kind", kind, KINDS)
    xr = _xarray()
    lines = _Lines(path)
    with contextlib.closing(lines._it):
        h = _header(lines)
        maps = _body(lines, h)
    got = maps[kind]
    if not got:
        raise DataError(lines.name, f"the file holds no {KINDS[kind]} maps")
    tec_times = np.array([e for e, _ in maps["tec"]])
    values = np.full((tec_times.size, h["lat"].size, h["lon"].size), np.nan)
    for i, (_, v) in enumerate(got):  # a missing RMS map stays NaN
        values[i] = v
    units, long_name = {"tec": ("TECU", "vertical total electron content"),
                        "rms": ("TECU", "RMS of the vertical total electron content"),
                        "height": ("km", "height of the single layer")}[kind]
    attrs = dict(units=units, long_name=long_name, agency=h["agency"],
                 program=h["program"], created=h["created"], system=h["system"],
                 description="\n".join(h["description"]),
                 comment="\n".join(h["comment"]),
                 observables="\n".join(h["observables"]),
                 mapping_function=h["mapping_function"],
                 elevation_cutoff=h["elevation_cutoff"], base_radius=h["base_radius"],
                 height=h["height"], exponent=h["exponent"], interval=h["interval"])
    return xr.DataArray(values, dims=("time", "lat", "lon"), name=kind,
                        coords=dict(time=tec_times, lat=h["lat"], lon=h["lon"]),
                        attrs=attrs)


# ---------------------------------------------------------------------------
# writing

HEADER_FIELDS = ("agency", "program", "created", "system", "description",
                 "comment", "observables", "mapping_function", "elevation_cutoff",
                 "base_radius", "height", "exponent")

_DEFAULTS = dict(agency="", program=None, created=None, system="", description="",
                 comment="", observables="", mapping_function="NONE",
                 elevation_cutoff=0.0, base_radius=6371.0, height=450.0, exponent=-1)


def _record(content: str, label: str) -> str:
    return f"{content:<60}{label:<20}"


def _text(name: str, value, width: int) -> str:
    s = str(value)
    if not s.isascii() or any(c in s for c in "\r\n\t"):
        raise ValueError(f"{name}={value!r}: IONEX text is printable ASCII")
    if len(s) > width:
        raise ValueError(f"{name}={value!r}: at most {width} characters")
    return s


def _lines_of(name: str, value) -> List[str]:
    out = []
    for part in str(value).split("\n") if value else []:
        out += textwrap.wrap(part, 60) or [""]
    return [_text(name, s, 60) for s in out]


def _real(name: str, v: float, width: int, decimals: int = 1) -> str:
    try:
        v = float(v)
    except (TypeError, ValueError):
        raise ValueError(f"{name}={v!r} is not a number") from None
    s = f"{round(v, decimals) + 0.0:{width}.{decimals}f}"
    if not math.isfinite(v) or len(s) > width:
        raise ValueError(f"{name}={v!r} does not fit an F{width}.{decimals} field")
    return s


def _grid_axis(name: str, values) -> tuple:
    a = np.asarray(values, dtype=np.float64)
    if a.ndim != 1 or a.size == 0 or not np.all(np.isfinite(a)):
        raise ValueError(f"vtec: the {name} coordinate must be finite and not empty")
    step = float(a[1] - a[0]) if a.size > 1 else 0.0
    ends = (float(a[0]), float(a[-1]), step)
    if a.size > 1 and (step == 0 or np.any(np.abs(np.diff(a) - step) > 1e-6)):
        raise ValueError(f"vtec: the {name} coordinate is not evenly spaced")
    if any(abs(10 * v - round(10 * v)) > 1e-6 for v in ends):
        raise ValueError(f"vtec: IONEX holds {name} coordinates and steps to "
                         "0.1 degree")
    return ends


def _epoch(t: np.datetime64) -> str:
    d = t.astype("datetime64[s]").astype(object)
    return "".join(f"{v:6d}" for v in (d.year, d.month, d.day, d.hour, d.minute, d.second))


def format_ionex(vtec, **header) -> str:
    """The text of `write_ionex`."""
    xr = _xarray()
    if not isinstance(vtec, xr.DataArray) or set(vtec.dims) != {"time", "lat", "lon"}:
        raise ValueError("vtec: a DataArray with dims (time, lat, lon) expected")
    unknown = set(header) - set(HEADER_FIELDS)
    if unknown:
        raise TypeError(f"write_ionex() got unexpected header fields "
                        f"{', '.join(sorted(unknown))}")
    vtec = vtec.transpose("time", "lat", "lon")
    h = dict(_DEFAULTS)
    # What describes the maps comes with them; who wrote the file and when
    # is this file's own.
    h.update({k: vtec.attrs[k] for k in HEADER_FIELDS[3:] if k in vtec.attrs})
    h.update(header)
    times = np.asarray(vtec["time"].values)
    if times.dtype.kind != "M" or times.size == 0 or np.any(np.isnat(times)):
        raise ValueError("vtec: the time coordinate must hold datetime64 epochs")
    if np.any(times != times.astype("datetime64[s]")):
        raise ValueError("vtec: IONEX epochs are whole seconds")
    times = times.astype("datetime64[s]")
    if not (np.datetime64(f"{YEARS[0]}-01-01") <= times.min()
            and times.max() < np.datetime64(f"{YEARS[1] + 1}-01-01")):
        raise ValueError(f"vtec: epochs of the years {YEARS[0]} to {YEARS[1]} expected")
    steps = np.diff(times) / np.timedelta64(1, "s")
    if np.any(steps <= 0):
        raise ValueError("vtec: the epochs must increase")
    interval = int(steps[0]) if steps.size and np.all(steps == steps[0]) else 0
    if interval > 999999:
        interval = 0
    lat = _grid_axis("lat", vtec["lat"].values)
    lon = _grid_axis("lon", vtec["lon"].values)
    if max(abs(lat[0]), abs(lat[1])) > 90:
        raise ValueError("vtec: latitudes beyond +-90 degrees")
    e = h["exponent"]
    if not isinstance(e, (int, np.integer)) or abs(e) > MAX_EXPONENT:
        raise ValueError(f"exponent={e!r}: an integer -{MAX_EXPONENT}..{MAX_EXPONENT}")
    e = int(e)
    v = np.asarray(vtec.values, dtype=np.float64)
    if np.any(np.isinf(v)):
        raise ValueError("vtec: infinite values cannot be written")
    scaled = v * 10.0 ** -e if e < 0 else v / 10.0 ** e
    q = np.round(np.nan_to_num(scaled, nan=0.0))
    nan = np.isnan(v)
    bad = ~nan & ((q < -9999) | (q > 99999) | (q == NOT_AVAILABLE))
    if bad.any():
        x = v[bad][0]
        raise ValueError(f"vtec: {x:g} TECU does not fit an I5 field at exponent {e} "
                         f"(or would read as {NOT_AVAILABLE}, no value): choose a "
                         "larger exponent")
    q = np.where(nan, NOT_AVAILABLE, q).astype(np.int64)
    if h["program"] is None:
        from . import __version__
        h["program"] = f"densora {__version__}"
    created = h["created"]
    if created is None:
        created = _dt.datetime.now(_dt.timezone.utc).strftime("%d-%b-%y %H:%M").upper()
    out = [_record(f"{1.0:8.1f}{'':12}{'IONOSPHERE MAPS':20}{_text('system', h['system'], 3)}",
                   "IONEX VERSION / TYPE"),
           _record(f"{_text('program', h['program'], 20):20}"
                   f"{_text('agency', h['agency'], 20):20}"
                   f"{_text('created', created, 20):20}", "PGM / RUN BY / DATE")]
    out += [_record(s, "DESCRIPTION") for s in _lines_of("description", h["description"])]
    out += [_record(_epoch(times[0]), "EPOCH OF FIRST MAP"),
            _record(_epoch(times[-1]), "EPOCH OF LAST MAP"),
            _record(f"{interval:6d}", "INTERVAL"),
            _record(f"{times.size:6d}", "# OF MAPS IN FILE"),
            _record(f"  {_text('mapping_function', h['mapping_function'], 4):4}",
                    "MAPPING FUNCTION"),
            _record(_real("elevation_cutoff", h["elevation_cutoff"], 8), "ELEVATION CUTOFF")]
    out += [_record(s, "OBSERVABLES USED")
            for s in (_lines_of("observables", h["observables"]) or [""])]
    hgt = _real("height", h["height"], 6)
    out += [_record(_real("base_radius", h["base_radius"], 8), "BASE RADIUS"),
            _record(f"{2:6d}", "MAP DIMENSION"),
            _record(f"  {hgt}{hgt}{_real('dhgt', 0.0, 6)}", "HGT1 / HGT2 / DHGT"),
            _record("  " + "".join(_real("lat", x, 6) for x in lat), "LAT1 / LAT2 / DLAT"),
            _record("  " + "".join(_real("lon", x, 6) for x in lon), "LON1 / LON2 / DLON"),
            _record(f"{e:6d}", "EXPONENT")]
    out += [_record(s, "COMMENT") for s in _lines_of("comment", h["comment"])]
    out.append(_record("", "END OF HEADER"))
    row_head = "".join(_real("lon", x, 6) for x in lon) + hgt
    cells = np.char.mod("%5d", q)
    lats = vtec["lat"].values
    for k in range(times.size):
        out += [_record(f"{k + 1:6d}", "START OF TEC MAP"),
                _record(_epoch(times[k]), "EPOCH OF CURRENT MAP")]
        for i in range(lats.size):
            out.append(_record(f"  {_real('lat', lats[i], 6)}{row_head}",
                               "LAT/LON1/LON2/DLON/H"))
            row = cells[k, i]
            out += ["".join(row[j:j + PER_LINE]) for j in range(0, row.size, PER_LINE)]
        out.append(_record(f"{k + 1:6d}", "END OF TEC MAP"))
    out.append(_record("", "END OF FILE"))
    return "\n".join(out) + "\n"


def write_ionex(path: PathLike, vtec, **header) -> None:
    """Writes vertical TEC maps as an IONEX 1.0 file, all or nothing.

    Parameters
    ----------
    path : str or os.PathLike
        The file; gzip-compressed when its name ends in ".gz".
    vtec : xarray.DataArray
        TECU, dims ``(time, lat, lon)`` with datetime64 epochs (whole
        seconds, increasing) and evenly spaced latitudes and longitudes
        (to 0.1 degree); NaN is written as 9999 (no value).
    **header
        Header fields: agency, program, created (A20 each; by default
        blank, densora and now); then, else the DataArray's attributes of
        the same names, else the defaults: system (A3), description, comment, observables
        (lines of 60), mapping_function ("NONE"), elevation_cutoff (0),
        base_radius (6371 km), height (450 km), exponent (-1: values in
        0.1 TECU).

    Raises
    ------
    ValueError
        Before anything is written: a DataArray or header field that IONEX
        cannot hold (named).
    """
    from .atomic import write_file
    data = format_ionex(vtec, **header).encode("ascii")
    if os.fspath(path).endswith(".gz"):
        data = gzip.compress(data, mtime=0)
    write_file(path, data, follow_symlinks=True)
