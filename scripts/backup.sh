#!/usr/bin/env bash
# Builds Tovik Backup and backs up one folder (or the folder of one file).
# On the first run it creates the settings file with Folder set to ~/Backups.
set -euo pipefail
# A relative path means one below where the user is, not below the project.
start_dir="$PWD"
cd "$(dirname "$0")/.."
project="$PWD"

if [ $# -lt 1 ]; then
  echo "usage: scripts/backup.sh FOLDER-OR-FILE" >&2
  exit 2
fi

scripts/install-deps.sh build
cmake --preset program >/dev/null
cmake --build --preset program >/dev/null

config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
settings="$config_home/tovik-backup/settings"
if [ ! -e "$settings" ]; then
  mkdir -p "$HOME/Backups"
  mkdir -p -m 700 "$(dirname "$settings")"
  # Readable by the user alone from the start: it may come to hold a password.
  (umask 077 && printf 'Folder=%s\n' "$HOME/Backups" > "$settings")
  echo "First run: created $settings (backups go to $HOME/Backups)."
fi

cd "$start_dir"
exec "$project/build/program/ui/linux/tovik-backup" "$@"
