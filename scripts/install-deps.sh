#!/usr/bin/env bash
# Installs every Debian 12 package Glimmerkite needs to build, run and test.
# Idempotent: packages already present are left alone and apt is only asked
# when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain and native test tools
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev
  # Qt 6 and its web engine, with the Mesa runtime it needs without a GPU
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webchannel-dev
  libqt6webenginecore6-bin qt6-image-formats-plugins qt6-qpa-plugins
  qt6-webengine-dev-tools
  libgl1-mesa-dri libegl-mesa0 libglx-mesa0 libgbm1 libgl-dev libegl-dev
  libxcb1-dev libxcb-keysyms1-dev libxcb-randr0-dev libx11-xcb-dev libxkbcommon-dev
  # image decoders beyond Qt's own
  libstb-dev libopenexr-dev libqoi-dev
  # headless desktop for the run command and the end-to-end tests
  xvfb openbox xcompmgr xdotool x11-utils x11-xserver-utils x11-xkb-utils imagemagick
  # drags files onto windows (XDND) in the end-to-end tests
  python3-xlib
  # virtual microphone
  pulseaudio pulseaudio-utils sox espeak-ng
  # microphone capture, straight from the sound server
  libpulse-dev
  # icons and desktop integration (desktop-file-validate checks the installed entry)
  librsvg2-bin icnsutils desktop-file-utils
  # colour emoji glyphs for the control panel's icons
  fonts-noto-color-emoji
)

missing=()
# Node.js and npm drive the end-to-end tests; a machine may already carry a
# newer Node.js that bundles npm, in which case Debian's npm would conflict.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
