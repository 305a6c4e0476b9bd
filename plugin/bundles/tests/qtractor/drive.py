"""Runs in the guest: Xvfb, JACK's dummy back end and Qtractor with a
session of one audio track holding the CLAP bundle, driven with xdotool.
Writes window dumps, Qtractor's output, the saved session and results.json
to /tmp/out.

Usage: drive.py CLAP
"""
import json
import os
import subprocess
import sys
import time

OUT = "/tmp/out"
DISPLAY = ":5"
ENV = dict(os.environ, DISPLAY=DISPLAY, HOME="/tmp/home", XDG_RUNTIME_DIR="/tmp/runtime",
           XDG_CONFIG_HOME="/tmp/home/.config", JACK_NO_AUDIO_RESERVATION="1", LANG="C.UTF-8",
           # No OpenGL and no desktop theme: loading Mesa and theme plug-ins is
           # most of a Qt program's start in an emulated guest, and neither draws here.
           QT_XCB_GL_INTEGRATION="none", QT_QPA_PLATFORMTHEME="")
START = time.monotonic()
results = {"steps": []}


def uptime():
    with open("/proc/uptime") as f:
        return float(f.read().split()[0])


def note(step, **values):
    values["step"] = step
    values["t"] = round(time.monotonic() - START, 2)
    values["uptime"] = uptime()
    results["steps"].append(values)
    print(json.dumps(values), flush=True)


def xdotool(*args, check=False):
    run = subprocess.run(["xdotool", *args], env=ENV, capture_output=True, text=True)
    if check and run.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(args)}: {run.stderr.strip()}")
    return run.stdout.split()


def window_names():
    """{id: name} of the visible windows."""
    names = {}
    for w in xdotool("search", "--onlyvisible", "--name", ""):
        names[w] = subprocess.run(["xdotool", "getwindowname", w], env=ENV, capture_output=True,
                                  text=True).stdout.strip()
    return names


def windows(part):
    """The visible windows whose names hold part."""
    return [w for w, name in window_names().items() if part in name]


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got = predicate()
        if got:
            return got
        time.sleep(0.2)
    return None


def dump(window):
    return subprocess.run(["xwd", "-id", window, "-silent"], env=ENV, capture_output=True).stdout


def drawn(xwd):
    """Whether a window dump holds more than one colour (its header aside)."""
    pixels = xwd[-200_000:]
    return len(xwd) > 4096 and len(set(pixels[::7])) > 1


def settle(window, before=None, seconds=15):
    """Waits until the window's picture differs from before (when given) and
    then holds still across two looks; its last picture."""
    deadline = time.monotonic() + seconds
    last = dump(window)
    while time.monotonic() < deadline and before is not None and last == before:
        time.sleep(0.3)
        last = dump(window)
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = dump(window)
        if now == last:
            return now
        last = now
    return last


def shot_window(window, name):
    """A dump of the window in the output folder; the host makes it a PNG
    file (an emulated guest is slow at that)."""
    subprocess.run(["xwd", "-id", window, "-silent", "-out", os.path.join(OUT, name + ".xwd")], env=ENV, check=True)


def all_windows():
    ids = xdotool("search", "--onlyvisible", "--name", "")
    out = []
    for w in ids:
        name = subprocess.run(["xdotool", "getwindowname", w], env=ENV, capture_output=True, text=True).stdout.strip()
        geo = subprocess.run(["xdotool", "getwindowgeometry", w], env=ENV, capture_output=True, text=True).stdout
        out.append(f"{w} {name!r} {' '.join(geo.split()[3:])}")
    return out


SESSION = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="0.9.31" name="hv">
 <properties>
  <directory>{dir}</directory>
  <sample-rate>48000</sample-rate>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus mode="duplex" name="Master">
    <pass-through>0</pass-through>
    <channels>2</channels>
    <auto-connect>0</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track type="audio" name="Track 1">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <mute>0</mute>
    <solo>0</solo>
    <record>0</record>
    <monitor>1</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <plugins>
    <plugin type="CLAP">
     <filename>{clap}</filename>
     <index>0</index>
     <activated>1</activated>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
"""

CONFIG = """[Plugins]
OpenEditor=true
QueryEditorType=false

[Program]
Version=0.9.31
"""


PLUGIN_ITEM = (180, 179)  # the plug-in's row in the track's list, in the main window
EDIT_ITEM = (30, 283)  # "Edit" in that row's context menu
PROPERTIES_ITEM = (30, 262)  # "Properties..." in that menu


def children(window):
    tree = subprocess.run(["xwininfo", "-children", "-id", window], env=ENV, capture_output=True, text=True).stdout
    return [str(int(line.split()[0], 16)) for line in tree.splitlines() if line.strip().startswith("0x")]


def plugin_windows():
    """Qtractor's windows of the plug-in: its editor and its parameter form."""
    return windows("Halvern Session - ")


def editor_windows():
    """The host's editor windows: those holding the plug-in's own window (the
    form's widgets are drawn by Qt in one window)."""
    return [w for w in plugin_windows() if children(w)]


def embedded(top):
    """The plug-in's own window inside the host's editor window."""
    kids = children(top)
    return kids[0] if kids else top


def open_editor(how):
    if how == "double-click":
        xdotool("mousemove", *map(str, PLUGIN_ITEM), "click", "--repeat", "2", "--delay", "80", "1")
    else:
        menu_edit()
    top = wait_for(editor_windows, 30)
    note("editor opened", how=how, found=bool(top))
    if not top:
        raise RuntimeError("no editor window")
    editor = embedded(top[0])
    # A window is mapped before the plug-in first draws into it: wait for a
    # picture of more than one colour.
    wait_for(lambda: drawn(dump(editor)), 20)
    settle(editor)
    return editor


def menu_edit(item=EDIT_ITEM):
    xdotool("mousemove", *map(str, PLUGIN_ITEM), "click", "3")
    menu = wait_for(lambda: [w for w, n in window_names().items() if n == "Qtractor"], 10)
    if not menu:
        raise RuntimeError("no context menu")
    settle(menu[0])
    menus = sum(1 for step in results["steps"] if step["step"] == "menu")
    note("menu", shot=f"context_menu_{menus + 1}")
    shot_window(menu[0], f"context_menu_{menus + 1}")
    x, y = (int(v) for v in xdotool("getwindowgeometry", "--shell", menu[0])[1:3] for v in [v.split("=")[1]])
    xdotool("mousemove", str(x + item[0]), str(y + item[1]), "click", "1")


def close_editor():
    menu_edit()
    closed = wait_for(lambda: not editor_windows(), 20)
    note("editor closed", closed=bool(closed))


def open_form():
    menu_edit(PROPERTIES_ITEM)
    form = wait_for(lambda: [w for w in plugin_windows() if not children(w)], 20)
    if not form:
        raise RuntimeError("no parameter form")
    xdotool("windowmove", form[0], "795", "300")
    time.sleep(0.5)
    return form[0]


BUFFER_BOX = (330, 175)  # the Buffer spin box in the form


def set_buffer(form, ms):
    before = dump(form)
    xdotool("windowfocus", form)
    xdotool("mousemove", "--window", form, *map(str, BUFFER_BOX), "click", "--repeat", "3", "--delay", "60", "1")
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "20", str(ms))
    xdotool("key", "Return")
    # The spin box's text cursor blinks, so the form never holds still: a
    # changed picture is enough.
    wait_for(lambda: dump(form) != before, 10)
    shot_window(form, f"form_buffer_{ms}")
    note("host sets buffer", ms=ms)


def click_in(window, x, y):
    xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")


def save_session(path):
    before = os.stat(path).st_mtime_ns
    main = windows("Qtractor")
    xdotool("windowfocus", main[0])
    xdotool("key", "ctrl+s")
    wait_for(lambda: os.stat(path).st_mtime_ns != before, 20)
    return open(path).read()


def main():
    clap = sys.argv[1]
    session_dir = "/tmp/session"
    os.makedirs(session_dir, exist_ok=True)
    os.makedirs(os.path.join(ENV["XDG_CONFIG_HOME"], "rncbc.org"), exist_ok=True)
    os.makedirs(ENV["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    with open(os.path.join(ENV["XDG_CONFIG_HOME"], "rncbc.org", "Qtractor.conf"), "w") as f:
        f.write(CONFIG)
    session = os.path.join(session_dir, "hv.qtr")
    with open(session, "w") as f:
        f.write(SESSION.format(dir=session_dir, clap=clap))
    note("seq", present=os.path.exists("/dev/snd/seq"))
    log = open(os.path.join(OUT, "servers.log"), "w")
    subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-extension", "GLX"], env=ENV,
                     stdout=log, stderr=subprocess.STDOUT)
    subprocess.Popen(["jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "1024"], env=ENV,
                     stdout=log, stderr=subprocess.STDOUT)
    wait_for(lambda: os.path.exists("/tmp/.X11-unix/X5"), 20)
    note("x")
    qlog = open(os.path.join(OUT, "qtractor.log"), "w")
    subprocess.Popen(["qtractor", session], env=ENV, stdout=qlog, stderr=subprocess.STDOUT)
    # The window is named after the session once Qtractor has opened it.
    main_window = wait_for(lambda: windows("hv.qtr"), 120)
    note("qtractor window", found=bool(main_window))
    if not main_window:
        return
    settle(main_window[0])
    shot_window(main_window[0], "qtractor_main")

    editor = open_editor("double-click")
    shot_window(editor, "editor_open")
    close_editor()
    # The host's own form of the plug-in's parameters, beside where the editor opens.
    form = open_form()
    set_buffer(form, 800)  # while the editor is closed
    editor = open_editor("menu")
    before = dump(editor)
    click_in(editor, 530, 28)  # the settings gear
    before = settle(editor, before)
    shot_window(editor, "editor_reopened_settings")
    set_buffer(form, 1200)  # while the reopened editor shows it
    before = settle(editor, before)
    shot_window(editor, "editor_host_change")
    click_in(editor, 43, 224)  # "Lossless"
    settle(editor, before)
    shot_window(editor, "editor_lossless")
    shot_window(form, "form_after_edit")
    note("saved", text=save_session(session))
    note("done")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # written down for the test on the host, which names the step
        note("failed", error=repr(e), windows=all_windows())
        subprocess.run(["xwd", "-root", "-silent", "-out", os.path.join(OUT, "screen_at_failure.xwd")], env=ENV)
    finally:
        with open(os.path.join(OUT, "results.json"), "w") as f:
            json.dump(results, f, indent=1)
