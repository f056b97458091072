#!/usr/bin/env bash
# Makes the Debian package from a Linux build; the build's "deb" target runs it:
#   scripts/make-deb.sh BUILD_DIR CONTROL OUTPUT.deb
# CONTROL is the control file the build wrote from packaging/linux/debian/
# control.in with the project's version; this fills in what only the built
# program tells: its architecture, installed size and library dependencies
# (dpkg-shlibdeps).
set -euo pipefail
build=$1 control=$2 output=$3
resources="$(cd "$(dirname "$0")/.." && pwd)/packaging/linux/debian"
version=$(sed -n 's/^Version: //p' "$control")

# The changelog is history, written by hand; its newest entry must be this version.
newest=$(sed -n '1s/^tovik-backup (\([^)]*\)).*/\1/p' "$resources/changelog")
if [ "$newest" != "$version" ]; then
  echo "make-deb: packaging/linux/debian/changelog has no entry for $version (newest: $newest)" >&2
  exit 1
fi

stage="$build/deb"
rm -rf "$stage"
# Where dpkg-shlibdeps looks for a package's files.
root="$stage/debian/tovik-backup"
mkdir -p "$root/DEBIAN"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
# The program, and its window module where the build has one.
programs=("$root/usr/bin/tovik-backup")
[ -f "$root/usr/lib/tovik-backup/tovik-backup-gtk.so" ] && programs+=("$root/usr/lib/tovik-backup/tovik-backup-gtk.so")
strip --strip-unneeded --remove-section=.comment --remove-section=.note "${programs[@]}"
gzip -9n "$root/usr/share/man/man1/tovik-backup.1"
doc="$root/usr/share/doc/tovik-backup"
mkdir -p "$doc"
cp "$resources/copyright" "$doc/copyright"
gzip -9n -c "$resources/changelog" > "$doc/changelog.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root/usr" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/tovik-backup"

# dpkg-shlibdeps reads the package names from a debian/control beside it.
printf 'Source: tovik-backup\n\nPackage: tovik-backup\nArchitecture: any\n' > "$stage/debian/control"
# Debian 12's dpkg-shlibdeps loses the file's name before it looks for the
# package's folder, and so warns of every file that it is outside it.
scanned=()
for program in "${programs[@]}"; do scanned+=(-e "${program#"$stage"/}"); done
depends=$(cd "$stage" && dpkg-shlibdeps -O "${scanned[@]}" \
            2> >(grep -v "should already be installed in their package's directory" >&2) |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --apparent-size "$root/usr" | cut -f1)
sed -e "s/\${Architecture}/$(dpkg --print-architecture)/" -e "s/\${Installed-Size}/$size/" \
    -e "s/\${shlibs:Depends}/$depends/" "$control" > "$root/DEBIAN/control"
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
install -m 0755 "$resources/postrm" "$root/DEBIAN/postrm"

mkdir -p "$(dirname "$output")"
rm -f "$(dirname "$output")"/tovik-backup_*.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$output" >/dev/null
echo "Debian package: $output"
