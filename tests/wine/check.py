#!/usr/bin/env python3
"""quayline-recv.exe and quayline.exe under Wine, on a pseudo-terminal that Wine takes for a COM
port (a link in the prefix's dosdevices), checked against what the Linux build does.

Usage: check.py DIST LINUX_RECV VERSION
  DIST        the unpacked Windows zip (quayline.exe, quayline-recv.exe and their DLLs)
  LINUX_RECV  the Linux quayline-recv, for the same transfer on Linux
  VERSION     the version both were built as
WINEPREFIX must name a prefix made with wineboot; DISPLAY an X server, for the window.
Prints a line per check and exits 1 when one failed."""

import hashlib
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

from winetest import PREFIX, check, finish_checks, restart_wine, run_to_files, window_named

DIST, LINUX_RECV, VERSION = sys.argv[1:4]
# A program that prints the title of the window in front (tests/wine/foreground.cpp).
FOREGROUND = os.environ["QUAYLINE_WIN_FOREGROUND"]


class Line:
    """A pseudo-terminal: the sender writes its master, the program opens its slave, as COMn
    under Wine."""

    def __init__(self, com=None):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.link = None
        if com:
            self.link = os.path.join(PREFIX, "dosdevices", com.lower())
            if os.path.lexists(self.link):
                os.unlink(self.link)
            os.symlink(self.path, self.link)

    def send(self, data, bytes_per_second=1920):
        """Paced as a line at that rate would carry it (19,200 baud is 1,920 bytes a second)."""
        step = 64
        start = time.monotonic()
        for at in range(0, len(data), step):
            os.write(self.master, data[at:at + step])
            due = start + (at + step) / bytes_per_second
            time.sleep(max(0.0, due - time.monotonic()))
        # Whatever another end never read stays in the pty; nothing to drain here.

    def close(self):
        if self.link and os.path.lexists(self.link):
            os.unlink(self.link)
        os.close(self.master)
        os.close(self.slave)


def wine(args, **kw):
    return subprocess.Popen(["wine"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            **kw)


def finish(p, timeout=60):
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return -1, out.decode(errors="replace"), err.decode(errors="replace") + " (timed out)"
    return p.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def opened(p, line, seconds=20):
    """Waits until the program holds the port: Wine opens the pty, and its open descriptor
    shows in /proc."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if p.poll() is not None:
            return False
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    if os.readlink(f"/proc/{pid}/fd/{fd}") == line.path and int(pid) != os.getpid():
                        return True
            except OSError:
                continue
        time.sleep(0.2)
    return False


def summary_tail(text):
    """The summary from its SHA-256 on: the part that must not differ between the systems."""
    m = re.search(r"SHA-256 .*", text)
    return m.group(0).strip() if m else text.strip()


work = tempfile.mkdtemp(prefix="quayline-wine-")
recv = os.path.join(DIST, "quayline-recv.exe")
window = os.path.join(DIST, "quayline.exe")
every_byte = bytes(range(256)) * 16  # every byte value, 4 KiB

# 1. A file of every byte value at 19,200 baud, as on Linux.
line = Line("COM5")
out = os.path.join(work, "every-byte.bin")
p = wine([recv, "-p", "COM5", "-b", "19200", "-t", "1", "-w", "60", "-o", windows_path(out)])
check("quayline-recv.exe opens COM5", opened(p, line))
line.send(every_byte)
rc, _, err = finish(p)
line.close()
got = open(out, "rb").read() if os.path.exists(out) else b""
check("every byte value arrives byte-exact at 19,200 baud", rc == 0 and got == every_byte,
      f"exit {rc}, {len(got)} of {len(every_byte)} bytes, {err!r}")
check("its SHA-256 is the file's", hashlib.sha256(every_byte).hexdigest() in err, err)

linux_line = Line()
linux_out = os.path.join(work, "every-byte-linux.bin")
q = subprocess.Popen([LINUX_RECV, "-p", linux_line.path, "-b", "19200", "-t", "1", "-w", "60",
                      "-o", linux_out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
time.sleep(1)
linux_line.send(every_byte)
_, _, linux_err = finish(q)
linux_line.close()
check("the summary ends as on Linux (SHA-256 and verdict)",
      summary_tail(err) == summary_tail(linux_err) and summary_tail(err) != "",
      f"Windows {summary_tail(err)!r}, Linux {summary_tail(linux_err)!r}")

# The file onto standard output (a pipe), every byte as it came: no LF made CR LF.
line = Line("COM5")
p = wine([recv, "-p", "COM5", "-t", "1", "-w", "60", "-o", "-"])
check("quayline-recv.exe -o - opens COM5", opened(p, line))
line.send(every_byte)
try:
    piped, err = p.communicate(timeout=60)
except subprocess.TimeoutExpired:
    p.kill()
    piped, err = p.communicate()
line.close()
check("-o - writes every byte value unchanged onto a pipe", p.returncode == 0 and
      piped == every_byte, f"exit {p.returncode}, {len(piped)} bytes: {err[-300:]!r}")

# Ctrl-C in the middle of a file (Wine makes a SIGINT the console's Ctrl-C): every byte that
# came is kept, as on Linux.
line = Line("COM5")
out = os.path.join(work, "interrupted.bin")
p = wine([recv, "-p", "COM5", "-t", "5", "-w", "60", "-o", windows_path(out)])
check("quayline-recv.exe opens COM5 again", opened(p, line))
line.send(every_byte[:2048])
time.sleep(1)
p.send_signal(signal.SIGINT)
rc, _, err = finish(p)
line.close()
kept = out + ".part"
got = open(kept, "rb").read() if os.path.exists(kept) else b""
check("Ctrl-C ends it with every byte kept", rc == 130 and got == every_byte[:2048] and
      "interrupted by SIGINT; 2,048 bytes kept in" in err, f"exit {rc}, {len(got)} bytes: {err!r}")

# 2. A series with -d and names: a name kept, one Windows refuses, one with none, one taken
# by a name that differs only in case.
line = Line("COM5")
folder = os.path.join(work, "series")
os.mkdir(folder)
with open(os.path.join(folder, "readme.txt"), "wb") as taken:
    taken.write(b"already here\n")
p = wine([recv, "-p", "COM5", "-b", "19200", "-t", "1", "-w", "4", "--names", "-d",
          windows_path(folder)])
check("a series opens COM5", opened(p, line))
lha = open(os.path.join(os.path.dirname(__file__), "..", "fixtures", "lha", "lh5.lzh"), "rb").read()
files = [b"QUAYLINE-NAME Work:Docs/notes.txt\n" + b"first file\r\n" * 20,
         b"QUAYLINE-NAME aux.txt\n" + b"second file\n" * 20,
         lha,
         b"QUAYLINE-NAME README.TXT\n" + b"fourth file\n" * 20]
for f in files:
    line.send(f)
    time.sleep(1.8)
rc, _, err = finish(p, 90)
line.close()
names = sorted(os.listdir(folder))
check("the series ends well", rc == 0, f"exit {rc}: {err!r}")
check("its files are named as announced, by number, by format",
      names == ["README-2.TXT", "notes.txt", "readme.txt", "received-002.txt",
                "received-003.lha"], f"{names}; {err!r}")
check("a name taken in another case is named as it is there",
      "README-2.TXT: " in err and "(readme.txt exists already)" in err, err)
check("the name Windows refuses falls back to the number, with a note",
      'the announced name "aux.txt" is not kept: AUX is a device\'s name on Windows' in err, err)
if "notes.txt" in names:
    check("a named file holds its bytes",
          open(os.path.join(folder, "notes.txt"), "rb").read() == b"first file\r\n" * 20)

# 3. A port that does not exist, and one in use.
p = wine([recv, "-p", "COM9", "-t", "1", "-o", windows_path(os.path.join(work, "none.bin"))])
rc, _, err = finish(p)
check("a port that does not exist is said to", rc == 2 and
      err.startswith("quayline-recv: COM9 does not exist"), f"exit {rc}: {err!r}")

line = Line("COM5")
holder = wine([recv, "-p", "COM5", "-t", "1", "-w", "30",
               "-o", windows_path(os.path.join(work, "held.bin"))])
check("a first program holds COM5", opened(holder, line))
p = wine([recv, "-p", "COM5", "-t", "1", "-w", "5",
          "-o", windows_path(os.path.join(work, "second.bin"))])
rc, _, err = finish(p)
check("a port in use is said to be", rc == 2 and
      err.strip() == "quayline-recv: COM5 is in use by another program", f"exit {rc}: {err!r}")
holder.kill()
finish(holder)
line.close()

# 4. The window, on the X server: its title as on Linux, and a file through its button.
if os.environ.get("DISPLAY"):
    line = Line("COM2")  # the window's own choice when nothing was chosen before
    temp = os.path.join(PREFIX, "drive_c", "users", os.environ.get("USER", "root"), "AppData",
                        "Local", "Quayline", "qlrecv.tmp")
    if os.path.exists(temp):
        os.unlink(temp)
    # Its output unread: what it starts (the viewer) would hold the pipes open after it ends.
    w = subprocess.Popen(["wine", window], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    title = f"Quayline V{VERSION}"
    win = ""
    for _ in range(100):
        r = subprocess.run(["xdotool", "search", "--name", f"^{re.escape(title)}$"],
                           capture_output=True, text=True)
        win = r.stdout.split()[0] if r.stdout.split() else ""
        if win:
            break
        time.sleep(0.3)
    check("the window comes up", bool(win))
    if win:
        name = subprocess.run(["xprop", "-id", win, "_NET_WM_NAME", "WM_NAME"],
                              capture_output=True, text=True).stdout
        check("its title bar reads as the Linux window's",
              f'_NET_WM_NAME(UTF8_STRING) = "{title}"' in name and f'WM_NAME(STRING) = "{title}"'
              in name, name)
        # As a person would: the Transfer tab (the window opens on Settings), then "Wait For
        # Amiga...", placed at 1560, 600 twips from the tabs' corner (15 twips a pixel).
        time.sleep(1)
        subprocess.run(["xdotool", "mousemove", "--window", win, "30", "10", "click", "1"])
        time.sleep(0.5)
        subprocess.run(["xdotool", "mousemove", "--window", win, "160", "52", "click", "1"])
        check("the button opens COM2", opened(w, line))
        data = every_byte * 2
        line.send(data)

        # The end is announced in a box of the program's name; its OK brings the statistics.
        box = window_named("Quayline")
        check("the end is announced in a box", bool(box))
        if box:
            subprocess.run(["xdotool", "windowfocus", "--sync", box])
            subprocess.run(["xdotool", "key", "Return"])
        stats = window_named("Transfer Stats")
        check("its OK brings up the statistics window", bool(stats))
        if stats:
            # View File Now..., after Save File... where the focus starts: Windows has no
            # program for a .tmp file, so Notepad shows it, as ever.
            subprocess.run(["xdotool", "windowfocus", "--sync", stats])
            subprocess.run(["xdotool", "key", "Tab"])
            time.sleep(0.3)
            subprocess.run(["xdotool", "key", "space"])
            notepad = window_named("qlrecv.tmp - Notepad", 60)
            check("View File Now... opens it in Notepad", bool(notepad))
            if notepad:
                # In front, with the keyboard: the window Windows has in front is Notepad's.
                front = ""
                for _ in range(20):
                    with tempfile.TemporaryFile() as o:
                        subprocess.run(["wine", FOREGROUND], stdin=subprocess.DEVNULL, stdout=o,
                                       stderr=subprocess.DEVNULL, timeout=60)
                        o.seek(0)
                        front = o.read().decode(errors="replace").strip()
                    if front == "qlrecv.tmp - Notepad":
                        break
                    time.sleep(0.5)
                check("and Notepad is in front", front == "qlrecv.tmp - Notepad",
                      f"in front: {front!r}")
        got = open(temp, "rb").read() if os.path.exists(temp) else b""
        check("the file waits byte-exact in the local application data",
              got == data, f"{temp}: {len(got)} of {len(data)} bytes")
    w.kill()
    w.wait()
    subprocess.run(["wineserver", "-k"])  # Notepad too
    line.close()
else:
    check("an X server for the window", False, "DISPLAY is not set")

# 5. The ports Windows lists, and words in a name as the reader takes them.
def on_console(args):
    """What a program started on a terminal shows there: Wine gives it a console of that
    terminal, in the terminal's UTF-8."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["LANG"] = "C.UTF-8"
        os.execvp("wine", ["wine"] + args)
    shown = b""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    if os.waitpid(pid, os.WNOHANG)[0] == 0:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    os.close(fd)
    return shown


# COM5 and COM12 as Wine registers ports, so that Windows lists them where it keeps its own.
com5, com12 = Line(), Line()
for name, port in (("COM5", com5), ("COM12", com12)):
    run_to_files(["reg", "add", r"HKLM\Software\Wine\Ports", "/v", name, "/d", port.path, "/f"])
restart_wine()
rc, out, err = run_to_files([recv, "-l"])
listed = [row.split(b"\t")[0] for row in out.splitlines()]
check("-l lists the ports Windows keeps, by number", rc == 0 and b"COM5" in listed and
      b"COM12" in listed and listed.index(b"COM5") < listed.index(b"COM12") and
      all(row.count(b"\t") == 1 for row in out.splitlines()), f"exit {rc}: {out!r} {err!r}")
rc, out, _ = run_to_files([recv, "--help"])
check("--help gives a Windows port as its example", rc == 0 and b"COM3" in out and
      b"/dev/" not in out, out.decode(errors="replace"))

muell = "Müll".encode()
rc, _, err = run_to_files([recv, "-p", "Müll", "-t", "1", "-o",
                           windows_path(os.path.join(work, "m.bin"))])
check("a name reaches a redirected standard error in UTF-8", rc == 2 and
      b'"' + muell + b'" names no serial port; ports found: ' in err, repr(err))
rc, out, _ = run_to_files([recv, "--amiga-script", "DF0:Müll"])
check("and a redirected standard output", rc == 0 and b'List "DF0:' + muell + b'"' in out,
      repr(out))
shown = on_console([recv, "-p", "Müll", "-t", "1", "-o",
                    windows_path(os.path.join(work, "m.bin"))])
check("a console shows it as written", b'"' + muell + b'" names no serial port' in shown,
      repr(shown))
shown = on_console([recv, "--amiga-script", "DF0:Müll"])
check("a console shows the script's name too", b'List "DF0:' + muell + b'"' in shown,
      repr(shown))
for name in ("COM5", "COM12"):
    run_to_files(["reg", "delete", r"HKLM\Software\Wine\Ports", "/v", name, "/f"])
com5.close()
com12.close()

shutil.rmtree(work, ignore_errors=True)
finish_checks()
