#!/usr/bin/env bash
# usage: run_keeps_home_empty.sh <source dir> <build dir>
# Runs scripts/run (with the programs already built) under an empty HOME and
# an empty TMPDIR, and checks that HOME stays empty, the temporary working
# folder is removed, and with --dir the demo's profile lands in that folder.
set -euo pipefail
src="$1"
build="$(cd "$2" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf -- "$scratch"' EXIT
home="$scratch/home"
tmp="$scratch/tmp"
mkdir -p "$home" "$tmp"

fail=0
run() {
  env -i PATH="$PATH" HOME="$home" TMPDIR="$tmp" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    KV_RUN_PREBUILT="$build" bash "$src/scripts/run" "$@" >"$scratch/out.txt" 2>&1 || {
    echo "FAIL: scripts/run $* exited $?"; cat "$scratch/out.txt"; fail=1; }
}
home_empty() {
  if [[ -n "$(find "$home" -mindepth 1 -print -quit)" ]]; then
    echo "FAIL: $1 wrote into HOME:"; find "$home" -mindepth 1; fail=1
  fi
}

# Case 1: a temporary working folder, removed at the end.
run --no-card
home_empty "scripts/run --no-card"
if [[ -n "$(find "$tmp" -mindepth 1 -print -quit)" ]]; then
  echo "FAIL: the temporary working folder was left behind:"; find "$tmp" -mindepth 1 -maxdepth 2; fail=1
fi

# Case 2: the whole job onto the card in a kept working folder.
work="$scratch/work"
run --dir "$work"
home_empty "scripts/run --dir"
ini="$work/profile/Torvi Updater Plus.ini"
if ! grep -q '^IS_REINSTALLED=2' "$ini" 2>/dev/null; then
  echo "FAIL: no installation mark in $ini"; fail=1
fi
grep -q "^kv-run: building\|^kv-run: checking" "$scratch/out.txt" && { echo "FAIL: the prebuilt run built"; fail=1; }

exit "$fail"
