#!/usr/bin/env bash
# Runs the conformance corpus against the runner.
#
#   run_conformance.sh BIN CORPUS_DIR [--language-only] [--loose]
#
# --language-only keeps the cases that import no standard module besides fmt (the
# other standard modules are not part of the library yet); it runs them from a folder of
# links to the corpus, so the corpus itself is never copied or changed.
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 BIN CORPUS_DIR [--language-only] [--loose]" >&2
  exit 2
fi
bin=$1
corpus=$2
shift 2
subset=0
extra=()
for a in "$@"; do
  case "$a" in
    --language-only) subset=1 ;;
    *) extra+=("$a") ;;
  esac
done
if [ ! -x "$corpus/run-conformance.sh" ]; then
  echo "conformance corpus not found at $corpus (set TENGO_CORPUS when configuring)" >&2
  exit 1
fi
if [ $subset -eq 0 ]; then
  exec "$corpus/run-conformance.sh" "$bin" "$corpus" "${extra[@]}"
fi
view=$(mktemp -d)
trap 'rm -rf "$view"' EXIT
corpus=$(cd "$corpus" && pwd)
for script in "$corpus"/*.tengo; do
  if grep -o 'import("[^"]*")' "$script" | grep -v -e '"fmt"' -e '""' -e '"\./' -q; then
    continue
  fi
  name=$(basename "$script" .tengo)
  for f in "$corpus/$name".*; do ln -s "$f" "$view/"; done
done
[ -d "$corpus/modules" ] && ln -s "$corpus/modules" "$view/modules"
"$corpus/run-conformance.sh" "$bin" "$view" "${extra[@]}"
