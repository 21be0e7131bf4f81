# Shared by the scripts: installs what a fresh Debian 12 machine lacks and builds.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Compile jobs and test jobs alike; ninja's own default (cores + 2) per build can exhaust a small machine.
JOBS=${JOBS:-$(nproc)}

PACKAGES=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev qt6-webengine-dev libgl-dev qt6-l10n-tools
  libcurl4-openssl-dev libssl-dev openssl rapidjson-dev libboost1.81-dev libpsl-dev
  googletest libgtest-dev libgmock-dev
  xvfb xauth curl fonts-liberation fonts-dejavu-core fonts-wine
  rclone iproute2 util-linux
  libsecret-1-dev gnome-keyring dbus libsecret-tools
  clang libclang-rt-14-dev
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "These packages are missing: ${missing[*]}" >&2
    echo "As root, this adds them:" >&2
    echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The two builds; the demo uses the first.
RELEASE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISKFERRY_WERROR=ON)
SANITIZE_ARGS=(-DCMAKE_BUILD_TYPE=Debug -DDISKFERRY_WERROR=ON -DDISKFERRY_SANITIZE=ON -DDISKFERRY_BENCH=OFF)
# The libFuzzer targets, built with clang: only the core library and the harnesses.
# What a package is built from: the program alone, no tests, tools or benchmarks, laid out for /usr
# (the window module in the multiarch library folder).
PACKAGE_ARGS=(-DCMAKE_BUILD_TYPE=Release -DDISKFERRY_WERROR=ON -DDISKFERRY_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr)
FUZZ_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISKFERRY_FUZZ=ON -DDISKFERRY_TESTS=OFF -DDISKFERRY_BENCH=OFF)

# configure_and_build <build dir> <cmake arguments...> [-- <targets...>]
configure_and_build() {
  local dir=$1 args=() targets=()
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift && targets=("$@")
  cmake -S "$ROOT" -B "$dir" -G Ninja "${args[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" --parallel "$JOBS" --target "${targets[@]}"
  else
    cmake --build "$dir" --parallel "$JOBS"
  fi
}
