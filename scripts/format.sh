#!/usr/bin/env bash
# Formats the tracked sources, or with --check lists the files that are not formatted and fails.
#   scripts/format.sh          rewrite in place
#   scripts/format.sh --check  change nothing; exit 1 when a file needs formatting
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
[ "${1:-}" = --check ] && check=1

mapfile -t cpp < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.cc')
mapfile -t web < <(git ls-files -co --exclude-standard -- '*.ts' '*.tsx' '*.js' '*.mjs' '*.json' '*.css' '*.html' \
  | grep -v '^package-lock.json$')

status=0
if [ "$check" -eq 1 ]; then
  unformatted=()
  for file in "${cpp[@]}"; do
    [ -f "$file" ] || continue
    if ! clang-format --style=file "$file" | cmp -s - "$file"; then unformatted+=("$file"); fi
  done
  if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'format: not formatted (clang-format): %s\n' "${unformatted[@]}" >&2
    status=1
  fi
  existing=()
  for file in "${web[@]}"; do [ -f "$file" ] && existing+=("$file"); done
  if ! npx prettier --check --log-level warn "${existing[@]}"; then
    echo 'format: not formatted (prettier): the files above' >&2
    status=1
  fi
  if [ "$status" -eq 0 ]; then echo 'format: every file is formatted'; else echo 'format: run scripts/format.sh' >&2; fi
  exit "$status"
fi

existing=()
for file in "${cpp[@]}"; do [ -f "$file" ] && existing+=("$file"); done
clang-format --style=file -i "${existing[@]}"
existing=()
for file in "${web[@]}"; do [ -f "$file" ] && existing+=("$file"); done
npx prettier --write --log-level warn "${existing[@]}"
