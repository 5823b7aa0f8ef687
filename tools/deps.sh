#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing; apt-get update runs only
# when something has to be installed, so a second run costs a dpkg query and nothing more.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libexpat1-dev libgmp-dev libstb-dev libsquish-dev
  libsdl2-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core libcurl4-openssl-dev libopenal-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev
  libegl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri  # the GL back end; Mesa's llvmpipe when headless
  clang libclang-rt-14-dev python3 lua5.1 luajit
  libssl-dev  # tests only: SHA-1 and the groups checked against libcrypto
)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
