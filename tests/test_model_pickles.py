"""The model's data set pickled with every protocol, and data set objects
that were never initialised (made by __new__, or by a crafted pickle): a
clean Python exception, never a crash. Each case runs in a fresh interpreter,
since the faults were an abort and a segmentation fault."""
import pickle

import pytest

pytest.importorskip("_densora_model")


def run(fresh, body, cwd):
    r = fresh("import pickle, numpy as np, _densora_model as M\n"
              "from densora_tools import Model\n" + body, cwd=cwd, timeout=120)
    assert r.returncode == 0, (r.returncode, r.stderr)
    return r.stdout.split()


def test_model_round_trips_with_every_protocol(fresh, data_dir, tmp_path):
    out = run(fresh, f"""
m = Model({str(data_dir)!r}, threads=1)
f, lat, lon = M.read_map({str(data_dir / "maps" / "foF2_assim_IS_SCM_2015-005-07-00.dat")!r})
h, _, _ = M.read_map({str(data_dir / "maps" / "hmF2_assim_IS_SCM_2015-005-07-00.dat")!r})
args = ([45.0, -60.5], [15.0, 100.0], [250.0, 400.0], [3, 10], [1.0, 17.5], [90.0, 200.0])
for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
    for model in (m, m.with_maps(f, h, lat, lon)):
        back = pickle.loads(pickle.dumps(model, protocol=protocol))
        same = np.array_equal(back.density(*args), model.density(*args))
        print(protocol, repr(back) == repr(model) and same and back.directory == model.directory)
""", tmp_path)
    assert out == [w for p in range(pickle.HIGHEST_PROTOCOL + 1) for w in (str(p), "True") * 2]


# Data objects made without the constructor, and what is asked of them.
UNINITIALISED = {
    "new": "d = M.Data.__new__(M.Data)",
    "pickle without state": "d = pickle.loads(b'\\x80\\x02c_densora_model\\nData\\n)\\x81.')",
}
ASKED = {
    "repr": "repr(d)",
    "directory": "d.directory",
    "has_maps": "d.has_maps",
    "pickle": "pickle.dumps(d)",
    "with_maps": "d.with_maps(np.ones((2, 2)), np.ones((2, 2)), np.arange(2.0), np.arange(2.0))",
}
# The engine's entry point takes the data set as its first argument.
DENSITY = "M.evaluate(d, 'density', (), '', (), 1)"


@pytest.mark.parametrize("made", sorted(UNINITIALISED))
def test_uninitialised_data_raise_a_clean_error(fresh, tmp_path, made):
    asked = {**ASKED, "density": DENSITY}
    out = run(fresh, f"""
{UNINITIALISED[made]}
for what, call in {sorted(asked.items())!r}:
    try:
        eval(call)
    except Exception as e:
        print(what, type(e).__name__, "uninitialised" in str(e))
""", tmp_path)
    got = {w: (kind, named) for w, kind, named in zip(out[::3], out[1::3], out[2::3])}
    assert got == {w: ("ValueError", "True") for w in asked}
