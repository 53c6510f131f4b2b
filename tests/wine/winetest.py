"""What the checks under Wine share: the prefix they run in, a line for each check, and programs
run under Wine with their output in files.

WINEPREFIX must name a prefix made with wineboot."""

import os
import re
import subprocess
import sys
import tempfile
import time

PREFIX = os.environ["WINEPREFIX"]
failures = []


def check(what, ok, detail=""):
    print(("ok    " if ok else "FAIL  ") + what + ("" if ok else ": " + detail), flush=True)
    if not ok:
        failures.append(what)


def run_to_files(args, timeout=120, env=None):
    """wine ARGS, its standard output and error into files: what Wine starts on the side may hold
    a pipe open long after the program ended. The exit status (-1 when it ran out of time) and
    the bytes of each."""
    with tempfile.TemporaryFile() as o, tempfile.TemporaryFile() as e:
        try:
            p = subprocess.run(["wine"] + args, stdin=subprocess.DEVNULL, stdout=o, stderr=e,
                               env=env, timeout=timeout)
            rc = p.returncode
        except subprocess.TimeoutExpired:
            rc = -1
        o.seek(0)
        e.seek(0)
        return rc, o.read(), e.read()


def restart_wine():
    """A new start of the prefix's services (Wine reads its Ports key as it starts them), the
    server started apart, so that it holds no program's standard error open."""
    subprocess.run(["wineserver", "-k"])
    subprocess.run(["wineserver", "-w"])
    subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def window_named(title, tries=100):
    """The X window of that title once it shows (the last made, when there are several); "" when
    none did."""
    for _ in range(tries):
        r = subprocess.run(["xdotool", "search", "--name", f"^{re.escape(title)}$"],
                           capture_output=True, text=True)
        if r.stdout.split():
            return r.stdout.split()[-1]
        time.sleep(0.3)
    return ""


def finish_checks():
    print(f"{len(failures)} failed" if failures else "all passed")
    sys.exit(1 if failures else 0)
