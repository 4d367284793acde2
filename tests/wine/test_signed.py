"""Signed archives: an Authenticode signature appends a certificate table behind the trailer.
The stub and the command line find the trailer in front of it; anything else behind the
trailer is still damage. The certificate is made for the test and thrown away with it."""

import pathlib
import subprocess
import unittest

import pefile

import winelib
from test_extract import RECORDER, StubCase, read_records

QUORVANE = winelib.host_exe("cli/quorvane")


def make_certificate(folder):
    key, cert = folder / "key.pem", folder / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=Quorvane test signer", "-keyout", str(key), "-out", str(cert)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert


def sign(unsigned, signed, key, cert):
    subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key),
                    "-h", "sha256", "-n", "Quorvane test", "-in", str(unsigned),
                    "-out", str(signed)], check=True, stdout=subprocess.DEVNULL)


def quorvane(*args):
    return subprocess.run([str(QUORVANE), *map(str, args)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


class SignedTest(StubCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.work = winelib.tmpdir("signed-")
        cls.key, cls.cert = make_certificate(cls.work)

    def build(self, name, files, command=""):
        source = self.work / (name + ".src")
        source.mkdir()
        for file_name, data in files.items():
            (source / file_name).write_bytes(data)
        out = self.work / (name + ".exe")
        r = quorvane("build", "--name", "署名テスト", "--folder", source, "--out", out,
                     "--cmd", command)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        signed = self.work / (name + "-signed.exe")
        sign(out, signed, self.key, self.cert)
        return out, signed

    def test_every_padding_is_accepted_by_the_command_line(self):
        # Archive lengths of every remainder modulo 8: the signing tool pads 0 to 7 bytes.
        paddings = set()
        for extra in range(8):
            with self.subTest(extra=extra):
                files = {"a.txt": b"x" * extra, "b.bin": bytes(range(200))}
                plain, signed = self.build("pad%d" % extra, files)
                pe = pefile.PE(str(signed), fast_load=True)
                security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
                self.assertEqual(security.VirtualAddress + security.Size, signed.stat().st_size)
                paddings.add(security.VirtualAddress - plain.stat().st_size)
                self.assertEqual(quorvane("verify", signed).returncode, 0)
                listing = quorvane("list", signed)
                self.assertEqual(listing.returncode, 0)
                self.assertIn(b"b.bin", listing.stdout)
                out = self.work / ("out%d" % extra)
                self.assertEqual(quorvane("extract", signed, out).returncode, 0)
                self.assertEqual({p.name: p.read_bytes() for p in out.iterdir()}, files)
                junk = self.work / ("junk%d.exe" % extra)
                junk.write_bytes(signed.read_bytes() + b"\0junk")
                self.assertEqual(quorvane("verify", junk).returncode, 1)
        self.assertEqual(len(paddings), 8, paddings)

    def test_signed_archive_runs_and_junk_behind_it_is_damage(self):
        files = {"run.exe": RECORDER.read_bytes(), "data.txt": b"signed data"}
        _, signed = self.build("runs", files, command="run.exe signed")
        record = self.record_file("signed")
        path = self.place("signed.exe", signed.read_bytes())
        junk = self.place("junk.exe", signed.read_bytes() + b"junk")
        codes = self.run_all([path, junk], record)
        self.assertEqual(codes, [0, 254])
        folder = self.folder_of("signed.exe")
        self.assertEqual({p.name: p.read_bytes() for p in folder.iterdir()}, files)
        self.assertEqual([r["args"] for r in read_records(record)], [["signed"]])
        self.assertFalse(self.folder_of("junk.exe").exists())


if __name__ == "__main__":
    unittest.main()
