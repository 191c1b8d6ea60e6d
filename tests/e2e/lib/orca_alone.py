#!/usr/bin/python3
# Runs Debian's Orca for one test's own X display and buses. Orca refuses to
# start while any other Orca of the same user runs anywhere on the machine
# (and its --replace would kill that one), so its launcher is run here with
# that check answering "none", as each test's Orca has a display of its own.
import builtins
import sys

# The debug log is written line by line, so a test reads what was said as soon as it is said.
_open = builtins.open


def _line_buffered(file, mode="r", *args, **kwargs):
    if "w" in mode and isinstance(file, str) and any(a == f"--debug-file={file}" for a in sys.argv):
        kwargs.setdefault("buffering", 1)
    return _open(file, mode, *args, **kwargs)


builtins.open = _line_buffered

launcher = "/usr/bin/orca"
namespace = {"__name__": "orca_launcher", "__file__": launcher}
with open(launcher, encoding="utf-8") as source:
    exec(compile(source.read(), launcher, "exec"), namespace)
namespace["otherOrcas"] = lambda: []
sys.argv = [launcher] + sys.argv[1:]
sys.exit(namespace["main"]())
