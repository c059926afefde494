#!/bin/sh
# Compiler launcher: every compilation goes through ccache, with one cache for all clones of
# the project kept outside them. Paths inside the clone are hashed relative to its root, so a
# fresh clone reuses what any other clone compiled from the same sources and flags.
root=$(cd "$(dirname "$0")/.." && pwd)
: "${CCACHE_DIR:=${XDG_CACHE_HOME:-$HOME/.cache}/veyra/ccache}"
export CCACHE_DIR
export CCACHE_BASEDIR="$root"
# The build directory differs between clones too; only debug info names it.
export CCACHE_NOHASHDIR=1
exec ccache "$@"
