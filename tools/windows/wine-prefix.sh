#!/usr/bin/env bash
# Makes the wine prefix the Windows build's tests run in (build/windows/wine unless WINEPREFIX
# names another), once: the first start of wine fills it, which tests running side by side
# must not race for.
#
#   tools/windows/wine-prefix.sh [prefix]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEPREFIX="${1:-${WINEPREFIX:-$ROOT/build/windows/wine}}"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or an HTML engine, and wine would offer to
# download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINELOADER="$wine"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  started=$SECONDS
  "$wine" wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w 2>/dev/null || wineserver -w 2>/dev/null || true
  printf '== wine prefix %s made in %s s\n' "$WINEPREFIX" $((SECONDS - started)) >&2
fi
# Go programs (the real core) need bcryptprimitives.dll, which wine 8.0 lacks.
dll="$WINEPREFIX/drive_c/windows/system32/bcryptprimitives.dll"
source_file="$ROOT/tools/windows/bcryptprimitives.c"
if [ ! -f "$dll" ] || [ "$source_file" -nt "$dll" ]; then
  x86_64-w64-mingw32-gcc-posix -shared -O2 -Wall -o "$dll" "$source_file" -lbcrypt -static-libgcc
fi
