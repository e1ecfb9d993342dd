# Shared by scripts/run and scripts/test: install what is missing, then build.
# shellcheck shell=bash
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-charts-dev libqt6charts6 libqt6opengl6-dev
  libsimpleini-dev libfftw3-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  firebird3.0-server firebird3.0-utils firebird-dev
  ccache
  lhasa liblhasa-dev pigz poppler-utils libxml2-utils python3-aiosmtpd
  xauth xvfb x11vnc locales
  # The window manager of scripts/run's virtual display (title bars to move
  # and close windows by), and what its tests drive it with (windows, keys,
  # the mouse and the clipboard).
  openbox x11-utils wmctrl xdotool xclip
  # Metric-compatible stand-in for Arial, the font the windows are laid out in,
  # so that window sizes do not depend on what else happens to be installed.
  fonts-liberation2
)

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq </dev/null
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  fi
}

# A compiler cache: a rebuild, or a fresh clone built on the same machine,
# compiles only what changed. Paths below the clone are hashed relative to it,
# so that clones in other folders share the cache. Read by CMake when it first
# configures a build folder.
use_compiler_cache() {
  command -v ccache >/dev/null || return 0
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
}

build_all() {
  use_compiler_cache
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}
