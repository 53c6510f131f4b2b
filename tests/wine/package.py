#!/usr/bin/env python3
"""The Windows package as a user gets it, under Wine: what the zip holds, then the setup program,
installed silently, its programs run from where it put them, and uninstalled silently.

Usage: package.py ZIP SETUP VERSION
  ZIP      quayline-windows.zip
  SETUP    quayline-setup-VERSION.exe
  VERSION  the version both were built as
WINEPREFIX must name a prefix made with wineboot; DISPLAY an X server, for the window.
Prints a line per check and exits 1 when one failed."""

import os
import re
import struct
import subprocess
import sys
import time
import zipfile

from winetest import PREFIX, check, finish_checks, restart_wine, run_to_files, window_named

ZIP, SETUP, VERSION = sys.argv[1:4]


def wine(args, timeout=180):
    rc, out, err = run_to_files(args, timeout)
    return rc, out.decode(errors="replace"), err.decode(errors="replace")


def reg_query(key, value=None):
    rc, out, _ = wine(["reg", "query", key] + (["/v", value] if value else []))
    return out if rc == 0 else None


def symbols_left(image):
    """Why a PE image is not stripped: a COFF symbol table, or DWARF sections; "" when it is."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        return "not a PE image"
    sections, _, _, symbols, optional = struct.unpack_from("<HIIIH", image, pe + 6)
    if symbols:
        return f"{symbols} symbols"
    table = pe + 24 + optional
    for i in range(sections):
        name = image[table + 40 * i:table + 40 * i + 8].rstrip(b"\0")
        if name.startswith(b".debug"):  # a long name (Qt's ".qtmimedatabase") is "/n"
            return f"section {name.decode(errors='replace')}"
    return ""


# 1. The zip: stripped programs and DLLs, the readme, every notice.
with zipfile.ZipFile(ZIP) as z:
    names = [n for n in z.namelist() if not n.endswith("/")]
    packaged = {n[len("quayline/"):]: z.read(n) for n in names}
check("the zip holds everything in one folder, quayline",
      all(n.startswith("quayline/") for n in names), str(names))
binaries = [n for n in packaged if n.lower().endswith((".exe", ".dll"))]
unstripped = {n: why for n in binaries if (why := symbols_left(packaged[n]))}
check("every program and DLL in it is stripped", len(binaries) >= 10 and not unstripped,
      str(unstripped or binaries))
readme = packaged.get("README.txt", b"").decode(errors="replace")
check("a readme says what each program is, where to start and how to uninstall",
      f"Quayline {VERSION}" in readme and "quayline.exe" in readme and
      "quayline-recv.exe" in readme and "Device Manager" in readme and "Uninstall" in readme,
      readme[:300])
notices = {
    "notices/Qt.txt": ["GNU Lesser General Public License version 3", "qtbase-everywhere-src-6.1.2"],
    "notices/LGPL-3.txt": ["GNU LESSER GENERAL PUBLIC LICENSE", "Version 3"],
    "notices/GPL-3.txt": ["GNU GENERAL PUBLIC LICENSE", "Version 3"],
    "notices/libarchive.txt": ["Tim Kientzle", "Redistributions in binary form"],
    "notices/lhasa.txt": ["Simon Howard", "Permission to use, copy, modify"],
    "notices/zlib.txt": ["Jean-loup Gailly", "Mark Adler", "This notice may not be removed"],
    "notices/mingw-runtime.txt": ["GCC RUNTIME LIBRARY EXCEPTION", "winpthreads",
                                  "mingw-w64 project"],
    "LICENSE.txt": ["MIT"],
}
for name, words in notices.items():
    text = packaged.get(name, b"").decode(errors="replace")
    check(f"{name} is there with its notice", all(w in text for w in words),
          f"{len(text)} characters")
check("the texts have CR LF line ends",
      all(b"\n" not in packaged[n].replace(b"\r\n", b"") for n in packaged if n.endswith(".txt")))

# 2. The setup program, silent, with the folder put on the PATH.
folder = os.path.join(PREFIX, "drive_c", "Program Files", "Quayline")
start_menu = os.path.join(PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu",
                          "Programs", "Quayline.lnk")
uninstall_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quayline"
environment_key = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
path_before = reg_query(environment_key, "Path") or ""
rc, out, err = wine([SETUP, "/S", "/PATH"])
check("the setup program installs silently", rc == 0 and os.path.isdir(folder),
      f"exit {rc}: {out} {err}")
installed = {}
for root, _, files in os.walk(folder):
    for f in files:
        path = os.path.join(root, f)
        installed[os.path.relpath(path, folder).replace(os.sep, "/")] = open(path, "rb").read()
check("it installs every file of the zip, as the zip holds it, and its uninstaller",
      set(installed) == set(packaged) | {"uninstall.exe"} and
      all(installed[n] == packaged[n] for n in packaged),
      f"missing {sorted(set(packaged) - set(installed))}, "
      f"more {sorted(set(installed) - set(packaged))}")
check("a Start menu entry for Quayline", os.path.isfile(start_menu), start_menu)
entry = reg_query(uninstall_key) or ""
check("an uninstaller listed under installed programs",
      re.search(r"DisplayName\s+REG_SZ\s+Quayline\s", entry) is not None and
      f"DisplayVersion    REG_SZ    {VERSION}" in entry and "uninstall.exe\" /S" in entry, entry)
path = reg_query(environment_key, "Path") or ""
check("its folder on the PATH, as asked", r"C:\Program Files\Quayline" in path, path)

# The programs from the installed folder: quayline-recv through the PATH, the window by its path.
rc, out, err = wine(["cmd", "/c", "cd /d C:\\ && quayline-recv --version"])
check("quayline-recv runs from the PATH", rc == 0 and out.strip() == f"quayline-recv {VERSION}",
      f"exit {rc}: {out!r} {err!r}")
rc, out, err = wine([os.path.join(folder, "quayline-recv.exe"), "-l"])
check("quayline-recv lists ports from the installed folder",
      rc == 0 and ("COM" in out or "no serial ports were found" in err),
      f"exit {rc}: {out!r} {err!r}")
if os.environ.get("DISPLAY"):
    w = subprocess.Popen(["wine", "C:\\Program Files\\Quayline\\quayline.exe"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    check("the window comes up from the installed folder",
          bool(window_named(f"Quayline V{VERSION}")))
    w.kill()
    w.wait()
    restart_wine()

# 3. The uninstaller, silent: a file of the user's in the folder stays, all else goes. It runs
# from a copy of itself in the temporary folder, so its end is waited for on the disk.
mine = os.path.join(folder, "mine.txt")
with open(mine, "w") as f:
    f.write("the user's own\n")
rc, out, err = wine([os.path.join(folder, "uninstall.exe"), "/S"])
left = None
for _ in range(120):
    left = sorted(os.path.relpath(os.path.join(r, f), folder)
                  for r, _, fs in os.walk(folder) for f in fs) if os.path.isdir(folder) else []
    if left == ["mine.txt"] and reg_query(uninstall_key) is None:
        break
    time.sleep(0.5)
check("the silent uninstall removes every file it installed, and no other",
      rc == 0 and left == ["mine.txt"], f"exit {rc}, left {left}")
check("and its Start menu entry", not os.path.exists(start_menu))
check("and its entry among installed programs", reg_query(uninstall_key) is None)
path_after = reg_query(environment_key, "Path") or ""
check("and its folder from the PATH, the rest as it was",
      path_after == path_before and path_before.strip() != "", f"{path_before!r} {path_after!r}")
os.unlink(mine)

finish_checks()
