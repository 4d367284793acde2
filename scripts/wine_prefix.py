#!/usr/bin/env python3
"""The Wine prefix the Windows programs run in: one recipe for scripts/builder.sh, the
screenshots and the Wine tests.

    wine_prefix.py env              shell lines that set the environment (eval them)
    wine_prefix.py prepare PREFIX   makes the prefix, once: a prefix that holds the marker
                                    file is left as it is

The recipe: the Japanese code page (LANG and LC_ALL ja_JP.UTF-8, so the ANSI code page is
932), no Mono or Gecko prompts, winemenubuilder off (no menu entries or file types written
into the user's home folder), and the Japanese UI fonts the programs ask for mapped to the
IPA fonts. Without the mapping Wine draws the form's labels in the fixed-pitch IPA Gothic,
and three of them no longer fit their controls.
"""

import os
import pathlib
import shlex
import subprocess
import sys

# Variables that would point Wine elsewhere than the prefix given.
DROPPED = ("WINEPREFIX", "WINESERVER", "WINELOADER", "WINEARCH")

SETTINGS = {
    "LANG": "ja_JP.UTF-8",
    "LC_ALL": "ja_JP.UTF-8",
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
}

FONT_KEY = r"HKCU\Software\Wine\Fonts\Replacements"
DLL_KEY = r"HKCU\Software\Wine\DllOverrides"

# Fonts the programs ask for, and the Debian fonts that stand in for them.
FONT_REPLACEMENTS = {
    "ＭＳ Ｐゴシック": "IPAPGothic",
    "ＭＳ ゴシック": "IPAGothic",
    "MS PGothic": "IPAPGothic",
    "MS Gothic": "IPAGothic",
    "MS UI Gothic": "IPAPGothic",
}

MARKER = ".quorvane-prefix"


def environment(base=None, prefix=None, locale=None):
    """`base` (default: this process's environment) with the recipe's variables; `locale`
    (e.g. "en_US.UTF-8") in place of the Japanese one, for a prefix of another system."""
    env = dict(os.environ if base is None else base)
    for name in DROPPED:
        env.pop(name, None)
    env.update(SETTINGS)
    if locale is not None:
        env["LANG"] = env["LC_ALL"] = locale
    if prefix is not None:
        env["WINEPREFIX"] = str(prefix)
    return env


def registry_values(locale=None):
    """(key, name, value) of every registry value the recipe sets. A prefix of another locale
    than the Japanese one leaves the Japanese UI fonts unmapped, as a system of that locale has
    none of them (with them mapped, Wine draws Japanese even in the System font of code page
    1252)."""
    values = []
    if locale is None:
        values += [(FONT_KEY, face, real) for face, real in FONT_REPLACEMENTS.items()]
    # Off for every later start too, with or without WINEDLLOVERRIDES.
    values.append((DLL_KEY, "winemenubuilder.exe", ""))
    return values


def prepare(prefix, base=None, say=None, locale=None):
    """Makes the prefix unless it was made before; True when it was made now. say(text) is
    told before the work starts. `locale` as for environment() and registry_values(): Wine
    writes the fonts of the locale's code pages into the prefix it makes."""
    prefix = pathlib.Path(prefix)
    marker = prefix / MARKER
    if marker.exists():
        return False
    if say:
        say("making the Wine prefix %s (once)" % prefix)
    env = environment(base, prefix, locale)
    prefix.parent.mkdir(parents=True, exist_ok=True)
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL,
             "stdin": subprocess.DEVNULL}
    subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=300, **quiet)
    for key, name, value in registry_values(locale):
        subprocess.run(["wine", "reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"],
                       env=env, check=True, timeout=120, **quiet)
    # The registry reaches the prefix's files when the server ends.
    subprocess.run(["wineserver", "-w"], env=env, check=False, timeout=120)
    marker.write_text("made by scripts/wine_prefix.py\n")
    return True


def main(argv):
    if len(argv) == 2 and argv[1] == "env":
        for name in DROPPED:
            print("unset %s" % name)
        for name, value in SETTINGS.items():
            print("export %s=%s" % (name, shlex.quote(value)))
        return 0
    if len(argv) == 3 and argv[1] == "prepare":
        try:
            prepare(argv[2], say=lambda text: print("wine_prefix.py: " + text, file=sys.stderr))
        except (OSError, subprocess.SubprocessError) as e:
            print("wine_prefix.py: cannot make the Wine prefix %s: %s" % (argv[2], e),
                  file=sys.stderr)
            return 1
        return 0
    print("usage: wine_prefix.py env | prepare PREFIX", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
