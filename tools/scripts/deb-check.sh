#!/usr/bin/env bash
# Builds the .deb from a build directory (with the core built from core/), runs lintian on it,
# installs it on this machine, checks what a user gets (and what an account outside the group
# veyra does not), and removes it again. Prints one line per check,
# "ok NAME" or "FAIL NAME: why", and notes for the log as lines starting "# ". Needs root and
# dpkg; one run at a time per machine.
set -uo pipefail
build="${1:?usage: deb-check.sh <build dir>}"
build="$(cd "$build" && pwd)"
source "$(dirname "$0")/setup.sh"

check() {  # name command...
  local name="$1"; shift
  local out
  if out=$("$@" 2>&1); then echo "ok $name"; else echo "FAIL $name: $(tr '\n' ' ' <<<"$out" | cut -c1-300)"; fi
}

# What a check wants the log to keep besides its verdict: lines starting "# ", outside the count.
exec 8>&1
note() { sed 's/^/# /' >&8; }

exec 9>/tmp/veyra-deb-check.lock
flock -w 900 9 || { echo "FAIL lock: another package check holds /tmp/veyra-deb-check.lock"; exit 0; }

work=$(mktemp -d /tmp/veyra-deb-XXXXXX)
chmod 0755 "$work"
# The person who installs the package (as sudo names them), an account of this check's own,
# removed at the end; `nobody` stands for every account outside the group.
member="veyra-chk$$"
cleanup() {
  userdel -r "$member" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
useradd --no-create-home --shell /usr/sbin/nologin "$member" || echo "FAIL test account: useradd $member"

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1); then
  echo "FAIL package: $(tail -n 5 "$work/cpack.log" | tr '\n' ' ')"
  exit 0
fi
deb=$(ls "$work"/veyra_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL package: no veyra_*.deb"; exit 0; }
echo "ok package"

# Debian's own checker: no error, and what it says goes to the log. Its overrides in the
# package name each choice made on purpose.
lintian_clean() {
  lintian --fail-on error --info "$deb" >"$work/lintian.txt" 2>&1
  local rc=$?
  sed 's/^/lintian: /' "$work/lintian.txt" | note
  [ "$rc" -eq 0 ] || { grep '^E:' "$work/lintian.txt"; return 1; }
}
check "lintian finds no error" lintian_clean

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }
getent group veyra >/dev/null && echo "FAIL clean start: a group veyra exists before the install"
check "install" env SUDO_USER="$member" DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq install "$deb"
app=/usr/share/applications/com.korrin.vpn.client.desktop.desktop
check "desktop entry validates" desktop-file-validate "$app"
icons_present() {
  local d=/usr/share/icons/hicolor
  for f in 32x32/apps/com.korrin.vpn.client.desktop.png 128x128/apps/com.korrin.vpn.client.desktop.png \
           128x128@2/apps/com.korrin.vpn.client.desktop.png 256x256/apps/com.korrin.vpn.client.desktop.png \
           scalable/apps/com.korrin.vpn.client.desktop.svg; do
    [ -s "$d/$f" ] || { echo "missing $d/$f"; return 1; }
  done
}
check "icons installed" icons_present
check "rule set installed" test -s /opt/veyra/resources/geoip-ru.srs
core_rights() {  # expected "owner:group mode"
  local got; got="$(stat -c '%U:%G %a' /opt/veyra/sing-box)"
  [ "$got" = "$1" ] || { echo "owner, group, mode: $got, expected $1"; return 1; }
  getcap /opt/veyra/sing-box | grep -q 'cap_net_admin[=+]ep' || { echo "capabilities: $(getcap /opt/veyra/sing-box)"; return 1; }
}
check "core is root:veyra 0750 with cap_net_admin" core_rights "root:veyra 750"
check "the installing user joined the group" bash -c "id -nG '$member' | tr ' ' '\n' | grep -qx veyra"
check "copyright and changelog installed" test -s /usr/share/doc/veyra/copyright -a -s /usr/share/doc/veyra/changelog.gz
our_core() {
  local line
  line=$(/opt/veyra/sing-box version | head -n 1)
  [[ "$line" =~ ^sing-box\ version\ 1\.13\.[0-9]+\ \(Veyra\ build ]] || { echo "version line: $line"; return 1; }
}
check "core is our 1.13 build" our_core
depends_declared() { dpkg-query -W -f='${Depends}' veyra | grep -q libwebkit2gtk-4.1; }
check "dependencies declared" depends_declared

# The installed program starts: its window is up and it is still running a few seconds later.
starts() {
  local home; home=$(mktemp -d "$work/home-XXXXXX")
  XDG_DATA_HOME="$home" /opt/veyra/veyra >"$work/run.log" 2>&1 &
  local pid=$! up=""
  for _ in $(seq 100); do
    if xdotool search --pid "$pid" --name '^Veyra$' >/dev/null 2>&1; then up=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  sleep 1
  if [ -z "$up" ] || ! kill -0 "$pid" 2>/dev/null; then cat "$work/run.log"; kill "$pid" 2>/dev/null; return 1; fi
  kill "$pid"; wait "$pid" 2>/dev/null
  return 0
}
check "installed program starts" veyra_with_display starts

# The core as an account would run it (runuser: the account's own groups, as a sign-in gives
# them; setpriv here was seen to start a program its account may not execute): in network and mount namespaces of the check's own, so
# no TUN or rule can reach this machine. /dev/net/tun is 0600 on these machines (0666 on a
# Debian desktop, which is what makes the capability everyone's there); the mount namespace
# gets a 0666 node of the same device, so the group is the only thing in the way.
cat >"$work/tun.json" <<'JSON'
{"log":{"level":"error"},"inbounds":[{"type":"tun","tag":"tun-in","interface_name":"vcheck0","address":["172.19.0.1/30"],"auto_route":true}],"outbounds":[{"type":"direct","tag":"direct"}]}
JSON
chmod 0644 "$work/tun.json"
core_as() {  # account: runs the core as that account, then prints "link" and "rules" as the namespace has them
  unshare --net --mount bash -c '
    ip link set lo up
    mount -t tmpfs -o mode=0755 none /dev/net && mknod -m 0666 /dev/net/tun c 10 200
    rules_before=$(ip rule | wc -l)
    runuser -u "$1" -- /opt/veyra/sing-box run -c "$2" >/dev/null 2>"$3" &
    pid=$!
    for _ in $(seq 50); do ip link show vcheck0 >/dev/null 2>&1 && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    ip link show vcheck0 >/dev/null 2>&1 && echo link
    [ "$(ip rule | wc -l)" -gt "$rules_before" ] && echo rules
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    true' core_as "$1" "$work/tun.json" "$work/core-$1.err"
}
outsider_refused() {
  local got; got=$(core_as nobody)
  [ -z "$got" ] || { echo "nobody got: $got"; return 1; }
  grep -q 'Permission denied' "$work/core-nobody.err" || { echo "not refused by the system: $(cat "$work/core-nobody.err")"; return 1; }
  echo "nobody running the core sees: $(cat "$work/core-nobody.err")" | note
}
check "an account outside the group cannot run the core (no TUN, no rule)" outsider_refused
member_tunnels() {
  local got; got=$(core_as "$member")
  [ "$got" = $'link\nrules' ] || { echo "a member got: '$got' $(head -c 300 "$work/core-$member.err")"; return 1; }
}
check "a member of the group opens a TUN and its rules" member_tunnels

# What the installed host tells an account outside the group when it connects: the command
# harness placed beside the installed core for this check alone.
host_tells_outsider() {
  local harness=/opt/veyra/veyra-cmd-check home="$work/nobody-home"
  [ -x "$build/bin/veyra-cmd" ] || { echo "no $build/bin/veyra-cmd"; return 1; }
  install -m 0755 "$build/bin/veyra-cmd" "$harness"
  mkdir -p "$home" && chown nobody "$home"
  local out
  out=$(echo '{"id":1,"cmd":"connect","args":{"configJson":"{}","resetDiagnostics":true}}' |
        unshare --net runuser -u nobody -- env HOME="$home" XDG_DATA_HOME="$home" \
          timeout 20 "$harness" 2>/dev/null | head -n 1)
  rm -f "$harness"
  echo "the host answers nobody's connect: $out" | note
  grep -q 'sudo usermod -aG veyra nobody' <<<"$out" || { echo "answer: $out"; return 1; }
}
check "the host tells an outsider what to do" host_tells_outsider

# An administrator's choice of owner and mode for the core outlives a reinstall.
statoverride_kept() {
  dpkg-statoverride --update --add root veyra 0710 /opt/veyra/sing-box || return 1
  apt_get install --reinstall "$deb" || { dpkg-statoverride --remove /opt/veyra/sing-box; return 1; }
  local rc=0
  core_rights "root:veyra 710" || rc=1
  dpkg-statoverride --remove /opt/veyra/sing-box >/dev/null
  return $rc
}
check "dpkg-statoverride is kept over a reinstall" statoverride_kept

check "remove" apt_get purge veyra
leftovers() {
  local left
  left=$(ls -d /opt/veyra "$app" /usr/share/icons/hicolor/*/apps/com.korrin.vpn.client.desktop.* 2>/dev/null)
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
  ! dpkg-query -W veyra >/dev/null 2>&1 || dpkg-query -W -f='${Status}' veyra | grep -q 'not-installed'
}
check "removal leaves nothing behind" leftovers
check "purge removes the group it made" bash -c '! getent group veyra && [ ! -e /var/lib/veyra ]'

# A group the package did not make stays after a purge.
if groupadd --system veyra; then
  check "install beside an existing group" apt_get install "$deb"
  check "core is root:veyra with an existing group" core_rights "root:veyra 750"
  apt_get purge veyra >/dev/null 2>&1
  check "purge keeps a group it did not make" getent group veyra
  groupdel veyra 2>/dev/null
else
  echo "FAIL existing group: groupadd veyra"
fi
