"""bench.py's --results: the report written anew, the marked sections of other scripts kept."""

import importlib.util
import pathlib
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
spec = importlib.util.spec_from_file_location("bench", ROOT / "bench" / "bench.py")
bench = importlib.util.module_from_spec(spec)
sys.modules["bench"] = bench
spec.loader.exec_module(bench)

OLD = """# Benchmark results

an old report, to be replaced

<!-- lzma_decode.py: begin -->
### LZMA2 decode
| a | b |
<!-- lzma_decode.py: end -->

## Compressed build (hand-written between markers)
<!-- compress.sh: begin -->
- met: something
<!-- compress.sh: end -->
a stray line after the sections
<!-- stub_decode.py: begin -->
### unclosed: no end marker, so not a section
"""


class MarkedSections(unittest.TestCase):
    def test_cases(self):
        # (old file, sections the new file must hold after the report, texts it must not)
        lzma = "<!-- lzma_decode.py: begin -->\n### LZMA2 decode\n| a | b |\n<!-- lzma_decode.py: end -->"
        comp = "<!-- compress.sh: begin -->\n- met: something\n<!-- compress.sh: end -->"
        cases = [
            ("", [], []),
            ("an old report only\n", [], ["an old report only"]),
            (OLD, [lzma, comp], ["an old report", "a stray line", "unclosed",
                                 "(hand-written between markers)"]),
            # an end of another name does not close a section
            ("<!-- a: begin -->\nx\n<!-- b: end -->\n", [], ["x"]),
            # markers inside a line are no markers
            ("text <!-- a: begin -->\nx\n<!-- a: end -->\n", [], ["x"]),
        ]
        for old, kept, gone in cases:
            with self.subTest(old=old[:40]):
                new = bench.with_marked_sections("# Benchmark results\n\nnew report\n", old)
                self.assertTrue(new.startswith("# Benchmark results\n\nnew report\n"))
                self.assertEqual(new, "\n\n".join(["# Benchmark results\n\nnew report"] + kept)
                                 + "\n")
                for text in gone:
                    self.assertNotIn(text, new)

    def test_write_results_replaces_the_file(self):
        with tempfile.TemporaryDirectory() as d:
            path = pathlib.Path(d) / "RESULTS.md"
            path.write_text(OLD)
            bench.write_results(path, "# Benchmark results\n\nnew report")
            text = path.read_text()
            self.assertIn("<!-- compress.sh: end -->", text)
            self.assertNotIn("an old report", text)
            self.assertEqual(sorted(p.name for p in pathlib.Path(d).iterdir()), ["RESULTS.md"])
            # written again, the kept sections are not doubled
            bench.write_results(path, "# Benchmark results\n\nnewer report")
            self.assertEqual(path.read_text().count("<!-- compress.sh: begin -->"), 1)


if __name__ == "__main__":
    unittest.main()
