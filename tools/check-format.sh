#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from the style in .clang-format (Debian's
# clang-format, installed by tools/dev.sh). `clang-format -i FILE` mends a file it names.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${files[@]}"
echo "format check: ${#files[@]} files follow .clang-format"
