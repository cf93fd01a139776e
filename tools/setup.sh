#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Idempotent, no prompts; apt-get runs
# only when something is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config python3 ccache lld
  luajit libluajit-5.1-dev lua-lpeg-dev
  zlib1g-dev libzip-dev libmd-dev libsqlite3-dev libhttp-parser-dev libssl-dev libuv1-dev libstb-dev
  ca-certificates openssl media-types
  libasound2-dev libjack-jackd2-dev jackd2 libglfw3-dev libx11-dev libxi-dev libxinerama-dev libgl-dev libgtk-3-0 xdg-utils
  libgtest-dev libgmock-dev xvfb xauth x11-utils libgl1-mesa-dri xdotool stress-ng
  clang libclang-rt-14-dev
  fonts-roboto-unhinted fonts-dejavu-core fonts-dseg
  bzip2 fuse-emulator-utils libdsk-utils cpmtools dosfstools mtools fdisk
  opense-basic cbios openmsx-data tmux zip
  z80dasm pasmo z80asm
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
