"""_densora_model, the engine under densora_tools.Model: element by element
the same bits as the six modules, per-point epochs, any strides, any thread
count, pickling, and its errors for bad data files and inputs."""
import math
import pickle
import shutil

import numpy as np
import pytest

M = pytest.importorskip("_densora_model")
Densora = pytest.importorskip("Densora")
E = pytest.importorskip("Densora_ECEF2LLH")
S = pytest.importorskip("slantDensora")
G = pytest.importorskip("DensoraIonosonde_gridProcessing")

from reference import QF, QM, ccir_blend, r12_of_flux, read_ccir, to_ecef  # noqa: E402

CCIR = [f"ccir{m + 10}.asc" for m in range(1, 13)]


def run(name, data, *inputs, threads, **options):
    """One engine call as the method table makes it: (result, counts); the
    peaks as a dict by name."""
    from densora_tools.methods import TABLE
    m = TABLE[name]
    ins = tuple(np.asarray(a, np.float64) for a in inputs)
    opts = tuple(float(options[o.name]) for o in m.options)
    outs, capped, rejected, _, outside = M.evaluate(data, name, ins, m.kinds, opts,
                                                    threads=threads)
    r = dict(zip(m.output_names(), outs)) if len(outs) > 1 else outs[0]
    return r, {"capped": capped, "rejected": rejected, "outside": outside}


@pytest.fixture(scope="module")
def data(data_dir):
    return M.Data(str(data_dir))


def same(a, b):
    """Equal bits, NaN matching NaN."""
    a, b = np.asarray(a, float), np.asarray(b, float)
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


def epochs(rng, n, caps=True):
    """Months, times and fluxes from small sets, shuffled, so that cached and
    new epochs alternate; some fluxes above 193."""
    month = rng.choice([1, 4, 7, 11], n).astype(np.int32)
    ut = rng.choice([0.0, 6.25, 13.5, 23.99], n)
    flux = rng.choice([65.0, 120.0, 193.0] + ([250.0] if caps else []), n)
    return month, ut, flux


def positions(rng, n):
    """Runs of equal positions (a column reuses its profile only while the
    epoch stays too), a pole, a NaN."""
    lat = np.repeat(rng.uniform(-89.0, 89.0, (n + 2) // 3), 3)[:n]
    lon = np.repeat(rng.uniform(-180.0, 360.0, (n + 2) // 3), 3)[:n]
    lat[1], lat[5] = 90.0, np.nan
    return lat, lon


def slant(lat1, lon1, h1, lat2, lon2, h2, month, ut, flux):
    """The slant module's content in TECU; NaN for a ray it refuses."""
    try:
        return S.slantdensora(lat1, lon1, h1, lat2, lon2, h2, 15, int(month), 2000, ut,
                              flux) / 10
    except ValueError as e:
        assert "ray cuts surface of Earth" in str(e)
        return math.nan


# Each case: (inputs of the engine call, reference per element, rejected rays).
def case_density(rng, data, n=60):
    lat, lon = positions(rng, n)
    h = rng.uniform(60.0, 3000.0, n)
    h[7] = np.nan
    month, ut, flux = epochs(rng, n)
    got, counts = run("density", data, lat, lon, h, month, ut, flux, threads=3)
    want = [Densora.densora(h[i], lat[i], lon[i], int(month[i]), flux[i], ut[i])
            for i in range(n)]
    return got, want, counts, flux


def case_density_ecef(rng, data, n=40):
    lat, lon = rng.uniform(-89.9, 89.9, n), rng.uniform(-180.0, 180.0, n)
    h = rng.uniform(80.0, 2000.0, n)
    xyz = np.array([to_ecef(*p) for p in zip(lat, lon, h)]).T
    month, ut, flux = epochs(rng, n)
    got, counts = run("density_ecef", data, *xyz, month, ut, flux, threads=2)
    want = [E.densora(*xyz[:, i], int(month[i]), flux[i], ut[i]) for i in range(n)]
    return got, want, counts, flux


def case_vtec(rng, data, n=12):
    lat, lon = rng.uniform(-80.0, 80.0, n), rng.uniform(-180.0, 180.0, n)
    month, ut, flux = epochs(rng, n)
    got, counts = run("vtec", data, lat, lon, month, ut, flux, hmin=0.0, hmax=20000.0, threads=4)
    want = [slant(lat[i], lon[i], 0.0, lat[i], lon[i], 20000.0, month[i], ut[i], flux[i])
            for i in range(n)]
    return got, want, counts, flux


def case_stec(rng, data, n=16):
    lat1, lon1 = rng.uniform(-60.0, 60.0, n), rng.uniform(-180.0, 180.0, n)
    lat2, lon2 = lat1 + rng.uniform(-40, 40, n), lon1 + rng.uniform(-50, 50, n)
    lat2 = np.clip(lat2, -89.0, 89.0)
    h1, h2 = rng.uniform(0.0, 500.0, n), rng.choice([800.0, 1500.0, 20200.0], n)
    # Downward, backward, limb and refused rays (through the Earth).
    h1[0], h2[0] = 20200.0, 0.0
    h1[1], h2[1], lat2[1], lon2[1] = 700.0, 700.0, lat1[1], lon1[1] + 60.0
    h1[2], h2[2], lat2[2], lon2[2] = 400.0, 400.0, lat1[2], lon1[2] + 100.0
    h1[3], h2[3], lat2[3], lon2[3] = 0.0, 500.0, -lat1[3], lon1[3] + 180.0
    month, ut, flux = epochs(rng, n)
    got, counts = run("stec", data, lat1, lon1, h1, lat2, lon2, h2, month, ut, flux, threads=4)

    # Either end may come first: the module's value with the lower end first.
    def ends(i):
        a, b = (lat1[i], lon1[i], h1[i]), (lat2[i], lon2[i], h2[i])
        return a + b if (b[2], b[0], b[1]) >= (a[2], a[0], a[1]) else b + a
    want = [slant(*ends(i), month[i], ut[i], flux[i]) for i in range(n)]
    return got, want, counts, flux


CASES = {"density": case_density, "density_ecef": case_density_ecef, "vtec": case_vtec,
         "stec": case_stec}


@pytest.mark.parametrize("name", CASES)
def test_every_element_is_the_modules_value(data, data_cwd, capfd, name):
    rng = np.random.default_rng(list(CASES).index(name))
    got, want, counts, flux = CASES[name](rng, data)
    assert same(got, want)
    assert counts["capped"] == int(np.sum(flux > 193))
    # Rays the slant module refuses are NaN here and counted.
    rays = name in ("vtec", "stec")
    assert counts["rejected"] == (int(np.sum(np.isnan(want))) if rays else 0)
    assert counts["rejected"] >= (name == "stec")


def test_nothing_is_printed_or_written(data, tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    one = np.ones(3)
    run("density", data, 10 * one, 20 * one, 300 * one, np.full(3, 4, np.int32), 12 * one,
              250 * one, threads=2)
    run("stec", data, 0 * one, 0 * one, 0 * one, 0 * one, 50 * one, 20200 * one,
           np.full(3, 4, np.int32), 12 * one, 250 * one, threads=2)
    assert capfd.readouterr() == ("", "")
    assert list(tmp_path.iterdir()) == []


def test_peaks_are_the_chains_values(data, data_cwd, data_dir):
    rng = np.random.default_rng(7)
    n = 30
    lat, lon = positions(rng, n)
    month, ut, flux = epochs(rng, n)
    got, counts = run("peaks", data, lat, lon, month, ut, flux, threads=2)
    assert set(got) == {"foF2", "foF1", "foE", "hmF2", "hmF1", "hmE", "NmF2", "NmF1", "NmE",
                        "M3000F2"}
    grid = np.zeros((40, 39), order="F")
    Densora.modin("modip.asc", grid)
    ccir = {m: read_ccir(data_dir / ("ccir%02d.asc" % (m + 10))) for m in range(1, 13)}
    for i in range(n):
        hm, aep, bb = np.zeros(3), np.zeros(3), np.zeros(6)
        Densora.prepden(lat[i], lon[i], int(month[i]), ut[i], flux[i], hm, aep, bb)
        assert same([got[k][i] for k in ("hmF2", "hmF1", "hmE")], hm)
        assert same(got["NmF2"][i], aep[0] / 4 * 1e11)
        # foF2 and M(3000)F2 from the month's maps blended by hand.
        f1 = min(flux[i], 193.0)
        r12 = r12_of_flux(f1)
        ff0, xm0 = ccir_blend(ccir[int(month[i])], r12)
        xmodip = Densora.amodip(grid, lat[i], lon[i])
        u1 = math.fmod(ut[i] + 24, 24)
        assert same(got["foF2"][i], Densora.gamma1(xmodip, lat[i], lon[i], u1, 6, QF, 76, 13,
                                                   ff0))
        assert same(got["M3000F2"][i], Densora.gamma1(xmodip, lat[i], lon[i], u1, 4, QM, 49, 9,
                                                      xm0))
        # The E and F1 values are those the profile was made from.
        w_hm, w_bb, w_aep = np.zeros(3), np.zeros(6), np.zeros(3)
        Densora.prepmdgr(int(month[i]), r12, got["foF2"][i], got["foF1"][i], got["foE"][i],
                         got["M3000F2"][i], w_hm, w_bb, w_aep)
        assert same(w_hm, hm) and same(w_aep, aep) and same(w_bb, bb)
        assert same(got["NmE"][i], 0.124 * got["foE"][i] ** 2 * 1e11)
        assert same(got["NmF1"][i], 0.124 * got["foF1"][i] ** 2 * 1e11)


@pytest.mark.parametrize("stamp, lat, lon", [
    ("2015-005-07-00", (-80.0, 80.0, 20.0), (-175.0, 175.0, 35.0)),
    ("2015-005-07-15", (30.5, 69.5, 4.5), (-10.0, 40.0, 6.25)),
])
def test_maps_in_memory_are_the_grid_modules(data, data_cwd, monkeypatch, stamp, lat, lon):
    monkeypatch.delenv("DENSORA_MAPDIR", raising=False)
    _, a = G.gridcalculation(250.0, *lat, *lon, 2015, 8, 5, int(stamp[9:11]),
                             int(stamp[12:14]), 15.0, 140.0)
    fof2, flat, flon = M.read_map(f"foF2_assim_IS_SCM_{stamp}.dat")
    hmf2, hlat, hlon = M.read_map(f"hmF2_assim_IS_SCM_{stamp}.dat")
    assert same(flat, hlat) and same(flon, hlon)
    assert fof2.shape == (len(flat), len(flon))
    mapped = data.with_maps(fof2, hmf2, flat, flon)
    assert mapped.has_maps and not data.has_maps
    n = int(abs(lat[1] - lat[0]) / lat[2]) + 1
    m = int(abs(lon[1] - lon[0]) / lon[2]) + 1
    glat = (np.arange(n) * lat[2] + lat[0])[:, None]
    glon = (np.arange(m) * lon[2] + lon[0])[None, :]
    args = np.broadcast_arrays(glat, glon, 250.0, np.int32(8), 15.0, 140.0)
    got, _ = run("density", mapped, *args, threads=3)
    assert same(got, a[:n, :m])
    # The peaks at the nodes are the grid module's profile parameters there.
    h_arr, f_arr = [G.readcompletehmf2array(0.0, 0.0, len(flat), len(flon), 0, 0, 0.0, 0, 0,
                                            0.0, f"{k}_assim_IS_SCM_{stamp}.dat")
                    for k in ("hmF2", "foF2")]
    pk, _ = run("peaks", mapped, *args[:2], *args[3:], threads=2)
    for i, j in [(0, 0), (n // 2, m // 3), (n - 1, m - 1)]:
        hm, aep = np.zeros(3), np.zeros(3)
        G.prepden2(glat[i, 0], glon[0, j], 8, 15.0, 140.0, "", "", hm, aep, np.zeros(6), h_arr,
                   f_arr, flat[0], flat[1] - flat[0], flon[0], flon[1] - flon[0], len(flat),
                   len(flon))
        assert [pk[k][i, j] for k in ("hmF2", "hmF1", "hmE")] == list(hm)
        assert pk["NmF2"][i, j] == aep[0] / 4 * 1e11
    # A copy of the maps in another memory layout gives the same bits.
    got_f, _ = run("density", mapped.__class__.with_maps(data, np.asfortranarray(fof2), hmf2, flat,
                                                    flon), *args, threads=1)
    assert same(got_f, got)


def test_maps_of_any_size(data):
    # A map of 201 x 401 nodes and a block of it as a map of its own: inside
    # the block both give the same bits (steps and origins exact in binary).
    rng = np.random.default_rng(9)
    lat, lon = np.arange(201) * 0.5 - 50.0, np.arange(401) * 0.5 - 100.0
    fof2 = 6 + np.sin(np.radians(lat))[:, None] * np.cos(np.radians(2 * lon)) + rng.uniform(0, 0.1, (201, 401))
    hmf2 = 300 + 30 * np.cos(np.radians(lon))[None, :] + rng.uniform(0, 5, (201, 401))
    big = data.with_maps(fof2, hmf2, lat, lon)
    rows, cols = slice(60, 81), slice(100, 141)
    small = data.with_maps(fof2[rows, cols].copy(), hmf2[rows, cols].copy(), lat[rows], lon[cols])
    n = 500
    pts = (rng.uniform(-20.0, -10.0, n), rng.uniform(-50.0, -30.0, n), rng.uniform(100, 900, n),
           np.full(n, 6, np.int32), rng.uniform(0, 24, n), np.full(n, 150.0))
    a, b = (run("density", d, *pts, threads=2)[0] for d in (big, small))
    assert same(a, b) and not np.isnan(a).any()
    assert not same(a, run("density", data, *pts, threads=2)[0])
    # Outside a map and its bands: NaN.
    far = [np.array([v]) for v in (60.0, 0.0, 300.0)] + [p[:1] for p in pts[3:]]
    assert np.isnan(run("density", small, *far, threads=1)[0][0])


def test_per_point_epochs_and_strides(data, data_cwd):
    rng = np.random.default_rng(3)
    lat = rng.uniform(-60, 60, (5, 1))
    lon = rng.uniform(-180, 180, (1, 4))
    h = np.array([150.0, 300.0, 900.0])[:, None, None]
    ut = rng.uniform(0, 24, (5, 4))
    args = np.broadcast_arrays(lat, lon, h, np.int32(9), ut, 150.0)
    assert any(0 in a.strides for a in args)
    got, _ = run("density", data, *args, threads=2)
    assert got.shape == (3, 5, 4) and got.flags.c_contiguous
    for k, i, j in np.ndindex(got.shape):
        assert got[k, i, j] == Densora.densora(h[k, 0, 0], lat[i, 0], lon[0, j], 9, 150.0,
                                               ut[i, j])
    # Reversed and sliced views read the right elements.
    view = [a[:, ::-1, ::2] for a in args]
    assert same(run("density", data, *view, threads=1)[0], got[:, ::-1, ::2])
    # 0-d and empty inputs.
    zero = [np.asarray(a[0, 0, 0]) for a in args]
    assert run("density", data, *zero, threads=1)[0].shape == ()
    assert run("density", data, *zero, threads=1)[0] == got[0, 0, 0]
    assert run("density", data, *[a[:, :0] for a in args], threads=4)[0].shape == (3, 0, 4)


def test_thread_count_changes_no_bit(data):
    rng = np.random.default_rng(11)
    n = 20000
    lat, lon = positions(rng, n)
    h = rng.uniform(60, 2000, n)
    month, ut, flux = epochs(rng, n)
    one = run("density", data, lat, lon, h, month, ut, flux, threads=1)
    many = run("density", data, lat, lon, h, month, ut, flux, threads=8)
    assert same(one[0], many[0]) and one[1] == many[1]
    k = 24
    r = (lat[:k], lon[:k], h[:k], np.clip(lat[:k] + 5, -90, 90), lon[:k] + 30, np.full(k, 20200.0),
         month[:k], ut[:k], flux[:k])
    assert same(run("stec", data, *r, threads=1)[0], run("stec", data, *r, threads=6)[0])
    # Calls from several Python threads at once share the data set.
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(4) as pool:
        runs = [pool.submit(run, "density", data, lat, lon, h, month, ut, flux, threads=t)
                for t in (1, 3, 1, 5)]
        assert all(same(f.result()[0], one[0]) for f in runs)


def test_pickled_data_work_without_the_directory(data, data_cwd, fresh, tmp_path):
    fof2, la, lo = M.read_map("foF2_assim_IS_SCM_2015-005-07-15.dat")
    hmf2, _, _ = M.read_map("hmF2_assim_IS_SCM_2015-005-07-15.dat")
    mapped = data.with_maps(fof2, hmf2, la, lo)
    args = (np.array([45.0, 50.5]), np.array([15.0, 3.25]), np.array([250.0, 400.0]),
            np.array([3, 10], np.int32), np.array([1.0, 17.5]), np.array([90.0, 200.0]))
    want = [run("density", d, *args, threads=1)[0] for d in (data, mapped)]
    blob = tmp_path / "data.pickle"
    blob.write_bytes(pickle.dumps((data, mapped)))
    assert len(blob.read_bytes()) < 1_000_000
    elsewhere = tmp_path / "run"
    elsewhere.mkdir()
    r = fresh(f"""
        import pickle, numpy as np, _densora_model as M
        data, mapped = pickle.loads(open({str(blob)!r}, 'rb').read())
        args = {tuple(a.tolist() for a in args)!r}
        args = tuple(np.array(a, float) for a in args)
        for d in (data, mapped):
            print(repr(M.evaluate(d, "density", args, "LxxMxF", (), 2)[0][0].tolist()))
    """, cwd=elsewhere, env={"DENSORA_DATA": ""})
    assert r.returncode == 0, r.stderr
    assert [eval(line) for line in r.stdout.splitlines()] == [w.tolist() for w in want]


def test_bad_state_bytes(data):
    rebuild, (state,) = data.__reduce__()
    for bad in (b"", state[:-1], state + b"x", b"X" + state[1:]):
        with pytest.raises(ValueError, match="not a saved Densora data set"):
            rebuild(bad)


def copy_data(data_dir, dest):
    dest.mkdir()
    for n in ["modip.asc"] + CCIR:
        shutil.copy(data_dir / n, dest / n)
    return dest


def test_missing_directory_and_files(data_dir, tmp_path):
    with pytest.raises(FileNotFoundError, match="nowhere"):
        M.Data(str(tmp_path / "nowhere"))
    (tmp_path / "plain").write_text("")
    with pytest.raises(OSError, match='"[^"]*plain" is not a directory'):
        M.Data(str(tmp_path / "plain"))
    d = copy_data(data_dir, tmp_path / "d")
    (d / "modip.asc").unlink()
    (d / "ccir15.asc").unlink()
    with pytest.raises(FileNotFoundError) as e:
        M.Data(str(d))
    assert "modip.asc" in str(e.value) and "ccir15.asc" in str(e.value)
    assert "ccir14.asc" not in str(e.value)


@pytest.mark.parametrize("name, edit, match", [
    ("ccir17.asc", lambda t: t.replace(t.splitlines()[2][16:32], "  0.5x396593E+01", 1),
     r'ccir17\.asc", line 3, field 2 \(columns 17-32\): not a number'),
    ("ccir12.asc", lambda t: "\n".join(t.splitlines()[:100]) + "\n",
     r'ccir12\.asc", line 101: file ends after 400 of 2858 values'),
    ("modip.asc", lambda t: t.replace(t.splitlines()[3].split()[4], "abc", 1), r'modip\.asc", line 4'),
])
def test_malformed_files_are_named_with_line_and_field(data_dir, tmp_path, name, edit, match):
    d = copy_data(data_dir, tmp_path / "d")
    (d / name).write_text(edit((d / name).read_text()))
    with pytest.raises(ValueError, match=match):
        M.Data(str(d))


def test_read_map_errors(tmp_path):
    with pytest.raises(FileNotFoundError, match="nomap.dat"):
        M.read_map(str(tmp_path / "nomap.dat"))
    bad = tmp_path / "bad.dat"
    bad.write_text("minLat_degN =-90.0\n")
    with pytest.raises(ValueError, match=r'bad\.dat", line 1, maxLat_degN'):
        M.read_map(str(bad))


def ok_args(n=3):
    one = np.ones(n)
    return dict(lat=10 * one, lon=20 * one, height=300 * one, month=np.full(n, 4.0),
                ut=12 * one, flux=120 * one)


@pytest.mark.parametrize("change, argument, index, reason", [
    # The engine's refusal: the input's position, the element's flat index.
    (dict(month=np.array([4.0, 13.0, 4.0])), 3, 1, "is not a whole month 1..12"),
    (dict(month=np.array([4.0, 4.5, 4.0])), 3, 1, "is not a whole month 1..12"),
    (dict(lat=np.array([10.0, 10.0, 95.0])), 0, 2, "is outside -90..90 degrees"),
    (dict(lat=np.array([10.0, 90 + 2e-9, 10.0])), 0, 1, "is outside -90..90 degrees"),
    (dict(flux=np.array([120.0, 50.0, 120.0])), 5, 1, "is below 63 flux units, the model's lower limit"),
    # The first bad element in C order of the broadcast shape, a broadcast
    # input's element at its first place.
    (dict(lat=np.array([[10.0], [95.0]])), 0, 3, "is outside -90..90 degrees"),
    (dict(month=np.full(3, 4)), 3, -1, "must be an array of float64"),
    (dict(lat=[10.0, 10.0, 10.0]), 0, -1, "must be a float or a NumPy array"),
    (dict(height=np.ones(2)), 2, -1, "does not broadcast"),
    (dict(flux=np.ones(3, np.float32)), 5, -1, "must be an array of float64"),
])
def test_bad_inputs_are_structured_errors(data, change, argument, index, reason):
    a = ok_args()
    a.update(change)
    with pytest.raises(M.ArgumentError) as e:
        M.evaluate(data, "density", tuple(a.values()), "LxxMxF", (), threads=2)
    assert isinstance(e.value, ValueError)
    assert (e.value.argument, e.value.index, e.value.reason) == (argument, index, reason)


@pytest.mark.parametrize("input, bad, reason", [
    ("month", 12.5, "is not a whole month 1..12"),
    ("month", np.nan, "is not a whole month 1..12"),
    ("month", 0.0, "is not a whole month 1..12"),
    ("lat", -np.inf, "is outside -90..90 degrees"),
    ("lat", 90 + 2e-9, "is outside -90..90 degrees"),
    ("flux", 62.999, "is below 63 flux units, the model's lower limit"),
])
@pytest.mark.parametrize("at", [0, 57, 100])
def test_bad_element_of_a_long_row(data, input, bad, reason, at):
    """Long contiguous rows are checked two values at a time: the bad one is
    found at its index wherever it sits in a pair or in the odd last place."""
    n = 101
    a = {k: np.full(n, v) for k, v in
         dict(lat=10.0, lon=20.0, height=300.0, month=4.0, ut=12.0, flux=120.0).items()}
    a[input][at] = bad
    with pytest.raises(M.ArgumentError) as e:
        M.evaluate(data, "density", tuple(a.values()), "LxxMxF", (), threads=1)
    assert (e.value.argument, e.value.index, e.value.reason) == (
        list(a).index(input), at, reason)


def test_every_layout_gives_the_plain_layouts_bits(data):
    """Rows merged across dimensions, rows read in place (contiguous and
    aligned) or copied (unaligned, strided, broadcast): the same bits."""
    rng = np.random.default_rng(8)
    shape = (7, 9, 40)
    lat = rng.uniform(-90, 90, shape)
    lon = rng.uniform(-180, 180, shape)
    h = rng.uniform(60, 2000, shape)
    lat[0, 0, :5], h[1, 2, 3] = 90 + 1e-10, np.nan
    ut = rng.choice([0.0, 6.5, 13.25], shape)
    plain = run("density", data, lat, lon, h, 4.0, ut, 120.0, threads=1)[0]

    def unaligned(a):
        buf = np.frombuffer(bytearray(a.nbytes + 1), np.uint8)[1:]
        u = buf.view(np.float64).reshape(a.shape)
        u[...] = a
        assert not u.flags.aligned
        return u

    def strided(a):
        s = np.empty(a.shape + (2,))
        s[..., 0] = a
        return s[..., 0]

    for make in (unaligned, strided, lambda a: np.asfortranarray(a)):
        got = run("density", data, make(lat), make(lon), make(h), 4.0, make(ut), 120.0,
                  threads=1)[0]
        assert same(got, plain)
    # A column of heights over one grid: the same as the full arrays.
    col = run("density", data, lat[:, :, :1], lon[:, :, :1], h[:1, :1, :], 4.0,
              ut[:, :, :1], 120.0, threads=2)[0]
    full = np.broadcast_arrays(lat[:, :, :1], lon[:, :, :1], h[:1, :1, :], ut[:, :, :1])
    assert same(col, run("density", data, *(np.ascontiguousarray(x) for x in full[:3]),
                         4.0, np.ascontiguousarray(full[3]), 120.0, threads=1)[0])
    # Maps over part of the globe, the model's own peak beyond them: a
    # broadcast epoch counts the points outside as per-point epochs do.
    glat, glon = np.linspace(-30, 60, 31), np.linspace(-40, 80, 41)
    maps = data.with_maps(np.full((31, 41), 7.0), np.full((31, 41), 320.0), glat, glon,
                          climatology_outside=True)
    ins = (lat, lon, h, 4.0, 13.25, 120.0)
    one, c1 = run("density", maps, *ins, threads=1)
    each, c2 = run("density", maps, *ins[:4], np.full(shape, 13.25), 120.0, threads=3)
    assert same(one, each) and c1 == c2 and 0 < c1["outside"] < lat.size
    # The pole's clamp: 90 + 1e-10 is 90.
    assert same(plain[0, 0, :5], run("density", data, np.full(5, 90.0), lon[0, 0, :5],
                                     h[0, 0, :5], 4.0, ut[0, 0, :5], 120.0, threads=1)[0])


def test_bad_maps_and_threads(data):
    a = ok_args()
    with pytest.raises(ValueError, match=r"threads must be 1\.\.1024, got 0"):
        run("density", data, *a.values(), threads=0)
    v, ax = np.ones((3, 4)), (np.arange(3.0), np.arange(4.0))
    for args, match in [((v, np.ones((3, 5))) + ax, "hmf2 must have the shape"),
                        ((v, v, np.array([0.0, 2.0, 1.0]), ax[1]), "lat must be ascending"),
                        ((v, v, np.array([0.0, 1.0, 3.0]), ax[1]), "lat must be evenly spaced"),
                        ((v, v, ax[0], np.array([0.0, np.nan, 2, 3])), r"lon\[1\] is not finite"),
                        ((v.astype(np.float32), v) + ax, "fof2 must be a float64 array")]:
        with pytest.raises(ValueError, match=match):
            data.with_maps(*args)


def test_azimuth_elevation_rays(data, data_cwd):
    rng = np.random.default_rng(5)
    n = 6
    lat, lon = rng.uniform(-70, 70, n), rng.uniform(-180, 180, n)
    h = rng.uniform(0, 2, n)
    month, ut, flux = epochs(rng, n, caps=False)
    # Straight up: the vertical content from the receiver's height.
    up, _ = run("stec_azel", data, lat, lon, h, rng.uniform(0, 360, n), np.full(n, 90.0), month,
                        ut, flux, top=20200.0, threads=2)
    for i in range(n):
        assert up[i] == slant(lat[i], lon[i], h[i], lat[i], lon[i], 20200.0, month[i], ut[i],
                              flux[i])
    # Oblique: the end point by vectors on the sphere of radius 6371.2 km.
    az, el = rng.uniform(0, 360, n), rng.uniform(10, 80, n)
    got, counts = run("stec_azel", data, lat, lon, h, az, el, month, ut, flux, top=20200.0,
                              threads=2)
    for i in range(n):
        f, lam, a, e = np.radians([lat[i], lon[i], az[i], el[i]])
        up_ = np.array([np.cos(f) * np.cos(lam), np.cos(f) * np.sin(lam), np.sin(f)])
        east = np.array([-np.sin(lam), np.cos(lam), 0.0])
        north = np.cross(up_, east)
        d = np.cos(e) * (np.sin(a) * east + np.cos(a) * north) + np.sin(e) * up_
        p = (6371.2 + h[i]) * up_
        t = -p @ d + math.sqrt((p @ d) ** 2 - p @ p + (6371.2 + 20200.0) ** 2)
        q = p + t * d
        lat2 = math.degrees(math.asin(q[2] / np.linalg.norm(q)))
        lon2 = math.degrees(math.atan2(q[1], q[0]))
        want = slant(lat[i], lon[i], h[i], lat2, lon2, 20200.0, month[i], ut[i], flux[i])
        assert got[i] == pytest.approx(want, rel=1e-6)
    assert counts == {"capped": 0, "rejected": 0, "outside": 0}
    # Below the horizon through the Earth: refused.
    down, counts = run("stec_azel", data, lat[:1], lon[:1], np.array([500.0]), az[:1],
                               np.array([-60.0]), month[:1], ut[:1], flux[:1], top=20200.0,
                               threads=1)
    assert np.isnan(down[0]) and counts["rejected"] == 1


def test_ecef_rays_follow_the_geodetic_ones(data, data_cwd):
    lat1, lon1, h1 = 45.0, 15.0, 0.2
    lat2, lon2, h2 = 30.0, 40.0, 20200.0
    one = lambda v: np.array([v])  # noqa: E731
    p1, p2 = to_ecef(lat1, lon1, h1), to_ecef(lat2, lon2, h2)
    got, _ = run("stec_ecef", data, *map(one, p1 + p2), one(np.int32(4)), one(12.0), one(120.0),
                         threads=1)
    assert got[0] == pytest.approx(slant(lat1, lon1, h1, lat2, lon2, h2, 4, 12.0, 120.0),
                                   rel=1e-7)


def test_interrupt_stops_a_long_call(fresh, data_dir):
    r = fresh(f"""
        import _thread, threading, time, numpy as np, _densora_model as M
        d = M.Data({str(data_dir)!r})
        n = 200000
        a = [np.zeros(n), np.zeros(n), np.zeros(n), np.full(n, 30.0), np.full(n, 60.0),
             np.full(n, 20200.0), np.full(n, 4.0), np.full(n, 12.0), np.full(n, 120.0)]
        threading.Timer(0.5, _thread.interrupt_main).start()
        t = time.monotonic()
        try:
            M.evaluate(d, "stec", tuple(a), "LxxLxxMxF", (), threads=2)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - t < 5)
    """)
    assert r.stdout.split() == ["interrupted", "True"], r.stderr
