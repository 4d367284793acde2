"""The packages of this build: cpack makes the .deb of the host command line and the zip of the
Windows programs; the .deb unpacked into a fresh root runs (--version, a build and a verify),
declares the packages of every library the program links, holds exactly its files (the
changelog made of CHANGELOG.md among them), its program stripped and hardened as Debian's are,
and lintian (where it is installed) finds nothing to say about it; the zip
holds exactly the three Windows programs, the README, the licence and liblzma's; both have the time
SOURCE_DATE_EPOCH gives on every entry, and a second run packs the same bytes. The install
rules themselves are checked through DESTDIR."""

import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

SOURCE_DIR = pathlib.Path(os.environ.get("QRV_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("QRV_BUILD_DIR", SOURCE_DIR / "build"))
WIN_DIR = pathlib.Path(os.environ.get("QRV_WIN_DIR", BUILD_DIR / "win"))
VERSION = os.environ.get("QRV_VERSION", "1.0")
EPOCH = 1700000000  # any fixed date, far from the build's own file times

DEB_FILES = ["usr/bin/quorvane", "usr/share/doc/quorvane/README.md",
             "usr/share/doc/quorvane/changelog.gz", "usr/share/doc/quorvane/copyright",
             "usr/share/man/man1/quorvane.1.gz"]
CONTACT = "Quorvane developers <quorvane@example.invalid>"

sys.path.insert(0, str(SOURCE_DIR / "tools"))
import debian_changelog  # noqa: E402
ZIP_TOP = "quorvane-%s-win32/" % VERSION
DEB_VERSION = debian_changelog.entries(
    (SOURCE_DIR / "CHANGELOG.md").read_text(encoding="utf-8"), VERSION)[0][0]
# The zip's entries and the files they come from.
ZIP_FILES = {
    "LICENSE": SOURCE_DIR / "LICENSE",
    "LICENSE.liblzma.txt": pathlib.Path(os.environ["QRV_LIBLZMA_MINGW"]) / "COPYING.liblzma",
    "README.md": SOURCE_DIR / "README.md",
    "ostrel.exe": WIN_DIR / "extractor" / "ostrel.exe",
    "ostrelz.exe": WIN_DIR / "extractor" / "ostrelz.exe",
    "quorvane-cli.exe": WIN_DIR / "cli" / "quorvane-cli.exe",
    "quorvane.exe": WIN_DIR / "builder" / "quorvane.exe",
}


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, check=True, **kw)


def cpack(out):
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH), TZ="UTC")
    run("cpack", "--config", BUILD_DIR / "CPackConfig.cmake", "-B", out, env=env)
    debs = sorted(out.glob("*.deb"))
    zips = sorted(out.glob("*.zip"))
    return debs, zips


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


def check_host_program(test, program, work):
    """The installed command line: its version, and a build and a verify of a tiny folder."""
    done = run(program, "--version")
    test.assertEqual(done.stdout, b"quorvane %s\n" % VERSION.encode())
    folder = work / "src"
    folder.mkdir()
    (folder / "a.txt").write_bytes(b"hello\n")
    (folder / "b.bin").write_bytes(bytes(range(256)))
    archive = work / "t.exe"
    run(program, "build", "--name", "t", "--folder", folder, "--out", archive)
    done = run(program, "verify", archive)
    test.assertIn(b"sound archive: 2 files, 262 bytes of data", done.stdout)
    # The extractor image is built into the installed program: the archive starts with it.
    stub = (WIN_DIR / "extractor" / "ostrel.exe").read_bytes()
    test.assertEqual(archive.read_bytes()[:len(stub)], stub)


class PackagesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.top = pathlib.Path(tempfile.mkdtemp(prefix="qrv-package-"))
        cls.addClassCleanup(shutil.rmtree, cls.top, True)
        cls.debs, cls.zips = cpack(cls.top / "one")

    def test_one_package_of_each_kind(self):
        architecture = run("dpkg", "--print-architecture").stdout.decode().strip()
        self.assertEqual([p.name for p in self.debs],
                         ["quorvane_%s_%s.deb" % (DEB_VERSION, architecture)])
        self.assertEqual([p.name for p in self.zips], ["quorvane-%s-win32.zip" % VERSION])

    def test_deb_installed_into_a_fresh_root_runs(self):
        root = self.top / "root"
        run("dpkg-deb", "-x", self.debs[0], root)
        self.assertEqual(files_under(root), DEB_FILES)
        work = self.top / "deb-work"
        work.mkdir()
        check_host_program(self, root / "usr/bin/quorvane", work)
        doc = root / "usr/share/doc/quorvane"
        self.assertEqual((doc / "copyright").read_bytes(), (SOURCE_DIR / "LICENSE").read_bytes())
        self.assertEqual((doc / "README.md").read_bytes(), (SOURCE_DIR / "README.md").read_bytes())
        changelog = debian_changelog.convert(
            (SOURCE_DIR / "CHANGELOG.md").read_text(encoding="utf-8"), "quorvane", VERSION,
            CONTACT)
        for path, text in [("usr/share/man/man1/quorvane.1.gz",
                            (SOURCE_DIR / "docs/quorvane.1").read_bytes()),
                           ("usr/share/doc/quorvane/changelog.gz", changelog.encode())]:
            packed = (root / path).read_bytes()
            self.assertEqual(gzip.decompress(packed), text, path)
            # gzip -9n: no time, no file name, the flag of the best compression.
            self.assertEqual(packed[4:8], b"\0\0\0\0", "%s: the header carries a time" % path)
            self.assertEqual(packed[3] & 0x08, 0, "%s: the header carries a name" % path)
            self.assertEqual(packed[8], 2, "%s: not compressed with -9" % path)

    def test_deb_program_is_stripped_and_hardened(self):
        root = self.top / "root-elf"
        run("dpkg-deb", "-x", self.debs[0], root)
        program = root / "usr/bin/quorvane"
        sections = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)",
                              run("readelf", "-W", "-S", program, text=True).stdout, re.M)
        self.assertTrue(sections)
        self.assertEqual([s for s in sections if s in (".comment", ".note", ".symtab")], [])
        self.assertIn("GNU_RELRO", run("readelf", "-W", "-l", program, text=True).stdout)
        self.assertRegex(run("readelf", "-W", "-d", program, text=True).stdout,
                         r"\(FLAGS\)\s+BIND_NOW")
        imports = run("nm", "-D", "--undefined-only", program, text=True).stdout
        self.assertRegex(imports, r"\b__\w+_chk@", "no fortified libc call")
        self.assertIn("__stack_chk_fail@", imports)

    def test_lintian_finds_nothing(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed (scripts/setup.sh installs it)")
        done = subprocess.run(["lintian", "--display-info", "--display-experimental",
                               "--pedantic", "--no-tag-display-limit", str(self.debs[0])],
                              capture_output=True, text=True)
        tags = [l for l in done.stdout.splitlines() if re.match(r"^[EWIPX]: ", l)]
        print("lintian:", "\n".join(tags) if tags else "no tags", file=sys.stderr)
        # Errors, warnings and the informational tags (the hardening and strip checks among
        # them) fail; pedantic and experimental ones are shown only.
        self.assertEqual([t for t in tags if t[0] in "EWI"], [], "\n".join(tags))
        self.assertEqual(done.returncode, 0, done.stderr)  # it read the package

    def test_deb_depends_on_every_library_it_links(self):
        def field(name):
            return run("dpkg-deb", "-f", self.debs[0], name).stdout.decode().strip()
        self.assertEqual(field("Package"), "quorvane")
        # The package's version is its changelog's top entry ("1.0+unreleased" while items
        # wait under "Unreleased"), the program's own version leading it.
        self.assertEqual(field("Version"), DEB_VERSION)
        self.assertTrue(DEB_VERSION in (VERSION, VERSION + "+unreleased"), DEB_VERSION)
        declared = {d.split()[0] for d in field("Depends").split(",") if d.strip()}
        self.assertTrue(declared, "no Depends")
        # Each shared library the program loads comes from a package the .deb names.
        program = BUILD_DIR / "cli" / "quorvane"
        libraries = [l.split("=>")[1].split("(")[0].strip()
                     for l in run("ldd", program).stdout.decode().splitlines() if "=>" in l]
        self.assertTrue(libraries)
        for lib in libraries:
            owner = subprocess.run(["dpkg", "-S", lib], capture_output=True, text=True)
            if owner.returncode != 0:
                owner = run("dpkg", "-S", os.path.realpath(lib), text=True)
            package = owner.stdout.split(":", 1)[0]
            self.assertIn(package, declared, "%s comes from %s" % (lib, package))

    def test_zip_holds_exactly_the_windows_programs(self):
        with zipfile.ZipFile(self.zips[0]) as z:
            names = z.namelist()
            self.assertEqual(names, [ZIP_TOP + n for n in sorted(ZIP_FILES)])
            for name, source in ZIP_FILES.items():
                self.assertEqual(z.read(ZIP_TOP + name), source.read_bytes(), name)

    def test_every_entry_has_the_fixed_time(self):
        with tarfile.open(fileobj=subprocess.Popen(
                ["dpkg-deb", "--fsys-tarfile", str(self.debs[0])],
                stdout=subprocess.PIPE).stdout, mode="r|") as tar:
            times = {m.name: m.mtime for m in tar}
        self.assertTrue(times)
        self.assertEqual({n for n, t in times.items() if t != EPOCH}, set())
        # A zip keeps local time in 2-second steps; cpack ran with TZ=UTC.
        expected = time.gmtime(EPOCH - EPOCH % 2)[:6]
        with zipfile.ZipFile(self.zips[0]) as z:
            self.assertEqual({i.filename for i in z.infolist() if i.date_time != expected},
                             set())

    def test_a_second_run_packs_the_same_bytes(self):
        debs, zips = cpack(self.top / "two")
        for a, b in zip(self.debs + self.zips, debs + zips):
            self.assertEqual(a.name, b.name)
            self.assertEqual(a.read_bytes(), b.read_bytes(), a.name)


class InstallRulesTest(unittest.TestCase):

    def setUp(self):
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="qrv-install-"))
        self.addCleanup(shutil.rmtree, self.top, True)

    def install(self, dest, *args):
        env = dict(os.environ, DESTDIR=str(dest))
        run("cmake", "--install", BUILD_DIR, "--prefix", "/usr", *args, env=env)
        return files_under(dest)

    def test_plain_install_is_the_host_command_line(self):
        dest = self.top / "dest"
        self.assertEqual(self.install(dest), DEB_FILES)
        work = self.top / "work"
        work.mkdir()
        check_host_program(self, dest / "usr/bin/quorvane", work)

    def test_windows_component_is_the_windows_programs(self):
        dest = self.top / "win"
        self.assertEqual(self.install(dest, "--component", "win"),
                         ["usr/" + n for n in sorted(ZIP_FILES)])


if __name__ == "__main__":
    unittest.main()
