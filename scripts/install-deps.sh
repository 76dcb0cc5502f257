#!/usr/bin/env bash
# Installs the Debian 12 packages Tessaline builds and tests with. Only missing packages are
# installed, so a machine that has them all is done in a second.
set -euo pipefail

PACKAGES=(
  g++ cmake pkg-config make
  qt6-base-dev qt6-svg-dev qt6-datavisualization-dev libqt6opengl6-dev qt6-declarative-dev libxkbcommon-dev
  libqcustomplot-dev libqcustomplot2.1-qt6
  libeigen3-dev libfftw3-dev libmatio-dev nlohmann-json3-dev libspdlog-dev
  libsqlite3-dev libsqlitecpp-dev zlib1g-dev libnanoflann-dev nettle-dev
  libboost-math-dev libboost-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core
  clang libclang-rt-14-dev clang-format clang-tidy
  snakemake slurm-wlm munge
)

# One dpkg-query for all packages; anything not reported as installed is missing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null \
  | awk '$2 == "installed" { print $1 }' || true)
missing=()
for pkg in "${PACKAGES[@]}"; do
  grep -qx -- "$pkg" <<<"$installed" || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q -o DPkg::Lock::Timeout=300
$SUDO apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
