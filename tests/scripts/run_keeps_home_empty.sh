#!/usr/bin/env bash
# usage: run_keeps_home_empty.sh <source dir> <build dir> <with windows: ON/OFF>
# Runs scripts/run (with the programs already built) under an empty HOME and
# an empty TMPDIR, without a desktop, and checks that HOME stays empty; that
# the job's temporary working folder is removed and with --dir its profile
# lands in that folder; that wrong options are refused before anything is
# made; and, with the windows built, that the programs' offscreen run keeps
# its working folder, names it, and leaves the card and the pictures there,
# and that at a desktop the built programs start in the working folder and
# a Ctrl+C to the launcher ends them both.
set -euo pipefail
src="$1"
build="$(cd "$2" && pwd)"
gui="${3:-OFF}"
scratch="$(mktemp -d)"
trap 'rm -rf -- "$scratch"' EXIT
home="$scratch/home"
tmp="$scratch/tmp"
mkdir -p "$home" "$tmp"

fail=0
out="$scratch/out.txt"
# run <expected exit code> <scripts/run arguments...>
run() {
  local want="$1"
  shift
  local rc=0
  env -i PATH="$PATH" HOME="$home" TMPDIR="$tmp" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    QTWEBENGINE_DISABLE_SANDBOX=1 ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    KV_RUN_PREBUILT="$build" bash "$src/scripts/run" "$@" >"$out" 2>&1 || rc=$?
  if [[ "$rc" != "$want" ]]; then
    echo "FAIL: scripts/run $* exited $rc, expected $want"; cat "$out"; fail=1
  fi
}
home_empty() {
  if [[ -n "$(find "$home" -mindepth 1 -print -quit)" ]]; then
    echo "FAIL: $1 wrote into HOME:"; find "$home" -mindepth 1; fail=1
  fi
}
tmp_empty() {
  if [[ -n "$(find "$tmp" -mindepth 1 -print -quit)" ]]; then
    echo "FAIL: $1 left in TMPDIR:"; find "$tmp" -mindepth 1 -maxdepth 2; fail=1
  fi
}

# Wrong options: refused with the usage, nothing built, nothing made.
for bad in "--bogus" "--dir" "--member" "--guest --member orvane01" "--guest extra"; do
  # shellcheck disable=SC2086
  run 2 $bad
  grep -q "^usage: scripts/run" "$out" || { echo "FAIL: no usage for scripts/run $bad"; cat "$out"; fail=1; }
  tmp_empty "scripts/run $bad"
done
home_empty "the refused options"

# The job with a temporary working folder, removed at the end.
run 0 --job --no-card
home_empty "scripts/run --job --no-card"
tmp_empty "scripts/run --job --no-card"

# The whole job onto the card in a kept working folder.
work="$scratch/work"
run 0 --job --dir "$work"
home_empty "scripts/run --job --dir"
ini="$work/profile/Torvi Updater Plus.ini"
if ! grep -q '^IS_REINSTALLED=2' "$ini" 2>/dev/null; then
  echo "FAIL: no installation mark in $ini"; fail=1
fi
grep -q "^kv-run: building\|^kv-run: checking" "$out" && { echo "FAIL: the prebuilt run built"; fail=1; }

if [[ "$gui" == ON ]]; then
  # The programs without a desktop and without --dir: the flow runs
  # offscreen; the working folder is kept under TMPDIR and named.
  run 0
  home_empty "scripts/run"
  kept="$(sed -n 's/^kv-run: the working folder stays: \(.*\) (remove it when done)$/\1/p' "$out")"
  case "$kept" in
    "$tmp"/kv-run.*) ;;
    *) echo "FAIL: the kept working folder is not named under TMPDIR: '$kept'"; cat "$out"; fail=1 ;;
  esac
  grep -q "^kv-run: no desktop" "$out" || { echo "FAIL: the run without a desktop did not go offscreen"; fail=1; }
  grep -qxF "kv-run: pictures of each step: $kept/shots" "$out" || { echo "FAIL: the pictures' folder is not named"; fail=1; }
  grep -qxF "kv-run: card folder: $kept/card" "$out" || { echo "FAIL: the card folder is not named"; fail=1; }
  [[ -n "$kept" && -n "$(find "$kept/shots" -name '*.png' -print -quit 2>/dev/null)" ]] ||
    { echo "FAIL: no pictures in $kept/shots"; cat "$out"; fail=1; }
  [[ -d "$kept/card/ZELO_Ver_Info" ]] || { echo "FAIL: no card in $kept/card"; fail=1; }
  grep -q "^Card: .* updated" "$out" || { echo "FAIL: the member's run did not update the card"; cat "$out"; fail=1; }
  for key in IS_REINSTALLED=2 MemberServer=; do
    grep -q "^$key" "$kept/config/Torvi Updater Plus.ini" 2>/dev/null ||
      { echo "FAIL: no $key in the programs' profile in the working folder"; fail=1; }
  done

  # A guest's card in a given working folder: matched at start, updated from
  # the guest page, the finish step pictured.
  guestWork="$scratch/guest"
  run 0 --guest --dir "$guestWork"
  home_empty "scripts/run --guest --dir"
  grep -q "^  start-up, the guest's card matched: done" "$out" || { echo "FAIL: the guest's card was not matched"; cat "$out"; fail=1; }
  grep -q "^Card: .* updated" "$out" || { echo "FAIL: the guest's run did not update the card"; cat "$out"; fail=1; }
  [[ -n "$(find "$guestWork/shots" -name '*finished*.png' -print -quit 2>/dev/null)" ]] ||
    { echo "FAIL: no picture of the finish step in $guestWork/shots"; fail=1; }

  # At a desktop (DISPLAY set; the programs still draw offscreen here): the
  # built Kovenar starts, and it starts the tray program, both with their
  # sockets in the working folder; nobody drives, so a Ctrl+C to the
  # launcher ends Kovenar, the launcher closes the tray, the run says 130.
  desk="$scratch/desk"
  env -i PATH="$PATH" HOME="$home" TMPDIR="$tmp" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen DISPLAY=:kv-none \
    QTWEBENGINE_DISABLE_SANDBOX=1 KV_RUN_PREBUILT="$build" bash "$src/scripts/run" --guest --dir "$desk" >"$out" 2>&1 &
  runpid=$!
  main="$desk/ipc/kv-Torvi%20Updater%20Plus.sock"
  tray="$desk/ipc/kv-ZELO_TorviTray.sock"
  for ((i = 0; i < 480; ++i)); do
    [[ -S "$main" && -S "$tray" ]] && break
    kill -0 "$runpid" 2>/dev/null || break
    sleep 0.25
  done
  [[ -S "$main" ]] || { echo "FAIL: Kovenar's endpoint never showed in $desk/ipc"; fail=1; }
  [[ -S "$tray" ]] || { echo "FAIL: the tray program's endpoint never showed in $desk/ipc"; fail=1; }
  launcher="$(pgrep -P "$runpid" -x kv-launch || true)"
  if [[ -n "$launcher" ]]; then kill -INT "$launcher"; else kill "$runpid" 2>/dev/null || true; fi
  rc=0
  wait "$runpid" || rc=$?
  [[ "$rc" == 130 ]] || { echo "FAIL: the desktop run after Ctrl+C exited $rc, expected 130"; cat "$out"; fail=1; }
  grep -q "^kv-run: starting Kovenar and Saffrel on your desktop" "$out" || { echo "FAIL: the run with a desktop went offscreen"; cat "$out"; fail=1; }
  grep -q "^Closing the tray program" "$out" || { echo "FAIL: the tray program was not closed"; cat "$out"; fail=1; }
  [[ ! -S "$tray" ]] || { echo "FAIL: the tray program's endpoint is still there"; fail=1; }
  grep -q "^MemberServer=" "$desk/config/Torvi Updater Plus.ini" 2>/dev/null ||
    { echo "FAIL: the programs' profile is not in the working folder"; fail=1; }
  home_empty "scripts/run --guest --dir at a desktop"
fi

exit "$fail"
