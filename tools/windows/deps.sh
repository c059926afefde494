#!/usr/bin/env bash
# Cross-builds the host's libraries for 64-bit Windows from Debian 12's own source packages,
# one library at a time, into a prefix named by a hash of the versions, the recipes and the
# compiler (static libraries, headers, pkg-config and CMake files), and points
# build/windows-deps/current at it. The prefixes live outside the clone, in
# ~/.cache/veyra/windows-deps (VEYRA_WINDOWS_DEPS_ROOT), so every clone of the same pins
# shares one build.
#
#   tools/windows/deps.sh          # builds what is missing; a second run builds nothing
#
# Sources come only from Debian's archive, through a private apt configuration (deb-src for
# bookworm, bookworm-updates and bookworm-security) kept under build/windows-deps/apt/; the
# machine's own /etc/apt is left as it is. Each library is stamped with its Debian version.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
DEPS_ROOT="${VEYRA_WINDOWS_DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/veyra/windows-deps}"
LINK_DIR="$ROOT/build/windows-deps"
JOBS="${VEYRA_WINDOWS_DEPS_JOBS:-2}"
TRIPLE=x86_64-w64-mingw32
CC="$TRIPLE-gcc-posix"
CXX="$TRIPLE-g++-posix"
TOOLCHAIN="$ROOT/cmake/windows/toolchain.cmake"

# The source packages and the versions bookworm carries. zlib, OpenSSL and brotli have newer
# security versions listed (1:1.2.13.dfsg-1+deb12u1, 3.0.22-1~deb12u2, 1.0.9-2+deb12u1) whose
# files the archive this machine reaches does not serve; these are the newest it does. A
# version the archive no longer holds stops the fetch: update the line, the prefix follows.
VERSIONS="
zlib 1:1.2.13.dfsg-1
libsodium 1.0.18-1+deb12u1
openssl 3.0.20-1~deb12u2
brotli 1.0.9-2
libarchive 3.6.2-1+deb12u5
simdjson 3.0.1-1
googletest 1.12.1-0.2
"

# Raised whenever a recipe below or the toolchain's flags change what gets built.
RECIPES=1
# The prefix is named by the versions, the recipes, the cross compiler and the toolchain
# file: changing any builds a fresh prefix beside the old one.
key=$( { printf '%s recipes %s\n' "$VERSIONS" "$RECIPES"; "$CXX" --version | head -n 1
         dpkg-query -W -f='${Version}\n' g++-mingw-w64-x86-64-posix 2>/dev/null; cat "$TOOLCHAIN"; } |
       sha256sum | cut -c1-16)
PREFIX="$DEPS_ROOT/$key"
SRC="$DEPS_ROOT/src"
APT="$DEPS_ROOT/apt"
STAMPS="$PREFIX/stamps"
mkdir -p "$PREFIX/lib/pkgconfig" "$PREFIX/include" "$STAMPS" "$SRC" "$APT/lists/partial" "$APT/cache/archives/partial"
# Clones building at the same time share the prefix: one builds, the others wait for it.
exec 9>"$DEPS_ROOT/.lock"
flock 9

log() { printf '== windows deps: %s\n' "$*" >&2; }
version_of() { awk -v p="$1" '$1 == p { print $2 }' <<<"$VERSIONS"; }

apt_private() {
  local cmd="$1"; shift
  "$cmd" -o Dir::Etc::SourceList="$APT/sources.list" -o Dir::Etc::SourceParts=/dev/null \
         -o Dir::State::Lists="$APT/lists" -o Dir::Cache="$APT/cache" \
         -o APT::Sandbox::User=root -o DPkg::Lock::Timeout=600 "$@"
}

apt_lists_ready=0
ensure_apt_lists() {
  [ "$apt_lists_ready" -eq 1 ] && return
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$APT/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
  log "reading the source package lists (deb-src, bookworm)"
  apt_private apt-get -qq update >&2
  apt_lists_ready=1
}

# Unpacks the Debian source package (patches applied) once, into $TREE.
fetch() {
  local pkg="$1" ver; ver=$(version_of "$pkg")
  local dir="$SRC/$pkg-${ver//[:~+]/_}"
  TREE="$dir/tree"
  [ -f "$dir/.unpacked" ] && return
  ensure_apt_lists
  log "fetching $pkg $ver from Debian's archive"
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt_private apt-get -qq source "$pkg=$ver" >&2) || { log "cannot fetch $pkg $ver"; exit 1; }
  local unpacked; unpacked=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$unpacked" ] || { log "no source tree for $pkg"; exit 1; }
  mv "$unpacked" "$TREE"
  touch "$dir/.unpacked"
}

# Each library is built in a scratch copy of its source, in $WORK, so a failed build leaves
# the unpacked source as it was.
scratch() {
  local pkg="$1"
  fetch "$pkg"
  [ -d "$TREE" ] || { log "no source tree for $pkg"; exit 1; }
  WORK="$PREFIX/work/$pkg"
  rm -rf "$WORK" && mkdir -p "$WORK" && cp -a "$TREE/." "$WORK/"
}

cmake_lib() {  # source dir, build dir, extra options...
  local src="$1" bld="$2"; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DVEYRA_WINDOWS_DEPS="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$bld" -j "$JOBS" >&2
  cmake --install "$bld" >&2
}

build_zlib() {
  scratch zlib; local w="$WORK"
  # Debian's tarball drops win32/ (and its makefile): the library is compiled directly.
  local f objs=()
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    objs+=("$w/$f.o")
  done
  printf '%s\n' "${objs[@]}" |
    xargs -P "$JOBS" -I{} sh -c 'o="$1"; "$0" -O2 -D_LARGEFILE64_SOURCE=1 -c "${o%.o}.c" -o "$o"' "$CC" {}
  "$TRIPLE-gcc-ar-posix" rcs "$PREFIX/lib/libz.a" "${objs[@]}"
  cp "$w/zlib.h" "$w/zconf.h" "$PREFIX/include/"
  cat >"$PREFIX/lib/pkgconfig/zlib.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: zlib
Description: zlib compression library
Version: 1.2.13
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_libsodium() {
  scratch libsodium; local w="$WORK"
  # The orig tarball carries no configure script.
  (cd "$w" && ./autogen.sh -s >&2 &&
   ./configure --host="$TRIPLE" --prefix="$PREFIX" --disable-shared --enable-static \
               --disable-dependency-tracking CC="$CC" >&2 &&
   make -j "$JOBS" >&2 && make install >&2)
  # Only the static library is installed: its users must not expect DLL imports.
  sed -i 's/^Cflags: .*/& -DSODIUM_STATIC/' "$PREFIX/lib/pkgconfig/libsodium.pc"
}

build_openssl() {
  scratch openssl; local w="$WORK"
  (cd "$w" && ./Configure mingw64 no-shared no-tests --prefix="$PREFIX" --libdir=lib \
                --cross-compile-prefix="$TRIPLE-" CC=gcc-posix CXX=g++-posix >&2 &&
   make -j "$JOBS" build_libs >&2 && make install_dev >&2)
}

# Brotli 1.0.9's CMake always builds DLLs beside "-static" archives of other names; its three
# libraries are small enough to compile directly, under the names pkg-config users expect.
build_brotli() {
  scratch brotli; local w="$WORK"
  local part objs
  for part in common dec enc; do
    mkdir -p "$w/obj/$part"
    find "$w/c/$part" -name '*.c' -print0 |
      xargs -0 -P "$JOBS" -I{} sh -c '"$0" -O2 -I"$1/c/include" -c "$2" -o "$1/obj/$3/$(basename "$2" .c).o"' \
        "$CC" "$w" {} "$part"
    objs=("$w/obj/$part"/*.o)
    "$TRIPLE-gcc-ar-posix" rcs "$PREFIX/lib/libbrotli$part.a" "${objs[@]}"
  done
  cp -r "$w/c/include/brotli" "$PREFIX/include/"
  local name requires
  for part in common dec enc; do
    name="libbrotli$part"; requires=""
    [ "$part" = common ] || requires="Requires.private: libbrotlicommon"
    cat >"$PREFIX/lib/pkgconfig/$name.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: $name
Description: Brotli $part library
Version: 1.0.9
Libs: -L\${libdir} -lbrotli$part
$requires
Cflags: -I\${includedir}
EOF
  done
}

# Only what the updater reads: gzip-compressed tar, through zlib.
build_libarchive() {
  scratch libarchive; local w="$WORK"
  # Debian's patches touch the autotools inputs; regenerate as Debian's own build does, with
  # this machine's libtool throughout.
  (cd "$w" && autoreconf -fi >&2 &&
   ./configure --host="$TRIPLE" --prefix="$PREFIX" --disable-shared --enable-static \
       --disable-dependency-tracking --disable-bsdtar --disable-bsdcpio --disable-bsdcat \
       --disable-acl --disable-xattr --with-zlib --without-bz2lib --without-libb2 \
       --without-iconv --without-lz4 --without-zstd --without-lzma --without-cng \
       --without-mbedtls --without-nettle --without-openssl --without-xml2 --without-expat \
       CC="$CC" CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" \
       PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" PKG_CONFIG_PATH= >&2 &&
   make -j "$JOBS" >&2 && make install >&2)
}

build_simdjson() {
  scratch simdjson; local w="$WORK"
  cmake_lib "$w" "$w/_build" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
}

build_googletest() {
  scratch googletest; local w="$WORK"
  cmake_lib "$w" "$w/_build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

total_started=$SECONDS
for pkg in zlib libsodium openssl brotli libarchive simdjson googletest; do
  ver=$(version_of "$pkg")
  stamp="$STAMPS/$pkg-${ver//[:~+]/_}"
  [ -f "$stamp" ] && continue
  log "building $pkg $ver"
  started=$SECONDS
  "build_$pkg"
  rm -rf "$PREFIX/work/$pkg"
  printf '%s %s s\n' "$ver" $((SECONDS - started)) >"$stamp"
  log "$pkg took $((SECONDS - started)) s"
done
rmdir "$PREFIX/work" 2>/dev/null || true

# Boost is used header-only; the cross compiler sees /usr/include/boost and nothing else of
# the build machine's /usr/include.
mkdir -p "$PREFIX/boost-include"
ln -sfn /usr/include/boost "$PREFIX/boost-include/boost"

mkdir -p "$LINK_DIR"
ln -sfn "$PREFIX" "$LINK_DIR/current"
log "ready in $((SECONDS - total_started)) s: $PREFIX"
printf '%s\n' "$PREFIX"
