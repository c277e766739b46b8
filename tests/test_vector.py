"""DensoraVectorInput: the base model over vectors of positions of one epoch,
evaluated on several threads."""
import struct
import sys

import numpy as np
import pytest

V = pytest.importorskip("DensoraVectorInput")
Densora = pytest.importorskip("Densora")

# 3.4 rounded to single precision and widened back.
PAIR_FIRST = struct.unpack("f", struct.pack("f", 3.4))[0]

CAP_LINES = [
    "***WARNING! Solar flux limit F=193 (R12=150) exceeded.",
    " Densora saturates F to 193 units",
    " (ITU-R P.1239 reccomendation).",
]


def random_points(n, seed=1):
    rng = np.random.default_rng(seed)
    lat = rng.uniform(-90, 90, n)
    lat[:4] = [90.0, -90.0, 0.0, 45.0]
    lon = rng.uniform(-180, 360, n)
    hgt = rng.uniform(60, 2000, n)
    return lat, lon, hgt


def per_point(mth, ut, flx, lat, lon, hgt):
    return np.array([Densora.densora(h, a, o, mth, flx, ut)
                     for a, o, h in zip(lat, lon, hgt)])


def test_doc_lists_vectorinput_then_the_sixteen():
    names = [ln.split("(")[0].split("= ")[-1].strip()
             for ln in V.__doc__.splitlines()[2:-1]]
    assert names == ["vectorinput", "densora", "prepden", "neden", "nemdgr",
                     "topq", "prepmdgr", "ef1r", "cciri", "gamma1", "peakh",
                     "sdec", "modin", "amodip", "fexp", "djoin", "finter3"]
    assert ("vectorinput,electrondensityarray = vectorinput(month,utchour,"
            "solarflux,latvec,lonvec,hgtvec,length=len(latvec))") in V.__doc__
    assert V.vectorinput.__name__ == "vectorinput"
    assert V.vectorinput._cpointer is not None


@pytest.mark.parametrize("mth,ut,flx", [(4, 12.0, 100.0), (1, 0.5, 63.0),
                                        (7, 23.75, 193.0), (12, -3.0, 150.0)])
def test_equals_densora_point_by_point(data_cwd, mth, ut, flx):
    lat, lon, hgt = random_points(600, seed=mth)
    value, ne = V.vectorinput(mth, ut, flx, lat, lon, hgt)
    assert value == PAIR_FIRST == 3.4000000953674316
    assert ne.dtype == np.float64 and ne.shape == (600,)
    np.testing.assert_array_equal(ne, per_point(mth, ut, flx, lat, lon, hgt))


def test_one_point_and_copied_inputs(data_cwd):
    # A single point given as lists, and strided / integer inputs that the
    # binding copies, give the same densities.
    d = Densora.densora(300.0, 45.0, 15.0, 4, 100.0, 12.0)
    assert V.vectorinput(4, 12.0, 100.0, [45.0], [15.0], [300.0])[1][0] == d
    lat, lon, hgt = random_points(300)
    ref = V.vectorinput(4, 12.0, 100.0, lat, lon, hgt)[1]
    wide = np.empty((300, 3))
    wide[:, 0], wide[:, 1], wide[:, 2] = lat, lon, hgt
    got = V.vectorinput(4, 12.0, 100.0, wide[:, 0], list(lon), tuple(hgt))[1]
    np.testing.assert_array_equal(got, ref)
    ints = V.vectorinput(4, 12.0, 100.0, np.array([45, -10]),
                         np.array([15, 200]), np.array([300, 150]))[1]
    np.testing.assert_array_equal(
        ints, per_point(4, 12.0, 100.0, [45, -10], [15, 200], [300, 150]))


@pytest.mark.parametrize("threads", ["1", "2", "7"])
def test_thread_count_does_not_change_a_bit(data_cwd, monkeypatch, threads):
    # Enough points for many chunks, with a length that does not divide.
    lat, lon, hgt = random_points(20011, seed=5)
    monkeypatch.setenv("DENSORA_NUM_THREADS", threads)
    ne = V.vectorinput(10, 6.5, 120.0, lat, lon, hgt)[1]
    monkeypatch.delenv("DENSORA_NUM_THREADS")
    assert ne.tobytes() == per_point(10, 6.5, 120.0, lat, lon, hgt).tobytes()


@pytest.mark.parametrize("setting", ["0", "-2", "abc", "2.5", "3 threads"])
def test_malformed_thread_setting(data_cwd, monkeypatch, capsys, setting):
    monkeypatch.setenv("DENSORA_NUM_THREADS", setting)
    with pytest.raises(ValueError, match="DENSORA_NUM_THREADS"):
        V.vectorinput(4, 12.0, 200.0, [45.0], [15.0], [300.0])
    assert capsys.readouterr().out == ""  # refused before the flux warnings


def test_length_uses_the_leading_points(data_cwd):
    # The third latitude is out of range: it must not even be looked at.
    lat, lon, hgt = [10.0, 45.0, 95.0], [0.0, 15.0, 200.0], [300.0, 250.0, 500.0]
    value, ne = V.vectorinput(4, 12.0, 100.0, lat, lon[:2], hgt[:2], length=2)
    assert value == PAIR_FIRST
    np.testing.assert_array_equal(
        ne, per_point(4, 12.0, 100.0, lat[:2], lon[:2], hgt[:2]))
    # The other two arrays must then hold exactly `length` values.
    with pytest.raises(Exception, match="hgtvec"):
        V.vectorinput(4, 12.0, 100.0, lat, lon, hgt, length=2)


def test_length_above_len_latvec(data_cwd):
    lat = [10.0, 45.0, -30.0]
    with pytest.raises(Exception) as exc:
        V.vectorinput(4, 12.0, 100.0, lat, lat + [1.0], lat + [1.0], length=4)
    assert type(exc.value).__module__ + "." + type(exc.value).__name__ == \
        "DensoraVectorInput.error"
    assert str(exc.value) == ("(len(latvec)>=length) failed for 1st keyword "
                              "length: vectorinput:length=4")


OK = dict(month=4, utchour=12.0, solarflux=100.0, latvec=[1.0, 2.0, 3.0],
          lonvec=[1.0, 2.0, 3.0], hgtvec=[300.0, 300.0, 300.0])
PRE = "DensoraVectorInput.vectorinput() "
ARR = "failed in converting {} of DensoraVectorInput.vectorinput to C/Fortran array"
ERROR = "DensoraVectorInput.error"
# Each case spoils its own argument and every one converted after it, so the
# reported failure shows the conversion order.
ORDER = [
    (dict(solarflux=None, utchour=None, month=None, latvec=[[1.0, 2], [3, 4]],
          length="x", hgtvec=[1.0], lonvec=[1.0]),
     TypeError, PRE + "3rd argument (solarflux) can't be converted to double"),
    (dict(utchour=None, month=None, latvec=[[1.0, 2], [3, 4]], length="x",
          hgtvec=[1.0], lonvec=[1.0]),
     TypeError, PRE + "2nd argument (utchour) can't be converted to double"),
    (dict(month=None, latvec=[[1.0, 2], [3, 4]], length="x", hgtvec=[1.0],
          lonvec=[1.0]),
     TypeError, PRE + "1st argument (month) can't be converted to int"),
    (dict(latvec=[[1.0, 2], [3, 4]], length="x", hgtvec=[1.0], lonvec=[1.0]),
     ERROR, ARR.format("4th argument `latvec'")),
    (dict(latvec="abc", length="x", hgtvec=[1.0], lonvec=[1.0]),
     ValueError, ARR.format("4th argument `latvec'")),
    (dict(length="x", hgtvec=[1.0], lonvec=[1.0]),
     ValueError, PRE + "1st keyword (length) can't be converted to int"),
    (dict(length=5, hgtvec=[1.0], lonvec=[1.0]),
     ERROR, "(len(latvec)>=length) failed for 1st keyword length: "
            "vectorinput:length=5"),
    (dict(hgtvec=[1.0, 2.0], lonvec=[1.0]), ERROR, ARR.format("6th argument `hgtvec'")),
    (dict(lonvec=[1.0, 2.0, 3.0, 4.0]), ERROR, ARR.format("5th argument `lonvec'")),
    (dict(latvec=[], lonvec=[], hgtvec=[]), ValueError,
     "failed to create intent(cache|hide)|optional array-- must have defined "
     "dimensions but got (0,)"),
    (dict(length=0, lonvec=[], hgtvec=[]), ValueError,
     "failed to create intent(cache|hide)|optional array-- must have defined "
     "dimensions but got (0,)"),
]


@pytest.mark.parametrize("bad,kind,message", ORDER)
def test_conversion_order_and_messages(bad, kind, message):
    kw = dict(OK, **bad)
    with pytest.raises(Exception) as exc:
        V.vectorinput(**kw)
    if kind == ERROR:
        assert type(exc.value).__module__ + "." + type(exc.value).__name__ == ERROR
    else:
        assert type(exc.value) is kind
    assert str(exc.value) == message


def test_flux_above_limit_warns_once_per_point(data_cwd, capsys):
    lat, lon, hgt = random_points(5, seed=3)
    capsys.readouterr()
    value, ne = V.vectorinput(4, 12.0, 200.0, lat, lon, hgt)
    assert capsys.readouterr().out.splitlines() == CAP_LINES * 5
    assert value == PAIR_FIRST
    np.testing.assert_array_equal(ne, per_point(4, 12.0, 193.0, lat, lon, hgt))


class Recording:
    """A sys.stdout that keeps each write call's text."""

    def __init__(self, fail_after=None):
        self.writes = []
        self.fail_after = fail_after

    def write(self, s):
        if self.fail_after is not None and len(self.writes) >= self.fail_after:
            raise OSError("stream full")
        self.writes.append(s)
        return len(s)


def test_warning_lines_are_written_in_large_pieces(data_cwd, monkeypatch):
    # 20,000 points: 60,000 lines, about 2.4 MB, in whole lines and in order.
    lat, lon, hgt = random_points(20_000, seed=4)
    out = Recording()
    monkeypatch.setattr(sys, "stdout", out)
    V.vectorinput(4, 12.0, 200.0, lat, lon, hgt)
    monkeypatch.undo()
    assert "".join(out.writes) == "".join(line + "\n" for line in CAP_LINES) * 20_000
    assert 1 < len(out.writes) < 100 and all(w.endswith("\n") for w in out.writes)
    # A stream that fails is the call's error; the module goes on working.
    monkeypatch.setattr(sys, "stdout", Recording(fail_after=1))
    with pytest.raises(OSError, match="stream full"):
        V.vectorinput(4, 12.0, 200.0, lat, lon, hgt)
    monkeypatch.undo()
    assert V.vectorinput(4, 12.0, 150.0, lat[:3], lon[:3], hgt[:3])[1].tolist() == \
        per_point(4, 12.0, 150.0, lat[:3], lon[:3], hgt[:3]).tolist()


def test_flux_below_limit_evaluates_nothing(data_cwd, capsys):
    capsys.readouterr()
    with pytest.raises(ValueError, match="Solar flux below 63"):
        V.vectorinput(4, 12.0, 62.5, [10.0, 20.0], [0.0, 0.0], [300.0, 300.0])
    out = capsys.readouterr().out
    assert out == "***WARNING! Solar flux below 63 FU (R12 <0)program stopped!\n\n"
    # Nothing of the failed call is kept.
    assert V.vectorinput(4, 12.0, 63.0, [10.0], [0.0], [300.0])[1][0] == \
        Densora.densora(300.0, 10.0, 0.0, 4, 63.0, 12.0)


def test_nan_positions_give_nan_for_those_points_only(data_cwd):
    nan = float("nan")
    lat = np.array([10.0, nan, 20.0, 30.0, 40.0])
    lon = np.array([0.0, 10.0, nan, 30.0, 40.0])
    hgt = np.array([300.0, 300.0, 300.0, nan, 450.0])
    ne = V.vectorinput(4, 12.0, 100.0, lat, lon, hgt)[1]
    assert np.isnan(ne[1:4]).all()
    np.testing.assert_array_equal(
        ne[[0, 4]], per_point(4, 12.0, 100.0, lat[[0, 4]], lon[[0, 4]], hgt[[0, 4]]))


def test_bad_latitude_raises_before_any_point(data_cwd, capsys):
    capsys.readouterr()
    with pytest.raises(ValueError, match=r"latvec\(3\)"):
        V.vectorinput(4, 12.0, 200.0, [10.0, 20.0, 95.0], [0.0] * 3, [300.0] * 3)
    assert capsys.readouterr().out == ""
    with pytest.raises(ValueError, match="month"):
        V.vectorinput(13, 12.0, 100.0, [10.0], [0.0], [300.0])


def test_densora_variant_needs_its_seventh_argument(data_cwd):
    d = Densora.densora(250.0, -20.0, 300.0, 9, 80.0, 3.0)
    assert V.densora(250.0, -20.0, 300.0, 9, 80.0, 3.0, 0.0) == d
    assert V.densora(250.0, -20.0, 300.0, 9, 80.0, 3.0, electrondensity=7) == d
    with pytest.raises(TypeError):
        V.densora(250.0, -20.0, 300.0, 9, 80.0, 3.0)
    with pytest.raises(TypeError, match=r"DensoraVectorInput.densora\(\) 7th "
                       r"argument \(electrondensity\) can't be converted to double"):
        V.densora(250.0, -20.0, 300.0, 9, 80.0, 3.0, None)


def test_state_is_the_modules_own(data_dir, tmp_path, fresh):
    # The base module has loaded the grid and the month; the vector module
    # must still read its own files.
    r = fresh(f"""
        import os, Densora, DensoraVectorInput as V
        for n in os.listdir({str(data_dir)!r}):
            os.symlink(os.path.join({str(data_dir)!r}, n), n)
        d = Densora.densora(300.0, 10.0, 0.0, 4, 100.0, 12.0)
        os.remove("modip.asc")
        try:
            V.vectorinput(4, 12.0, 100.0, [10.0], [0.0], [300.0])
        except FileNotFoundError as e:
            print("missing", "modip.asc" in str(e))
        assert Densora.densora(300.0, 10.0, 0.0, 4, 100.0, 12.0) == d
    """, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["missing", "True"]


def test_pool_works_after_fork(data_dir, tmp_path, fresh):
    # The child has none of the parent's worker threads.
    r = fresh(f"""
        import os, numpy as np, DensoraVectorInput as V
        for n in os.listdir({str(data_dir)!r}):
            os.symlink(os.path.join({str(data_dir)!r}, n), n)
        os.environ["DENSORA_NUM_THREADS"] = "3"
        rng = np.random.default_rng(2)
        lat, lon, h = rng.uniform(-80, 80, 5000), rng.uniform(0, 360, 5000), rng.uniform(100, 900, 5000)
        ref = V.vectorinput(4, 12.0, 100.0, lat, lon, h)[1]
        pid = os.fork()
        if pid == 0:
            got = V.vectorinput(4, 12.0, 100.0, lat, lon, h)[1]
            os._exit(0 if got.tobytes() == ref.tobytes() else 3)
        print(os.waitpid(pid, 0)[1])
    """, cwd=tmp_path, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "0"
