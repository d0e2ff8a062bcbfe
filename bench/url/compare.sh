#!/usr/bin/env bash
# Our URL parser side by side with Node's URL class: makes the inputs (make_url_inputs.js), checks that both
# give the same href for every line, then runs each program over each file and prints the time per URL that
# each measured around its parsing loop (start-up and reading the file left out), then the medians of the
# three runs and their ratios. The inputs: absolute addresses with ASCII hosts, the same with internationalised
# hosts, made-up links against bases, and the links of real pages (python3-doc's, when installed).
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
cat "$dir/absolute.txt" "$dir/idna.txt" >"$dir/all-absolute.txt"
files="absolute idna all-absolute links"
# The links of real pages, when Debian's python3-doc is installed.
if [ -d /usr/share/doc/python3/html ]; then
  node "$here/real_links.js" "$dir"
  files="$files real-links"
fi
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ns() { sed -n 's/.* \([0-9.]*\) ns\/url.*/\1/p'; }
summary=""
for file in $files; do
  input=$dir/$file.txt
  "$ours" "$input" 1 --print >"$dir/ours.txt"
  node "$here/url_compare.js" "$input" 1 --print >"$dir/node.txt"
  if cmp -s "$dir/ours.txt" "$dir/node.txt"; then
    echo "$file.txt: $(wc -l <"$input") lines, the same href from both"
  else
    echo "$file.txt: $(paste "$dir/ours.txt" "$dir/node.txt" | awk -F'\t' '$1 != $2' | wc -l) lines differ"
  fi
  : >"$dir/ours.ns"; : >"$dir/node.ns"; : >"$dir/can.ns"
  for run in 1 2 3; do
    line=$("$ours" "$input" "$repeat") && echo "$line" && ns <<<"$line" >>"$dir/ours.ns"
    line=$(node "$here/url_compare.js" "$input" "$repeat") && echo "$line" && ns <<<"$line" >>"$dir/node.ns"
    line=$(node "$here/url_compare.js" "$input" "$repeat" --can-parse) && echo "$line" && ns <<<"$line" >>"$dir/can.ns"
  done
  o=$(median <"$dir/ours.ns"); n=$(median <"$dir/node.ns"); c=$(median <"$dir/can.ns")
  summary+=$(awk -v f="$file" -v o="$o" -v n="$n" -v c="$c" \
    'BEGIN { printf "| %s | %.1f | %.1f | %.1f | %.2fx | %.2fx |", f, o, n, c, o / n, o / c }')$'\n'
done
echo
echo "medians of 3 runs, ns per URL; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| input | ours | node URL | node URL.canParse | ours / URL | ours / canParse |"
echo "| --- | --- | --- | --- | --- | --- |"
printf '%s' "$summary"
