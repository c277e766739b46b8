"""The slant report file "fort.16" is replaced whole: after a write that fails
part way it still holds the previous report; links, permission bits and
files that cannot be replaced are treated as a file written in place would
be. Each case runs in a fresh interpreter (a file size limit is for the whole
process)."""
import json
import os
import subprocess

import pytest

from conftest import link_data, run_py

pytest.importorskip("slantDensora")

# Four segments (a long report), then one segment (a short one).
LONG_RAY = (45.0, 15.0, 0.0, 0.0, 30.0, 20200.0, 15, 4, 2000, 12.0, 150.0)
SHORT_RAY = (45.0, 15.0, 100.0, 45.1, 15.1, 400.0, 15, 4, 2000, 12.0, 150.0)

PROGRAM = """
import json, os, resource, slantDensora as m
report = {report!r}
out = {{}}
m.slantdensora(*{first!r})
out["before"] = open(report, "rb").read().decode()
if {limit!r}:
    resource.setrlimit(resource.RLIMIT_FSIZE, ({limit!r}, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
try:
    m.slantdensora(*{second!r})
except OSError as e:
    out["error"] = [type(e).__name__, e.errno, str(e)]
out["after"] = open(report, "rb").read().decode()
print(json.dumps(out))
"""


def run(cwd, first=LONG_RAY, second=SHORT_RAY, limit=0, report="fort.16"):
    r = run_py(PROGRAM.format(report=report, first=first, second=second, limit=limit),
               cwd=cwd)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.splitlines()[-1])


@pytest.fixture
def work(data_dir, tmp_path):
    link_data(data_dir, tmp_path)
    return tmp_path


def entries(d):
    return sorted(os.listdir(d))


@pytest.fixture
def reports(work, tmp_path_factory):
    """Both reports as a plain call writes them."""
    d = tmp_path_factory.mktemp("plain")
    link_data(work, d, ["modip.asc", "R12.dat"] + [f"ccir{m + 10}.asc" for m in range(1, 13)])
    r = run(d)
    assert len(r["before"]) > len(r["after"])  # the long report, then the short one
    return r["before"], r["after"]


@pytest.mark.parametrize("first, second, limit", [
    (LONG_RAY, SHORT_RAY, 40),     # the new report is cut after 40 bytes
    (SHORT_RAY, LONG_RAY, 100),    # the new report is longer than the old one
])
def test_failed_write_keeps_the_previous_report(work, first, second, limit):
    names = entries(work)
    r = run(work, first, second, limit)
    assert r["error"][:2] == ["OSError", 27], r  # EFBIG
    assert '"fort.16"' in r["error"][2]
    assert r["after"] == r["before"]
    assert entries(work) == sorted(names + ["fort.16"])  # no temporary left


def test_limit_above_the_report_changes_nothing(work, reports):
    r = run(work, limit=4096)
    assert "error" not in r
    assert (r["before"], r["after"]) == reports
    assert os.stat(work / "fort.16").st_nlink == 1


def test_symlinked_report_replaces_the_file_it_names(work, reports):
    (work / "out").mkdir()
    (work / "out" / "report.txt").write_text("old\n")
    (work / "fort.16").symlink_to(work / "out" / "report.txt")
    r = run(work)
    assert (r["before"], r["after"]) == reports
    assert os.readlink(work / "fort.16") == str(work / "out" / "report.txt")
    assert entries(work / "out") == ["report.txt"]
    # Through a link that names no file yet, the file is created.
    os.remove(work / "out" / "report.txt")
    assert run(work)["after"] == reports[1]
    assert (work / "out" / "report.txt").read_text() == reports[1]


def test_permission_bits_and_hard_links_are_kept(work, reports):
    (work / "fort.16").write_text("old\n")
    os.chmod(work / "fort.16", 0o604)
    r = run(work)
    assert (r["before"], r["after"]) == reports
    assert os.stat(work / "fort.16").st_mode & 0o7777 == 0o604
    # A second name of the same file sees the new report too.
    os.link(work / "fort.16", work / "copy.16")
    assert run(work)["after"] == reports[1]
    assert (work / "copy.16").read_text() == reports[1]
    assert os.stat(work / "fort.16").st_ino == os.stat(work / "copy.16").st_ino


def immutable(path, on):
    """Sets the immutable attribute (root ignores permission bits)."""
    r = subprocess.run(["chattr", "+i" if on else "-i", str(path)], capture_output=True)
    return r.returncode == 0


@pytest.fixture
def locked(work):
    """Makes a path unwritable even for root; undone at the end."""
    done = []

    def lock(path):
        if os.geteuid() == 0:
            if not immutable(path, True):
                pytest.skip("cannot set the immutable attribute here")
            done.append(path)
        else:
            os.chmod(path, 0o555 if path.is_dir() else 0o444)
    yield lock
    for p in done:
        immutable(p, False)


def test_unwritable_report_is_refused_and_kept(work, locked):
    (work / "fort.16").write_text("kept\n")
    locked(work / "fort.16")
    r = run_py("""
        import slantDensora as m
        try:
            m.slantdensora(*%r)
        except OSError as e:
            print(type(e).__name__, "fort.16" in str(e))
        """ % (SHORT_RAY,), cwd=work)
    assert r.stdout.split() == ["PermissionError", "True"], r.stderr
    assert (work / "fort.16").read_text() == "kept\n"


def test_directory_without_room_for_a_temporary_writes_in_place(work, reports, locked):
    (work / "fort.16").write_text("old\n")
    names = entries(work)
    locked(work)
    r = run(work)
    assert (r["before"], r["after"]) == reports
    assert entries(work) == names
