"""Data files read line by line with a bound on the line length.

No line of the model's text files comes near 4096 characters, and the
model's own readers refuse longer ones; a longer line (a file with no line
end at all, a link to /dev/zero) is then refused here too, after reading no
more than the bound, instead of being read whole into memory.
"""
from __future__ import annotations

import os
from typing import Callable, Iterator, Optional, Tuple, Union

from .ccir import DataError

MAX_LINE = 4096


def numbered_lines(path: Union[str, "os.PathLike[str]"], max_line: int = MAX_LINE,
                   newline: Optional[str] = None, opener: Optional[Callable] = None
                   ) -> Iterator[Tuple[int, str]]:
    """(number from 1, line) of a latin-1 text file, each line as iterating
    the file opened with `newline` gives it (line end kept); DataError
    naming the file and the line for a line beyond `max_line` characters
    (its line end excluded).  `opener(path, newline)`, where given, opens
    the text stream instead (a compressed file)."""
    with (open(path, encoding="latin-1", newline=newline) if opener is None
          else opener(path, newline)) as f:
        n = 0
        while True:
            line = f.readline(max_line + 1)
            if not line:
                return
            n += 1
            if len(line) > max_line and not line.endswith("\n"):
                raise DataError(os.fspath(path), f"line longer than {max_line} "
                                "characters", line=n)
            yield n, line
