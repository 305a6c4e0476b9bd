#!/usr/bin/env python3
"""What a host process can reach in the shipped bundles.

  - the dynamic symbol table holds exactly the entry points as definitions and
    no reference, weak or not, to a name of ours that another library could
    fill in, and no weak reference beyond the toolchain's own;
  - the bundle is stripped where the build type strips it, and keeps its
    symbols where it does not;
  - the bundle carries the libsecret store and not the in-memory test store
    (their type names, which stay in the stripped bundle);
  - a library preloaded into the host that defines the names the layers once
    took their test operations from changes nothing: hv-plugin-host lists and
    runs the bundle as without it, each test operation is refused and the
    library's functions are never called, while its constructor shows that the
    preload took effect.
Under a sanitizer build the host carries the sanitizer runtime itself, so the
preloaded library (built with the same flags) only follows it.

Usage: shipped_bundles_test.py CLAP VST3_BUNDLE HOST PRELOAD_LIBRARY STRIPPED(0|1)
"""
import os
import subprocess
import sys
import tempfile

failures = []
ENTRY_POINTS = {"clap": ["clap_entry"], "vst3": ["GetPluginFactory", "ModuleEntry", "ModuleExit"]}
# Weak references the compiler, the C++ runtime and the sanitizers make in any shared object.
TOOLCHAIN_WEAK = ("_ITM_", "__gmon_start__", "__cxa_", "__asan_", "__lsan_", "__ubsan_", "__sanitizer_")
PRELOADED = "test-hooks-preload: loaded"
HOOK_CALLED = "test-hooks-preload: hv_plugin_test_"
REFUSED = "(not a test flavour, or an unknown request)"
OPS = ["engine", "account", "pair"]


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + (f": {detail}" if detail and not ok else ""))
    if not ok:
        failures.append(what)


def dynamic_symbols(path):
    """(name, type letter) of every dynamic symbol, defined or not."""
    out = subprocess.run(["nm", "-D", path], capture_output=True, text=True, check=True).stdout
    symbols = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            symbols.append((fields[-1].split("@")[0], fields[-2]))
    return symbols


def has_symbol_table(path):
    out = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True, check=True).stdout
    return " .symtab " in out


def run_host(host, bundle, args, env):
    proc = subprocess.run([host, bundle] + args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


def check_symbols(name, module, kind, stripped):
    symbols = dynamic_symbols(module)
    defined = sorted(n for n, t in symbols if t not in ("U", "w", "v"))
    check(defined == ENTRY_POINTS[kind], f"{name} defines only its entry points", " ".join(defined))
    ours = sorted(n for n, _ in symbols if n.startswith(("hv_", "_ZN2hv", "_ZNK2hv")))
    check(not ours, f"{name} names none of our symbols for another library to fill in", " ".join(ours))
    weak = sorted(n for n, t in symbols if t in ("w", "v") and not n.startswith(TOOLCHAIN_WEAK))
    check(not weak, f"{name} has no weak reference beyond the toolchain's", " ".join(weak))
    check(has_symbol_table(module) != stripped, f"{name} is {'stripped' if stripped else 'not stripped'}")
    data = open(module, "rb").read()
    check(b"LibsecretCredentialStore" in data, f"{name} carries the libsecret store")
    check(b"MemoryCredentialStore" not in data, f"{name} carries no in-memory credential store")


def check_preload(name, bundle, host, preload, env):
    hooked = dict(env, LD_PRELOAD=" ".join(filter(None, [env.get("LD_PRELOAD", ""), preload])))
    runs = {"lists": ["--list"],
            "runs test operations": ["--seconds", "0.1"] + [a for op in OPS for a in ("--op", "0 " + op)]}
    for what, args in runs.items():
        plain_rc, plain_out, plain_err = run_host(host, bundle, args, env)
        rc, out, err = run_host(host, bundle, args, hooked)
        check(plain_rc == 0, f"{name}: the host {what}", plain_err.strip())
        check(PRELOADED in err, f"{name}: the library was preloaded while the host {what}", err.strip())
        check(HOOK_CALLED not in err, f"{name}: no preloaded hook called while the host {what}", err.strip())
        check((rc, out) == (plain_rc, plain_out), f"{name}: the host {what} as without the preload",
              f"exit {rc}, output:\n{out}\nwithout: exit {plain_rc}, output:\n{plain_out}")
        if args[0] != "--list":
            refused = [op for op in OPS if f" s {op} -> {REFUSED}" in out]
            check(refused == OPS, f"{name}: every test operation is refused", out.strip())


def main():
    clap, vst3, host, preload, stripped = sys.argv[1:6]
    stripped = stripped == "1"
    vst3_module = os.path.join(vst3, "Contents", "x86_64-linux", "HalvernSession.so")
    check_symbols("CLAP", clap, "clap", stripped)
    check_symbols("VST3", vst3_module, "vst3", stripped)
    with tempfile.TemporaryDirectory() as tmp:
        # A throwaway home and no session bus: the bundles' per-user store and
        # keyring reach nothing of the user's.
        env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(tmp, "no-bus"))
        env.pop("DISPLAY", None)
        check_preload("CLAP", clap, host, preload, env)
        check_preload("VST3", vst3, host, preload, env)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
