#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake pkg-config g++ clang libclang-rt-14-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      libdevil-dev libsquish-dev libpcre3-dev libopenjp2-7-dev libstb-dev libdeflate-dev libpng-dev
      qt6-base-dev libxcb1-dev xvfb xauth
      libnvtt-bin imagemagick python3-pil
      nlohmann-json3-dev chromium
      libcurl4-openssl-dev libssl-dev nginx-light parallel
      lintian desktop-file-utils man-db)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
