#!/bin/sh
# The main job on a fresh machine: installs what bw-dump needs, builds it,
# installs the binary for an unprivileged user with mode 0500, and captures
# on the loopback of a private network namespace while a little traffic
# crosses it. The packets are shown by `tcpdump -r -` reading bw-dump's
# standard output. Needs root (it makes a user and a network namespace).
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build --target bw-dump -j"$(nproc)" >/dev/null

user=bw-dump-demo
made_user=""
if ! id "$user" >/dev/null 2>&1; then
  useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  made_user=1
fi
work=$(mktemp -d /tmp/bw-dump-demo.XXXXXX)
chmod 0755 "$work"
install -o "$user" -g "$user" -m 0500 build/agents/bw-dump/bw-dump "$work/bw-dump"
ns="bw-dump-demo-$$"
ip netns add "$ns"
ip -n "$ns" link set lo up
bwpid=""
cleanup() {
  [ -n "$bwpid" ] && kill "$bwpid" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
  [ -z "$made_user" ] || userdel "$user" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

mkfifo "$work/stream"
tcpdump -n -r - <"$work/stream" &
readerpid=$!
ip netns exec "$ns" setpriv --reuid="$user" --regid="$user" --init-groups \
  --inh-caps=+net_raw,+net_admin --ambient-caps=+net_raw,+net_admin \
  -- "$work/bw-dump" -i lo -f "tcp port 9000 or udp port 9999" >"$work/stream" &
bwpid=$!

sleep 1
# A little traffic on the namespace's loopback: three UDP datagrams and one
# short TCP exchange.
ip netns exec "$ns" python3 -c '
import socket
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for i in range(3):
    u.sendto(b"hello from the bw-dump demo %d" % i, ("127.0.0.1", 9999))
srv = socket.create_server(("127.0.0.1", 9000))
c = socket.create_connection(("127.0.0.1", 9000))
conn, _ = srv.accept()
c.sendall(b"ping")
conn.sendall(conn.recv(4))
c.recv(4)
c.close(); conn.close(); srv.close()
'
sleep 1
kill -INT "$bwpid"
wait "$bwpid" || true
bwpid=""
wait "$readerpid" || true
