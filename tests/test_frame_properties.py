"""Property tests of the binding frame: arbitrary Python objects, shapes,
dtypes, strides and byte orders at every argument kind. Each conversion is
compared with a small model of its rule written here in Python; whatever the
input, a call returns or raises an ordinary exception, never crashes. The
model routines with array and index arguments get the same treatment."""
import math
import sys
import warnings

import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, example, given, settings, strategies as st  # noqa: E402
from hypothesis.extra import numpy as hnp  # noqa: E402

ft = pytest.importorskip("_densora_frametest")  # test builds only (DENSORA_TEST_MODULE)
import Densora  # noqa: E402

FAST = settings(max_examples=150, deadline=None,
                suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])


# ------------------------------------------------------------ objects --

class Raises:
    """Every protocol raises."""

    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc("float")

    def __int__(self):
        raise self.exc("int")

    def __index__(self):
        raise self.exc("index")

    def __str__(self):
        raise self.exc("str")

    def __repr__(self):
        return "Raises()"


class WrongResult:
    def __float__(self):
        return "not a float"

    def __int__(self):
        return "not an int"


class Seq:
    """A sequence (not a list) whose item 0 is given."""

    def __init__(self, first, length=1):
        self.first, self.length = first, length

    def __len__(self):
        return self.length

    def __getitem__(self, k):
        if k >= self.length:
            raise IndexError(k)
        return self.first


class BadSeq:
    def __len__(self):
        raise RuntimeError("len")

    def __getitem__(self, k):
        raise KeyError(k)


class FloatSub(float):
    def __float__(self):
        return 99.0  # the frame takes the stored value of a float subclass


class IntSub(int):
    pass


scalars = st.one_of(
    st.none(), st.booleans(), st.integers(), st.integers(-(2**31), 2**31 - 1),
    st.floats(), st.complex_numbers(), st.text(max_size=8), st.binary(max_size=8),
    st.sampled_from(["2.5", "-7", " 12 ", "1e3", "nan", "inf", "0x10", "1_000", "", "\0"]),
    st.decimals(allow_nan=False), st.fractions(),
    st.sampled_from([np.float32(1.5), np.float64(-0.0), np.int8(-3), np.uint64(2**64 - 1),
                     np.int64(2**40), np.bool_(True), np.complex64(2 - 1j), np.str_("4"),
                     np.datetime64("2015-01-05"), np.timedelta64(3, "D"), np.float16(65504)]),
    st.builds(Raises, st.sampled_from([ValueError, TypeError, ArithmeticError, RuntimeError])),
    st.just(WrongResult()), st.just(BadSeq()), st.just(object()), st.just({}), st.just(set()),
    st.floats().map(FloatSub), st.integers(-5, 5).map(IntSub),
)


def object_array(v):
    a = np.empty(1, dtype=object)
    a[0] = v
    return a


def objects():
    return st.recursive(
        scalars,
        lambda inner: st.one_of(
            st.lists(inner, max_size=3), st.tuples(inner, inner),
            st.builds(Seq, inner, st.integers(0, 2)),
            inner.map(object_array),
            st.binary(max_size=6).map(bytearray), st.binary(max_size=6).map(memoryview),
            hnp.arrays(hnp.scalar_dtypes(), hnp.array_shapes(min_dims=0, max_dims=3, max_side=3)),
        ),
        max_leaves=6,
    )


def is_text(x):
    return isinstance(x, (str, bytes))


def is_sequence(x):
    # PySequence_Check: a type with sequence item access. NumPy scalars and
    # mappings index only as mappings.
    if isinstance(x, (dict, np.generic)):
        return False
    return hasattr(type(x), "__getitem__") and not isinstance(x, (dict, set, frozenset))


def chain(x, direct, depth=0):
    """The conversion chain: direct conversion, else the real part of a
    complex, else the first element of a non-text sequence. Returns
    (value, None) or (None, exception type left pending)."""
    pending = None
    if not (isinstance(x, np.ndarray) and x.ndim > 0):
        try:
            return direct(x), None
        except Exception as e:  # noqa: BLE001 -- the model keeps the type
            pending = type(e)
            if isinstance(e, _NoFallback):
                return None, e.kind
    if depth >= 32:
        return None, pending
    if isinstance(x, complex):
        return chain(x.real, direct, depth + 1)
    if not is_text(x) and is_sequence(x):
        try:
            item = x[0]
        except Exception as e:  # noqa: BLE001
            return None, type(e)
        return chain(item, direct, depth + 1)
    return None, pending


class _NoFallback(Exception):
    def __init__(self, kind):
        self.kind = kind


def as_double(x):
    if isinstance(x, float):
        return float.__float__(x)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return float(x)


def as_int(x):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        v = int(x)
    if not -(2**31) <= v < 2**31:
        raise _NoFallback(OverflowError)  # fails at once, no other candidate
    return v


def same(a, b):
    return a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b))


def text_of(e):
    # The message itself (KeyError would quote it in str()).
    return e.args[0] if e.args and isinstance(e.args[0], str) else str(e)


def call_quiet(f, *args, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return f(*args, **kw)


# ------------------------------------------------------------ scalars --

@FAST
@given(objects())
def test_double_argument_follows_the_chain(x):
    want, exc = chain(x, as_double)
    try:
        _, twice = call_quiet(ft.header, x, 1)
    except Exception as e:  # noqa: BLE001
        assert exc is not None, f"{x!r} should convert to {want!r}"
        assert text_of(e) == "_densora_frametest.header() 1st argument (x) can't be converted to double"
        assert type(e) is exc or type(e).__name__ == "error"
    else:
        assert exc is None, f"{x!r} converted although float() chain fails"
        assert same(twice, 2 * want)


@FAST
@given(objects())
def test_int_argument_follows_the_chain(x):
    want, exc = chain(x, as_int)
    try:
        count, _ = call_quiet(ft.header, 0.0, x)
    except Exception as e:  # noqa: BLE001
        assert exc is not None, f"{x!r} should convert to {want!r}"
        assert text_of(e) == "_densora_frametest.header() 2nd argument (n) can't be converted to int"
    else:
        assert exc is None and count == want


# -------------------------------------------------------------- texts --

def text_bytes(x):
    if x is None:
        return b""
    if isinstance(x, np.ndarray):
        return x.tobytes()
    if isinstance(x, bytes):
        return x
    return (x if isinstance(x, str) else str(x)).encode("utf-8")


@FAST
@given(st.one_of(objects(), st.text(max_size=200),
                 hnp.arrays(hnp.scalar_dtypes(), hnp.array_shapes(max_dims=2, max_side=6))
                 .map(lambda a: a[::2] if a.ndim and a.shape[0] > 1 else a)))
@example(Raises(ValueError))  # str() raising ValueError: the same type comes back
def test_text_argument_is_cut_or_padded(x):
    for n, f in ((15, ft.codes15), (130, ft.codes130)):
        try:
            out = f(x)
        except Exception as e:  # noqa: BLE001
            if isinstance(e, ValueError) and text_of(e) == "array object is non-contiguous.":
                assert isinstance(x, np.ndarray) and not x.flags.c_contiguous
                continue
            # str() or UTF-8 failed, with the type of that failure.
            assert text_of(e).startswith("string_from_pyobj failed in converting 1st argument `s'")
            with pytest.raises(Exception):
                text_bytes(x)
            continue
        raw = text_bytes(x).split(b"\0")[0][:n]
        assert bytes(int(c) for c in out) == raw + b" " * (n - len(raw))


# -------------------------------------------------------------- arrays --

def dtypes():
    return st.one_of(hnp.scalar_dtypes(),
                     st.sampled_from(["<f8", ">f8", "<i4", ">i4", "f4", "i8", "u4", "c16", "?"])
                     .map(np.dtype))


@st.composite
def layouts(draw, shapes):
    """Arrays of any dtype in any layout: C or Fortran order, strided views,
    read-only, swapped byte order, unaligned buffers."""
    shape = draw(shapes)
    dtype = draw(dtypes())
    a = draw(hnp.arrays(dtype, shape))
    how = draw(st.sampled_from(["plain", "fortran", "strided", "readonly", "unaligned", "swapped"]))
    if how == "fortran":
        a = np.asfortranarray(a)
    elif how == "strided" and a.ndim:
        big = np.repeat(a, 2, axis=0)
        a = big[::2]
    elif how == "readonly":
        a = a.copy()
        a.setflags(write=False)
    elif how == "unaligned" and a.dtype.itemsize > 1 and a.dtype.kind in "biufc":
        buf = bytearray(a.nbytes + 1)
        u = np.frombuffer(buf, dtype=a.dtype, count=a.size, offset=1).reshape(a.shape)
        u[...] = a
        a = u
    elif how == "swapped" and a.dtype.kind in "iufc":
        a = a.astype(a.dtype.newbyteorder())
    return a


def significant(shape):
    return [d for d in shape if d != 1]


def passes_through(a, kind):
    if not isinstance(a, np.ndarray):
        return False
    ok_type = (a.dtype.kind == "f" and a.dtype.itemsize == 8) if kind == "d" else \
        (a.dtype.kind == "i" and a.dtype.itemsize == 4)
    return (ok_type and a.dtype.isnative and a.flags.aligned and a.flags.writeable
            and a.flags.f_contiguous)


shapes_near_3 = st.sampled_from([(3,), (3, 1), (1, 3), (1, 3, 1), (2,), (4,), (0,), (), (6,),
                                 (3, 2), (1,)])


@FAST
@given(st.one_of(layouts(shapes_near_3), objects()))
def test_array_argument_pass_through_or_copy(x):
    ia = np.zeros(2, dtype=np.int32)
    g = np.zeros((4, 3), order="F")
    through = passes_through(x, "d")
    before = x.copy() if isinstance(x, np.ndarray) else None
    try:
        value = call_quiet(ft.fill, x, ia, g)
    except Exception as e:  # noqa: BLE001
        assert text_of(e) == "failed in converting 1st argument `a' of _densora_frametest.fill to C/Fortran array"
        if isinstance(x, np.ndarray):
            if x.dtype.kind in "biufc":
                assert np.array_equal(x, before, equal_nan=x.dtype.kind in "fc")
            if through:
                assert significant(x.shape) != [3]
        return
    assert isinstance(value, float)
    assert ia.tolist() == [10, 20]
    if through:
        assert significant(x.shape) == [3]
        assert x.ravel(order="F").tolist() == [1.0, 2.0, 3.0]
        assert same(value, float(before.ravel(order="F")[0] + before.ravel(order="F")[1])
                    + float(before.ravel(order="F")[2]))
    elif isinstance(x, np.ndarray) and x.dtype.kind in "biuf":
        # Copied: the caller's array is as it was.
        assert np.array_equal(x, before, equal_nan=x.dtype.kind == "f")


@FAST
@given(layouts(st.sampled_from([(2,), (1, 2), (2, 1), (3,), (0,)])))
def test_int_array_argument(x):
    through = passes_through(x, "i")
    before = x.copy()
    try:
        call_quiet(ft.fill, np.zeros(3), x, np.zeros((4, 3), order="F"))
    except Exception as e:  # noqa: BLE001
        assert "`ia' of _densora_frametest.fill" in text_of(e)
        return
    if through:
        assert x.ravel(order="F").tolist() == [10, 20]
    elif x.dtype.kind in "biuf":
        assert np.array_equal(x, before, equal_nan=x.dtype.kind == "f")


# --------------------------------------------------- optional dimensions --

@FAST
@given(st.lists(st.floats(allow_nan=False, width=32), max_size=5),
       st.lists(st.floats(allow_nan=False, width=32), max_size=5),
       st.one_of(st.none(), st.integers(-3, 8), objects()))
@example([0.0, math.inf], [0.0, -math.inf], None)
def test_optional_dimension_and_hidden_output(a, b, n):
    kw = {} if n is None else {"n": n}
    try:
        value, out = call_quiet(ft.vsum, a, b, **kw)
    except Exception as e:  # noqa: BLE001
        msg = text_of(e)
        assert ("(len(a)>=n) failed for 1st keyword n" in msg
                or msg.startswith("failed to create intent(cache|hide)|optional array")
                or "can't be converted to int" in msg
                or "to C/Fortran array" in msg), msg
        return
    k = int(value)
    assert 1 <= k <= len(a) and len(b) == k and out.shape == (k,)
    # inf + -inf is NaN on both sides.
    expected = [x + y for x, y in zip(a[:k], b[:k])]
    assert all(o == e or (math.isnan(o) and math.isnan(e)) for o, e in zip(out.tolist(), expected))


@FAST
@given(st.lists(st.integers(-(2**31), 2**31 - 1), max_size=4), st.one_of(st.none(), st.integers(-2, 6)),
       st.lists(st.floats(width=32, allow_nan=False), max_size=4), st.one_of(st.none(), st.integers(-2, 6)))
def test_two_optional_dimensions(nq, k1, x, m3):
    kw = {}
    if k1 is not None:
        kw["k1"] = k1
    if m3 is not None:
        kw["m3"] = m3
    try:
        s = call_quiet(ft.isum, nq, x, **kw)
    except Exception as e:  # noqa: BLE001
        msg = text_of(e)
        assert "failed for" in msg or "to C/Fortran array" in msg, msg
        return
    kk = len(nq) if k1 is None else k1
    mm = len(x) if m3 is None else m3
    want = 0.0
    for v in nq[:max(kk, 0)] + x[:max(mm, 0)]:
        want += v
    assert same(s, want)


# --------------------------------------------------------- shared blocks --

@FAST
@given(st.sampled_from(["hm", "aep", "bb", "flx", "ut", "mth"]),
       st.one_of(layouts(st.sampled_from([(), (1,), (3,), (6,), (2, 3), (3, 1)])), objects()))
def test_block_member_assignment(name, value):
    ft.blockfill(1.0)
    block = ft.nepar if name in ("hm", "aep", "bb") else ft.timin
    others = {m: getattr(blk, m).copy() for blk, ms in ((ft.nepar, ("hm", "aep", "bb")),
                                                        (ft.timin, ("flx", "ut", "mth")))
              for m in ms if m != name}
    try:
        call_quiet(setattr, block, name, value)
    except Exception as e:  # noqa: BLE001
        assert f"`{name}'" in text_of(e)
    for m, v in others.items():
        blk = ft.nepar if m in ("hm", "aep", "bb") else ft.timin
        assert np.array_equal(getattr(blk, m), v), m


# ------------------------------------------------------- model routines --

floats_any = st.floats(allow_nan=True, allow_infinity=True)


@FAST
@given(layouts(st.sampled_from([(4,), (4, 1), (1, 4), (3,), (5,), ()])), floats_any)
def test_finter3_any_array(z, x):
    try:
        v = call_quiet(Densora.finter3, z, x)
    except Exception as e:  # noqa: BLE001
        assert "`z' of Densora.finter3" in text_of(e)
        return
    assert isinstance(v, float)


@FAST
@given(st.one_of(st.just("fortran"), st.just("c"), st.just("small")), floats_any, floats_any)
def test_amodip_any_position(layout, alat, along):
    g = np.arange(40 * 39, dtype=float).reshape(40, 39, order="F")
    if layout == "c":
        g = np.ascontiguousarray(g)
    elif layout == "small":
        g = g[:39]
    try:
        v = Densora.amodip(g, alat, along)
    except ValueError as e:
        msg = text_of(e)
        assert "alat" in msg or "`pmodip'" in msg, msg
        assert layout == "small" or not (-90 <= alat <= 90), (alat, msg)
        return
    except Exception as e:  # noqa: BLE001
        assert layout == "small" and "`pmodip'" in text_of(e)
        return
    if math.isnan(alat) or math.isnan(along) or math.isinf(along):
        assert math.isnan(v)
    else:
        assert math.isfinite(v)


int32 = st.integers(-(2**31), 2**31 - 1)
small_int = st.one_of(st.integers(-3, 20), int32)


@FAST
@given(floats_any, floats_any, floats_any, floats_any, small_int,
       st.lists(small_int, min_size=0, max_size=10), st.one_of(st.none(), small_int),
       small_int, small_int, st.lists(floats_any, max_size=120), st.one_of(st.none(), small_int))
def test_gamma1_any_limits(xmodip, alat, along, hour, iharm, nq, k1, m, mm, sfe, m3):
    kw = {}
    if k1 is not None:
        kw["k1"] = k1
    if m3 is not None:
        kw["m3"] = m3
    try:
        v = Densora.gamma1(xmodip, alat, along, hour, iharm, np.array(nq, dtype=np.int32),
                           m, mm, np.array(sfe, dtype=float), **kw)
    except Exception as e:  # noqa: BLE001
        msg = text_of(e)
        assert msg.startswith("gamma1:") or "failed for" in msg or "to C/Fortran array" in msg, msg
        return
    assert isinstance(v, float)


def _grid_module():
    try:
        import DensoraIonosonde_gridProcessing as G
    except ImportError:
        return None
    return G


@FAST
@given(floats_any, floats_any, small_int, small_int, small_int, small_int,
       floats_any, floats_any, floats_any, floats_any)
def test_map_interpolation_any_indices(alat, alon, i, j, nlat, nlon, minlat, minlon, steplat, steplon):
    G = _grid_module()
    if G is None:
        pytest.skip("DensoraIonosonde_gridProcessing not built")
    a = np.asfortranarray(np.arange(73 * 145, dtype=float).reshape(73, 145))
    for f in (G.interpolatefof2, G.interpolatehmf2):
        try:
            r = f(alat, alon, i, j, a, nlat, nlon, minlat, minlon, steplat, steplon, 0.0)
        except ValueError as e:
            assert "maxindlat" in text_of(e) and (nlat > 73 or nlon > 145)
            continue
        assert r is None


@FAST
@given(st.lists(floats_any, min_size=6, max_size=6))
def test_profile_routines_any_numbers(v):
    hm, aep, bb = np.array(v[:3]), np.array(v[3:]), np.array(v + v)[:6]
    for f, args in ((Densora.neden, (v[0], hm, aep, bb)), (Densora.nemdgr, (aep, hm, bb, v[1])),
                    (Densora.topq, tuple(v[:4])), (Densora.djoin, tuple(v[:4])),
                    (Densora.fexp, (v[0],)), (Densora.peakh, tuple(v[:3]))):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert isinstance(f(*args), float)


def test_modules_import_cleanly():
    # A sanity anchor: the property tests above ran against these modules.
    assert Densora.__version__ == "$Revision: $"
    assert sys.modules["_densora_frametest"] is ft
