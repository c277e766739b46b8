"""The binding frame: argument conversion, pass-through of arrays, hidden
outputs, results, messages, doc texts and shared blocks. Most cases use the
internal module _densora_frametest, which exercises every argument kind
without the model; doc texts and names use Densora itself."""
import contextlib
import ctypes
import gc
import io
import resource
import sys

import numpy as np
import pytest

import Densora
# The test module is built in test builds only (CMake: DENSORA_TEST_MODULE).
ft = pytest.importorskip("_densora_frametest")


# ------------------------------------------------------------ scalars --

class FloatSub(float):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        (2.5, 2.5),
        (FloatSub(1.25), 1.25),
        (3, 3.0),
        (True, 1.0),
        ("2.5", 2.5),
        (np.float32(0.5), 0.5),
        (np.array(4.0), 4.0),
        (np.array([7.0]), 7.0),
        (complex(1.5, 9), 1.5),
        ([1.5, 7], 1.5),
        ((8, 9), 8.0),
        ([[6.0, 1.0]], 6.0),
        (np.array([[3.0, 1.0], [2.0, 2.0]]), 3.0),
        (float("nan"), float("nan")),
    ],
)
def test_double_conversion_chain(value, expected):
    count, twice = ft.header(value, 1)
    assert count == 1
    if expected != expected:
        assert twice != twice
    else:
        assert twice == 2 * expected


@pytest.mark.parametrize(
    "value, exc",
    [(None, TypeError), ("abc", ValueError), ([], IndexError), (object(), TypeError)],
)
def test_double_failure_keeps_error_type_and_names_argument(value, exc):
    with pytest.raises(exc) as info:
        ft.header(value, 1)
    assert str(info.value) == "_densora_frametest.header() 1st argument (x) can't be converted to double"


def test_double_failure_in_base_module_message():
    with pytest.raises(TypeError, match=r"^Densora\.densora\(\) 1st argument \(h\) can't be converted to double$"):
        Densora.densora(None, 0.0, 0.0, 1, 100.0, 12.0)


def test_self_containing_sequence_fails_cleanly():
    loop = []
    loop.append(loop)
    with pytest.raises(Exception, match="can't be converted to double"):
        ft.header(loop, 1)


@pytest.mark.parametrize(
    "value, expected",
    [(7, 7), (True, 1), (2.9, 2), (-2.9, -2), ("12", 12), (np.int64(5), 5), ([4, 1], 4),
     (complex(3.7, 1), 3), (2**31 - 1, 2**31 - 1), (-(2**31), -(2**31))],
)
def test_int_conversion_chain(value, expected):
    count, _ = ft.header(0.0, value)
    assert count == expected


@pytest.mark.parametrize(
    "value, exc",
    [("2.5", ValueError), (None, TypeError), (float("nan"), ValueError),
     (float("inf"), OverflowError), (2**31, OverflowError), (2**70, OverflowError)],
)
def test_int_failures(value, exc):
    with pytest.raises(exc) as info:
        ft.header(1.0, value)
    assert str(info.value) == "_densora_frametest.header() 2nd argument (n) can't be converted to int"


@pytest.mark.parametrize(
    "position, ordinal",
    [(1, "1st"), (2, "2nd"), (3, "3rd"), (4, "4th"), (11, "11st"), (12, "12nd"),
     (13, "13rd"), (20, "20th"), (21, "21st")],
)
def test_ordinal_words_use_last_digit(position, ordinal):
    args = [1.0] * 21 + [1]
    args[position - 1] = None
    with pytest.raises(TypeError) as info:
        ft.many(*args)
    assert f"() {ordinal} argument (a{position})" in str(info.value)


def test_keywords_and_argument_count_errors():
    assert ft.header(n=3, x=1.5) == (3, 3.0)
    assert Densora.densora is not None
    with pytest.raises(TypeError, match="Densora.fexp"):
        Densora.fexp(1.0, 2.0)
    with pytest.raises(TypeError, match="Densora.fexp"):
        Densora.fexp(b=1.0)
    with pytest.raises(TypeError, match="Densora.fexp"):
        Densora.fexp()
    with pytest.raises(TypeError, match="Densora.fexp"):
        Densora.fexp(1.0, a=1.0)


# --------------------------------------------------------------- texts --

def codes(s):
    return "".join(chr(int(c)) for c in ft.codes15(s))


@pytest.mark.parametrize(
    "value, expected",
    [
        ("modip.asc", "modip.asc      "),
        ("a" * 20, "a" * 15),
        ("ab\0cd", "ab             "),
        (None, " " * 15),
        (12345, "12345          "),
        (b"bytes", "bytes          "),
        (np.frombuffer(b"arr", dtype="S1"), "arr            "),
    ],
)
def test_text_rules(value, expected):
    assert codes(value) == expected


def test_long_text_cut_at_130():
    out = ft.codes130("x" * 200)
    assert out.shape == (130,) and set(out) == {ord("x")}


def test_non_contiguous_text_array():
    arr = np.frombuffer(b"abcdef", dtype="S1")[::2]
    with pytest.raises(ValueError, match=r"^array object is non-contiguous\.$"):
        ft.codes15(arr)


def test_text_str_failure():
    class Bad:
        def __str__(self):
            raise RuntimeError("no text")

    with pytest.raises(RuntimeError) as info:
        ft.codes15(Bad())
    assert str(info.value) == (
        "string_from_pyobj failed in converting 1st argument `s' of _densora_frametest.codes15 to C string")


# -------------------------------------------------------------- arrays --

def fill_args():
    return np.zeros(3), np.zeros(2, dtype=np.int32), np.zeros((4, 3), order="F")


def test_pass_through_writes_reach_caller():
    a, ia, g = fill_args()
    a[:] = [1.0, 2.0, 4.0]
    assert ft.fill(a, ia, g) == 7.0
    assert a.tolist() == [1, 2, 3]
    assert ia.tolist() == [10, 20]
    assert g[2, 1] == 201.0 and g[3, 2] == 302.0


@pytest.mark.parametrize(
    "which, make",
    [
        (0, lambda: [0.0, 0.0, 0.0]),
        (0, lambda: np.zeros(3, dtype=np.float32)),
        (0, lambda: np.zeros(6)[::2]),
        (0, lambda: np.zeros(3, dtype=">f8")),
        (1, lambda: np.zeros(2, dtype=np.int64)),
        (2, lambda: np.zeros((4, 3))),  # row-major
    ],
)
def test_other_layouts_are_copied(which, make):
    args = list(fill_args())
    args[which] = make()
    before = np.array(args[which], dtype=float).copy()
    ft.fill(*args)
    assert np.array_equal(np.array(args[which], dtype=float), before)


def test_read_only_array_is_copied():
    a, ia, g = fill_args()
    a.flags.writeable = False
    ft.fill(a, ia, g)
    assert a.tolist() == [0, 0, 0]


@pytest.mark.parametrize("shape", [(3, 1), (1, 3), (1, 3, 1)])
def test_axes_of_length_one_are_accepted(shape):
    a = np.zeros(shape, order="F")
    _, ia, g = fill_args()
    ft.fill(a, ia, g)
    assert a.ravel().tolist() == [1, 2, 3]


@pytest.mark.parametrize("bad", [np.zeros(4), np.zeros(2), 5.0, np.zeros((3, 3))])
def test_wrong_shape_fails_with_module_error(bad, capfd):
    _, ia, g = fill_args()
    with pytest.raises(Exception) as info:
        ft.fill(bad, ia, g)
    assert type(info.value).__name__ == "error"
    assert type(info.value).__module__ == "_densora_frametest"
    assert str(info.value) == "failed in converting 1st argument `a' of _densora_frametest.fill to C/Fortran array"
    assert capfd.readouterr().err.strip()


def test_unconvertible_array_keeps_error_type():
    with pytest.raises(ValueError, match="failed in converting 1st argument `a'"):
        ft.fill(["x", "y", "z"], *fill_args()[1:])


class ArrayMemoryError(MemoryError):
    """Like NumPy's own: its constructor wants more than a message."""

    def __init__(self, shape, dtype):
        super().__init__(shape, dtype)


class Unallocatable:
    """Raises what NumPy raises for an array too large to allocate (without
    asking the allocator, which a sanitizer would report)."""

    def __array__(self, dtype=None, copy=None):
        raise ArrayMemoryError((2**45,), np.dtype(float))


@pytest.mark.parametrize(
    "call, exc, cause, message",
    [
        (lambda: ft.fill(Unallocatable(), *fill_args()[1:]), MemoryError, ArrayMemoryError,
         "failed in converting 1st argument `a' of _densora_frametest.fill to C/Fortran array"),
        # Nor can the codec errors.
        (lambda: ft.codes15("\udcff"), UnicodeError, UnicodeEncodeError,
         "string_from_pyobj failed in converting 1st argument `s' of _densora_frametest.codes15 to C string"),
    ],
    ids=["memory", "encoding"],
)
def test_failures_of_special_types_name_the_argument(call, exc, cause, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value) == message
    assert isinstance(info.value.__cause__, cause)


def test_modin_encoding_failure_is_a_value_error():
    with pytest.raises(ValueError, match=r"^string_from_pyobj failed in converting 1st argument `filenam' of Densora\.modin"):
        Densora.modin("\udcff", np.zeros((40, 39), order="F"))


def test_float_values_truncate_into_int_arrays():
    nq = np.array([1.9, -2.9, 3.5])
    assert ft.isum(nq, [0.0]) == 1 - 2 + 3


def test_modin_fills_only_column_major_grid(tmp_path, monkeypatch):
    rows = [" ".join(f"{i * 100 + j:.3f}" for j in range(37)) for i in range(37)]
    monkeypatch.chdir(tmp_path)
    (tmp_path / "grid.asc").write_text("header\n" + "\n".join(rows) + "\n")
    f = np.zeros((40, 39), order="F")
    c = np.zeros((40, 39))
    Densora.modin("grid.asc", f)
    Densora.modin("grid.asc", c)
    assert f[1, 1] == 0.0 and f[37, 37] == 3636.0
    assert not c.any()


# ------------------------------------------------ optional dimensions --

def test_optional_dimension_default_and_check():
    assert ft.isum([1, 2, 3], [10.0, 20.0]) == 36
    assert ft.isum([1, 2, 3], [10.0, 20.0], k1=2, m3=1) == 13
    with pytest.raises(Exception) as info:
        ft.isum([1, 2, 3], [1.0], k1=4)
    assert type(info.value).__name__ == "error"
    assert str(info.value) == "(len(nq)>=k1) failed for 1st keyword k1: isum:k1=4"
    with pytest.raises(Exception) as info:
        ft.isum([1, 2, 3], [1.0], m3=2)
    assert str(info.value) == "(len(x)>=m3) failed for 2nd keyword m3: isum:m3=2"
    with pytest.raises(TypeError, match=r"isum\(\) 1st keyword \(k1\) can't be converted to int"):
        ft.isum([1], [1.0], k1=None)


def test_gamma1_check_message_in_base_module():
    with pytest.raises(Exception) as info:
        Densora.gamma1(0.0, 0.0, 0.0, 0.0, 1, [1, 0], 3, 3, np.zeros(10), k1=3)
    assert str(info.value) == "(len(nq)>=k1) failed for 1st keyword k1: gamma1:k1=3"


def test_dependent_arrays_must_match_the_dimension():
    value, out = ft.vsum([1.0, 2.0, 3.0], [1.0, 1.0], n=2)
    assert value == 2 and out.tolist() == [2.0, 3.0]
    with pytest.raises(Exception, match="failed in converting 2nd argument `b'"):
        ft.vsum([1.0, 2.0, 3.0], [1.0, 1.0])


def test_hidden_array_is_new_zeroed_column_major():
    value, out = ft.vsum(np.ones((2, 1)), [1.0, 2.0])
    assert out.flags.f_contiguous and out.dtype == np.float64 and out.tolist() == [2.0, 3.0]
    _, o1 = ft.vsum([0.0], [0.0])
    _, o2 = ft.vsum([0.0], [0.0])
    assert o1 is not o2


@pytest.mark.parametrize("a, n, shown", [([], None, "0"), ([1.0], 0, "0"), ([1.0], -3, "-3")])
def test_hidden_array_with_bound_below_one(a, n, shown):
    kw = {} if n is None else {"n": n}
    b = [] if n is None or n == 0 else [1.0]
    with pytest.raises(ValueError) as info:
        ft.vsum(a, b, **kw)
    assert str(info.value) == (
        "failed to create intent(cache|hide)|optional array-- must have defined dimensions but got ("
        + shown + ",)")


# ------------------------------------------------------------- results --

def test_result_shapes():
    assert ft.blockfill(0.0) is None
    assert isinstance(ft.blocksum(), float)
    assert ft.header(1.0, 1) == (1, 2.0)
    assert isinstance(ft.header(1.0, 1)[0], int)


def test_model_errors_become_typed_exceptions():
    with pytest.raises(ValueError, match="bad value"):
        ft.fails(1)
    with pytest.raises(FileNotFoundError) as info:
        ft.fails(2)
    assert info.value.errno == 2 and "missing.dat" in str(info.value)
    with pytest.raises(MemoryError):
        ft.fails(3)


# ------------------------------------------------- module and routines --

def test_module_attributes():
    assert Densora.__version__ == "$Revision: $"
    assert not hasattr(Densora, "error")
    assert Densora.__doc__.splitlines()[0] == "This module 'Densora' is auto-generated with f2py (version:2)."


def test_error_class_name_and_base():
    with pytest.raises(Exception) as info:
        Densora.finter3([1.0, 2.0], 0.5)
    cls = type(info.value)
    assert f"{cls.__module__}.{cls.__name__}" == "Densora.error"
    assert cls.__bases__ == (Exception,)


def test_names_and_cpointers():
    assert Densora.densora.__name__ == "densora"
    assert not hasattr(Densora.prepden, "__name__")
    assert not hasattr(Densora.prepden, "_cpointer")
    cap = Densora.fexp._cpointer
    assert type(cap).__name__ == "PyCapsule"
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    fexp = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.POINTER(ctypes.c_double))(get(cap, None))
    assert fexp(ctypes.byref(ctypes.c_double(100.0))) == 5.5406e34
    djoin = ctypes.CFUNCTYPE(ctypes.c_double, *[ctypes.POINTER(ctypes.c_double)] * 4)(
        get(Densora.djoin._cpointer, None))
    args = [ctypes.byref(ctypes.c_double(v)) for v in (4.0, 2.0, 7.0, 0.0)]
    assert djoin(*args) == 3.0


MODULE_DOC = """This module 'Densora' is auto-generated with f2py (version:2).
Functions:
  densora = densora(h,alat,along,mth,flx,ut)
  prepden(alat,along,mth,ut,flx,hm,aep,bb)
  neden = neden(h,hm,aep,bb)
  nemdgr = nemdgr(aep,hm,bb,h)
  topq = topq(h,ano,hmax,ho)
  prepmdgr(mth,r12,fof2,efof1,efoe,m3000,hm,bb,aep)
  ef1r(alat,mth,flx,chi,fof2,efoe,efof1)
  cciri(xmodip,mth,ut,r12,alat,along,fof2,m3000)
  gamma1 = gamma1(xmodip,alat,along,hour,iharm,nq,m,mm,sfe,k1=len(nq),m3=len(sfe))
  peakh = peakh(foe,fof2,m3000)
  sdec(mth,ut,sdelta,cdelta)
  modin(filenam,pmodip)
  amodip = amodip(pmodip,alat,along)
  fexp = fexp(a)
  djoin = djoin(f1,f2,alpha,x)
  finter3 = finter3(z,x)
."""

DENSORA_DOC = """densora = densora(h,alat,along,mth,flx,ut)

Wrapper for ``densora``.

Parameters
----------
h : input float
alat : input float
along : input float
mth : input int
flx : input float
ut : input float

Returns
-------
densora : float
"""

PREPDEN_DOC = """prepden(alat,along,mth,ut,flx,hm,aep,bb)

Wrapper for ``prepden``.

Parameters
----------
alat : input float
along : input float
mth : input int
ut : input float
flx : input float
hm : input rank-1 array('d') with bounds (3)
aep : input rank-1 array('d') with bounds (3)
bb : input rank-1 array('d') with bounds (6)
"""

GAMMA1_DOC = """gamma1 = gamma1(xmodip,alat,along,hour,iharm,nq,m,mm,sfe,[k1,m3])

Wrapper for ``gamma1``.

Parameters
----------
xmodip : input float
alat : input float
along : input float
hour : input float
iharm : input int
nq : input rank-1 array('i') with bounds (k1)
m : input int
mm : input int
sfe : input rank-1 array('d') with bounds (m3)

Other Parameters
----------------
k1 : input int, optional
    Default: len(nq)
m3 : input int, optional
    Default: len(sfe)

Returns
-------
gamma1 : float
"""


@pytest.mark.parametrize(
    "obj, doc",
    [(Densora, MODULE_DOC), (Densora.densora, DENSORA_DOC), (Densora.prepden, PREPDEN_DOC),
     (Densora.gamma1, GAMMA1_DOC)],
)
def test_doc_texts(obj, doc):
    assert obj.__doc__ == doc


def test_classic_doc_layout():
    mod = pytest.importorskip("Densora_ECEF2LLH")
    assert mod.gamma1.__doc__ == (
        "Function signature:\n"
        "  gamma1 = gamma1(xmodip,alat,along,hour,iharm,nq,m,mm,sfe,[k1,m3])\n"
        "Required arguments:\n"
        "  xmodip : input float\n  alat : input float\n  along : input float\n"
        "  hour : input float\n  iharm : input int\n"
        "  nq : input rank-1 array('i') with bounds (k1)\n"
        "  m : input int\n  mm : input int\n"
        "  sfe : input rank-1 array('d') with bounds (m3)\n"
        "Optional arguments:\n"
        "  k1 := len(nq) input int\n  m3 := len(sfe) input int\n"
        "Return objects:\n"
        "  gamma1 : float\n")
    assert mod.sdec.__doc__ == (
        "Function signature:\n  sdec(mth,ut,sdelta,cdelta)\n"
        "Required arguments:\n  mth : input int\n  ut : input float\n"
        "  sdelta : input float\n  cdelta : input float\n")
    assert not hasattr(mod.fexp, "__name__")
    assert hasattr(mod.fexp, "_cpointer")


def test_hidden_outputs_in_doc():
    assert ft.vsum.__doc__.splitlines()[0] == "vsum,out = vsum(a,b,[n])"
    assert "out : rank-1 array('d') with bounds (n)" in ft.vsum.__doc__
    assert "  vsum,out = vsum(a,b,n=len(a))" in ft.__doc__.splitlines()


# -------------------------------------------------------- shared blocks --

def test_block_members_view_the_memory():
    ft.blockfill(2.0)
    hm = ft.nepar.hm
    assert hm.tolist() == [2.0, 2.0, 2.0] and ft.nepar.bb.shape == (6,)
    assert ft.timin.mth.shape == () and ft.timin.mth.dtype == np.int32
    hm[1] = 10.0
    ft.timin.ut[()] = 0.5
    assert ft.blocksum() == 2 * 11 + 10 + 2 + 0.5 + 2
    ft.blockfill(1.0)
    assert hm.tolist() == [1.0, 1.0, 1.0]


def test_block_assignment_by_array_rules():
    ft.blockfill(0.0)
    ft.nepar.aep = [1, 2, 3]
    ft.timin.flx = "150"
    ft.timin.mth = 7.9
    assert ft.nepar.aep.tolist() == [1.0, 2.0, 3.0]
    assert float(ft.timin.flx) == 150.0 and int(ft.timin.mth) == 7
    with pytest.raises(ValueError):
        ft.nepar.bb = [1.0, 2.0]
    with pytest.raises(ValueError):
        ft.timin.ut = [1.0, 2.0]
    assert ft.nepar.bb.tolist() == [0.0] * 6


def test_block_ordinary_attributes_call_and_doc():
    ft.nepar.note = "kept"
    assert ft.nepar.note == "kept"
    del ft.nepar.note
    with pytest.raises(AttributeError, match="^delete non-existing fortran attribute$"):
        del ft.nepar.note
    with pytest.raises(TypeError, match="^this fortran object is not callable$"):
        ft.timin()
    assert ft.nepar.__doc__ == "hm : 'd'-array(3)\naep : 'd'-array(3)\nbb : 'd'-array(6)\n"
    assert ft.timin.__doc__ == "flx : 'd'-scalar\nut : 'd'-scalar\nmth : 'i'-scalar\n"


# ------------------------------------------------------ leaks and reentry --

def _rss_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def test_no_reference_or_memory_leaks():
    arr = np.zeros(3)
    lst = [1.0, 2.0]
    txt = "some text"
    cases = [
        lambda: ft.header(arr[:1], 2),
        lambda: ft.codes15(txt),
        lambda: ft.vsum(lst, lst),
        lambda: ft.fill(arr, np.zeros(2, np.int32), np.zeros((4, 3), order="F")),
    ]
    failing = [
        lambda: ft.header(None, 1),
        lambda: ft.vsum(lst, [1.0]),
        lambda: ft.isum([1], lst, k1=5),
        lambda: ft.fails(2),
    ]
    for f in cases + failing:  # warm up caches and free lists
        with contextlib.suppress(Exception):
            f()
    gc.collect()
    before = (sys.getrefcount(arr), sys.getrefcount(lst), sys.getrefcount(txt), _rss_kib())
    for _ in range(100_000):
        for f in cases:
            f()
        for f in failing:
            try:
                f()
            except Exception:
                pass
    gc.collect()
    after = (sys.getrefcount(arr), sys.getrefcount(lst), sys.getrefcount(txt), _rss_kib())
    assert after[:3] == before[:3]
    assert after[3] - before[3] < 20_000  # KiB


def test_reentrant_call_through_stdout_is_refused(data_cwd):
    class Reenter(io.StringIO):
        def write(self, s):
            Densora.fexp(1.0)
            return super().write(s)

    with contextlib.redirect_stdout(Reenter()):
        with pytest.raises(RuntimeError, match="while another routine"):
            Densora.densora(300.0, 0.0, 0.0, 4, 250.0, 12.0)
    assert Densora.densora(300.0, 0.0, 0.0, 4, 150.0, 12.0) > 0


# ------------------------------------------------ routine declarations --

ROUTINE_DECLARATION = """
#include "binding/frame/table.hpp"
using namespace densora::binding;
double f(double a, int n, const double* v, double& out) {{ return a + n + v[0] + out; }}
densora::binding::NativeEntry::NativeEntry() noexcept {{}}
densora::binding::NativeEntry::~NativeEntry() {{}}
RoutineSpec r = routine<&f>("f", {args});
int main() {{ return 0; }}
"""


@pytest.mark.parametrize(
    "args, builds",
    [
        ('f64("a"), i32("n"), arr_d("v", {3}), f64("out")', True),
        ('f64("a"), i32("n"), arr_d("v", {3}), out_f64("out")', True),
        ('i32("n"), f64("a"), arr_d("v", {3}), f64("out")', False),  # swapped kinds
        ('f64("a"), i32("n"), arr_d("v", {3})', False),              # one missing
        ('f64("a"), i32("n"), arr_d("v", {3}), f64("out"), f64("x")', False),
        ('f64("a"), i32("n"), f64("v"), f64("out")', False),        # array named a scalar
        ('f64("a"), i32("n"), out_d("v", {3}), f64("out")', False),  # output into a const array
    ],
)
def test_routine_arguments_are_checked_against_the_function(args, builds, tmp_path):
    import shutil
    import subprocess
    from pathlib import Path

    cxx = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if cxx is None:
        pytest.skip("no C++ compiler")
    src = tmp_path / "decl.cpp"
    src.write_text(ROUTINE_DECLARATION.format(args=args))
    include = Path(__file__).resolve().parents[1] / "src"
    r = subprocess.run([cxx, "-std=c++17", "-fsyntax-only", "-I", str(include), str(src)],
                       capture_output=True, text=True)
    assert (r.returncode == 0) == builds, r.stderr[-2000:]
