#!/usr/bin/env bash
# The layering check passes on the tree and fails on a copy of it with an include against the order.
set -euo pipefail
source_dir=$1
check="$source_dir/scripts/check-layering"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" "$source_dir" || { echo "the tree itself breaks the layering" >&2; exit 1; }

plant() {  # module file include: copies src/, plants the include, expects the check to name it
  local file=$1 include=$2
  rm -rf "$work/src" && cp -r "$source_dir/src" "$work/src"
  printf '#include "%s"\n' "$include" >>"$work/src/$file"
  if "$check" "$work" 2>"$work/out"; then
    echo "a planted include of $include in $file passed" >&2
    exit 1
  fi
  grep -qF "src/$file:" "$work/out" || { echo "the report does not name $file:" >&2; cat "$work/out" >&2; exit 1; }
}
plant support/log.cpp app/app.hpp
plant shell/opener.cpp config/config.hpp
plant library/library.hpp app/app_state.hpp

# An include of its own module or an earlier one is fine.
rm -rf "$work/src" && cp -r "$source_dir/src" "$work/src"
printf '#include "support/log.hpp"\n#include "library/library.hpp"\n' >>"$work/src/app/app_state.hpp"
"$check" "$work"
echo "layering check: ok"
