#!/usr/bin/env python3
"""Ardour itself with the shipped VST3 bundle, headless: Ardour's scanner
indexes the bundle, its Lua session tool (ardour7-lua, Dummy back end) runs
ardour/session_round.lua, and this checks what it left behind:
  - the plug-in is made from the scan and runs on a track while two seconds
    of the back end's sine sweep are recorded;
  - the exports with the plug-in in Send and in Receive (no session joined)
    are bit for bit the export with it bypassed, and not silent;
  - the saved session holds the plug-in's 60-byte state with the values set
    (Receive, a 800 ms buffer), and loading the session gives them back.
Two faults of Ardour 7.3's own are kept out of the way. Its export writes an
error line for each export format whose encoder is missing (Debian's has no
MP3) on a stream its MIDI patch thread writes too, and that race corrupted
its heap in one run of two or three, with or without our plug-in: the tool
runs here with its data folder but an export folder holding only our format
(what the ardour7-lua wrapper sets, less that folder). And its own close and
exit hang or crash, so each run is ended once its script printed "done". A
sanitizer build's bundle is not tried: the tool does not start with the
sanitizer runtime preloaded. A missing Ardour fails under CI=true and skips
(exit 77) elsewhere.

Usage: ardour_session_test.py VST3_BUNDLE [SANITIZER_RUNTIME]
"""
import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

from check_lines import check, failures

ARDOUR_LIBS = "/usr/lib/ardour7"
ARDOUR_DATA = "/usr/share/ardour7"
ARDOUR_LUA = os.path.join(ARDOUR_LIBS, "luasession")  # what /usr/bin/ardour7-lua starts
ARDOUR_SCANNER = os.path.join(ARDOUR_LIBS, "ardour-vst3-scanner")
HERE = os.path.dirname(os.path.abspath(__file__))
PRESET = "0c5d8a47-9e33-4f6b-8d1a-7b2e4f6a1c93"  # ardour/float_wav.preset: 32-bit float, no dither
CLASS_ID = "F2AEE70D00DE4F4E48616C7648765373"


def differences(got, want):
    """Where two exports part, for a failure's line: empty when they agree."""
    if got == want:
        return ""
    n = min(len(got), len(want))
    differ = [i for i in range(n) if got[i] != want[i]]
    first = differ[0] if differ else n
    return (f" (lengths {len(got)} and {len(want)}; {len(differ)} samples differ, the first at {first}: "
            f"{got[first] if first < len(got) else None} against {want[first] if first < len(want) else None})")


def run_phase(phase, env, work):
    """Runs one phase of the script up to its "done" line; its printed lines."""
    proc = subprocess.Popen([ARDOUR_LUA, os.path.join(HERE, "ardour", "session_round.lua")],
                            env=dict(env, HV_ARDOUR_PHASE=phase, HV_ARDOUR_DIR=work, HV_ARDOUR_PRESET=PRESET),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    watchdog = threading.Timer(180, proc.kill)
    watchdog.start()
    lines = []
    for line in proc.stdout:
        lines.append(line.rstrip("\n"))
        if line.strip() == "done":
            break
    proc.kill()
    proc.wait()
    watchdog.cancel()
    steps = [l for l in lines if l.startswith(("ok   ", "FAIL "))]
    for l in steps:
        print(f"{phase}: {l}")
    if not check("done" in lines, f"the {phase} run reached its end"):
        print("\n".join(lines[-40:]))
    return lines


def wav_chunks(path):
    data = open(path, "rb").read()
    chunks, at = {}, 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        chunks[cid] = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return chunks


def samples(path):
    pcm = wav_chunks(path).get(b"data", b"")
    return struct.unpack(f"<{len(pcm) // 4}f", pcm)


def saved_state(session_file):
    """The component state in the session's first VST3 processor, or None."""
    text = open(session_file).read()
    m = re.search(r"<chunk>([A-Za-z0-9+/=]+)</chunk>", text)
    if not m:
        return None
    blob = base64.b64decode(m.group(1))
    if not blob.startswith(b"VST3") or CLASS_ID.encode() not in blob[:48]:
        return None
    # "List", a count, then entries of an id and a 64-bit offset and size.
    at = blob.find(b"List")
    count = struct.unpack("<i", blob[at + 4:at + 8])[0]
    for i in range(count):
        entry = at + 8 + i * 20
        cid, offset, size = blob[entry:entry + 4], *struct.unpack("<qq", blob[entry + 4:entry + 20])
        if cid == b"Comp":
            return blob[offset:offset + size]
    return None


def main():
    bundle = sys.argv[1]
    missing = [p for p in (ARDOUR_LUA, ARDOUR_SCANNER) if not os.access(p, os.X_OK)]
    if missing:
        print("missing: " + ", ".join(missing) + " (Debian ardour; scripts/setup installs it)")
        return 1 if os.environ.get("CI") == "true" else 77

    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, "home")
        env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        env.pop("LD_PRELOAD", None)
        installed = os.path.join(home, ".vst3", "HalvernSession.vst3")
        shutil.copytree(bundle, installed)
        # Ardour's data folder, its export formats replaced by ours.
        data = os.path.join(tmp, "ardour-data")
        os.makedirs(os.path.join(data, "export"))
        for name in os.listdir(ARDOUR_DATA):
            if name != "export":
                os.symlink(os.path.join(ARDOUR_DATA, name), os.path.join(data, name))
        for name in ("float_wav.format", "float_wav.preset"):
            shutil.copy(os.path.join(HERE, "ardour", name), os.path.join(data, "export"))
        env.update(LD_LIBRARY_PATH=ARDOUR_LIBS, ARDOUR_DATA_PATH=data, ARDOUR_CONFIG_PATH="/etc/ardour7",
                   ARDOUR_DLL_PATH=ARDOUR_LIBS, VAMP_PATH=os.path.join(ARDOUR_LIBS, "vamp"))
        scan = subprocess.run([ARDOUR_SCANNER, "-f", installed], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        if not check(scan.returncode == 0 and "Saved VST3 plugin cache" in scan.stdout + scan.stderr,
                     "Ardour's scanner indexes the bundle"):
            print(scan.stdout + scan.stderr)
            return 1

        work = os.path.join(tmp, "work")
        for name in ("send", "receive", "bypass"):
            os.makedirs(os.path.join(work, name))
        made = run_phase("make", env, work)
        if "done" in made:
            exports = {n: os.path.join(work, n, "export.wav") for n in ("send", "receive", "bypass")}
            if check(all(os.path.exists(p) for p in exports.values()), "three exports written"):
                bypass = samples(exports["bypass"])
                check(len(bypass) >= 2 * 48000 and max(abs(s) for s in bypass) > 0.1,
                      f"the bypassed export carries the sweep ({len(bypass) // 2} frames)")
                for mode in ("send", "receive"):
                    got = samples(exports[mode])
                    check(got == bypass, f"the {mode} export equals the bypassed one bit for bit" + differences(got, bypass))
            session_file = os.path.join(work, "session", "take.ardour")
            state = saved_state(session_file) if os.path.exists(session_file) else None
            if check(state is not None and len(state) == 60, "the saved session holds the plug-in's 60-byte state"):
                values = struct.unpack("<6d", state[:48])
                check(values[0] == 1 and values[4] == 800, f"the state holds Receive and an 800 ms buffer: {values}")
            loaded = run_phase("load", env, work)
            check("value mode 1.0" in loaded and "value buffer 800.0" in loaded,
                  "the loaded session gives the plug-in Receive and 800 ms back")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
