#!/usr/bin/env python3
"""Retakes the README's screenshots, docs/screenshot-*.png, as a user sees the programs: in a
prefix made by the recipe of scripts/builder.sh, inside Wine's virtual desktop (explorer
/desktop=Default,800x600), so windows have their captions and frames.

    tools/screenshots.py          the programs of build/ (QRV_BUILD_DIR: another build folder)

Needs the host and the cross build (build/cli/quorvane, build/win/...). Runs on a display and
in a prefix of its own, both removed at the end.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "wine"))
import winelib  # noqa: E402
import windowlib  # noqa: E402

DOCS = SOURCE / "docs"
SCREEN = (800, 600)
VERSION_CAPTION = "ﾊﾞｰｼﾞｮﾝ情報 Quorvane"
BANNER = (337, 72)          # the banner window; the picture is cut with a margin of 20
DESKTOP = "Default"         # the desktop every process of the prefix joins


def shoot(wine, name):
    wine.screenshot(DOCS / name)
    print("docs/" + name)


def window_shots(wine, drv):
    app = wine.drive_c / "quorvane"
    app.mkdir()
    shutil.copy(windowlib.BUILDER, app / "quorvane.exe")
    (wine.drive_c / "src").mkdir()
    (wine.drive_c / "src" / "readme.txt").write_bytes(b"hello\r\n")
    proc = wine.start(app / "quorvane.exe")
    drv.wait_frame(60000)
    drv.fill("デモ", "C:\\src", "C:\\out\\demo.exe", "readme.txt")
    time.sleep(1)
    shoot(wine, "screenshot-window.png")
    wine.xdotool("key", "alt+f")
    if not wine.wait_for(lambda: drv.status()["panes"][0] == "新規にﾌｧｲﾙを作成", timeout=20):
        raise RuntimeError("the File menu did not open")
    time.sleep(0.5)
    shoot(wine, "screenshot-menu.png")
    wine.xdotool("key", "Escape")
    wine.xdotool("key", "Escape")
    wine.wait_for(lambda: drv.status()["panes"][0] == "ﾚﾃﾞｨ", timeout=20)
    drv.command(windowlib.ID_APP_ABOUT)
    drv.dialog(VERSION_CAPTION)
    time.sleep(1)
    shoot(wine, "screenshot-version.png")
    drv.dialog(VERSION_CAPTION, "ok")
    drv.run("close")
    proc.wait(timeout=60)
    # As scripts/builder.sh examples/sample.qrv shows it.
    proc = wine.start(app / "quorvane.exe", wine.to_win(SOURCE / "examples" / "sample.qrv"))
    if not wine.wait_for(lambda: "sample.qrv" in drv.wait_frame(60000)["title"], timeout=30):
        raise RuntimeError("the settings file was not opened")
    time.sleep(1)
    shoot(wine, "screenshot-settings.png")
    drv.run("close")
    proc.wait(timeout=60)


def banner_shot(wine, top):
    folder = top / "demo"
    folder.mkdir()
    (folder / "readme.txt").write_bytes(b"hello\r\n")
    archive = wine.drive_c / "demo.exe"
    subprocess.run([str(winelib.host_exe("cli/quorvane")), "build", "--name", "Quorvane のデモ",
                    "--folder", str(folder), "--out", str(archive)], check=True)
    before = winelib.Image(wine.screenshot(top / "before.png"))
    cx, cy = SCREEN[0] // 2, SCREEN[1] // 2
    shot = top / "banner.png"
    # The banner stands for a second: look until its centre and two corners are drawn. A look
    # may miss that second (a screenshot takes a while): then the archive runs again.
    points = [(cx, cy), (cx - BANNER[0] // 2 + 3, cy - BANNER[1] // 2 + 3),
              (cx + BANNER[0] // 2 - 3, cy + BANNER[1] // 2 - 3)]

    def drawn():
        img = winelib.Image(wine.screenshot(shot))
        return all(img.pixel(x, y) != before.pixel(x, y) for x, y in points)

    for _ in range(3):
        proc = wine.start(archive)
        seen = wine.wait_for(drawn, timeout=30, step=0.05)
        proc.wait(timeout=60)
        if seen:
            break
    else:
        raise RuntimeError("the banner was never seen")
    w, h = BANNER[0] + 40, BANNER[1] + 40
    subprocess.run(["/usr/bin/convert", str(shot), "-crop",
                    "%dx%d+%d+%d" % (w, h, cx - w // 2, cy - h // 2), "+repage",
                    str(DOCS / "screenshot-banner.png")], check=True)
    print("docs/screenshot-banner.png")


def main():
    for program in (windowlib.BUILDER, windowlib.DRIVER, winelib.host_exe("cli/quorvane")):
        if not pathlib.Path(program).exists():
            sys.exit("screenshots.py: %s is missing; build first: cmake -S . -B build && "
                     "cmake --build build" % program)
    top = pathlib.Path(tempfile.mkdtemp(prefix="qrv-shots-"))
    xvfb, display = winelib.start_xvfb(*SCREEN)
    env = winelib.wine_prefix.environment(dict(os.environ, DISPLAY=display))
    wine = None
    try:
        winelib.wine_prefix.prepare(top / "prefix", env)
        wine = winelib.Prefix(top / "prefix", env)
        # The virtual desktop: every later process of the prefix is drawn inside it.
        wine.start("explorer", "/desktop=%s,%dx%d" % (DESKTOP, *SCREEN))
        time.sleep(3)
        DOCS.mkdir(exist_ok=True)
        window_shots(wine, windowlib.Driver(wine))
        banner_shot(wine, top)
    finally:
        if wine:
            wine.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
