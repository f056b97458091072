#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64, and its setup with NSIS,
# into dist/windows:
#   dist/windows/tovik-backup-setup-<version>.exe  (what users install)
#   dist/windows/tovik-backup.exe                  (the bare program)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build windows

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
rm -f dist/windows/tovik-backup-setup-*.exe
cmake --install build/windows --prefix dist/windows >/dev/null
echo "Windows setup: $(ls dist/windows/tovik-backup-setup-*.exe)"
