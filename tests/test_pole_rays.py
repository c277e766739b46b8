"""Rays whose perigee or first point lies at or next to a pole: the spherical
formulas of the ray geometry divide by the cosines of those latitudes, so
these rays take their perigee from the line itself. Their contents follow
the straight segment (a brute-force integral of the model's density along
it), in the slant module, Model and the command line alike; rays a little
further from the pole keep the bits they had before."""
import warnings

import numpy as np
import pytest

from reference import RE, line, unit

pytest.importorskip("_densora_model")
sd = pytest.importorskip("slantDensora")

from densora_tools import Model  # noqa: E402

EPOCH = (4, 12.0, 100.0)  # month, UT, flux
# The adaptive rule stops when two estimates agree to 1e-3; on these short,
# steep segments its error reaches 2.2e-3, as on rays 0.01 degrees from the
# pole that the formulas serve.
RTOL = 3e-3

POLE_RAYS = {
    "limb over the north pole": (89.0, 0.0, 300.0, 89.0, 180.0, 300.0),
    "the same, point 1 0.1 mm higher": (89.0, 0.0, 300.0000001, 89.0, 180.0, 300.0),
    "limb over the south pole": (-85.0, 30.0, 400.0, -85.0, -150.0, 400.0),
    "from the north pole": (90.0, 0.0, 100.0, 70.0, -120.0, 800.0),
    "from the south pole": (-90.0, 0.0, 100.0, -70.0, 40.0, 800.0),
    "from the north pole, on the ground": (90.0, 0.0, 0.0, 80.0, 30.0, 400.0),
}


@pytest.fixture(scope="module")
def model(data_dir):
    return Model(data_dir, threads=2)


def straight_content(model, p1, p2, n=2001):
    """TECU along the straight segment between two vectors (km from the
    Earth's centre): Simpson's rule over n points of the density at their
    latitude, longitude and height on the ray geometry's sphere."""
    t = np.linspace(0.0, 1.0, n)
    v = p1[:, None] + (p2 - p1)[:, None] * t
    lat = np.degrees(np.arctan2(v[2], np.hypot(v[0], v[1])))
    lon = np.degrees(np.arctan2(v[1], v[0]))
    d = model.density(lat, lon, np.linalg.norm(v, axis=0) - RE, *EPOCH)
    w = np.ones(n)
    w[1:-1:2], w[2:-1:2] = 4, 2
    return float(w @ d) * np.linalg.norm(p2 - p1) / (n - 1) / 3 * 1e3 / 1e16


def content_between(model, ray):
    a, b, *_ = line(ray[:3], ray[3:])
    return straight_content(model, a, b)


def near(ray, n, seed):
    """n rays whose coordinates lie within 3e-7 (degrees, km) of `ray`."""
    r = np.asarray(ray) + np.random.default_rng(seed).uniform(-3e-7, 3e-7, (n, 6))
    r[:, [0, 3]] = np.clip(r[:, [0, 3]], -90.0, 90.0)
    return r.T


@pytest.mark.parametrize("name", sorted(POLE_RAYS))
def test_pole_ray_follows_the_straight_segment(model, data_cwd, name):
    ray = POLE_RAYS[name]
    want = content_between(model, ray)
    got = float(model.stec(*ray, *EPOCH))
    assert got == pytest.approx(want, rel=RTOL)
    # The slant module integrates the same line (10^15 m^-2; Model may take
    # it from the other end).
    assert sd.slantdensora(*ray, 15, 4, 2015, 12.0, 100.0) / 10 == pytest.approx(want, rel=RTOL)
    # Its neighbours take the same line: before, up to 17 % apart or NaN.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        around = model.stec(*near(ray, 500, seed=len(name)), *EPOCH)
    assert np.all(np.abs(around / got - 1) < 1e-6)


def test_line_of_sight_with_its_perigee_on_the_pole(model):
    # From 45 N towards the south at 45 degrees elevation: the line, traced
    # backwards, touches its perigee above the north pole.
    la, lo = np.radians(45.0), np.radians(15.0)
    up = unit(45.0, 15.0)
    north = np.array([-np.sin(la) * np.cos(lo), -np.sin(la) * np.sin(lo), np.cos(la)])
    d = np.sqrt(0.5) * (up - north)
    a = RE * up
    top = 20200.0
    t = -a @ d + np.sqrt((a @ d) ** 2 - RE ** 2 + (RE + top) ** 2)
    want = straight_content(model, a, a + t * d, n=20001)
    got = float(model.stec_azel(45.0, 15.0, 0.0, 180.0, 45.0, *EPOCH, top=top))
    assert got == pytest.approx(want, rel=RTOL)  # was 23.69 TECU
    r = np.array([45.0, 15.0, 0.0, 180.0, 45.0])
    r = r + np.random.default_rng(3).uniform(-3e-7, 3e-7, (500, 5))
    around = model.stec_azel(*r.T, *EPOCH, top=top)
    assert np.all(np.abs(around / got - 1) < 1e-6)


def test_command_line_integrates_the_pole_ray(data_dir, capsys):
    from densora_tools.cli import main
    assert main(["stec", "--from", "89", "0", "300", "--to", "89", "180", "300",
                 "--data", str(data_dir)]) == 0
    out = capsys.readouterr()
    assert out.out.splitlines()[-1].endswith("(6.67095 TECU)"), out  # was refused


# Values of the build before the pole rule, frozen: rays next to the pole
# that the spherical formulas still serve keep their bits.
UNCHANGED = [
    ((90 - 1e-5, 0.0, 100.0, 70.0, -120.0, 800.0), "0x1.a6611f28d1c24p+7", "0x1.51e74c20a7ceap+4"),
    ((-89.9, 0.0, 100.0, -70.0, 40.0, 800.0), "0x1.e14ddb4baad96p+7", "0x1.810b15d622478p+4"),
    ((89.0, 0.0, 300.0, 89.0001, 180.0, 300.0), "0x1.0ad31a1fbee56p+6", "0x1.aaeb5cff97d56p+2"),
    ((45.0, 15.0, 0.0, 9.0, 15.0, 20200.0), "0x1.35bdb4fd35f2ap+8", "0x1.ef95ee61efeaap+4"),
]


@pytest.mark.parametrize("ray, module, tecu", UNCHANGED)
def test_rays_off_the_pole_keep_their_bits(data_cwd, data_dir, ray, module, tecu):
    assert sd.slantdensora(*ray, 15, 4, 2015, 12.0, 100.0) == float.fromhex(module)
    assert float(Model(data_dir, threads=1).stec(*ray, *EPOCH)) == float.fromhex(tecu)
