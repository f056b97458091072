#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 and puts it, with its
# install and uninstall scripts, into dist/windows:
#   dist/windows/tovik-backup.exe, install.cmd, uninstall.cmd
# Copy that folder to Windows and run install.cmd there.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build windows

cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/windows -j "$(nproc)"
cmake --install build/windows --prefix dist/windows >/dev/null
echo "Windows program: dist/windows/tovik-backup.exe (install with dist/windows/install.cmd)"
