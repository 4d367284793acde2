"""Every include of every source file against the table of parts in docs/ARCHITECTURE.md: a
part includes only the parts the page allows, and none of the system headers it forbids."""

import pathlib
import re
import shutil
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = ROOT / "docs" / "ARCHITECTURE.md"
# The resource scripts include headers too.
SOURCES = (".h", ".cpp", ".rc")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_rules(page_text):
    """{part: (allowed parts, forbidden system headers)} from the page's table of parts."""
    rules = {}
    for line in page_text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 4 or not re.fullmatch(r"`[a-z/]+/`", cells[0]):
            continue
        part = cells[0].strip("`")
        allowed = re.findall(r"`([a-z/]+/)`", cells[2])
        never = re.findall(r"`<([^>]+)>`", cells[3])
        rules[part] = (allowed, never)
    return rules


def part_of(path, parts):
    """The longest part that `path` lies in, or None."""
    best = None
    for part in parts:
        if path.startswith(part) and (best is None or len(part) > len(best)):
            best = part
    return best


def check(files, rules):
    """files: {relative path: text}. The faults, one 'file:line: ...' line each."""
    faults = []
    for path, text in sorted(files.items()):
        part = part_of(path, rules)
        if part is None:
            continue
        allowed, never = rules[part]
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if kind == "<":
                if name.lower() in (n.lower() for n in never):
                    faults.append("%s:%d: %s includes <%s>, which it must never include"
                                  % (path, number, part, name))
                continue
            target = part_of(name, rules)
            if target is None:
                if "/" not in name:
                    # Only generated files of the build sit on the include path without a part.
                    continue
                faults.append("%s:%d: includes \"%s\", which names no part" % (path, number, name))
            elif target not in allowed:
                faults.append("%s:%d: %s includes \"%s\" of %s, which the page does not allow"
                              % (path, number, part, name, target))
    return faults


def tree_sources(rules, root=ROOT):
    """The sources inside the parts' folders. Everything else (the tests, the benchmark, the
    tools, build trees of any name) stands outside the parts and is not walked at all."""
    files = {}
    for top in sorted({part.split("/")[0] for part in rules}):
        for p in (root / top).rglob("*"):
            rel = p.relative_to(root).as_posix()
            if p.suffix in SOURCES and p.is_file() and "/." not in "/" + rel:
                files[rel] = p.read_text(encoding="utf-8", errors="replace")
    return files


ARROW = re.compile(r"[a-z][a-z/]*|>")


def diagram_edges(page_text):
    """{(from, to)} drawn by the page's first diagram. A line that starts with a part draws
    from it; a line that starts with a branch draws from the part above it; a chain
    `a --> b --> c` draws a to b and b to c."""
    block = page_text.split("```")[1]
    edges = set()
    source = None
    for line in block.splitlines():
        tokens = ARROW.findall(line)
        if not tokens:
            continue
        if tokens[0] != ">":
            source = tokens[0]
            tokens = tokens[1:]
        previous = source
        for before, name in zip(tokens, tokens[1:]):
            if before == ">" and name != ">":
                edges.add((previous + "/", name + "/"))
                previous = name
    return edges


class IncludeRulesTest(unittest.TestCase):

    def test_the_page_names_every_part(self):
        rules = read_rules(PAGE.read_text(encoding="utf-8"))
        self.assertEqual(sorted(rules), ["base/", "builder/", "cli/", "container/", "extractor/",
                                         "pack/", "pack/platform/", "ui/"])
        self.assertEqual(rules["base/"][0], ["base/"])
        self.assertEqual(rules["container/"], (["container/"], ["windows.h"]))

    def test_every_include_follows_the_page(self):
        rules = read_rules(PAGE.read_text(encoding="utf-8"))
        files = tree_sources(rules)
        self.assertGreater(len(files), 50)
        self.assertIn("builder/my_view.cpp", files)
        self.assertIn("builder/res/quorvane.rc", files)
        faults = check(files, rules)
        self.assertEqual(faults, [], "\n" + "\n".join(faults))

    def test_an_include_against_the_page_is_named_with_its_line(self):
        rules = read_rules(PAGE.read_text(encoding="utf-8"))
        cases = [
            ("ui/wnd.cpp", '#include "builder/my_view.h"', "ui/wnd.cpp:2: ui/ includes"),
            ("container/reader.cpp", "#include <windows.h>", "container/reader.cpp:2:"),
            ("container/names.cpp", '#include "pack/build.h"', "container/names.cpp:2:"),
            ("extractor/banner.cpp", '#include "ui/app.h"', "extractor/banner.cpp:2:"),
            ("extractor/ostrelz_main.cpp", '#include "pack/build.h"',
             "extractor/ostrelz_main.cpp:2:"),
            ("pack/build.cpp", '#include "cli/cli.h"', "pack/build.cpp:2:"),
            ("pack/platform/lines.cpp", '#include "pack/build.h"', "pack/platform/lines.cpp:2:"),
            ("cli/cli.cpp", '#include "nowhere/x.h"', "names no part"),
            ("base/lines.cpp", '#include "pack/platform/file.h"', "base/lines.cpp:2: base/ includes"),
            ("cli/extract.cpp", "#include <pthread.h>", "cli/extract.cpp:2: cli/ includes <pthread.h>"),
            ("cli/cli.cpp", "#include <windows.h>", "cli/cli.cpp:2:"),
        ]
        for path, include, expected in cases:
            with self.subTest(path=path, include=include):
                faults = check({path: "// a file\n" + include + "\n"}, rules)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(expected, faults[0])
        # Downward and sideways-within-a-part includes are fine.
        self.assertEqual(check({"ui/doc.cpp": '#include "base/lines.h"\n',
                                "builder/my_view.cpp": '#include "ui/view.h"\n#include <windows.h>\n',
                                "cli/cli.cpp": '#include "container/reader.h"\n'}, rules), [])

    def test_a_planted_include_in_a_copy_of_the_tree_is_found(self):
        rules = read_rules(PAGE.read_text(encoding="utf-8"))
        plants = [
            ("builder/my_view.cpp", '#include "cli/cli.h"', "builder/ includes"),
            ("builder/res/quorvane.rc", '#include "cli/cli.h"', "builder/ includes"),
            ("extractor/res/ostrel.rc", '#include "pack/build.h"', "extractor/ includes"),
            ("cli/quorvane_cli.rc", '#include "ui/app.h"', "cli/ includes"),
        ]
        for path, include, expected in plants:
            with self.subTest(path=path):
                with tempfile.TemporaryDirectory() as temp:
                    copy = pathlib.Path(temp)
                    for top in sorted({part.split("/")[0] for part in rules}):
                        shutil.copytree(ROOT / top, copy / top)
                    # A build tree whose name begins like a part's is no part.
                    (copy / "build").mkdir()
                    (copy / "build" / "x.cpp").write_text('#include "cli/cli.h"\n')
                    self.assertEqual(check(tree_sources(rules, copy), rules), [])
                    planted = copy / path
                    planted.write_text(planted.read_text(encoding="utf-8", errors="replace")
                                       + include + "\n", encoding="utf-8")
                    faults = check(tree_sources(rules, copy), rules)
                    self.assertEqual(len(faults), 1, faults)
                    self.assertIn(path + ":", faults[0])
                    self.assertIn(expected, faults[0])

    def test_the_diagram_draws_what_the_table_allows(self):
        text = PAGE.read_text(encoding="utf-8")
        allowed = {(part, other) for part, (may, _) in read_rules(text).items()
                   for other in may if other != part}
        self.assertEqual(diagram_edges(text), allowed)


if __name__ == "__main__":
    unittest.main()
