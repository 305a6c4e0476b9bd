#!/usr/bin/env python3
"""Qtractor itself with the shipped CLAP bundle and its editor. Qtractor's
engine needs the ALSA sequencer (/dev/snd/seq), which a container lacks, so
it runs in a small QEMU guest booting Debian's kernel on this host's own
root file system (qtractor_vm.py), with Xvfb, JACK's dummy back end and
xdotool (qtractor/drive.py). What the guest left behind is checked here:
  - Qtractor opens a session with the bundle on an audio track, and a
    double-click on the plug-in's row opens its editor: the welcome screen,
    drawn as the editor's reference image draws it;
  - the row's "Edit" closes the editor and opens it again (the menu offers it,
    enabled);
  - the host's own parameter form sets the buffer while the editor is closed
    and again while the reopened editor shows its settings: each value
    reaches the editor's picture, which the plug-in's idle calls draw, so
    they outlived the editor's close;
  - a choice in the reopened editor ("Lossless", which turns automatic
    quality off) reaches the host: the session Qtractor saves holds it, with
    the buffer the host set.
The screenshots and logs stay in the artifact folder. Exporting a signal
through the plug-in is not tried: Qtractor exports only from its dialog.
Missing parts fail under CI=true and skip (exit 77) elsewhere.

Usage: qtractor_session_test.py CLAP ARTIFACT_DIR
"""
import json
import os
import re
import shutil
import struct
import sys
import tempfile
import zlib
from xml.etree import ElementTree

from check_lines import check, failures
import qtractor_vm
import xwd_png

HERE = os.path.dirname(os.path.abspath(__file__))
WELCOME = os.path.join(HERE, "..", "..", "ui", "tests", "reference", "welcome.png")
GUEST_TOOLS = ["/usr/bin/qtractor", "/usr/bin/Xvfb", "/usr/bin/jackd", "/usr/bin/xdotool", "/usr/bin/xwd",
               "/usr/bin/xwininfo"]
# What the two pictures of the editor may differ in: none but a few pixels of
# a window-system corner, of 425,600.
MAX_DIFFERENT_PIXELS = 40


def png_rows(path):
    """The RGB rows of an 8-bit RGB PNG without interlace, filters undone."""
    data = open(path, "rb").read()
    pos, idat = 8, b""
    while pos < len(data):
        (size,), kind = struct.unpack(">I", data[pos:pos + 4]), data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + size]
        pos += 12 + size
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 2, path
        elif kind == b"IDAT":
            idat += body
    raw, stride, rows, prev = zlib.decompress(idat), width * 3 + 1, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
        for x in range(len(line)):
            a, b, c = (line[x - 3] if x >= 3 else 0), prev[x], (prev[x - 3] if x >= 3 else 0)
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return rows


def different_pixels(a, b):
    """Pixels that differ between two pictures of one size; None when the sizes differ."""
    if len(a) != len(b) or any(len(x) != len(y) for x, y in zip(a, b)):
        return None
    return sum(1 for ra, rb in zip(a, b) if ra != rb
               for i in range(0, len(ra), 3) if ra[i:i + 3] != rb[i:i + 3])


def main():
    clap, artifacts = os.path.abspath(sys.argv[1]), sys.argv[2]
    lack = [t for t in GUEST_TOOLS if not os.access(t, os.X_OK)]
    if qtractor_vm.missing():
        lack.append(qtractor_vm.missing())
    if lack:
        print("missing: " + ", ".join(lack) + " (Debian " + qtractor_vm.PACKAGES +
              ", qtractor, xvfb, jackd2, xdotool, x11-apps, x11-utils; scripts/setup installs them)")
        return 1 if os.environ.get("CI") == "true" else 77

    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)
    with tempfile.TemporaryDirectory() as work:
        seconds, console, timed_out, accel = qtractor_vm.run_guest(
            os.path.join(HERE, "qtractor", "guest_stage.sh"), artifacts, work, args=clap)
        shutil.copy(os.path.join(work, "console.log"), os.path.join(artifacts, "console.log"))
    print(f"guest ({accel}): {seconds:.1f} s from boot to power-off")
    for name in os.listdir(artifacts):
        if name.endswith(".xwd"):
            dump = os.path.join(artifacts, name)
            xwd_png.xwd_file_to_png(dump, dump[:-len(".xwd")] + ".png")
            os.remove(dump)
    if not check(not timed_out, "the guest powered off in time"):
        print(console[-3000:])
    results_path = os.path.join(artifacts, "results.json")
    if not check(os.path.exists(results_path), "the guest's driver wrote its results"):
        print(console[-3000:])
        log = os.path.join(artifacts, "drive.log")
        if os.path.exists(log):
            print(open(log).read()[-3000:])
        return 1
    steps = json.load(open(results_path))["steps"]
    by_name = {}
    for step in steps:
        by_name.setdefault(step["step"], []).append(step)
    failed = by_name.get("failed")
    if not check(not failed, "the guest's driver ran every step" + (f": {failed[0]['error']}" if failed else "")):
        print(json.dumps(failed, indent=1))
    window = by_name.get("qtractor window", [{}])[0]
    check(by_name.get("seq", [{}])[0].get("present") is True, "the guest has the ALSA sequencer")
    if check(window.get("found") is True, "Qtractor opened the session's window"):
        print(f"Qtractor's window {window['uptime']:.1f} s after the guest's kernel started")

    opened = by_name.get("editor opened", [])
    check([o.get("how") for o in opened if o.get("found")] == ["double-click", "menu"],
          "the editor opened from the plug-in's row and again from its menu's Edit")
    check(by_name.get("editor closed", [{}])[0].get("closed") is True, "the menu's Edit closed the editor")
    shots = {name: os.path.join(artifacts, name + ".png") for name in
             ("editor_open", "editor_reopened_settings", "editor_host_change", "editor_lossless")}
    if all(os.path.exists(p) for p in shots.values()):
        differ = different_pixels(png_rows(shots["editor_open"]), png_rows(WELCOME))
        check(differ is not None and differ <= MAX_DIFFERENT_PIXELS,
              f"the opened editor draws the welcome screen as its reference does ({differ} pixels differ)")
        reopened, changed = png_rows(shots["editor_reopened_settings"]), png_rows(shots["editor_host_change"])
        # The buffer's row of the settings screen: its slider and its value box.
        check(reopened[580:616] != changed[580:616],
              "the host's change of the buffer reached the reopened editor's picture")
        check(png_rows(shots["editor_lossless"])[200:250] != changed[200:250],
              "the choice of Lossless shows in the editor")
    else:
        check(False, "the guest took the editor's screenshots")

    saved = by_name.get("saved", [{}])[0].get("text", "")
    try:
        params = {p.get("name"): p.text for p in ElementTree.fromstring(saved).iter("param")}
    except ElementTree.ParseError:
        params = {}
    check(params.get("Buffer") == "1200", f"the saved session holds the buffer the host set last: {params.get('Buffer')}")
    check(params.get("Auto quality") == "0",
          f"the saved session holds the editor's Lossless (automatic quality off): {params.get('Auto quality')}")
    check(re.search(r'<config key="state">\s*[A-Za-z0-9+/=]+\s*</config>', saved) is not None, "the saved session holds the plug-in's state")
    print("screenshots and logs: " + artifacts)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
