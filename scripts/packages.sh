# The Debian packages Telmora needs, in one place; sourced by scripts/run and
# scripts/test.

RUN_PACKAGES=(
  cmake g++ make pkg-config libzip-dev
  qt6-base-dev libqscintilla2-qt6-dev qt6-l10n-tools
  procyon-decompiler libprocyon-java openjdk-17-jdk-headless
  xvfb xauth
)

# What the tests and benchmarks need on top.
TEST_PACKAGES=(
  libgtest-dev
  clang-14 libclang-rt-14-dev
  libasm-java unzip
  dpkg-dev file
)

# Installs whichever of the given packages are missing: one apt-get update,
# then one install. Needs root (or sudo) only when something is missing.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds the project into the given folder.
build_project() {
  local dir=$1; shift
  cmake -S "$TOP" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
