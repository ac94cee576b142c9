#!/usr/bin/env bash
# usage: run_keeps_home_empty.sh <source dir> <build dir> <with windows: ON/OFF>
# Runs scripts/run (with the programs already built) under an empty HOME and
# an empty TMPDIR, without a desktop, and checks that HOME stays empty; that
# the job's temporary working folder is removed and with --dir its profile
# lands in that folder; that wrong options are refused before anything is
# made; and, with the windows built, that the programs' offscreen run keeps
# its working folder, names it, and leaves the card and the pictures there,
# that its profile points at served help pages and notices, and that at a
# desktop the built programs start in the working folder and every way out
# (Ctrl+C, SIGTERM, SIGHUP to the group, Kovenar ending) ends them both and
# the servers, leaves nothing running and nothing in TMPDIR, and prints the
# run's closing lines; a Ctrl+C also ends the offscreen run that way.
set -euo pipefail
src="$1"
build="$(cd "$2" && pwd)"
gui="${3:-OFF}"
scratch="$(mktemp -d)"
trap 'rm -rf -- "$scratch"' EXIT
home="$scratch/home"
tmp="$scratch/tmp"
mkdir -p "$home" "$tmp"

# nothing_left <working folder> <what>: waits (bounded) until no process of
# that run (its programs carry the run's socket folder in their environment)
# is left.
nothing_left() {
  local ipc="KV_IPC_DIR=$1/ipc" left="" p i
  for ((i = 0; i < 240; ++i)); do
    left=""
    for p in /proc/[0-9]*; do
      if { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "$ipc"; then left+=" ${p#/proc/}"; fi
    done
    [[ -z "$left" ]] && return 0
    sleep 0.25
  done
  echo "FAIL: after $2 processes are left:"; ps -o pid,args -p "${left# }" || true
  fail=1
}
# check_served <working folder>: the profile's help host serves the help
# pages, and the notice list of brand 1 links to a page its site serves.
# get <http://127.0.0.1:PORT/path>: the reply, head and body (bash's own
# connection, no web client needed).
get() {
  local rest="${1#http://}"
  local hostport="${rest%%/*}"
  exec 3<>"/dev/tcp/${hostport%%:*}/${hostport##*:}" || return 1
  printf 'GET /%s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' "${rest#*/}" "$hostport" >&3
  timeout 30 cat <&3
  exec 3<&-
}
check_served() {
  local ini="$1/config/Torvi Updater Plus.ini" help site link
  help="$(sed -n 's/^HelpHost=.*;80=\([0-9]*\).*/\1/p' "$ini")"
  site="$(sed -n 's/^Brand1Site=.*;80=\([0-9]*\).*/\1/p' "$ini")"
  get "http://127.0.0.1:$help/Cproduct/popup/qrd/start_guide.mms" | grep -q "도움말" ||
    { echo "FAIL: no help page at the profile's help host ($help)"; cat "$ini"; fail=1; }
  link="$(get "http://127.0.0.1:$site/kr/api/qrd/notice/" | sed -n 's:.*<dtlUrl>\(.*\)</dtlUrl>.*:\1:p' | head -1)"
  [[ "$link" == "http://127.0.0.1:$site/"* ]] && get "$link" | grep -q "공지사항" ||
    { echo "FAIL: the notice link '$link' is not served by the brand's site"; fail=1; }
}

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

# Wrong options: refused with the usage (and what is accepted) before
# anything is built or made: with a build folder that does not exist, a run
# that got past the checks would fail differently.
# "<arguments>|<text the refusal names>"
refusals=(
  "--bogus|unknown option '--bogus'"
  "--dir|--dir needs a value"
  "--member|--member needs a value"
  "--guest --member orvane01|exclude each other"
  "--guest extra|unknown option 'extra'"
  "--job --bogus|unknown option '--bogus' for --job"
  "--serve --bogus|unknown option '--bogus' for --serve"
  "--member nobody|members: orvane01 tavo02 corvale03"
  "--job --member nobody|members: orvane01 tavo02 corvale03"
  "--job --product NOPE|products: OV_K7_ROLO"
  "--job --no-card --card $scratch|exclude each other"
  "--package-mib 0|--package-mib takes a whole number"
  "--rate-mib fast|--rate-mib takes a rate"
  "--job --card-mib -1|--card-mib takes a rate"
  "--offscreen --card-mib 2|unknown option '--card-mib'"
)
for entry in "${refusals[@]}"; do
  bad="${entry%%|*}"
  says="${entry#*|}"
  rc=0
  # shellcheck disable=SC2086
  env -i PATH="$PATH" HOME="$home" TMPDIR="$tmp" LANG=C.UTF-8 KV_RUN_PREBUILT="$scratch/no-build" \
    bash "$src/scripts/run" $bad >"$out" 2>&1 || rc=$?
  [[ "$rc" == 2 ]] || { echo "FAIL: scripts/run $bad exited $rc, expected 2"; cat "$out"; fail=1; }
  grep -q "^usage: scripts/run" "$out" || { echo "FAIL: no usage for scripts/run $bad"; cat "$out"; fail=1; }
  grep -qF -- "$says" "$out" || { echo "FAIL: scripts/run $bad does not say '$says'"; cat "$out"; fail=1; }
  grep -q "pictures\|kv-run:" "$out" && { echo "FAIL: scripts/run $bad went on after refusing"; cat "$out"; fail=1; }
  tmp_empty "scripts/run $bad"
done
# A TMPDIR that is not there: said so, before anything else.
rc=0
env -i PATH="$PATH" HOME="$home" TMPDIR="$scratch/no-tmp" LANG=C.UTF-8 KV_RUN_PREBUILT="$scratch/no-build" \
  bash "$src/scripts/run" --job >"$out" 2>&1 || rc=$?
[[ "$rc" == 2 ]] && grep -q "^scripts/run: TMPDIR='$scratch/no-tmp' is not a folder" "$out" ||
  { echo "FAIL: a missing TMPDIR is not refused clearly (exit $rc)"; cat "$out"; fail=1; }
home_empty "the refused options"
# The script's members are the catalogue's.
rc=0
env -i PATH="$PATH" HOME="$home" TMPDIR="$tmp" LANG=C.UTF-8 "$build/testing/kv-demo" --member nobody \
  --dir "$scratch/lists" >"$out" 2>&1 || rc=$?
grep -qx "kv-demo: no sample member nobody; members: orvane01 tavo02 corvale03" "$out" ||
  { echo "FAIL: the catalogue's members differ from the script's:"; cat "$out"; fail=1; }
rm -rf -- "$scratch/lists"
tmp_empty "kv-demo --member nobody"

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
  # Kept on purpose; gone before the runs below look at TMPDIR.
  [[ "$kept" == "$tmp"/kv-run.* ]] && rm -rf -- "$kept"

  # A guest's card in a given working folder: matched at start, updated from
  # the guest page, the finish step pictured. A larger map: its preparation
  # says each step.
  guestWork="$scratch/guest"
  run 0 --guest --dir "$guestWork" --package-mib 2
  home_empty "scripts/run --guest --dir"
  for line in "Preparing the sample catalogue with a 2 MiB map" "  making 2 MiB of map data for TV_M5_UNIT" \
              "  packing it into NaviData.zip and cutting that into 6 parts" "  the other sample products" \
              "Sample catalogue ready"; do
    grep -qF -- "$line" "$out" || { echo "FAIL: the preparation does not say '$line'"; cat "$out"; fail=1; }
  done
  grep -q "^  start-up, the guest's card matched: done" "$out" || { echo "FAIL: the guest's card was not matched"; cat "$out"; fail=1; }
  grep -q "^Card: .* updated" "$out" || { echo "FAIL: the guest's run did not update the card"; cat "$out"; fail=1; }
  [[ -n "$(find "$guestWork/shots" -name '*finished*.png' -print -quit 2>/dev/null)" ]] ||
    { echo "FAIL: no picture of the finish step in $guestWork/shots"; fail=1; }

  # The profile points the help pages and the notice links at the served
  # sample pages (checked while a desktop run below serves them).

  # At a desktop (DISPLAY set; the programs still draw offscreen here): the
  # built Kovenar starts, and it starts the tray program, both with their
  # sockets in the working folder. Nobody drives; each way out ends the
  # programs and the servers: Ctrl+C to the launcher (130), SIGTERM to the
  # script (143), SIGHUP to the whole group as a closed terminal sends it
  # (129), Kovenar ending (here by SIGTERM, which closes it: 0). Kovenar
  # ends with 0 every way and takes its endpoint with it.
  for way in interrupt terminate hangup kovenar; do
    desk="$scratch/desk-$way"
    env -i PATH="$PATH" HOME="$home" TMPDIR="$tmp" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen DISPLAY=:kv-none \
      QTWEBENGINE_DISABLE_SANDBOX=1 KV_RUN_PREBUILT="$build" setsid bash "$src/scripts/run" --guest --dir "$desk" \
      >"$out" 2>&1 &
    runpid=$!
    main="$desk/ipc/kv-Torvi%20Updater%20Plus.sock"
    tray="$desk/ipc/kv-ZELO_TorviTray.sock"
    for ((i = 0; i < 480; ++i)); do
      [[ -S "$main" && -S "$tray" ]] && break
      kill -0 "$runpid" 2>/dev/null || break
      sleep 0.25
    done
    [[ -S "$main" ]] || { echo "FAIL ($way): Kovenar's endpoint never showed in $desk/ipc"; cat "$out"; fail=1; }
    [[ -S "$tray" ]] || { echo "FAIL ($way): the tray program's endpoint never showed in $desk/ipc"; fail=1; }
    launcher="$(pgrep -P "$runpid" -x kv-launch || true)"
    if [[ "$way" == interrupt ]]; then
      check_served "$desk"
    fi
    want=0
    case "$way" in
      interrupt) want=130; [[ -n "$launcher" ]] && kill -INT "$launcher" ;;
      terminate) want=143; kill -TERM "$runpid" ;;
      hangup) want=129; kill -HUP -- "-$runpid" ;;
      kovenar)
        kovenar="$( [[ -n "$launcher" ]] && pgrep -P "$launcher" -x Kovenar || true)"
        [[ -n "$kovenar" ]] && kill -TERM "$kovenar" ;;
    esac
    rc=0
    wait "$runpid" || rc=$?
    [[ "$rc" == "$want" ]] || { echo "FAIL ($way): the desktop run exited $rc, expected $want"; cat "$out"; fail=1; }
    grep -q "^kv-run: starting Kovenar and Saffrel on your desktop" "$out" ||
      { echo "FAIL ($way): the run with a desktop went offscreen"; cat "$out"; fail=1; }
    for line in "^Closing the tray program" "^Servers stopped" "^kv-run: the working folder stays: $desk"; do
      grep -q "$line" "$out" || { echo "FAIL ($way): no closing line '$line'"; cat "$out"; fail=1; }
    done
    [[ ! -S "$tray" ]] || { echo "FAIL ($way): the tray program's endpoint is still there"; fail=1; }
    grep -q "^Kovenar ended (exit code 0)" "$out" || { echo "FAIL ($way): Kovenar did not end with 0"; cat "$out"; fail=1; }
    [[ ! -S "$main" ]] || { echo "FAIL ($way): Kovenar's endpoint is still there"; fail=1; }
    nothing_left "$desk" "$way"
    tmp_empty "the desktop run ended by $way"
    grep -q "^MemberServer=" "$desk/config/Torvi Updater Plus.ini" 2>/dev/null ||
      { echo "FAIL ($way): the programs' profile is not in the working folder"; fail=1; }
    home_empty "scripts/run --guest --dir at a desktop ($way)"
  done

  # Ctrl+C in the offscreen run (a job slow enough never to end first): the
  # flow stops, the servers go with their key folder, the closing lines show.
  slow="$scratch/slow"
  env -i PATH="$PATH" HOME="$home" TMPDIR="$tmp" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    QTWEBENGINE_DISABLE_SANDBOX=1 KV_RUN_PREBUILT="$build" setsid bash "$src/scripts/run" --dir "$slow" \
    --package-mib 8 --rate-mib 0.01 >"$out" 2>&1 &
  runpid=$!
  for ((i = 0; i < 480; ++i)); do
    grep -q "^Running the main program offscreen" "$out" && break
    kill -0 "$runpid" 2>/dev/null || break
    sleep 0.25
  done
  grep -q "^Running the main program offscreen" "$out" || { echo "FAIL: the slow offscreen run did not start"; cat "$out"; fail=1; }
  kill -INT -- "-$runpid"
  rc=0
  wait "$runpid" || rc=$?
  [[ "$rc" == 130 ]] || { echo "FAIL: the offscreen run after Ctrl+C exited $rc, expected 130"; cat "$out"; fail=1; }
  for line in "^Stopped by signal 2" "^kv-run: the working folder stays: $slow"; do
    grep -q "$line" "$out" || { echo "FAIL: the interrupted offscreen run has no line '$line'"; cat "$out"; fail=1; }
  done
  grep -qi "sandboxing\|raise()\|webenginecontext" "$out" && { echo "FAIL: Qt's own lines among the run's"; cat "$out"; fail=1; }
  nothing_left "$slow" "the offscreen run's Ctrl+C"
  tmp_empty "the offscreen run ended by Ctrl+C"
fi

exit "$fail"
