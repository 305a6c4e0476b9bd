#!/bin/bash
# The guest's second stage, run by first_stage.sh on the host's root (read
# only): the kernel's own file systems, tmpfs where programs write, the
# shared output folder at /tmp/out, the sound sequencer, then the driver
# (drive.py, its arguments after hv_args= on the kernel's command line, one
# comma-separated list), and power off.
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/shm /dev/pts
mount -t tmpfs shm /dev/shm
mount -t devpts pts /dev/pts
for d in /tmp /run /var/tmp /root; do mount -t tmpfs tmp "$d"; done
mkdir -p /tmp/out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 out /tmp/out
modprobe snd-seq
here=$(dirname "$0")
args=$(sed -n 's/.*hv_args=\([^ ]*\).*/\1/p' /proc/cmdline | tr ',' ' ')
# shellcheck disable=SC2086  # the arguments are one word each, split on purpose
python3 "$here/drive.py" $args > /tmp/out/drive.log 2>&1
echo $? > /tmp/out/drive.rc
sync
echo o > /proc/sysrq-trigger
sleep 30
