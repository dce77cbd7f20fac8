#!/usr/bin/env bash
# Installs the Debian 12 packages that build, run and test the system. Safe to run again.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build ccache pkg-config clang
  qt6-base-dev qt6-base-dev-tools libqt6network6 libqt6printsupport6 libqt6svg6 qt6-qpa-plugins
  libgl-dev
  libxml2-dev libxslt1-dev
  libjpeg62-turbo-dev libtiff-dev libpng-dev zlib1g-dev
  libboost-dev libboost-system-dev
  libcrypt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-noto-cjk qt6-translations-l10n
  xvfb xauth x11-apps x11-utils imagemagick poppler-utils
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
