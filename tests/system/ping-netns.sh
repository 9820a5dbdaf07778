#!/bin/bash
# Runs COMMAND inside a client network namespace made for this run: the client (192.0.2.2/24)
# reaches a peer namespace (192.0.2.1/24) over a veth pair, 192.0.2.77 is on the link but never
# answers, and 198.51.100.0/24 has no route. No veth end is in the machine's own namespace.
# The namespaces and /etc/netns/<client> are removed at exit. Exits 77 without root.
#   ping-netns.sh COMMAND [ARGS...]
set -u
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null 2>&1; then
    echo "ping-netns.sh: needs root and ip(8); skipped" >&2
    exit 77
fi
client="twping-c-$$"
peer="twping-p-$$"
cleanup() {
    ip netns del "$client" 2>/dev/null
    ip netns del "$peer" 2>/dev/null
    rm -rf "/etc/netns/$client"
}
trap cleanup EXIT
set -e
ip netns add "$client"
ip netns add "$peer"
ip -n "$client" link add v0 type veth peer name v1 netns "$peer"
ip -n "$client" link set lo up
ip -n "$peer" link set lo up
ip -n "$client" addr add 192.0.2.2/24 dev v0
ip -n "$peer" addr add 192.0.2.1/24 dev v1
ip -n "$client" link set v0 up
ip -n "$peer" link set v1 up
# A host name known only inside the client namespace.
mkdir -p "/etc/netns/$client"
printf '127.0.0.1 localhost\n192.0.2.1 peer.tarnwick.test\n' >"/etc/netns/$client/hosts"
set +e
ip netns exec "$client" env TARNWICK_NETNS="$client" "$@"
rc=$?
# The same probes as an ordinary user: ping then needs its file capability.
as_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody 2>/dev/null)" --clear-groups)
if [ $rc -eq 0 ] && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
  if ! "${as_nobody[@]}" test -x "$1"; then
    echo "ping-netns.sh: user nobody cannot run $1 here; the ordinary-user pass is left out"
  else
    echo "ping-netns.sh: again as user nobody"
    ip netns exec "$client" env TARNWICK_NETNS="$client" HOME=/nonexistent TMPDIR=/tmp \
        "${as_nobody[@]}" "$@"
    rc=$?
  fi
fi
exit $rc
