# Sourced by ./run: starts the development backend when the build names no account backend.
# The backend follows the process that sourced this file (its pid survives `exec`), so it ends
# with the client even when the script has replaced itself with the client binary.

veyra_start_dev_backend() {
  local root="${VEYRA_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
  local settings="${VEYRA_SETTINGS:-$root/deploy/settings.json}"
  local port="${VEYRA_DEV_BACKEND_PORT:-8080}"
  local configured
  configured="$(node -e 'const s=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));process.stdout.write(String(s.domesticBaseUrl||s.bootstrapBaseUrl||""))' "$settings")" || return 1
  if [ -n "$configured" ]; then
    echo "dev-backend: not started, the build names a backend ($configured)"
    return 0
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "dev-backend: 127.0.0.1:$port is already answering; leaving it be"
    return 0
  fi
  local log="${VEYRA_DEV_BACKEND_LOG:-$root/build/dev-backend.log}"
  mkdir -p "$(dirname "$log")"
  node "$root/tools/dev-backend/server.mjs" --port "$port" --parent-pid "$$" >"$log" 2>&1 &
  VEYRA_DEV_BACKEND_PID=$!
  trap 'kill "$VEYRA_DEV_BACKEND_PID" 2>/dev/null' EXIT
  local i
  for i in $(seq 1 50); do
    if grep -q 'demo invite code' "$log" 2>/dev/null; then
      grep 'listening on\|demo invite code' "$log"
      return 0
    fi
    if ! kill -0 "$VEYRA_DEV_BACKEND_PID" 2>/dev/null; then
      echo "dev-backend: failed to start, see $log" >&2
      cat "$log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "dev-backend: no answer within 5 s, see $log" >&2
  return 1
}
