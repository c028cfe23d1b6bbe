#!/bin/sh
# Installs bw-dump from this folder on any Linux distribution on x86-64
# (the program is one static executable and needs no library of the system):
#
#   sudo ./install.sh [-p PREFIX] [-u USER]
#
# - creates the system user USER (default bw-dump) and its group, without a
#   home directory or a login shell, with useradd or, where there is none,
#   adduser; an existing user is kept as it is;
# - installs PREFIX/sbin/bw-dump (PREFIX default /usr/local) owned by that
#   user with mode 0500, and gives the file the capabilities
#   cap_net_raw,cap_net_admin+ep with setcap (from libcap);
# - installs the manual page as PREFIX/share/man/man1/bw-dump.1.
#
# Run it again to upgrade or repair: the result is the same. The program is
# put in place in one step (renamed over the old file), so a running capture
# keeps its file. Run bw-dump as that user:
#
#   sudo -u bw-dump /usr/local/sbin/bw-dump -i eth0 | tcpdump -n -r -
set -eu

prefix=/usr/local
account=bw-dump
here=$(cd "$(dirname "$0")" && pwd)

die() {
  echo "install.sh: $*" >&2
  exit 1
}

usage() {
  echo "usage: $0 [-p PREFIX] [-u USER]" >&2
  exit 2
}

while getopts p:u:h opt; do
  case "$opt" in
    p) prefix=$OPTARG ;;
    u) account=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || usage
case "$prefix" in
  /*) ;;
  *) die "the prefix must be an absolute path: $prefix" ;;
esac

[ "$(id -u)" -eq 0 ] || die "run me as root (I create a user and set file capabilities)"
[ -f "$here/bw-dump" ] || die "no bw-dump beside me in $here"

# The administration tools live in sbin, which a user's PATH may lack.
PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
export PATH

# Everything needed is checked before anything is changed.
command -v setcap >/dev/null ||
  die "setcap is missing; install it (Debian, Ubuntu: libcap2-bin; RHEL, Fedora, Amazon Linux: libcap; SUSE: libcap-progs) and run me again"
if ! id "$account" >/dev/null 2>&1; then
  command -v useradd >/dev/null || command -v adduser >/dev/null ||
    die "neither useradd nor adduser is there to create the user $account; install one (shadow-utils, passwd or adduser) or create the user yourself and run me again"
fi

if ! id "$account" >/dev/null 2>&1; then
  nologin=/bin/false
  for shell in /usr/sbin/nologin /sbin/nologin; do
    if [ -x "$shell" ]; then
      nologin=$shell
      break
    fi
  done
  if command -v useradd >/dev/null; then
    # An existing group of that name becomes the user's group.
    if getent group "$account" >/dev/null 2>&1; then
      group_option="-g $account"
    else
      group_option="-U"
    fi
    # shellcheck disable=SC2086
    useradd -r $group_option -M -d /nonexistent -s "$nologin" -c "bw-dump packet capture" "$account" ||
      die "useradd could not create the user $account"
  else
    # Debian's adduser.
    adduser --system --group --quiet --no-create-home --home /nonexistent \
      --shell "$nologin" --gecos "bw-dump packet capture" "$account" ||
      die "adduser could not create the user $account"
  fi
  echo "install.sh: created the system user $account"
fi
group=$(id -gn "$account")

bindir="$prefix/sbin"
bin="$bindir/bw-dump"
mandir="$prefix/share/man/man1"
mkdir -p "$bindir"
new="$bindir/.bw-dump.new.$$"
trap 'rm -f "$new"' EXIT
trap 'exit 1' INT TERM HUP
# Owner first, then the mode, then the capabilities: a change of owner
# clears them.
install -o "$account" -g "$group" -m 0500 "$here/bw-dump" "$new"
if ! setcap cap_net_raw,cap_net_admin+ep "$new"; then
  die "setcap could not give $bin the capabilities cap_net_raw,cap_net_admin (does the file system under $bindir keep extended attributes?); nothing was changed there"
fi
mv -f "$new" "$bin"

if [ -f "$here/bw-dump.1" ]; then
  mkdir -p "$mandir"
  install -m 0644 "$here/bw-dump.1" "$mandir/bw-dump.1"
fi

echo "install.sh: installed $bin (owner $account:$group, mode 0500, capabilities cap_net_raw,cap_net_admin)"
echo "install.sh: run it as $account, e.g. sudo -u $account $bin -i eth0 | tcpdump -n -r -"
