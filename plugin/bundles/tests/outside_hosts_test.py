#!/usr/bin/env python3
"""The bundles as outside hosts and tools see them.

  - the test flavours export exactly the entry points and
    "hv_plugin_test_setup" (the shipped bundles' symbols are
    shipped_bundles_test.py's);
  - Ardour's ardour-vst3-scanner indexes the VST3 bundle into its cache under
    XDG_CACHE_HOME (name, vendor, 2 in, 2 out);
  - Qtractor's qtractor_plugin_scan reads the CLAP bundle: its whole line
    (name, ports, six parameters, the editor, state, file and index).
The scanners are not sanitizer builds: for a sanitizer build of the bundles
the sanitizer runtime is preloaded. A missing scanner fails under CI=true and
skips (exit 77) elsewhere.

Usage: outside_hosts_test.py CLAP VST3_BUNDLE TEST_CLAP TEST_VST3_BUNDLE [SANITIZER_RUNTIME]
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import threading

from check_lines import check, failures

ARDOUR_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
QTRACTOR_SCANNER = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan"


def exports(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True).stdout
    return sorted(line.split()[-1] for line in out.splitlines() if line.strip())


def vst3_module(bundle):
    return os.path.join(bundle, "Contents", "x86_64-linux", "HalvernSession.so")


def main():
    clap, vst3, test_clap, test_vst3 = sys.argv[1:5]
    runtime = sys.argv[5] if len(sys.argv) > 5 else ""
    seam = "hv_plugin_test_setup"
    check(exports(test_clap) == sorted(["clap_entry", seam]), "test CLAP adds only the seam")
    check(exports(vst3_module(test_vst3)) == sorted(["GetPluginFactory", "ModuleEntry", "ModuleExit", seam]),
          "test VST3 adds only the seam")

    missing = [s for s in (ARDOUR_SCANNER, QTRACTOR_SCANNER) if not os.access(s, os.X_OK)]
    if missing:
        print("missing: " + ", ".join(missing) + " (Debian ardour, qtractor; scripts/setup installs them)")
        if os.environ.get("CI") == "true":
            failures.append("scanners missing")
        elif not failures:
            return 77

    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=tmp, APPDATA=tmp, XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), ASAN_OPTIONS="detect_leaks=0")
        if runtime:
            env["LD_PRELOAD"] = runtime
        if ARDOUR_SCANNER not in missing:
            # Ardour starts its tools with its own library folder on the path.
            ardour_env = dict(env, LD_LIBRARY_PATH=os.path.dirname(ARDOUR_SCANNER))
            # Under the preloaded sanitizer runtime this scanner writes its cache and
            # then may not exit (p11-kit's exit handler waits on glibc's locale
            # lock); the cache is what Ardour reads, so the scan counts once it is
            # written, and a scanner still running a second after it said so (or
            # 20 s after its start) is stopped.
            proc = subprocess.Popen([ARDOUR_SCANNER, "-f", vst3], env=ardour_env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            watchdog = threading.Timer(20, proc.kill)
            watchdog.start()
            lines = []
            for line in proc.stdout:
                lines.append(line)
                if "Saved VST3 plugin cache" in line:
                    break
            try:
                proc.wait(timeout=1)
                exited = proc.returncode >= 0
            except subprocess.TimeoutExpired:
                proc.kill()
                exited = False
            watchdog.cancel()
            lines.extend(proc.stdout)
            proc.wait()
            output = "".join(lines)
            caches = glob.glob(os.path.join(tmp, "cache", "ardour*", "vst", "*.v3i"))
            text = open(caches[0]).read() if caches else ""
            ok = len(caches) == 1 and (not exited or proc.returncode == 0)
            check(ok, "ardour-vst3-scanner wrote one cache file")
            if not exited:
                print("note: ardour-vst3-scanner did not exit after writing its cache" +
                      (" (sanitizer runtime preloaded)" if runtime else ""))
            if not ok:
                print(output)
            for field in ('name="Halvern Session"', 'vendor="Halvern"', 'n_inputs="2"', 'n_outputs="2"',
                          'uid="F2AEE70D00DE4F4E48616C7648765373"', 'version="0.4.7"'):
                check(field in text, "Ardour's cache holds " + field)
        if QTRACTOR_SCANNER not in missing:
            run = subprocess.run([QTRACTOR_SCANNER], input="CLAP:" + clap + "\n", env=env, capture_output=True,
                                 text=True, timeout=120)
            # "CLAP|name|audio in:out|midi in:out|params in:out|flags|file|index|id", read
            # whole: the flags say whether Qtractor offers the editor ("GUI"), state
            # ("EXT") and real-time use ("RT"); the id is a hash Qtractor seeds anew
            # each run, so only its form is fixed.
            line = run.stdout.strip()
            fields = line.split("|")
            want = ["CLAP", "Halvern Session", "2:2", "0:0", "6:0", "GUI,EXT,RT", clap, "0"]
            check(len(fields) == 9 and fields[:8] == want and re.fullmatch(r"0x[0-9a-f]{1,8}", fields[8]) is not None,
                  "qtractor_plugin_scan lists name, 2:2 audio, no MIDI, six parameters, the editor, state: " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
