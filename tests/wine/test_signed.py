"""Signed archives: an Authenticode signature appends a certificate table behind the trailer.
The stub and the command line find the trailer in front of it; anything else behind the
trailer is still damage. The certificate is made for the test and thrown away with it."""

import struct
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


def digests(path, cert):
    """The recorded and the recalculated message digest of a signed file."""
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(path)],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = r.stdout.decode(errors="replace").splitlines()
    found = {}
    for key in ("Current message digest", "Calculated message digest"):
        found[key] = next((l.split(":", 1)[1].strip() for l in lines if l.startswith(key)), None)
    return found["Current message digest"], found["Calculated message digest"]


def stuff(signed, other):
    """The signed file with the header, directory, data and trailer of archive `other` appended
    inside its certificate table: the table's recorded size and its own length field grow by
    that much. Neither field is covered by the signature."""
    data = bytearray(signed.read_bytes())
    second = other.read_bytes()
    blob = bytearray(second[struct.unpack("<I", second[-4:])[0]:])
    blob[-4:] = struct.pack("<I", len(data))  # the appended header's offset
    assert len(blob) % 8 == 0, len(blob)  # the table's entries are 8-byte aligned
    pe = pefile.PE(data=bytes(data), fast_load=True)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4].get_file_offset()
    start, size = struct.unpack_from("<II", data, entry)
    struct.pack_into("<I", data, entry + 4, size + len(blob))
    struct.pack_into("<I", data, start, struct.unpack_from("<I", data, start)[0] + len(blob))
    return bytes(data + blob)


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

    def test_an_archive_stuffed_into_the_certificate_table_is_never_seen(self):
        files = {"run.exe": RECORDER.read_bytes(), "data.txt": b"signed data"}
        _, signed = self.build("author", files, command="run.exe author")
        # The second archive's blob (200 + directory + data + 8) is made a multiple of 8 long.
        evil = {"run.exe": RECORDER.read_bytes(), "planted.txt": b""}
        for n in range(8):
            evil["planted.txt"] = b"p" * n
            other, _ = self.build("evil%d" % n, evil, command="run.exe stuffed")
            size = other.stat().st_size - struct.unpack("<I", other.read_bytes()[-4:])[0]
            if size % 8 == 0:
                break
        stuffed = self.work / "stuffed.exe"
        stuffed.write_bytes(stuff(signed, other))
        # The attack is real: the signature still verifies with the same digest.
        current, calculated = digests(stuffed, self.cert)
        self.assertIsNotNone(current)
        self.assertEqual(current, calculated)
        self.assertEqual(digests(signed, self.cert)[0], current)

        listing = quorvane("list", stuffed)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn(b"data.txt", listing.stdout)
        self.assertNotIn(b"planted.txt", listing.stdout)
        self.assertEqual(quorvane("verify", stuffed).returncode, 0)
        out = self.work / "stuffed-out"
        self.assertEqual(quorvane("extract", stuffed, out).returncode, 0)
        self.assertEqual({p.name: p.read_bytes() for p in out.iterdir()}, files)

        record = self.record_file("stuffed")
        path = self.place("stuffed.exe", stuffed.read_bytes())
        self.assertEqual(self.run_one(path, record), 0)
        self.assertEqual({p.name: p.read_bytes() for p in self.folder_of("stuffed.exe").iterdir()},
                         files)
        self.assertEqual([r["args"] for r in read_records(record)], [["author"]])


if __name__ == "__main__":
    unittest.main()
