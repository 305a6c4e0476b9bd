#!/usr/bin/env python3
"""The shipped bundles load on a plain desktop: every library ldd finds for
them is one a default GNOME desktop has (desktop_libraries.txt), and none is
missing. The sanitizer's runtime, which a sanitizer build's bundles take
from the host that preloads it, is left out.

Usage: desktop_libraries_test.py LIST BUNDLE_MODULE...
"""
import os
import re
import subprocess
import sys

# The kernel's and the loader's own, and the sanitizer runtimes.
ALWAYS = re.compile(r"^(linux-vdso\.so\.\d+|ld-linux-x86-64\.so\.\d+|libclang_rt\..*|lib[at]san\.so\.\d+|libubsan\.so\.\d+)$")


def needed(module):
    out = subprocess.run(["ldd", module], capture_output=True, text=True, check=True).stdout
    libs = {}
    for line in out.splitlines():
        line = line.strip()
        if not line:
            continue
        name = os.path.basename(line.split()[0])
        libs[name] = "not found" not in line
    return libs


def main():
    listed = {line.strip() for line in open(sys.argv[1]) if line.strip() and not line.startswith("#")}
    failures = []
    for module in sys.argv[2:]:
        for name, found in sorted(needed(module).items()):
            if ALWAYS.match(name):
                continue
            if not found:
                failures.append(f"{module}: {name} not found")
            elif name not in listed:
                failures.append(f"{module}: {name} is not on a default desktop")
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print(f"ok   {len(sys.argv) - 2} bundles need only a default desktop's libraries")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
