"""Files written all or nothing.

A file is written under a temporary name in its own directory, flushed to
the disk and then renamed over the old one, so that a full disk, a file size
limit or an interruption leaves the old file as it was; a directory store
(Zarr) is written beside the old one and swapped in.  A set of files (the
twelve CCIR months) is first written completely into a temporary directory
beside them and read back; only then are the files moved in.  The old files
are kept aside while they are moved, and an interruption in the middle puts
them back: the directory holds the old set or the new one, never a mix.
Temporaries are removed on every failure.

Only a regular file (or a missing path) is replaced so: a FIFO, a device or
an open stream named through /dev/stdout or /dev/fd/N is written in place,
once the whole content is ready (a rename would put a new file where the
node or the redirected output was).
"""
from __future__ import annotations

import contextlib
import errno
import os
import re
import secrets
import shutil
import signal
import stat
import sys
import tempfile
import threading
from typing import IO, Dict, Iterator, Optional, Tuple, Union

PathLike = Union[str, "os.PathLike[str]"]
Content = Union[str, bytes]


def _bytes(data: Content, encoding: str) -> bytes:
    return data.encode(encoding) if isinstance(data, str) else bytes(data)


def _sync_directory(directory: str) -> None:
    """Makes a rename durable; file systems that cannot sync a directory
    (some network ones) are left to their own schedule."""
    try:
        fd = os.open(directory or ".", os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _temporary_name(path: str, keep_suffix: bool) -> str:
    directory, name = os.path.split(path)
    stem, suffix = os.path.splitext(name) if keep_suffix else (name, "")
    return os.path.join(directory, f".{stem}.{secrets.token_hex(4)}.tmp{suffix}")


def _create_beside(path: str, keep_suffix: bool = False) -> "tuple[int, str]":
    """A new file in path's directory under a hidden temporary name (ending
    in path's own extension with `keep_suffix`); created with mode 0666 less
    the umask, as a plain new file would be."""
    while True:
        tmp = _temporary_name(path, keep_suffix)
        try:
            return os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL
                           | getattr(os, "O_CLOEXEC", 0), 0o666), tmp
        except FileExistsError:
            continue


def _fsync_file(path: str) -> None:
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _remove(path: str) -> None:
    with contextlib.suppress(OSError):
        os.unlink(path)


# A process's table of open descriptors (/dev/fd is a link to its own): its
# entries name open streams, not files.
_DESCRIPTORS = re.compile(r"/proc/(self|thread-self|\d+)(/task/\d+)?/fd")


def _target(path: PathLike, follow_symlinks: bool) -> Tuple[str, bool]:
    """The name to write for `path` (its symbolic links followed one by one
    with `follow_symlinks`) and whether a rename may replace it: a missing
    path or a regular file, or with `follow_symlinks` false, a link."""
    path = os.fspath(path)
    if follow_symlinks:
        name = os.path.abspath(path)
        for _ in range(40):  # the system's own limit of links in a row
            parent = os.path.realpath(os.path.dirname(name))
            name = os.path.join(parent, os.path.basename(name))
            if _DESCRIPTORS.fullmatch(parent):
                return name, False
            if not os.path.islink(name):
                break
            name = os.path.join(parent, os.readlink(name))
        else:
            raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), path)
        path = name
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return path, True
    return path, stat.S_ISREG(mode) or (stat.S_ISLNK(mode) and not follow_symlinks)


def writes_in_place(path: PathLike, follow_symlinks: bool = True) -> bool:
    """Whether the writers here write `path` in place (a FIFO, a device, an
    open stream) rather than replacing it."""
    return not _target(path, follow_symlinks)[1]


def _copy_in_place(source: IO[bytes], path: str) -> None:
    """Writes the content of `source` into `path` as it is: not truncated
    (a redirected output opened for appending keeps what it holds), after
    this process's own buffered output, which may go to the same place."""
    for stream in (sys.stdout, sys.stderr):
        with contextlib.suppress(Exception):
            stream.flush()
    source.seek(0)
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | getattr(os, "O_NOCTTY", 0)
                 | getattr(os, "O_CLOEXEC", 0))
    with os.fdopen(fd, "wb") as out:
        shutil.copyfileobj(source, out)


@contextlib.contextmanager
def _moved_over(path: str, keep_suffix: bool) -> Iterator["tuple[int, str]"]:
    """A new temporary file beside `path` (descriptor and name) that the
    block fills and flushes to the disk; it then replaces `path`, keeping
    the permission bits of the file it replaces."""
    try:
        mode: Optional[int] = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        mode = None
    fd, tmp = _create_beside(path, keep_suffix)
    try:
        yield fd, tmp
        if mode is not None:
            os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        _remove(tmp)
        raise
    _sync_directory(os.path.dirname(path))


@contextlib.contextmanager
def replacing(path: PathLike, binary: bool = False, encoding: str = "ascii",
              follow_symlinks: bool = False) -> Iterator[IO]:
    """A file object whose content replaces `path` when the block ends
    without an exception (the file then keeps the permission bits of the one
    it replaces); after an exception `path` is untouched and the temporary
    gone.  A symbolic link at `path` is itself replaced unless
    `follow_symlinks`, which writes the file it names.  Anything but a
    regular file is written in place when the block ends (see above)."""
    text = {} if binary else {"encoding": encoding, "newline": "\n"}
    target, renamed = _target(path, follow_symlinks)
    if not renamed:
        with tempfile.TemporaryFile("w+b" if binary else "w+", **text) as f:
            yield f
            f.flush()
            _copy_in_place(f if binary else f.buffer, target)
        return
    with _moved_over(target, keep_suffix=False) as (fd, _):
        with os.fdopen(fd, "wb" if binary else "w", **text) as f:
            yield f
            f.flush()
            os.fsync(f.fileno())


@contextlib.contextmanager
def replacing_path(path: PathLike, follow_symlinks: bool = False) -> Iterator[str]:
    """As `replacing`, for writers that open the file themselves by name
    (matplotlib, xarray): the name of an empty temporary file beside `path`,
    ending in path's extension, since such writers choose the format by
    it."""
    target, renamed = _target(path, follow_symlinks)
    if not renamed:
        fd, tmp = tempfile.mkstemp(suffix=os.path.splitext(target)[1])
        os.close(fd)
        try:
            yield tmp
            with open(tmp, "rb") as content:
                _copy_in_place(content, target)
        finally:
            _remove(tmp)
        return
    with _moved_over(target, keep_suffix=True) as (fd, tmp):
        os.close(fd)
        yield tmp
        _fsync_file(tmp)


@contextlib.contextmanager
def replacing_directory(path: PathLike) -> Iterator[str]:
    """The name of a new empty directory beside `path` (a directory store
    such as Zarr's is written there); when the block ends without an
    exception it takes the place of `path`.  A directory cannot be renamed
    over a non-empty one, so the old one is first moved aside under a
    temporary name, then removed; a failure in between moves it back.  After
    an exception `path` is as it was and the temporaries are gone.  A FIFO,
    device or socket at `path` is refused (OSError) and left as it is."""
    path = os.fspath(path)
    _refuse_node(path)
    while True:
        tmp = _temporary_name(path, keep_suffix=True)
        try:
            os.mkdir(tmp, 0o777)
            break
        except FileExistsError:
            continue
    try:
        yield tmp
        for root, _dirs, names in os.walk(tmp):
            for n in names:
                _fsync_file(os.path.join(root, n))
            _sync_directory(root)
        aside = None
        with _signals_held():
            if os.path.lexists(path):
                aside = _temporary_name(path, keep_suffix=False)
                while os.path.lexists(aside):
                    aside = _temporary_name(path, keep_suffix=False)
                os.rename(path, aside)
            try:
                os.rename(tmp, path)
            except BaseException:
                if aside is not None:
                    os.rename(aside, path)
                raise
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    _sync_directory(os.path.dirname(path))
    if aside is not None:
        if os.path.isdir(aside) and not os.path.islink(aside):
            shutil.rmtree(aside, ignore_errors=True)
        else:
            _remove(aside)


def _refuse_node(path: str) -> None:
    """OSError when `path` is neither missing nor a regular file, directory
    or symbolic link: a FIFO, a device or a socket, which a rename would
    replace and nothing can be written into all or nothing."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode) or stat.S_ISLNK(mode)):
        raise FileExistsError(errno.EEXIST, "neither a file nor a directory: left as "
                              "it is, nothing written", path)


def write_file(path: PathLike, data: Content, encoding: str = "ascii",
               follow_symlinks: bool = False) -> None:
    """Replaces `path` by `data` (text in `encoding`, or bytes), all or
    nothing; see `replacing`."""
    with replacing(path, binary=True, follow_symlinks=follow_symlinks) as f:
        f.write(_bytes(data, encoding))


@contextlib.contextmanager
def _signals_held() -> Iterator[None]:
    """Holds back Ctrl-C while a few renames run (in the main thread, where
    Python handles signals); a Ctrl-C meanwhile is raised afterwards."""
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGINT) is None):  # set outside Python
        yield
        return
    caught = []
    previous = signal.signal(signal.SIGINT, lambda s, f: caught.append(f))
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)
    if caught:
        if callable(previous):
            previous(signal.SIGINT, caught[0])
        elif previous == signal.SIG_DFL:
            raise KeyboardInterrupt


def write_set(directory: PathLike, files: Dict[str, Content],
              encoding: str = "ascii") -> None:
    """Replaces the files named in `files` (plain names) in `directory` as
    one set: all are written into a temporary directory there and read back,
    then moved in.  After any failure the directory holds the old set (the old
    files, or no file where there was none) and no temporary.  A FIFO,
    device or socket in the place of one of them is refused (OSError)
    before anything is written."""
    directory = os.fspath(directory)
    for name in files:
        if os.path.basename(name) != name or name in ("", ".", ".."):
            raise ValueError(f"{name!r} is not a plain file name")
        _refuse_node(os.path.join(directory, name))
    content = {n: _bytes(d, encoding) for n, d in files.items()}
    work = tempfile.mkdtemp(prefix=".densora-", suffix=".tmp", dir=directory)
    try:
        new = os.path.join(work, "new")
        old = os.path.join(work, "old")
        os.mkdir(new)
        os.mkdir(old)
        for name, data in content.items():
            fd = os.open(os.path.join(new, name),
                         os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
        for name, data in content.items():
            with open(os.path.join(new, name), "rb") as f:
                if f.read() != data:
                    raise OSError(f"{os.path.join(directory, name)}: the file "
                                  "read back differs from what was written")
        _sync_directory(new)
        _move_in(directory, new, old, list(content))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    _sync_directory(directory)


def _move_in(directory: str, new: str, old: str, names) -> None:
    """Moves the new files in; on a failure part way the files already
    moved are replaced by the old ones again (kept in `old` by a second
    link, or a copy where links are not possible)."""
    moved = []
    with _signals_held():
        try:
            for name in names:
                target = os.path.join(directory, name)
                had_old = os.path.lexists(target)
                if had_old:
                    kept = os.path.join(old, name)
                    try:
                        os.link(target, kept, follow_symlinks=False)
                    except OSError:
                        shutil.copy2(target, kept, follow_symlinks=False)
                os.replace(os.path.join(new, name), target)
                moved.append((name, had_old))
        except BaseException:
            for name, had_old in reversed(moved):
                target = os.path.join(directory, name)
                if had_old:
                    os.replace(os.path.join(old, name), target)
                else:
                    _remove(target)
            raise
