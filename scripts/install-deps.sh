#!/usr/bin/env bash
# Installs, with apt-get, whatever of the named package groups is missing.
#   build:   compiler, CMake, Ninja, GTK 3 for the Linux window, libcrypto for AES,
#            zlib for reading archives back, rsvg-convert to render the icons
#   windows: the mingw-w64 cross compiler for the Windows program, and its zlib;
#            icotool for its icon, NSIS for its setup
#   package: dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) and lintian for the Debian
#            package; for its tests desktop-file-validate, xdg-mime and xdg-open,
#            and the Python bindings GNOME Files loads its extensions with
#   test:    GoogleTest, zlib, the archive readers (unzip, 7z, bsdtar), clang for the
#            fuzz target, Xvfb and xdotool for the window tests, a D-Bus session
#            bus, AT-SPI and its Python bindings to read the windows as a screen
#            reader does, Wine, and /usr/bin/time for the large backups' peak
#            memory, strace to see the syncs, and systemd for systemd-analyze, which
#            checks the schedule's units, and the user manager that runs them;
#            clang-format, whose check the test command runs first
#   format:  clang-format alone, for scripts/format.sh
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtk-3-dev libssl-dev zlib1g-dev librsvg2-bin)
for group in "$@"; do
  case "$group" in
    build) ;;
    windows) packages+=(g++-mingw-w64-x86-64 libz-mingw-w64-dev icoutils nsis) ;;
    package) packages+=(dpkg-dev lintian desktop-file-utils xdg-utils python3-gi python3-nautilus) ;;
    format) packages+=(clang-format) ;;
    test) packages+=(libgtest-dev zlib1g-dev python3 unzip p7zip-full clang clang-format
                     libclang-rt-14-dev xvfb xdotool libx11-6 wine wine64 time
                     libarchive-tools strace dbus-daemon at-spi2-core python3-gi systemd
                     gir1.2-atspi-2.0) ;;
    *) echo "unknown package group: $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
