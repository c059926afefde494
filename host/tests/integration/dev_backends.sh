#!/usr/bin/env bash
# Two development backends for the updater's tests under wine, started by ctest beside the
# Windows test programs: a program under wine can start a Linux program but gets neither its
# output nor a handle to end it. Each backend ends with this ctest run at the latest.
#
#   dev_backends.sh start DIR   # their addresses, one a line, into DIR/urls
#   dev_backends.sh stop DIR
set -euo pipefail
what="$1" dir="$2"
server="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/tools/dev-backend/server.mjs"
names=(domestic bootstrap)

stop() {
  local pid_file
  for pid_file in "$dir"/*.pid; do
    [ -f "$pid_file" ] || continue
    kill "$(cat "$pid_file")" 2>/dev/null || true
    rm -f "$pid_file"
  done
  rm -f "$dir/urls"
}

case "$what" in
start)
  stop
  mkdir -p "$dir"
  for name in "${names[@]}"; do
    # The parent is ctest: if it never runs the stop step, the backend still ends with it.
    node "$server" --port 0 --quiet --parent-pid "$PPID" >"$dir/$name.log" 2>&1 </dev/null &
    echo $! >"$dir/$name.pid"
  done
  for name in "${names[@]}"; do
    for _ in $(seq 100); do
      grep -q 'listening on http://' "$dir/$name.log" && break
      sleep 0.1
    done
    url=$(grep -o 'http://[0-9.:]*' "$dir/$name.log" | head -n 1)
    if [ -z "$url" ]; then
      echo "the $name development backend did not start:" >&2
      cat "$dir/$name.log" >&2
      stop
      exit 1
    fi
    echo "$url" >>"$dir/urls.part"
  done
  mv "$dir/urls.part" "$dir/urls"
  ;;
stop) stop ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
