# Shared by ./run, ./test, ./bench and ./fuzz: installs what is missing and builds.
# Sourced, not run.

VEYRA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

VEYRA_APT_PACKAGES=(
  libwebkit2gtk-4.1-dev libgtk-3-dev webkit2gtk-driver
  libboost1.81-dev libboost-json1.81-dev libboost-filesystem1.81-dev
  libsimdjson-dev libbrotli-dev libssl-dev libsodium-dev zlib1g-dev libcap-dev
  libgtest-dev libbenchmark-dev cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  xvfb xauth x11-utils xdotool xclip imagemagick chromium iproute2 openssl tcpdump nftables
  libarchive-dev desktop-file-utils libcap2-bin dpkg-dev fakeroot ccache
  libglib2.0-dev dbus-daemon lintian
)
# The Windows cross-build (preset `windows`): mingw-w64 with posix threads, wine to run its
# programs, and what tools/windows/deps.sh needs to build libraries from Debian's sources.
VEYRA_WINDOWS_APT_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine64 wine autoconf automake libtool make perl
)
VEYRA_APT_PACKAGES+=("${VEYRA_WINDOWS_APT_PACKAGES[@]}")

# The machine's Go lives outside the standard path on some images.
command -v go >/dev/null 2>&1 || [ ! -x /usr/local/go/bin/go ] || PATH="$PATH:/usr/local/go/bin"

veyra_log() { printf '\n== %s\n' "$*" >&2; }

veyra_ensure_packages() {
  local missing=()
  for p in "${VEYRA_APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    veyra_log "installing Debian packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
      "${missing[@]}" >&2
  fi
}

veyra_ensure_npm() {
  local stamp="$VEYRA_ROOT/ui/node_modules/.veyra-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$VEYRA_ROOT/ui/package-lock.json" "$stamp"; then
    veyra_log "npm ci"
    (cd "$VEYRA_ROOT/ui" && npm ci --no-audit --no-fund >&2) && cp "$VEYRA_ROOT/ui/package-lock.json" "$stamp"
  fi
}

# The Go toolchain as the core's build runs it: the same flags and our patches to its modules
# (core/patched-go), so that tests and builds share one build cache, and never a toolchain other
# than the machine's own.
veyra_go() {
  CGO_ENABLED=0 GOFLAGS="-mod=readonly -trimpath" GOTOOLCHAIN=local "$VEYRA_ROOT/core/patched-go" "$@"
}

# Builds the front end, then the host (which embeds the front end) with the given preset.
veyra_build() {
  local preset="$1"
  veyra_log "building the front end"
  (cd "$VEYRA_ROOT/ui" && npx vite build --logLevel warn >&2) || return 1
  veyra_log "building the host ($preset)"
  cmake --preset "$preset" -S "$VEYRA_ROOT" >/dev/null || return 1
  cmake --build --preset "$preset" -j "$(nproc)" >&2 || return 1
}

# Runs a command with an X display: the caller's, or a private Xvfb for the command's life.
veyra_with_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then "$@"; return; fi
  local n=$((90 + RANDOM % 400))
  while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  local xpid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  DISPLAY=":$n" "$@"
  local rc=$?
  kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null
  return $rc
}
