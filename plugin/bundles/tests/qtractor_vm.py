"""A small QEMU guest that boots Debian's own kernel on the host's root file
system, shared read-only over 9p, so that programs needing kernel devices
this host lacks (the ALSA sequencer) run as installed here. The guest's
init is qtractor/first_stage.sh in an initramfs made here; it hands over to
a stage script of the caller's, which writes what it leaves behind to a
shared writable folder, mounted in the guest at /tmp/out.
"""
import glob
import os
import re
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The drivers the first stage loads for the 9p root; their dependencies are
# read from the kernel's modules.dep.
ROOT_MODULES = ("virtio_pci", "9pnet_virtio", "9p")
PACKAGES = "linux-image-amd64, qemu-system-x86, busybox-static"  # scripts/packages.d/plugin-hosts.txt


def kernel():
    """The newest installed kernel with its modules: (vmlinuz, modules folder), or None."""
    found = []
    for image in glob.glob("/boot/vmlinuz-*"):
        release = image[len("/boot/vmlinuz-"):]
        if os.path.isfile(os.path.join("/lib/modules", release, "modules.dep")):
            found.append((tuple(int(n) for n in re.findall(r"\d+", release)), image, release))
    if not found:
        return None
    _, image, release = max(found)
    return image, os.path.join("/lib/modules", release)


def missing():
    """What the guest needs and this machine lacks, as text; empty when all is here."""
    lack = []
    if not kernel():
        lack.append("a kernel in /boot with its /lib/modules")
    for tool in ("/usr/bin/qemu-system-x86_64", "/bin/busybox"):
        if not os.access(tool, os.X_OK):
            lack.append(tool)
    return ", ".join(lack)


def module_order(modules_dir, names):
    """The .ko paths (relative to modules_dir) of names and what they need, dependencies first."""
    deps = {}
    for line in open(os.path.join(modules_dir, "modules.dep")):
        path, _, needs = line.partition(":")
        deps[path] = needs.split()
    by_name = {os.path.basename(p).split(".ko")[0].replace("-", "_"): p for p in deps}
    order = []

    def visit(path):
        if path in order:
            return
        for need in reversed(deps[path]):  # modules.dep lists the nearest need first
            visit(need)
        order.append(path)

    for name in names:
        visit(by_name[name.replace("-", "_")])
    return order


def cpio_newc(entries):
    """An uncompressed newc archive of (name, mode, data) entries."""
    out = bytearray()
    for ino, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], start=1):
        encoded = name.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
        out += b"070701" + b"".join(b"%08X" % f for f in fields) + encoded
        out += b"\0" * (-len(out) % 4) + data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def make_initramfs(path, modules_dir):
    order = module_order(modules_dir, ROOT_MODULES)
    entries = [(d, 0o40755, b"") for d in ("bin", "proc", "sys", "dev", "host", "modules")]
    entries.append(("bin/busybox", 0o100755, open("/bin/busybox", "rb").read()))
    entries.append(("init", 0o100755, open(os.path.join(HERE, "qtractor", "first_stage.sh"), "rb").read()))
    names = [os.path.basename(p) for p in order]
    entries.append(("modules.order", 0o100644, ("\n".join(names) + "\n").encode()))
    for rel, name in zip(order, names):
        entries.append(("modules/" + name, 0o100644, open(os.path.join(modules_dir, rel), "rb").read()))
    with open(path, "wb") as f:
        f.write(cpio_newc(entries))


def accelerator():
    """QEMU's accelerator options: KVM where the host's KVM runs a stock
    kernel (Intel's or AMD's hardware virtualisation), else QEMU's own
    translation. A KVM of another kind (such as a paravirtual one that needs
    a guest kernel built for it) never gets past the kernel's first page, so
    it is not used."""
    hardware = any(os.path.isdir(f"/sys/module/{m}") for m in ("kvm_intel", "kvm_amd"))
    if hardware and os.access("/dev/kvm", os.R_OK | os.W_OK):
        return ["-enable-kvm", "-cpu", "host"], "kvm"
    return ["-accel", "tcg,thread=multi", "-cpu", "max"], "tcg"


def run_guest(stage, out_dir, work, args="", memory_mb=1024, cpus=4, timeout=240):
    """Boots the guest with stage (a script path on this host's root) and
    args (one word, for the stage) and waits for it to power off.
    Returns (seconds, console text, timed out, accelerator)."""
    image, modules_dir = kernel()
    initrd = os.path.join(work, "initramfs.cpio")
    make_initramfs(initrd, modules_dir)
    console = os.path.join(work, "console.log")
    accel, accel_name = accelerator()
    cmd = ["/usr/bin/qemu-system-x86_64", *accel, "-m", str(memory_mb), "-smp", str(cpus),
           "-nographic", "-no-reboot", "-nodefaults", "-serial", "file:" + console, "-monitor", "none",
           "-kernel", image, "-initrd", initrd,
           "-append", f"console=ttyS0 quiet mitigations=off panic=-1 hv_stage={stage} hv_args={args}",
           "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
           "-virtfs", f"local,path={out_dir},mount_tag=out,security_model=none,multidevs=remap"]
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        qemu_text, _ = proc.communicate(timeout=timeout)
        timed_out = False
    except subprocess.TimeoutExpired:
        proc.kill()
        qemu_text, _ = proc.communicate()
        timed_out = True
    seconds = time.monotonic() - start
    text = open(console, errors="replace").read() if os.path.exists(console) else ""
    return seconds, qemu_text + text, timed_out, accel_name
