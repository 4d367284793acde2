"""Set-up and clean-up of one Wine test run (CTest fixture `wine`).

setup:   starts Xvfb (800 x 600, -noreset) on a free display and makes a fresh template prefix
         under <build>/wine-run, with the Japanese UI fonts mapped to the IPA fonts.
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

# Fonts the programs ask for, and the Debian fonts that stand in for them.
FONT_REPLACEMENTS = {
    "ＭＳ Ｐゴシック": "IPAPGothic",
    "ＭＳ ゴシック": "IPAGothic",
    "MS PGothic": "IPAPGothic",
    "MS Gothic": "IPAGothic",
    "MS UI Gothic": "IPAPGothic",
}


def start_xvfb():
    proc, display = winelib.start_xvfb()
    (RUN / "display").write_text(display + "\n")
    (RUN / "xvfb.pid").write_text("%d\n" % proc.pid)


def make_template():
    template = winelib.TEMPLATE
    env = winelib.base_env()
    env["WINEPREFIX"] = str(template)
    t0 = time.monotonic()
    subprocess.run(["wineboot", "-i"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
    for face, real in FONT_REPLACEMENTS.items():
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Fonts\Replacements",
                        "/v", face, "/t", "REG_SZ", "/d", real, "/f"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, check=False, timeout=60)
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
    prefixes = [winelib.TEMPLATE] + [d / "prefix" for d in RUN.iterdir() if d.is_dir()]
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
