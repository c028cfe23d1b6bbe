#!/bin/busybox sh
# The first process of a test virtual machine: mounts what the program
# reads, brings the loopback up, runs the harness's /cases.sh and powers the
# machine off. What the cases report goes to the console between markers
# (vm.py reads them back):
#   @@FILE NAME / base64 lines / @@END NAME   a file of the guest
#   @@STATUS NAME N                            an exit status
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
ip link set lo up

# report_file NAME PATH; report_status NAME N
report_file() {
  echo "@@FILE $1"
  base64 "$2"
  echo "@@END $1"
}
report_status() {
  echo "@@STATUS $1 $2"
}

# wait_for_text PATH TEXT: up to 10 s for TEXT to show in PATH.
wait_for_text() {
  i=0
  while [ $i -lt 100 ]; do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

# wait_for_size PATH BYTES: up to 10 s for PATH to hold more than BYTES.
wait_for_size() {
  i=0
  while [ $i -lt 100 ]; do
    [ "$(wc -c <"$1")" -gt "$2" ] && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

# net_up: loads the network card's modules in their order and gives it the
# address user-mode networking expects (the host is 10.0.2.2).
net_up() {
  while read -r m; do
    insmod "/lib/modules/$m.ko" || return 1
  done </lib/modules/order
  ip link set eth0 up && ip addr add 10.0.2.15/24 dev eth0
}

# A line of its own, whatever the firmware printed last.
echo
echo "@@UP $(uname -r) $(uname -m)"
. /cases.sh
echo "@@DONE"
poweroff -f
