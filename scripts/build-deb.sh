#!/usr/bin/env bash
# Builds the Linux program and its Debian package into dist/linux:
#   dist/linux/tovik-backup_<version>_<architecture>.deb
# Install it with: sudo apt install ./dist/linux/tovik-backup_<version>_<architecture>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build package

# Debian's own compiler and linker flags for packages, every hardening
# feature on (fortified functions, read-only relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build/package --target deb -j "$(nproc)"
mkdir -p dist/linux
rm -f dist/linux/tovik-backup_*.deb
cp build/package/packages/tovik-backup_*.deb dist/linux/
echo "Debian package: $(ls dist/linux/tovik-backup_*.deb)"
