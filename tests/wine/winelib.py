"""Harness for the end-to-end tests under Wine.

One test run (one `ctest`) makes a template prefix and starts one Xvfb display (fixture.py);
each test module copies the template into a prefix of its own, so runs are hermetic and modules
can run in parallel.

    import winelib

    class ExtractTest(winelib.WineCase):
        def test_runs(self):
            r = self.wine.run(winelib.win_exe("extractor/ostrel.exe"), timeout=60)
            self.assertEqual(r.returncode, 254)          # exit code -2
            self.assertFalse(any(self.wine.temp_dir.iterdir()))

Paths: BUILD_DIR (host build), WIN_DIR (the cross build inside it), SOURCE_DIR.
"""

import fcntl
import os
import pathlib
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("QRV_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "scripts"))
import wine_prefix  # noqa: E402  the prefix recipe scripts/builder.sh uses
BUILD_DIR = pathlib.Path(os.environ.get("QRV_BUILD_DIR", SOURCE_DIR / "build"))
WIN_DIR = pathlib.Path(os.environ.get("QRV_WIN_DIR", BUILD_DIR / "win"))
RUN_DIR = BUILD_DIR / "wine-run"          # made by fixture.py
TEMPLATE = RUN_DIR / "template"


def wine_user_name():
    """The name Wine gives the user's folder under drive_c/users: the login's name (what
    `id -un` prints), whatever $USER and $HOME say."""
    return pwd.getpwuid(os.getuid()).pw_name


USER = wine_user_name()


def host_exe(rel):
    """A program of the host build, e.g. host_exe("cli/quorvane")."""
    return BUILD_DIR / rel


def win_exe(rel):
    """A program of the cross build, e.g. win_exe("extractor/ostrel.exe")."""
    return WIN_DIR / rel


HOLD_FILE = win_exe("tests/wine/hold_file.exe")


def locale_env(name):
    """The variables that give one Wine process another locale, and so another ANSI code page:
    wine.run(exe, ..., env=locale_env("en_US.UTF-8")) runs under code page 1252. The prefix
    stays as it was made (under ja_JP); every other process keeps the default."""
    return {"LANG": name, "LC_ALL": name}


def base_env():
    """The environment every Wine process of the tests runs in: the prefix recipe's, on the
    run's display."""
    env = wine_prefix.environment()
    display_file = RUN_DIR / "display"
    if display_file.exists():
        env["DISPLAY"] = display_file.read_text().strip()
    return env


def start_xvfb(width=800, height=600):
    """Starts an Xvfb server on a free display; returns (Popen, ":N")."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0",
                             "%dx%dx24" % (width, height), "-noreset", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                break
            number += c
    if not number.strip():
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number.decode().strip()


def template_prefix(locale=None):
    """The run's template prefix: the fixture's, made under the recipe's Japanese locale, or
    for another `locale` a prefix of the same recipe made under that one, on first use and once
    a run (a lock keeps modules running side by side from making it twice). Wine writes the
    fonts of the code pages of the locale a prefix is made under (its System font among them)."""
    if locale is None:
        if not (TEMPLATE / "system.reg").exists():
            raise RuntimeError("no template prefix at %s: run the wine_setup fixture "
                               "(ctest -R wine_ runs it)" % TEMPLATE)
        return TEMPLATE
    template = RUN_DIR / ("template-" + locale)
    with open(RUN_DIR / ("template-%s.lock" % locale), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        wine_prefix.prepare(template, base_env(), locale=locale)
    return template


_tmp_roots = []


def tmpdir(prefix="qrv-"):
    """A fresh Unix folder, removed when the test process ends."""
    RUN_DIR.mkdir(parents=True, exist_ok=True)
    d = pathlib.Path(tempfile.mkdtemp(prefix=prefix, dir=RUN_DIR))
    _tmp_roots.append(d)
    return d


class Prefix:
    """A Wine prefix that exists, and the environment (display included) its programs run in."""

    def __init__(self, prefix, env):
        self.prefix = pathlib.Path(prefix)
        self.env = dict(env)
        self.env["WINEPREFIX"] = str(self.prefix)
        self.drive_c = self.prefix / "drive_c"
        self.windows_dir = self.drive_c / "windows"
        self.temp_dir = self.drive_c / "users" / USER / "Temp"

    # -- paths -------------------------------------------------------------------------------
    def to_win(self, path):
        """A Unix path as a Windows program sees it: C:\\... inside the prefix, else Z:\\..."""
        p = pathlib.Path(os.path.abspath(path))
        try:
            rel = p.relative_to(self.drive_c)
            return "C:\\" + str(rel).replace("/", "\\") if str(rel) != "." else "C:\\"
        except ValueError:
            return "Z:" + str(p).replace("/", "\\")

    def to_unix(self, win_path):
        """C:\\x\\y -> <prefix>/drive_c/x/y; Z:\\x -> /x."""
        drive, rest = win_path[0].upper(), win_path[2:].replace("\\", "/").lstrip("/")
        if drive == "C":
            return self.drive_c / rest
        if drive == "Z":
            return pathlib.Path("/") / rest
        raise ValueError(win_path)

    # -- processes ---------------------------------------------------------------------------
    def run(self, exe, *args, timeout=120, cwd=None, check=False, env=None):
        """Runs a Windows program to its end; returns subprocess.CompletedProcess (bytes). `env`
        adds variables to the prefix's environment, or takes one away with None.

        Output goes through files, not pipes: background Wine processes started on the way
        (the desktop, services) would hold a pipe open and the wait would never end.
        """
        e = dict(self.env)
        for name, value in (env or {}).items():  # None takes the variable away
            if value is None:
                e.pop(name, None)
            else:
                e[name] = value
        argv = ["wine", str(exe), *map(str, args)]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(argv, env=e, cwd=cwd, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL)
            try:
                code = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                raise
            out.seek(0)
            err.seek(0)
            result = subprocess.CompletedProcess(argv, code, out.read(), err.read())
        if check:
            result.check_returncode()
        return result

    def start(self, exe, *args, cwd=None, env=None):
        """Starts a Windows program and returns its subprocess.Popen (output discarded). `env`
        as for run."""
        e = dict(self.env)
        for name, value in (env or {}).items():  # None takes the variable away
            if value is None:
                e.pop(name, None)
            else:
                e[name] = value
        return subprocess.Popen(["wine", str(exe), *map(str, args)], env=e, cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def processes(self):
        """(pid, command line) of every Unix process running in this prefix."""
        found = []
        marker = ("WINEPREFIX=%s" % self.prefix).encode()
        for d in pathlib.Path("/proc").iterdir():
            if not d.name.isdigit() or int(d.name) == os.getpid():
                continue
            try:
                environ = (d / "environ").read_bytes().split(b"\0")
                if marker not in environ:
                    continue
                cmd = (d / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
            except OSError:
                continue
            found.append((int(d.name), cmd.strip()))
        return found

    def windows_programs(self):
        """Command lines of the Windows programs running in this prefix (services left out)."""
        skip = ("wineserver", "services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe",
                "explorer.exe /desktop", "rpcss.exe", "conhost.exe", "tabtip.exe", "start.exe")
        return [c for _, c in self.processes() if not any(s in c for s in skip)]

    def hold(self, path, share="", marks=None):
        """Has another program hold `path` open (shared for reading and writing with share
        "rw", else not at all); returns a function that lets it go. The program's two marker
        files stand in `marks` (beside the file by default)."""
        marks = pathlib.Path(marks or path.parent)
        ready, release = marks / (path.name + ".ready"), marks / (path.name + ".release")
        proc = self.start(HOLD_FILE, self.to_win(path), self.to_win(ready), self.to_win(release),
                          *([share] if share else []))
        if not self.wait_for(ready.exists, timeout=60):
            raise AssertionError("the file is not held: %s" % path)

        def let_go():
            release.write_bytes(b"")
            proc.wait(timeout=60)
            ready.unlink()
            release.unlink()
        return let_go

    def wait_for(self, predicate, timeout=30, step=0.1):
        """Polls predicate() until it is true; returns its last value."""
        end = time.monotonic() + timeout
        while True:
            v = predicate()
            if v or time.monotonic() > end:
                return v
            time.sleep(step)

    def kill(self):
        """Ends every process of the prefix and its server."""
        subprocess.run(["wineserver", "-k"], env=self.env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for pid, _ in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    # -- display -----------------------------------------------------------------------------
    def screenshot(self, png_path):
        """The whole Xvfb screen as a PNG."""
        subprocess.run(["import", "-window", "root", str(png_path)], env=self.env, check=True)
        return pathlib.Path(png_path)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True,
                              stdout=subprocess.PIPE).stdout.decode()


def sets_system_dll_search(relay_log):
    """Whether a program's Wine call log (WINEDEBUG=+relay, its stderr as bytes) shows the DLL
    search set to the system folder alone (LOAD_LIBRARY_SEARCH_SYSTEM32), with success."""
    lines = relay_log.decode("ascii", "replace").splitlines()
    called = any(":Call KERNEL32.SetDefaultDllDirectories(00000800)" in l for l in lines)
    done = any(":Ret  KERNEL32.SetDefaultDllDirectories() retval=00000001" in l for l in lines)
    return called and done


class Wine(Prefix):
    """One Wine prefix, a copy of the run's template, with a display of its own.

    Each prefix has its own Xvfb server, so keyboard state (a Shift held down, Caps Lock)
    and window focus never leak between test modules that run in parallel.
    """

    def __init__(self, name="prefix", screen=(800, 600), locale=None):
        template = template_prefix(locale)
        self.root = pathlib.Path(tempfile.mkdtemp(prefix=name + "-", dir=RUN_DIR))
        prefix = self.root / "prefix"
        subprocess.run(["cp", "-a", str(template), str(prefix)], check=True)
        env = base_env()
        # Every process of a prefix made under another locale runs under it: one started under
        # ja_JP would have Wine write the Japanese code pages' fonts into the prefix again.
        if locale is not None:
            env.update(locale_env(locale))
        self.xvfb, env["DISPLAY"] = start_xvfb(*screen)
        super().__init__(prefix, env)
        self.temp_dir.mkdir(parents=True, exist_ok=True)
        # A persistent server makes each process start cheap; kill() ends it.
        subprocess.run(["wineserver", "-p"], env=self.env, check=False)
        # Start the prefix's background processes now, detached from any test's output.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, check=False, timeout=120,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def close(self):
        self.kill()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class Image:
    """The RGB pixels of a PNG (through ImageMagick): Image(path).pixel(x, y) -> (r, g, b)."""

    def __init__(self, png_path):
        size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", str(png_path)],
                              check=True, stdout=subprocess.PIPE).stdout.decode().split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = subprocess.run(["/usr/bin/convert", str(png_path), "-depth", "8", "rgb:-"],
                                   check=True, stdout=subprocess.PIPE).stdout

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])


class WineCase(unittest.TestCase):
    """A test case with its own prefix (self.wine), shared by the tests of the class; LOCALE
    names the locale the prefix is made and run under (None: the recipe's Japanese one)."""

    LOCALE = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wine = Wine(cls.__name__, locale=cls.LOCALE)

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()
        super().tearDownClass()


def _cleanup():
    for d in _tmp_roots:
        shutil.rmtree(d, ignore_errors=True)


import atexit  # noqa: E402

atexit.register(_cleanup)
