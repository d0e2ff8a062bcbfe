#!/usr/bin/env bash
# Our URL parser side by side with Node's URL class: makes the inputs (make_url_inputs.js), checks that both
# give the same href for every line, then runs each program over each file and prints the time per URL that
# each measured around its parsing loop (start-up and reading the file left out).
# Usage: bench/url/compare.sh [BUILD_DIR] [REPEAT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
repeat=${2:-10}
ours=$build/bench/url/url_compare
[ -x "$ours" ] || { echo "error: $ours is not built (scripts/build --target url_compare)" >&2; exit 1; }
command -v node >/dev/null || { echo "error: node is not installed" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
node "$here/make_url_inputs.js" "$dir"
for file in absolute links; do
  input=$dir/$file.txt
  "$ours" "$input" 1 --print >"$dir/ours.txt"
  node "$here/url_compare.js" "$input" 1 --print >"$dir/node.txt"
  if cmp -s "$dir/ours.txt" "$dir/node.txt"; then
    echo "$file.txt: $(wc -l <"$input") lines, the same href from both"
  else
    echo "$file.txt: $(paste "$dir/ours.txt" "$dir/node.txt" | awk -F'\t' '$1 != $2' | wc -l) lines differ"
  fi
  for run in 1 2 3; do
    "$ours" "$input" "$repeat"
    node "$here/url_compare.js" "$input" "$repeat"
    node "$here/url_compare.js" "$input" "$repeat" --can-parse
  done
done
