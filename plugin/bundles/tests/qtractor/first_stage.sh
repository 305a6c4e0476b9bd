#!/bin/busybox sh
# shellcheck shell=dash
# The guest's first init, inside its initramfs: loads the drivers of the
# host's root file system (9p over virtio), mounts that root read-only and
# hands over to the script named on the kernel's command line (hv_stage=).
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
while read -r m; do insmod "/modules/$m" || echo "first stage: insmod $m failed"; done < /modules.order
stage=$(sed -n 's/.*hv_stage=\([^ ]*\).*/\1/p' /proc/cmdline)
mkdir -p /host
if ! mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=1048576,cache=loose hostroot /host; then
  echo "first stage: the host root did not mount"; echo o > /proc/sysrq-trigger; sleep 5
fi
umount /proc /sys /dev
exec switch_root /host /bin/bash "$stage"
