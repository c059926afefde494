#!/usr/bin/env bash
# Builds the .deb from a build directory (with the core built from core/), installs it on
# this machine, checks what a user gets, and removes it again. Prints one line per check,
# "ok NAME" or "FAIL NAME: why". Needs root and dpkg; one run at a time per machine.
set -uo pipefail
build="${1:?usage: deb-check.sh <build dir>}"
build="$(cd "$build" && pwd)"
source "$(dirname "$0")/setup.sh"

check() {  # name command...
  local name="$1"; shift
  local out
  if out=$("$@" 2>&1); then echo "ok $name"; else echo "FAIL $name: $(tr '\n' ' ' <<<"$out" | cut -c1-300)"; fi
}

exec 9>/tmp/veyra-deb-check.lock
flock -w 900 9 || { echo "FAIL lock: another package check holds /tmp/veyra-deb-check.lock"; exit 0; }

work=$(mktemp -d /tmp/veyra-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1); then
  echo "FAIL package: $(tail -n 5 "$work/cpack.log" | tr '\n' ' ')"
  exit 0
fi
deb=$(ls "$work"/veyra_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL package: no veyra_*.deb"; exit 0; }
echo "ok package"

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }
check "install" apt_get install "$deb"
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
check "core carries cap_net_admin" bash -c 'getcap /opt/veyra/sing-box | grep -q cap_net_admin'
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

check "remove" apt_get purge veyra
leftovers() {
  local left
  left=$(ls -d /opt/veyra "$app" /usr/share/icons/hicolor/*/apps/com.korrin.vpn.client.desktop.* 2>/dev/null)
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
  ! dpkg-query -W veyra >/dev/null 2>&1 || dpkg-query -W -f='${Status}' veyra | grep -q 'not-installed'
}
check "removal leaves nothing behind" leftovers
