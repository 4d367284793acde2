"""Set-up and clean-up of one Wine test run (CTest fixture `wine`).

setup:   starts Xvfb (800 x 600, -noreset) on a free display and makes a fresh template prefix
         under <build>/wine-run by the recipe of scripts/wine_prefix.py (the Japanese locale,
         the Japanese UI fonts mapped to the IPA fonts, winemenubuilder off). A module whose
         cases need a prefix made under another locale makes that template on first use
         (winelib.template_prefix).
cleanup: stops every Wine server of the run, Xvfb, and removes the run's prefixes.
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import winelib  # noqa: E402

RUN = winelib.RUN_DIR

def start_xvfb():
    proc, display = winelib.start_xvfb()
    (RUN / "display").write_text(display + "\n")
    (RUN / "xvfb.pid").write_text("%d\n" % proc.pid)


def make_template():
    template = winelib.TEMPLATE
    t0 = time.monotonic()
    # The recipe of scripts/builder.sh's prefix, so the tests see what a user sees.
    winelib.wine_prefix.prepare(template, winelib.base_env())
    (template / "drive_c" / "users" / winelib.USER / "Temp").mkdir(parents=True, exist_ok=True)
    print("template prefix made in %.1f s" % (time.monotonic() - t0))


def setup():
    cleanup()
    RUN.mkdir(parents=True)
    start_xvfb()
    make_template()
    print("display", (RUN / "display").read_text().strip())


def cleanup():
    if not RUN.exists():
        return
    # Never glob recursively here: a prefix links drive Z: to the root folder.
    templates = [d for d in RUN.iterdir() if d.name.startswith("template")]
    prefixes = templates + [d / "prefix" for d in RUN.iterdir() if d.is_dir()]
    for prefix in prefixes:
        if not (prefix / "system.reg").exists():
            continue
        env = winelib.base_env()
        env["WINEPREFIX"] = str(prefix)
        subprocess.run(["wineserver", "-k"], env=env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pid_file = RUN / "xvfb.pid"
    if pid_file.exists():
        try:
            os.kill(int(pid_file.read_text()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
    shutil.rmtree(RUN, ignore_errors=True)


if __name__ == "__main__":
    {"setup": setup, "cleanup": cleanup}[sys.argv[1]]()
