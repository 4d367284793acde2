#!/usr/bin/env python3
"""Writes CHANGELOG.md as the changelog a Debian package carries (the format of
debian/changelog, which is what lintian reads in /usr/share/doc/quorvane/changelog.gz).

CHANGELOG.md is read as:
  ## Unreleased             what has landed since the last version; it may be empty
  ## 1.0 — 2026-12-22       a version and the day it was made (an en or em dash or a hyphen)
  ### Heading               optional: the items under it become "- " items under "* Heading:"
  - an item                 one paragraph; its further lines indented
Everything before the first "## " is the file's introduction and is left out.

Each version becomes one entry, newest first, dated at midnight UTC of its day. The unreleased
items become an entry on top with the distribution UNRELEASED: under the package's own version
when no section carries that version yet, under "<version>+unreleased" (after it) when one does.
The output depends on the file and the arguments only, so that a build is reproducible.

usage: debian_changelog.py CHANGELOG.md OUT --package NAME --version V --maintainer "N <MAIL>"
                           [--gzip]
       debian_changelog.py CHANGELOG.md --top-version --package NAME --version V --maintainer ...
With --gzip, OUT is compressed as Debian keeps its changelogs: gzip -9n (no name, no time).
--top-version prints the top entry's version: the .deb takes it as its own, so that the
package and its changelog agree ("1.0+unreleased" while items wait under "Unreleased").
"""

import argparse
import datetime
import email.utils
import os
import re
import subprocess
import sys
import textwrap

WIDTH = 78
VERSION_HEADING = re.compile(r"^## +(\S+) +[—–-] +(\d{4}-\d{2}-\d{2}) *$")
UNRELEASED_HEADING = re.compile(r"^## +Unreleased *$", re.IGNORECASE)


class ChangelogError(Exception):
    pass


def parse(text):
    """The sections of CHANGELOG.md, top first: (version or None, date or None, groups), each
    group (heading or None, [item text])."""
    sections = []
    item = None
    for number, line in enumerate(text.splitlines(), 1):
        where = "line %d" % number
        if line.startswith("## "):
            m = VERSION_HEADING.match(line)
            if m:
                try:
                    day = datetime.date.fromisoformat(m.group(2))
                except ValueError:
                    raise ChangelogError("%s: no such day: %s" % (where, m.group(2)))
                sections.append((m.group(1), day, [(None, [])]))
            elif UNRELEASED_HEADING.match(line):
                if sections:
                    raise ChangelogError("%s: Unreleased must be the first section" % where)
                sections.append((None, None, [(None, [])]))
            else:
                raise ChangelogError("%s: a section is '## Unreleased' or '## VERSION — "
                                     "YYYY-MM-DD': %s" % (where, line))
            item = None
        elif not sections:
            continue  # the introduction
        elif line.startswith("### "):
            sections[-1][2].append((line[4:].strip(), []))
            item = None
        elif line.startswith("- "):
            item = [line[2:].strip()]
            sections[-1][2][-1][1].append(item)
        elif not line.strip():
            item = None
        elif line.startswith("  ") and item is not None:
            item.append(line.strip())
        else:
            raise ChangelogError("%s: neither a heading nor part of an item: %s"
                                 % (where, line))
    days = [day for _, day, _ in sections if day is not None]
    if days != sorted(days, reverse=True):
        raise ChangelogError("the versions must stand newest first")
    result = []
    for version, day, groups in sections:
        groups = [(h, [" ".join(i) for i in items]) for h, items in groups if items or h]
        for heading, items in groups:
            if not items:
                raise ChangelogError("the heading '%s' has no items" % heading)
        result.append((version, day, groups))
    return result


def wrapped(text, first, rest):
    return textwrap.fill(text, WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False)


def entry(package, version, distribution, day, groups, maintainer):
    lines = ["%s (%s) %s; urgency=medium" % (package, version, distribution), ""]
    for heading, items in groups:
        if heading is None:
            lines += [wrapped(i, "  * ", "    ") for i in items]
        else:
            lines.append(wrapped(heading.rstrip(":") + ":", "  * ", "    "))
            lines += [wrapped(i, "    - ", "      ") for i in items]
    when = datetime.datetime.combine(day, datetime.time(0, 0), datetime.timezone.utc)
    lines += ["", " -- %s  %s" % (maintainer, email.utils.format_datetime(when))]
    return "\n".join(lines) + "\n"


def entries(text, version):
    """The Debian entries of CHANGELOG.md, top first: (version, distribution, day, groups). The
    unreleased items (when there are any) are the top entry."""
    sections = parse(text)
    released = [s for s in sections if s[0] is not None]
    if not released:
        raise ChangelogError("no version section ('## VERSION — YYYY-MM-DD')")
    out = []
    for number, day, groups in sections:
        if number is None:
            if not groups:
                continue  # nothing has landed since the last version
            known = {s[0] for s in released}
            number = version + "+unreleased" if version in known else version
            out.append((number, "UNRELEASED", released[0][1], groups))
        else:
            if not groups:
                raise ChangelogError("version %s lists nothing" % number)
            out.append((number, "unstable", day, groups))
    return out


def convert(text, package, version, maintainer):
    return "\n".join(entry(package, number, distribution, day, groups, maintainer)
                     for number, distribution, day, groups in entries(text, version))


def main(argv):
    p = argparse.ArgumentParser(description="CHANGELOG.md as a Debian changelog")
    p.add_argument("source")
    p.add_argument("out", nargs="?", help="the changelog to write (not with --top-version)")
    p.add_argument("--package", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--maintainer", required=True)
    p.add_argument("--gzip", action="store_true")
    p.add_argument("--top-version", action="store_true",
                   help="print the top entry's version (the package's own) instead")
    a = p.parse_args(argv)
    if (a.out is None) != a.top_version:
        p.error("give OUT, or --top-version alone")
    try:
        with open(a.source, encoding="utf-8") as f:
            source = f.read()
        if a.top_version:
            print(entries(source, a.version)[0][0])
            return 0
        text = convert(source, a.package, a.version, a.maintainer)
    except (OSError, UnicodeDecodeError, ChangelogError) as e:
        print("debian_changelog.py: %s: %s" % (a.source, e), file=sys.stderr)
        return 1
    data = text.encode("utf-8")
    if a.gzip:
        data = subprocess.run(["gzip", "-9n", "-c"], input=data, stdout=subprocess.PIPE,
                              check=True).stdout
    fresh = a.out + ".tmp"
    with open(fresh, "wb") as f:
        f.write(data)
    os.replace(fresh, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
