"""The "ok"/"FAIL" lines the bundle tests print, and the failures so far."""

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
    return ok
