#!/usr/bin/env bash
# Builds the Linux program and its Debian package into dist/linux:
#   dist/linux/tovik-backup_<version>_<architecture>.deb
# Install it with: sudo apt install ./dist/linux/tovik-backup_<version>_<architecture>.deb
#   scripts/build-deb.sh [BUILD_DIR [DIST_DIR]]
# builds in BUILD_DIR (build/package) and puts the package in DIST_DIR
# (dist/linux) instead; the package test makes the package so, as shipped.
set -euo pipefail
build=$(realpath -m "${1:-$(dirname "$0")/../build/package}")
dist=$(realpath -m "${2:-$(dirname "$0")/../dist/linux}")
cd "$(dirname "$0")/.."

scripts/install-deps.sh build package

# Debian's own compiler and linker flags for packages, every hardening
# feature on (fortified functions, read-only relocations bound at start);
# without -g: the package's programs are stripped (scripts/make-deb.sh), and
# the debugging information, the same code without it, only made the build
# longer.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset package -B "$build" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" --target deb -j "$(nproc)"
mkdir -p "$dist"
rm -f "$dist"/tovik-backup_*.deb
cp "$build"/packages/tovik-backup_*.deb "$dist"/
echo "Debian package: $(ls "$dist"/tovik-backup_*.deb)"
