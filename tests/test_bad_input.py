"""Bad input at every module: for each class of bad input, the expected
outcome is a clear exception of the right type whose message names the
argument or the file, or a NaN result -- never a crash, a hang or a changed
module state. Each module's rows run one after the other in a fresh
interpreter (a crash fails the row instead of killing pytest); after every
row a good call must give exactly the value it gives in a fresh process.
Rows that need a data directory of their own (missing, empty, truncated,
unreadable or malformed files) get a fresh interpreter each."""
import json
import os
import shutil
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import DATA_FILES, link_data, run_py

MAPS = dict(idoy=5, iyear=2015, ihour=7, iminute=0)


@dataclass
class Row:
    module: str
    name: str
    code: str            # an expression; `m` is the module, `np` NumPy
    expect: tuple        # ("raises", ExceptionName, text the message holds), ("nan",),
                         # ("finite",), ("value", repr of the result) or ("returns",)
    setup: str = "data"  # data directory the row runs in (see DATA_SETUPS)
    max_msg: int = 0     # when set, the longest message allowed (a long token is cut)


# A good call per module: its value must not change after any bad row.
GOOD = {
    "Densora": "m.densora(300.0, 45.0, 15.0, 4, 100.0, 12.0)",
    "DensoraVectorInput": "float(m.vectorinput(4, 12.0, 100.0, [45.0, -10.0], [15.0, 200.0], [300.0, 500.0])[1].sum())",
    "Densora_ECEF2LLH": "m.densora(4517590.0, 1210502.0, 4487348.0, 4, 100.0, 12.0)",
    "slantDensora": "m.slantdensora(45.0, 15.0, 0.0, 0.0, 30.0, 20200.0, 15, 4, 2000, 12.0, 150.0)",
    "DensoraIonosonde": "m.densoraionosonde(300.0, 10.0, 20.0, 1, 100.0, 12.0, 5, 2015, 7, 0)",
    "DensoraIonosonde_gridProcessing":
        "float(np.nansum(m.gridcalculation(300.0, -10.0, 10.0, 5.0, 0.0, 30.0, 10.0, 2015, 1, 5, 7, 0, 12.0, 100.0)[1]))",
}

R = "raises"
NAN = ("nan",)
FINITE = ("finite",)     # a finite float
RETURNS = ("returns",)   # an ordinary result, no exception


def value(text):
    """The result whose repr is `text`."""
    return ("value", text)


LONG = "'" + "x" * 5000 + "'"
HUGE = "10.0**308"

ROWS = []


def rows(module, table, setup="data"):
    for name, code, expect, *max_msg in table:
        ROWS.append(Row(module, name, code, expect, setup, *max_msg))


def point_rows(mod, call):
    """Rows shared by the modules whose main routine is a point evaluation:
    call(h, alat, along, mth, flx, ut) builds its call text."""
    c = call
    return [
        ("type_h_none", c("None", "45.0", "15.0", "4", "100.0", "12.0"),
         (R, "TypeError", "1st argument")),
        ("type_h_text", c("'high'", "45.0", "15.0", "4", "100.0", "12.0"),
         (R, "ValueError", "1st argument")),
        ("type_mth_float_text", c("300.0", "45.0", "15.0", "'4.5'", "100.0", "12.0"),
         (R, "ValueError", "4th argument (mth)")),
        ("type_object", c("300.0", "object()", "15.0", "4", "100.0", "12.0"),
         (R, "TypeError", "2nd argument")),
        ("int_overflow_mth", c("300.0", "45.0", "15.0", "2**40", "100.0", "12.0"),
         (R, "OverflowError", "4th argument (mth)")),
        ("month_0", c("300.0", "45.0", "15.0", "0", "100.0", "12.0"), (R, "ValueError", "mth")),
        ("month_13", c("300.0", "45.0", "15.0", "13", "100.0", "12.0"), (R, "ValueError", "mth")),
        ("month_negative", c("300.0", "45.0", "15.0", "-2147483648", "100.0", "12.0"),
         (R, "ValueError", "mth")),
        ("latitude_91", c("300.0", "91.0", "15.0", "4", "100.0", "12.0"), (R, "ValueError", "alat")),
        ("latitude_inf", c("300.0", "float('inf')", "15.0", "4", "100.0", "12.0"),
         (R, "ValueError", "alat")),
        ("latitude_huge", c("300.0", "-" + HUGE, "15.0", "4", "100.0", "12.0"),
         (R, "ValueError", "alat")),
        ("nan_height", c("float('nan')", "45.0", "15.0", "4", "100.0", "12.0"), NAN),
        ("nan_latitude", c("300.0", "float('nan')", "15.0", "4", "100.0", "12.0"), NAN),
        ("nan_longitude", c("300.0", "45.0", "float('nan')", "4", "100.0", "12.0"), NAN),
        ("inf_longitude", c("300.0", "45.0", "float('inf')", "4", "100.0", "12.0"), NAN),
        ("nan_time", c("300.0", "45.0", "15.0", "4", "100.0", "float('nan')"), NAN),
        ("inf_time", c("300.0", "45.0", "15.0", "4", "100.0", "float('inf')"), NAN),
        # The time is taken modulo 24 h, whatever its size.
        ("huge_time", c("300.0", "45.0", "15.0", "4", "100.0", HUGE), FINITE),
        # The longitude harmonics of the largest doubles overflow.
        ("huge_longitude", c("300.0", "45.0", HUGE, "4", "100.0", "12.0"), NAN),
        ("huge_height", c(HUGE, "45.0", "15.0", "4", "100.0", "12.0"), FINITE),
        ("flux_below_63", c("300.0", "45.0", "15.0", "4", "62.9", "12.0"), (R, "ValueError", "63")),
        ("flux_nan", c("300.0", "45.0", "15.0", "4", "float('nan')", "12.0"), NAN),
        ("flux_minus_inf", c("300.0", "45.0", "15.0", "4", "-float('inf')", "12.0"),
         (R, "ValueError", "63")),
        ("missing_argument", c("300.0", "45.0", "15.0", "4", "100.0", None),
         (R, "TypeError", mod)),
        ("array_for_scalar_empty", c("np.array([])", "45.0", "15.0", "4", "100.0", "12.0"),
         (R, "IndexError", "1st argument")),
    ]


def densora_call(mod):
    def c(*a):
        return f"m.densora({', '.join(x for x in a if x is not None)})"
    return c


rows("Densora", point_rows("Densora", densora_call("Densora")) + [
    ("prepden_short_array", "m.prepden(45.0, 15.0, 4, 12.0, 100.0, np.zeros(2), np.zeros(3), np.zeros(6))",
     (R, "error", "`hm' of Densora.prepden")),
    ("prepden_readonly_and_strided",
     "m.prepden(45.0, 15.0, 4, 12.0, 100.0, np.zeros(3)[::1].copy().__array__().view(), "
     "np.zeros(6)[::2], np.frombuffer(bytes(48), dtype=float))", value("None")),
    ("modin_missing_file", "m.modin('nosuch.asc', np.zeros((40, 39), order='F'))",
     (R, "FileNotFoundError", "nosuch.asc")),
    ("modin_directory", "m.modin('.', np.zeros((40, 39), order='F'))", (R, "OSError", "\".\"")),
    ("modin_undecodable_name", "m.modin(b'\\xffnosuch.asc', np.zeros((40, 39), order='F'))",
     (R, "FileNotFoundError", "\\xffnosuch.asc")),
    ("modin_long_path", f"m.modin({LONG}, np.zeros((40, 39), order='F'))",
     (R, "FileNotFoundError", "xxxxxxxxxxxxxxx")),
    ("modin_bad_grid_shape", "m.modin('modip.asc', np.zeros((39, 40), order='F'))",
     (R, "error", "`pmodip' of Densora.modin")),
    ("amodip_huge_latitude", "m.amodip(np.zeros((40, 39), order='F'), 1e300, 0.0)",
     (R, "ValueError", "alat")),
    ("amodip_nan", "m.amodip(np.zeros((40, 39), order='F'), float('nan'), 0.0)", NAN),
    ("gamma1_k1_too_big", "m.gamma1(1.0, 1.0, 1.0, 1.0, 6, [1, 1], 76, 13, np.zeros(988), k1=3)",
     (R, "error", "(len(nq)>=k1) failed for 1st keyword k1")),
    ("gamma1_limits", "m.gamma1(1.0, 1.0, 1.0, 1.0, 13, [11, 11], 76, 13, np.zeros(988))",
     (R, "ValueError", "iharm")),
    ("gamma1_empty_nq", "m.gamma1(1.0, 1.0, 1.0, 1.0, 6, [], 76, 13, np.zeros(988))",
     (R, "ValueError", "k1")),
    ("gamma1_huge_mm", "m.gamma1(1.0, 1.0, 1.0, 1.0, 6, [1], 76, 2**31 - 1, np.zeros(988))",
     (R, "ValueError", "sfe")),
    ("gamma1_negative_nq", "m.gamma1(1.0, 1.0, 1.0, 1.0, 6, [-5, -7], 76, 13, np.zeros(988))",
     (R, "ValueError", "nq(1)")),
    ("cciri_month_13", "m.cciri(1.0, 13, 12.0, 50.0, 1.0, 1.0, 0.0, 0.0)", (R, "ValueError", "mth")),
    # Nodes 0, 2, 4, 6 of a straight line: 3 halfway between the middle two.
    ("finter3_noncontiguous", "m.finter3(np.arange(8.0)[::2], 0.5)", value("3.0")),
    ("finter3_oversized", "m.finter3(np.zeros(10**6), 0.5)", (R, "error", "`z' of Densora.finter3")),
    ("ef1r_month_0", "m.ef1r(1.0, 0, 100.0, 30.0, 5.0, 0.0, 0.0)", (R, "ValueError", "m")),
])

rows("DensoraVectorInput", point_rows(
    "DensoraVectorInput",
    lambda *a: f"m.densora({', '.join(x for x in a if x is not None)}, 0.0)"
    if None not in a else f"m.densora({', '.join(x for x in a if x is not None)})") + [
    ("vector_length_too_big", "m.vectorinput(4, 12.0, 100.0, [1.0], [1.0], [300.0], length=2)",
     (R, "error", "(len(latvec)>=length) failed for 1st keyword length")),
    ("vector_length_zero", "m.vectorinput(4, 12.0, 100.0, [1.0], [1.0], [300.0], length=0)",
     (R, "error", "`hgtvec' of DensoraVectorInput.vectorinput")),
    ("vector_empty", "m.vectorinput(4, 12.0, 100.0, [], [], [])",
     (R, "ValueError", "failed to create intent(cache|hide)|optional array")),
    ("vector_mismatched", "m.vectorinput(4, 12.0, 100.0, [1.0, 2.0], [1.0], [300.0, 300.0])",
     (R, "error", "`lonvec' of DensoraVectorInput.vectorinput")),
    ("vector_bad_latitude", "m.vectorinput(4, 12.0, 100.0, [1.0, 95.0], [1.0, 2.0], [300.0, 300.0])",
     (R, "ValueError", "lat")),
    ("vector_month_13", "m.vectorinput(13, 12.0, 100.0, [1.0], [1.0], [300.0])", (R, "ValueError", "m")),
    ("vector_nan_position", "float(m.vectorinput(4, 12.0, 100.0, [float('nan')], [1.0], [300.0])[1][0])",
     NAN),
    ("vector_readonly_noncontiguous",
     "m.vectorinput(4, 12.0, 100.0, np.frombuffer(np.zeros(4).tobytes())[::2], np.zeros(4)[::2], "
     "np.full(4, 300.0, dtype='>f8')[::2])", RETURNS),
    ("vector_ragged", "m.vectorinput(4, 12.0, 100.0, [[1.0], [1.0, 2.0]], [1.0], [300.0])",
     (R, "ValueError", "`latvec' of DensoraVectorInput.vectorinput")),
    ("vector_huge_length_arg", "m.vectorinput(4, 12.0, 100.0, [1.0], [1.0], [1.0], length=2**31)",
     (R, "OverflowError", "length")),
])

XYZ = "4517590.0, 1210502.0, 4487348.0"
rows("Densora_ECEF2LLH", [
    ("ecef_type_none", "m.densora(None, 0.0, 6.4e6, 4, 100.0, 12.0)", (R, "TypeError", "1st argument (x_ecef)")),
    ("ecef_type_text", f"m.densora({XYZ}, 'four', 100.0, 12.0)", (R, "ValueError", "4th argument (mth)")),
    ("ecef_month_0", f"m.densora({XYZ}, 0, 100.0, 12.0)", (R, "ValueError", "mth")),
    ("ecef_int_overflow", f"m.densora({XYZ}, -2**31 - 1, 100.0, 12.0)", (R, "OverflowError", "mth")),
    ("ecef_nan_time", f"m.densora({XYZ}, 4, 100.0, float('nan'))", NAN),
    ("ecef_flux_below_63", f"m.densora({XYZ}, 4, 0.0, 12.0)", (R, "ValueError", "63")),
    ("ecef_centre", "m.densora(1000.0, 0.0, 1000.0, 4, 100.0, 12.0)", (R, "ValueError", "x_ecef")),
    ("ecef_nan", "m.densora(float('nan'), 0.0, 6.4e6, 4, 100.0, 12.0)", NAN),
    # No position: an infinite coordinate, or one whose square overflows.
    ("ecef_inf", "m.densora(float('inf'), 0.0, 6.4e6, 4, 100.0, 12.0)", NAN),
    ("ecef_huge", f"m.densora({HUGE}, {HUGE}, {HUGE}, 4, 100.0, 12.0)", NAN),
    ("ecef_month_13", "m.densora(4517590.0, 1210502.0, 4487348.0, 13, 100.0, 12.0)",
     (R, "ValueError", "mth")),
    ("eceftolaloh_nan", "m.eceftolaloh(0.0, 0.0, 0.0, float('nan'), 0.0, 0.0)", value("None")),
])


def slant(*a):
    return f"m.slantdensora({', '.join(a)})"


GOODRAY = ["45.0", "15.0", "0.0", "0.0", "30.0", "20200.0", "15", "4", "2000", "12.0", "150.0"]


def ray(**change):
    names = ["ph1", "alng1", "h1", "ph2", "alng2", "h2", "nday", "mth1", "iyr", "tt", "flx1"]
    return slant(*[change.get(n, v) for n, v in zip(names, GOODRAY)])


def answers(text):
    """A prompting call of dat_t_sa whose answers come from `text`."""
    return (f"(setattr(__import__('sys'), 'stdin', __import__('io').StringIO({text + chr(10)!r})),"
            " m.dat_t_sa(1, 2000, 4, 15, 12.0, 0.0, 100.0))[1]")


rows("slantDensora", [
    ("slant_type", ray(ph1="None"), (R, "TypeError", "1st argument (ph1)")),
    ("slant_month_13", ray(mth1="13"), (R, "ValueError", "month")),
    ("slant_month_0", ray(mth1="0"), (R, "ValueError", "month")),
    ("slant_year_2050", ray(iyr="2050"), (R, "ValueError", "year")),
    ("slant_year_negative", ray(iyr="-1"), (R, "ValueError", "year")),
    ("slant_time_24_1", ray(tt="24.1"), (R, "ValueError", "time")),
    ("slant_time_nan", ray(tt="float('nan')"), (R, "ValueError", "time")),
    ("slant_latitude_91", ray(ph1="91.0"), (R, "ValueError", "")),
    ("slant_below_ground", ray(h1="-100.0", h2="-50.0"), (R, "ValueError", "")),
    ("slant_nan_position", ray(h1="float('nan')"), NAN),
    ("slant_inf_height", ray(h2="float('inf')"), NAN),
    ("slant_huge_height", ray(h2=HUGE), NAN),
    ("slant_flux_below_63", ray(flx1="50.0"), (R, "ValueError", "63")),
    ("slant_flux_nan", ray(flx1="float('nan')"), NAN),
    ("slant_int_overflow", ray(iyr="2**32"), (R, "OverflowError", "iyr")),
    # No estimate passes a NaN tolerance: the rule returns its last one.
    ("gint_nan_tolerance", "m.gint(0.0, 100.0, float('nan'), 6500.0, 6371.2, 0.5, 0.8, 0.1, 0.99, 10.0)",
     FINITE),
    # A range near the largest double: the topside's floor density over it
    # gives a large but finite content.
    ("gintv_huge_range", f"m.gintv(0.0, {HUGE}, 1e-3)", FINITE),
    ("dat_t_sa_prompt_without_input", "m.dat_t_sa(1, 2000, 4, 15, 12.0, 0.0, 100.0)",
     (R, "EOFError", "")),
    ("dat_t_sa_long_token", answers("7" * 3000 + "q 4"), (R, "ValueError", "(3001 characters) for iyr"), 300),
    ("dat_t_sa_long_line", answers("1" * 100000), (R, "ValueError", "answer line of 100000 characters")),
    ("block_wrong_size", "setattr(m.nepar, 'hm', np.zeros(4))", (R, "ValueError", "`hm'")),
    ("block_delete_member", "delattr(m.nepar, 'hm')", (R, "AttributeError", "hm")),
    ("block_call", "m.nepar()", (R, "TypeError", "not callable")),
])

IONO = ["300.0", "10.0", "20.0", "1", "100.0", "12.0", "5", "2015", "7", "0"]


def iono(**change):
    names = ["h", "alat", "along", "mth", "flx", "ut", "idoy", "iyear", "ihour", "iminute"]
    return "m.densoraionosonde(" + ", ".join(change.get(n, v) for n, v in zip(names, IONO)) + ")"


P130 = "'" + "p" * 131 + "'"
rows("DensoraIonosonde", [
    ("iono_type", iono(h="None"), (R, "TypeError", "1st argument (h)")),
    ("iono_month_13", iono(mth="13"), (R, "ValueError", "m")),
    ("iono_latitude_91", iono(alat="91.0"), (R, "ValueError", "alat")),
    ("iono_nan_position", iono(alat="float('nan')"), NAN),
    ("iono_outside_map", iono(along="1e6"), NAN),
    ("iono_flux_below_63", iono(flx="10.0"), (R, "ValueError", "63")),
    ("iono_missing_epoch", iono(iminute="30"), (R, "FileNotFoundError", "_assim_IS_SCM_2015-005-07-30.dat")),
    ("iono_epoch_unrepresentable", iono(idoy="1000", ihour="-1"), (R, "FileNotFoundError", "***")),
    ("readheader_missing", "m.readheader(0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'nosuch.dat')",
     (R, "FileNotFoundError", "nosuch.dat")),
    ("readheader_long_path", f"m.readheader(0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, {P130})",
     (R, "FileNotFoundError", "pppp")),
    ("readfof2_bad_geometry",
     "m.readfof2(10.0, 20.0, -5, 2**31 - 1, 0.0, float('nan'), 0.0, 0.0, 1e38, float('inf'), "
     "'maps/foF2_assim_IS_SCM_2015-005-07-00.dat')", NAN),
    ("readhmf2_huge_rows",
     "m.readhmf2(1e9, 20.0, 2**31 - 1, 2**31 - 1, 0.0, -90.0, 1e-30, 0.0, -180.0, 2.5, "
     "'maps/hmF2_assim_IS_SCM_2015-005-07-00.dat')", NAN),
    ("readhmf2_short_body",
     "m.readhmf2(95.0, 20.0, 2**31 - 1, 145, 0.0, -90.0, 2.5, 0.0, -180.0, 2.5, "
     "'maps/hmF2_assim_IS_SCM_2015-005-07-00.dat')", (R, "ValueError", "hmF2_assim_IS_SCM")),
])

rows("DensoraIonosonde_gridProcessing", [
    ("grid_type", "m.gridcalculation(None, -10.0, 10.0, 5.0, 0.0, 30.0, 10.0, 2015, 1, 5, 7, 0, 12.0, 100.0)",
     (R, "TypeError", "1st argument (height)")),
    ("grid_zero_step", "m.gridcalculation(300.0, -10.0, 10.0, 0.0, 0.0, 30.0, 10.0, 2015, 1, 5, 7, 0, 12.0, 100.0)",
     (R, "ValueError", "step")),
    ("grid_nan_step", "m.gridcalculation(300.0, -10.0, 10.0, float('nan'), 0.0, 30.0, 10.0, 2015, 1, 5, 7, 0, 12.0, 100.0)",
     (R, "ValueError", "step")),
    ("grid_oversized", "m.gridcalculation(300.0, -90.0, 90.0, 1e-3, 0.0, 30.0, 10.0, 2015, 1, 5, 7, 0, 12.0, 100.0)",
     (R, "ValueError", "")),
    ("grid_month_13", "m.gridcalculation(300.0, -10.0, 10.0, 5.0, 0.0, 30.0, 10.0, 2015, 13, 5, 7, 0, 12.0, 100.0)",
     (R, "ValueError", "m")),
    ("grid_missing_epoch", "m.gridcalculation(300.0, -10.0, 10.0, 5.0, 0.0, 30.0, 10.0, 2015, 1, 5, 7, 30, 12.0, 100.0)",
     (R, "FileNotFoundError", "2015-005-07-30")),
    ("grid_inf_bounds", "m.gridcalculation(300.0, -10.0, float('inf'), 5.0, 0.0, 30.0, 10.0, 2015, 1, 5, 7, 0, 12.0, 100.0)",
     (R, "ValueError", "")),
    ("interpolate_indices_out_of_range",
     "m.interpolatefof2(1.0, 1.0, 2**31 - 1, -2**31, np.zeros((73, 145), order='F'), 73, 145, 0.0, 0.0, 1.0, 1.0, 0.0)",
     value("None")),
    ("interpolate_capacity", "m.interpolatehmf2(1.0, 1.0, 1, 1, np.zeros((73, 145), order='F'), 74, 146, 0.0, 0.0, 1.0, 1.0, 0.0)",
     (R, "ValueError", "maxindlat")),
    ("interpolate_wrong_array", "m.interpolatehmf2(1.0, 1.0, 1, 1, np.zeros((73, 144)), 73, 145, 0.0, 0.0, 1.0, 1.0, 0.0)",
     (R, "error", "`hmf2array'")),
    ("readcomplete_capacity",
     "m.readcompletefof2array(0.0, 0.0, 500, 500, 0, 0, 1.0, 0, 0, 1.0, 'maps/foF2_assim_IS_SCM_2015-005-07-00.dat')",
     (R, "ValueError", "73 x 145")),
    ("readcomplete_missing",
     "m.readcompletefof2array(0.0, 0.0, 5, 5, 0, 0, 1.0, 0, 0, 1.0, 'nosuch.dat')",
     (R, "FileNotFoundError", "nosuch.dat")),
    ("readcomplete_more_rows_than_file",
     "m.readcompletehmf2array(0.0, 0.0, 73, 145, 0, 0, 1.0, 0, 0, 1.0, 'modip.asc')",
     (R, "ValueError", "modip.asc")),
])


# ------------------------------------------------ broken data directories --

def truncate(name, keep):
    def make(d):
        src = Path(os.environ["DENSORA_DATA"]) / name
        (d / name).unlink()
        (d / name).write_bytes(src.read_bytes()[:keep])
    return make


def replace(name, text):
    def make(d):
        (d / name).unlink()
        (d / name).write_bytes(text if isinstance(text, bytes) else text.encode())
    return make


def remove(name):
    def make(d):
        (d / name).unlink()
    return make


def directory(name):
    def make(d):
        (d / name).unlink()
        (d / name).mkdir()
    return make


def linked(name, target):
    def make(d):
        (d / name).unlink()
        (d / name).symlink_to(target)
    return make


def unreadable(name):
    def make(d):
        src = (d / name).resolve()
        (d / name).unlink()
        shutil.copy(src, d / name)
        os.chmod(d / name, 0)
    return make


def corrupt_line(name, line_no, text):
    def make(d):
        src = Path(os.environ["DENSORA_DATA"]) / name
        lines = src.read_bytes().split(b"\n")
        lines[line_no - 1] = text
        (d / name).unlink()
        (d / name).write_bytes(b"\n".join(lines))
    return make


DATA_SETUPS = {
    "modip_missing": remove("modip.asc"),
    "modip_empty": replace("modip.asc", ""),
    "modip_truncated": truncate("modip.asc", 3000),
    "modip_directory": directory("modip.asc"),
    "modip_unreadable": unreadable("modip.asc"),
    "modip_malformed": corrupt_line("modip.asc", 5, b" 1.0 2.0 x.y 4.0"),
    "modip_binary": corrupt_line("modip.asc", 2, b"\xff\xfe\x00\x80 \xc3"),
    "ccir_missing": remove("ccir14.asc"),
    "ccir_empty": replace("ccir14.asc", ""),
    "ccir_truncated": truncate("ccir14.asc", 20000),
    "ccir_malformed": corrupt_line("ccir14.asc", 100, b"    1.2345678E+00 garbage here    "),
    "ccir_binary": corrupt_line("ccir14.asc", 3, b"\xff\xfe\xfd\xfc" * 16),
    "r12_missing": remove("R12.dat"),
    "r12_malformed": replace("R12.dat", "2015 1 2\nyear 3\n"),
    "r12_directory": directory("R12.dat"),
    # Runaway files: bounded by what each format can hold, a long token
    # quoted by its first characters only.
    "modip_dev_zero": linked("modip.asc", "/dev/zero"),
    "modip_long_line": corrupt_line("modip.asc", 5, b" 1.0" * 30000),
    "modip_long_token": corrupt_line("modip.asc", 5, b" 1.0 " + b"7" * 3000 + b"x 4.0"),
    "ccir_dev_zero": linked("ccir14.asc", "/dev/zero"),
    "r12_dev_zero": linked("R12.dat", "/dev/zero"),
    "r12_long_token": replace("R12.dat", "2015 1 2\n" + "9" * 3000 + "y 1 2\n"),
    # 9-byte records: the one ending past 8 MiB is ceil(8388608 / 9).
    "r12_oversized": replace("R12.dat", "2015 1 2\n" * 1000000),
    "maps_dev_zero": lambda d: [linked(f"maps/{q}_assim_IS_SCM_2015-005-07-00.dat", "/dev/zero")(d)
                                for q in ("foF2", "hmF2")],
}

SETUP_ROWS = [
    # (setup, module, expected)
    ("modip_missing", "Densora", (R, "FileNotFoundError", "modip.asc")),
    ("modip_empty", "Densora", (R, "ValueError", "modip.asc")),
    ("modip_truncated", "Densora", (R, "ValueError", "modip.asc")),
    ("modip_directory", "Densora", (R, "OSError", "modip.asc")),
    ("modip_unreadable", "Densora", (R, "PermissionError", "modip.asc")),
    ("modip_malformed", "Densora", (R, "ValueError", "modip.asc\", line 5")),
    ("modip_binary", "Densora", (R, "ValueError", "modip.asc\", line 2")),
    ("ccir_missing", "Densora", (R, "FileNotFoundError", "ccir14.asc")),
    ("ccir_empty", "Densora", (R, "ValueError", "ccir14.asc")),
    ("ccir_truncated", "Densora", (R, "ValueError", "ccir14.asc")),
    ("ccir_malformed", "Densora", (R, "ValueError", "ccir14.asc\", line 100")),
    ("ccir_binary", "Densora", (R, "ValueError", "ccir14.asc\", line 3")),
    ("modip_missing", "DensoraVectorInput", (R, "FileNotFoundError", "modip.asc")),
    ("ccir_truncated", "DensoraVectorInput", (R, "ValueError", "ccir14.asc")),
    ("modip_malformed", "Densora_ECEF2LLH", (R, "ValueError", "modip.asc")),
    ("ccir_binary", "slantDensora", (R, "ValueError", "ccir14.asc")),
    ("r12_missing", "slantDensora", (R, "FileNotFoundError", "R12.dat")),
    ("r12_malformed", "slantDensora", (R, "ValueError", "R12.dat\", line 2")),
    ("r12_directory", "slantDensora", (R, "OSError", "R12.dat")),
    ("modip_truncated", "DensoraIonosonde", (R, "ValueError", "modip.asc")),
    ("modip_binary", "DensoraIonosonde_gridProcessing", (R, "ValueError", "modip.asc")),
    ("modip_dev_zero", "Densora", (R, "ValueError", "modip.asc\", line 1: line longer than")),
    ("modip_long_line", "Densora", (R, "ValueError", "modip.asc\", line 5: line longer than")),
    ("modip_long_token", "Densora", (R, "ValueError", "modip.asc\", line 5"), 300),
    ("modip_long_token", "DensoraVectorInput", (R, "ValueError", "(3001 characters)"), 300),
    ("ccir_dev_zero", "Densora", (R, "ValueError", "ccir14.asc\", line 1: line longer than")),
    ("r12_dev_zero", "slantDensora", (R, "ValueError", "R12.dat\", line 1: line longer than")),
    ("r12_long_token", "slantDensora", (R, "ValueError", "R12.dat\", line 2"), 300),
    ("r12_oversized", "slantDensora",
     (R, "ValueError", "R12.dat\", line 932068: file longer than 8388608 bytes")),
    ("maps_dev_zero", "DensoraIonosonde", (R, "ValueError", "2015-005-07-00.dat\", line 1: line longer")),
    ("maps_dev_zero", "DensoraIonosonde_gridProcessing",
     (R, "ValueError", "2015-005-07-00.dat\", line 1: line longer")),
]

# The call that reads the broken file: the module's main routine in April,
# whose coefficients are in "ccir14.asc".
BROKEN_CALL = {
    "Densora": "m.densora(300.0, 45.0, 15.0, 4, 100.0, 12.0)",
    "DensoraVectorInput": "m.vectorinput(4, 12.0, 100.0, [45.0], [15.0], [300.0])",
    "Densora_ECEF2LLH": "m.densora(4517590.0, 1210502.0, 4487348.0, 4, 100.0, 12.0)",
    "slantDensora": "m.slantdensora(45.0, 15.0, 0.0, 0.0, 30.0, 20200.0, 15, 4, 2000, 12.0, 150.0)",
    "DensoraIonosonde": "m.densoraionosonde(300.0, 10.0, 20.0, 4, 100.0, 12.0, 5, 2015, 7, 0)",
    "DensoraIonosonde_gridProcessing":
        "m.gridcalculation(300.0, -10.0, 10.0, 5.0, 0.0, 30.0, 10.0, 2015, 4, 5, 7, 0, 12.0, 100.0)",
}

for setup, module, expect, *max_msg in SETUP_ROWS:
    ROWS.append(Row(module, setup, BROKEN_CALL[module], expect, setup, *max_msg))


# ------------------------------------------------------------- runner --

RUNNER = r"""
import json, math, sys, warnings
import numpy as np
rows = json.loads(sys.argv[1])
start = int(sys.argv[2])
import importlib
m = importlib.import_module(MODULE)

def good():
    return eval(GOOD_CALL, {"m": m, "np": np})

def describe(v):
    if isinstance(v, float):
        return {"float": repr(v), "nan": math.isnan(v)}
    return {"other": repr(v)[:200]}

def run(code):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return describe(eval(code, {"m": m, "np": np}))
    except BaseException as e:
        msg = e.args[0] if e.args and isinstance(e.args[0], str) else str(e)
        if isinstance(e, OSError) and e.strerror and e.filename is None and len(e.args) > 1:
            msg = e.args[1]
        return {"exc": type(e).__name__, "bases": [c.__name__ for c in type(e).__mro__],
                "msg": str(msg)[:2000]}

print(json.dumps({"fresh": run(GOOD_CALL) if FRESH_GOOD else None}), flush=True)
for i in range(start, len(rows)):
    print(json.dumps({"start": i}), flush=True)
    out = run(rows[i])
    out["after"] = run(GOOD_CALL) if FRESH_GOOD else None
    out["row"] = i
    print(json.dumps(out), flush=True)
"""


def data_env(tmp):
    env = {"DENSORA_MAPDIR": str(tmp / "maps")}
    return env


def make_data_dir(base, dirname, setup):
    d = base / dirname
    d.mkdir()
    src = Path(os.environ["DENSORA_DATA"])
    link_data(src, d, DATA_FILES)
    (d / "maps").mkdir()
    if (src / "maps").is_dir():
        for f in (src / "maps").iterdir():
            (d / "maps" / f.name).symlink_to(f)
    if setup != "data":
        DATA_SETUPS[setup](d)
    return d


def run_batch(module, codes, cwd, good_first=True):
    """Runs the rows in a fresh interpreter, restarting after a crash; returns
    {row: outcome}, the fresh good value, and a list of crash reports."""
    results, crashes, fresh_value = {}, [], None
    start = 0
    program = (f"MODULE = {module!r}\nGOOD_CALL = {GOOD[module]!r}\nFRESH_GOOD = {good_first!r}\n"
               + RUNNER)
    while start < len(codes):
        r = _run(program, codes, start, cwd)
        last = None
        for line in r.stdout.splitlines():
            try:
                rec = json.loads(line)
            except ValueError:
                continue
            if "fresh" in rec and fresh_value is None:
                fresh_value = rec["fresh"]
            elif "start" in rec:
                last = rec["start"]
            elif "row" in rec:
                results[rec["row"]] = rec
        if r.returncode == 0 and (last is None or last in results):
            break
        crashed = last if last is not None and last not in results else None
        crashes.append((crashed, r.returncode, r.stderr[-3000:]))
        if crashed is None:
            break
        results[crashed] = {"crash": r.returncode, "stderr": r.stderr[-3000:]}
        start = crashed + 1
    return results, fresh_value, crashes


def _run(program, codes, start, cwd):
    import subprocess
    env = dict(os.environ)
    env.update(data_env(cwd))
    try:
        return subprocess.run([sys.executable, "-c", program, json.dumps(codes), str(start)],
                              cwd=cwd, env=env, capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired as e:
        class Hung:
            returncode = "timeout"
            stdout = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
            stderr = "hang: no result within 300 s"
        return Hung()


def importable(module):
    r = run_py(f"import {module}")
    return r.returncode == 0


@pytest.fixture(scope="session")
def batches(tmp_path_factory):
    if not os.environ.get("DENSORA_DATA") or not (Path(os.environ["DENSORA_DATA"]) / "modip.asc").exists():
        pytest.skip("DENSORA_DATA not set or without modip.asc")
    base = tmp_path_factory.mktemp("bad_input")
    cache = {}

    def get(module, setup):
        key = (module, setup)
        if key not in cache:
            if not importable(module):
                cache[key] = None
            else:
                sel = [r for r in ROWS if r.module == module and r.setup == setup]
                if setup != "data":
                    cwd = make_data_dir(base, f"{setup}-{module}", setup)
                else:
                    if ("dir", "data") not in cache:
                        cache[("dir", "data")] = make_data_dir(base, "data", "data")
                    cwd = cache[("dir", "data")]
                res, fresh, crashes = run_batch(module, [r.code for r in sel], cwd,
                                                good_first=setup == "data")
                cache[key] = (sel, res, fresh, crashes)
        return cache[key]
    return get


def check(outcome, expect, fresh, max_msg=0):
    assert "crash" not in outcome, f"crashed ({outcome['crash']}):\n{outcome['stderr']}"
    if expect is None:
        # Accepted: any ordinary result or a clear ValueError, never a crash.
        if "exc" in outcome:
            assert outcome["exc"] in ("ValueError",), outcome
    elif expect[0] == "nan":
        assert outcome.get("nan") is True, outcome
    elif expect[0] == "finite":
        assert outcome.get("nan") is False and outcome["float"] not in ("inf", "-inf"), outcome
    elif expect[0] == "value":
        assert outcome.get("float", outcome.get("other")) == expect[1], outcome
    elif expect[0] == "returns":
        assert "exc" not in outcome, outcome
    else:
        _, exc, text = expect
        assert "exc" in outcome, f"expected {exc}, got {outcome}"
        assert exc in outcome["bases"] or outcome["exc"] == exc, outcome
        assert text in outcome["msg"], outcome
        if max_msg:
            assert len(outcome["msg"]) <= max_msg, outcome
    if fresh is not None:
        assert outcome["after"] == fresh, "a later good call differs from a fresh process"


def row_id(r):
    return f"{r.module}-{r.name}"


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_bad_input(row, batches):
    if row.setup == "modip_unreadable" and os.geteuid() == 0:
        pytest.skip("root reads a file of mode 000 (the directory case covers unreadable)")
    got = batches(row.module, row.setup)
    if got is None:
        pytest.skip(f"{row.module} cannot be imported")
    sel, res, fresh, crashes = got
    k = sel.index(row)
    assert k in res, f"no result for the row (batch crashes: {crashes})"
    if fresh is not None:
        assert "exc" not in fresh, f"the good call fails in a fresh process: {fresh}"
    check(res[k], row.expect, fresh, row.max_msg)
