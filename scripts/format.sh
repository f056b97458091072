#!/usr/bin/env bash
# Formats every C++ file of the tree as .clang-format says; with --check,
# changes nothing and fails (naming the places) where a file is not so.
# Debian's clang-format (14 on bookworm): another version may lay out the
# same code otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || scripts/install-deps.sh format
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.h.in')
if [ "${1:-}" = "--check" ]; then
  exec clang-format --dry-run --Werror "${files[@]}"
fi
exec clang-format -i "${files[@]}"
