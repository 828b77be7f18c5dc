# Shared by the end-to-end scripts, sourced first by each one, which takes
# the build folder as its argument (BUILD): each script runs under its own
# Xvfb display and private session bus (the sourcing re-runs it there), in
# its own folder $ROOT, stops only the processes it started, and keeps its
# screenshots in BUILD/e2e/screenshots/.
#
#   poll SECONDS CMD...   runs CMD until it succeeds; false after SECONDS
#   scaled SECONDS        SECONDS as this machine's budget
#   start CMD...          starts a child in the background; its id in P
#   window TITLE [NOT]    waits for a visible window; prints its id
#   answer WINDOW KEY     types a key into a window
#   close_windows PID     closes every window of a process as a window manager would
#   expect_exit_0 PID WHAT
#   shot NAME             screenshot NN-NAME.png, checked not blank
#   locate, press         a control found as a screen reader finds it, clicked
# and, with scripts/demo-env.sh, the demo: demo_environment, login_dialogs.
#
# Every wait is bounded by what it takes on a quiet machine times
# CARVELIN_E2E_TIMEOUT_SCALE (a whole number; the default holds with twice
# as many busy processes as cores). curl is bounded the same way.
# A script that fails, by fail or by any error, prints the last lines of
# every log of $ROOT (the program's, the simulator's, the hosts') and the
# backtrace of every core a program left, and keeps them in
# BUILD/e2e/failed/SCRIPT/.

BUILD=$(cd "$1" && pwd)
E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PYTHON=/usr/bin/python3
MAIN_WINDOW='^Carvelin (V[0-9]|DEBUG)'  # the caption carries the product version
QUESTION='^Carvelin$'          # the program's message boxes

E2E_SCALE=${CARVELIN_E2E_TIMEOUT_SCALE:-3}
if ! [[ $E2E_SCALE =~ ^[1-9][0-9]*$ ]]; then
  echo "CARVELIN_E2E_TIMEOUT_SCALE must be a whole number from 1: '$E2E_SCALE'" >&2
  exit 2
fi
scaled() { echo $(($1 * E2E_SCALE)); }
# The time a document's page may take to lay out before it is shown as plain
# text, given the room of every other wait.
export CARVELIN_LAYOUT_MS=$(scaled 1000)

# The screen is 1280 x 1024 unless the script sets E2E_SCREEN (WxHxDEPTH)
# before sourcing this file.
# The server must not reset when its last client leaves (Xvfb's default): a
# program that connects during the reset cannot open the display, and Qt
# then aborts.
# xvfb-run -a takes the first display without a lock file, so flows started
# together can pick the same one: each flow first holds a display number of
# its own (a lock it keeps until it ends), from which xvfb-run looks further.
e2e_enter() {
  if [ -z "${CARVELIN_E2E_INSIDE:-}" ]; then
    export CARVELIN_E2E_INSIDE=1
    local Script=$1 Display
    shift
    rm -rf "$ROOT"
    unset XDG_RUNTIME_DIR
    for Display in $(seq 100 10 5000); do
      exec {DisplayLock}>>"${TMPDIR:-/tmp}/carvelin-e2e-display-$Display.lock"
      flock -n "$DisplayLock" && break
      exec {DisplayLock}>&-
    done
    exec xvfb-run -n "$Display" -a -s "-screen 0 ${E2E_SCREEN:-1280x1024x24} -noreset" dbus-run-session -- bash "$Script" "$@"
  fi
  # Children run in $ROOT, so that a core lands there when the system's core
  # pattern is a plain file name.
  rm -rf "$BUILD/e2e/failed/$(basename "$0" .sh)"
  # Screenshots of an earlier run would read as this run's.
  rm -f "$BUILD/e2e/screenshots/$(basename "$0" .sh)"-*.png
  cd "$ROOT"
  ulimit -c unlimited 2>/dev/null || true
  export CARVELIN_ALLOW_CORE_DUMPS=1
  export CURL_HOME=$ROOT
  echo "max-time = $(scaled 30)" >"$ROOT/.curlrc"
}

# Microseconds since the epoch (the decimal sign follows the locale).
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# Runs CMD... every 0.1 s until it succeeds; false once SECONDS, scaled,
# have passed.
poll() {
  local Deadline=$(($(now_us) + $1 * E2E_SCALE * 1000000))
  shift
  until "$@"; do
    [ "$(now_us)" -lt "$Deadline" ] || return 1
    sleep 0.1
  done
}

ROOT=$(mktemp -d)
PIDS=()
SCENARIO=${SCENARIO:-$(basename "$0" .sh)}
SHOTS_DIR=$BUILD/e2e/screenshots
SHOT_COUNT=0
stop() { { kill -9 "$1" && wait "$1"; } 2>/dev/null || true; }
e2e_cleanup() {
  local Code=$?
  set +e  # the report goes on past what it cannot read
  for P in "${PIDS[@]}"; do stop "$P"; done
  if [ "$Code" != 0 ] && [ -n "${CARVELIN_E2E_INSIDE:-}" ]; then e2e_report; fi
  rm -rf "$ROOT"
}

# The logs and cores of a failed run: their last lines on stderr, the logs
# and the cores' backtraces kept.
e2e_report() {
  local Keep Log Core Exe N=0
  Keep=$BUILD/e2e/failed/$(basename "$0" .sh)
  rm -rf "$Keep"
  mkdir -p "$Keep"
  while IFS= read -r -d '' Log; do
    (cd "$ROOT" && cp --parents "$Log" "$Keep/")
    echo "---- $Log (last lines)" >&2
    tail -n 30 "$ROOT/$Log" | cut -c1-400 >&2
  done < <(cd "$ROOT" && find . -type f \( -name '*.log' -o -name '*.out' -o -name '*.err' -o -name '*.jsonl' \) -size +0 -print0)
  while IFS= read -r -d '' Core; do
    N=$((N + 1))
    Exe=$(file -b "$Core" | sed -n "s/.*execfn: '\([^']*\)'.*/\1/p")
    timeout 300 gdb -batch -nx -ex "thread apply all bt" "${Exe:-$BUILD/shell/carvelin2}" "$Core" \
      >"$Keep/backtrace-$N.txt" 2>&1 || true
    echo "---- backtrace of $Core (${Exe:-?})" >&2
    sed -n '/^Program terminated/p; /^Thread /,$p' "$Keep/backtrace-$N.txt" | grep -v '^warning:' | head -n 100 >&2
  done < <(find "$ROOT" -type f \( -name core -o -name 'core.[0-9]*' \) -print0)
  if [ "$N" = 0 ] && grep -q '^[|/]' /proc/sys/kernel/core_pattern; then
    echo "---- no core here: the system's core pattern is $(cat /proc/sys/kernel/core_pattern)" >&2
  fi
  echo "---- kept in $Keep" >&2
}
trap e2e_cleanup EXIT
export XDG_RUNTIME_DIR=$ROOT/run
# A crash of the program under test keeps its core for the report.
export CARVELIN_ALLOW_CORE_DUMPS=1
mkdir -m 700 "$XDG_RUNTIME_DIR"

fail() {
  echo "FAIL ($SCENARIO): $*" >&2
  mkdir -p "$SHOTS_DIR"
  import -window root "$SHOTS_DIR/$(basename "$0" .sh)-failure.png" || true
  exit 1
}

# A screenshot of the whole screen, named after the script and its order; a
# picture of a handful of colours means nothing was drawn.
shot() {
  SHOT_COUNT=$((SHOT_COUNT + 1))
  mkdir -p "$SHOTS_DIR"
  local File
  File=$SHOTS_DIR/$(basename "$0" .sh)-$(printf %02d "$SHOT_COUNT")-$1.png
  import -window root "$File"
  local Colours
  Colours=$(identify -format %k "$File")
  [ "$Colours" -gt 8 ] || fail "screenshot $File is blank ($Colours colours)"
}

start() {
  "$@" >>"$ROOT/program.log" 2>&1 &
  P=$!
  PIDS+=("$P")
}

# The first visible window titled $1 other than the window $2.
visible_window() {
  local Id
  Id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "${2:-none}" | head -1) || true
  [ -n "$Id" ] && echo "$Id"
}
window() { poll 10 visible_window "$@"; }

running() { [ -e "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
ended() { ! running "$1"; }

expect_exit_0() {
  poll 10 ended "$1" || fail "still running: $2"
  local Code=0
  wait "$1" || Code=$?
  [ "$Code" = 0 ] || fail "exit code $Code: $2"
}

# Asks every window of process $1 to close, then watches it for half a
# second. A modal box goes first: the window behind it refuses to close
# meanwhile, and is asked again.
ask_to_close() {
  running "$1" || return 0
  local Ids
  mapfile -t Ids < <(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true)
  if [ "${#Ids[@]}" -gt 0 ]; then "$PYTHON" "$E2E_HERE/close_window.py" "${Ids[@]}"; fi
  for _ in 1 2 3 4 5; do
    sleep 0.1
    running "$1" || return 0
  done
  return 1
}
close_windows() { poll 10 ask_to_close "$1" || fail "process $1 still runs after its windows were closed"; }
# Closes the window $1 of the process $2 while $3 is under way: the program
# ends with exit code 0 within a second on a quiet machine (the scale gives
# a busy one its room).
closed_at_once() {
  local Start Elapsed Code=0
  Start=$(date +%s%N)
  "$PYTHON" "$E2E_HERE/close_window.py" "$1"
  poll 10 ended "$2" || true
  Elapsed=$((($(date +%s%N) - Start) / 1000000))
  [ "$Elapsed" -lt $((1000 * E2E_SCALE)) ] || fail "the program still ran ${Elapsed} ms after its window was closed during $3"
  wait "$2" || Code=$?
  [ "$Code" = 0 ] || fail "exit code $Code after closing during $3"
  echo "closed during $3: the program ended after ${Elapsed} ms"
}

# xdotool's --sync waits for the focus without a bound of its own.
focused() { timeout "$(scaled 10)" xdotool windowfocus --sync "$@"; }
answer() { focused "$1" key --clearmodifiers "$2"; }

# Types text then Enter into a window.
type_into() { focused "$1" type --delay 20 "$2"; answer "$1" Return; }

# The controls of the program $Program over the accessibility bus (the
# program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1): where the
# control named $1 (of role $2, any role when empty) is on the screen, and
# a click or double-click on it, at $4 pixels from its top and $5 from its
# left when given, else at its middle.
locate() { "$PYTHON" "$E2E_HERE/accessible.py" "$Program" "$@"; }
press() {
  local Where X Y W H
  Where=$(poll 10 locate "$1" "${2-push button}") || fail "no control '$1' on the screen"
  read -r X Y W H <<<"$Where"
  xdotool mousemove $((X + ${5:-$((W / 2))})) $((Y + ${4:-$((H / 2))})) click --repeat "${3:-1}" --delay 100 1
}

# ---- The demo ----
. "$E2E_HERE/../../scripts/demo-env.sh"
PIN_DIALOG='^Carvelin - Accès à la carte PS$'
ACTIVITY_DIALOG='^Carvelin - Choix de la structure$'

# A loopback port for the REST server, in PORT, taken as the test programs
# take theirs (TestSupport's TPortLease): from the tests' own range below
# the kernel's ephemeral ports (which outgoing connections are given), free
# of any listener when taken, and held under a lock on
# /tmp/carvelin-ports/<port>.lock until this flow ends.
lease_port() {
  local Low High First Count Try Lock File
  read -r Low High </proc/sys/net/ipv4/ip_local_port_range
  if [ $((Low - 8000)) -ge 1024 ]; then
    First=$((Low - 8000)) Count=8000
  else
    First=$((High + 1)) Count=$((65535 - High < 8000 ? 65535 - High : 8000))
  fi
  mkdir -p -m 1777 /tmp/carvelin-ports 2>/dev/null || true
  for ((Try = 0; Try < Count; Try++)); do
    PORT=$((First + ($$ * 7919 + Try) % Count))
    File=/tmp/carvelin-ports/$PORT.lock
    [ -e "$File" ] || : >>"$File" 2>/dev/null || continue
    exec {Lock}<"$File" || continue
    if flock -n "$Lock" && "$PYTHON" - "$PORT" 2>/dev/null <<'PY'; then return 0; fi
import errno, socket, sys
port = int(sys.argv[1])
socket.socket().bind(("127.0.0.1", port))
six = socket.socket(socket.AF_INET6)
six.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
try:
    six.bind(("::1", port))
except OSError as e:
    if e.errno != errno.EADDRNOTAVAIL:
        raise
PY
    exec {Lock}<&-
  done
  fail "no free loopback port in the tests' range"
}

# The demo's test PKI and cards take many seconds of openssl and SoftHSM2 to
# make: they are made once per build folder and version of the scripts that
# make them, in BUILD/e2e/demo-KEY, and each flow gets a copy in $1, its card
# stores naming their new place.
demo_copy() {
  local Key Template Lock Conf
  Key=$(cat "$DEMO_SOURCE/scripts/demo-env.sh" "$E2E_HERE/../tools/make-test-pki.sh" \
    "$E2E_HERE/../tools/make-cps-token.sh" "$E2E_HERE/../tools/cps_card_objects.py" \
    "$E2E_HERE/../fixtures/cps/"*-formation.json | sha256sum | cut -c1-16)
  Template=$BUILD/e2e/demo-$Key
  mkdir -p "$BUILD/e2e"
  exec {Lock}>"$BUILD/e2e/demo.lock"
  flock -w "$(scaled 120)" "$Lock" || fail "the demo template stayed locked"
  if ! demo_complete "$Template" || [ ! -f "$Template/token/secretariat/softhsm2.conf" ]; then
    find "$BUILD/e2e" -maxdepth 1 -name 'demo-*' -exec rm -rf {} +
    (demo_prepare "$Template" "$BUILD") || fail "the demo template could not be made"
  fi
  cp -a "$Template" "$1"
  exec {Lock}>&-
  for Conf in "$1/token/softhsm2.conf" "$1/token/secretariat/softhsm2.conf"; do
    sed -i "s|= $Template/|= $1/|" "$Conf"
  done
}

# The demo environment in $ROOT with a new user's folders, the simulator started.
demo_environment() {
  export HOME=$ROOT/home XDG_CONFIG_HOME=$ROOT/config XDG_DATA_HOME=$ROOT/data XDG_CACHE_HOME=$ROOT/cache
  mkdir -p "$HOME"
  demo_copy "$ROOT/demo"
  demo_prepare "$ROOT/demo" "$BUILD"
  DEMO_READY_SECONDS=$(scaled 20) demo_start
  PIDS+=("$DEMO_SIM_PID")
  DB=$ROOT/demo/carvelin2.db3
  CONTROL=http://127.0.0.1:$DEMO_CONTROL_PORT
}
# The demo environment for a program whose controls are found as a screen
# reader finds them.
demo_screens() {
  demo_environment
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}

# The simulator's control interface: METHOD PATH [BODY], the answer on stdout.
control() { curl -sf -X "$1" "$CONTROL$2" ${3:+-d "$3"}; }
# The simulator's rules become the one rule $1 (the earlier ones go), or
# none when $1 is empty.
rule() {
  if [ -n "$1" ]; then
    control POST /rules "{\"rules\": [$1]}" >/dev/null || fail "the simulator took no rule"
  else
    control DELETE /rules >/dev/null || fail "the simulator kept its rules"
  fi
}
# The registry's status or entry identifier ($2) of the document $1.
registry() { control GET "/documents/entry?unique_id=$1" | "$PYTHON" -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "${2:-status}"; }
# Whether a rule was applied as many times as it was set for.
rule_spent() { control GET /rules | grep -q '"times": 0'; }
# The sequence number of the simulator's last logged request (0 before any).
last_sequence() { "$PYTHON" -c 'import json, sys; print(max([0] + [json.loads(l)["sequence"] for l in open(sys.argv[1])]))' "$DEMO_LOG"; }
# The identifier the maker's relay announced to the workstation (empty before).
relay_id() {
  "$PYTHON" -c '
import json, sys
ids = [e["payload"] for e in map(json.loads, open(sys.argv[1], encoding="utf-8"))
       if e.get("service") == "relay" and e.get("event") == "ws_sent" and e.get("opcode") == 1]
ids = [json.loads(p)["id"] for p in ids if p.startswith("{\"id\"")]
print(ids[-1] if ids else "")' "$DEMO_LOG"
}
relay_connected() { [ -n "$(relay_id)" ]; }

# The birth date of the seed's patient keyed $1, as the seed gives it on the
# demo's day (dd/mm/yyyy).
seed_birth() {
  PYTHONPATH=$E2E_HERE/../sim "$PYTHON" -c '
import datetime, sys
from simkit.seed import Seed
seed = Seed(sys.argv[1], datetime.date.fromisoformat(sys.argv[2]))
[p] = [p for p in seed.patients if p["key"] == sys.argv[3]]
print(seed.french_date(p["birth"]))' "$E2E_HERE/../sim/seed/seed.json" "$DEMO_TODAY" "$1"
}
# The bytes the simulator serves for the document $1, written to $2: the
# file inside its CDA, or with $3 "cda" the CDA itself.
served() {
  "$PYTHON" - "$E2E_HERE/../sim" "$1" "$2" "${3:-}" <<'PY'
import base64, datetime, os, re, sys
sys.path.insert(0, sys.argv[1])
from simkit.seed import Seed
seed = Seed(os.path.join(sys.argv[1], "seed", "seed.json"), datetime.date.today())
_, document = seed.document_by("unique_id", sys.argv[2])
cda = seed.document_bytes(document)
if sys.argv[4] != "cda":
    cda = base64.b64decode(re.search(rb'representation="B64"[^>]*>([^<]*)<', cda).group(1))
open(sys.argv[3], "wb").write(cda)
PY
}

# Requests the simulator logged whose action or path contains $1, and
# whether their count is no longer $2.
logged() { grep -c -- "$1" "$DEMO_LOG" || true; }
logged_more() { [ "$(logged "$1")" != "$2" ]; }

# Waits until the practitioner row of the login is stored.
practitioner_stored() { [ -n "$(sqlite3 "$DB" 'SELECT idStruct FROM Praticiens' 2>/dev/null)" ]; }
wait_practitioner() { poll 10 practitioner_stored || fail "no practitioner row after the login"; }

# The PIN and activity dialogs of a card reading: the demo PIN, then the
# second activity.
login_dialogs() {
  local Pin Activity
  Pin=$(window "$PIN_DIALOG") || fail "no PIN dialog"
  type_into "$Pin" "$DEMO_PIN"
  Activity=$(window "$ACTIVITY_DIALOG") || fail "no activity dialog"
  answer "$Activity" Down
  answer "$Activity" Return
  wait_practitioner
}
# The program started with a card in the reader and the options $@ (its
# process in Program, its main window in Main), the doctor logged in.
doctor_login() {
  start "$BUILD/shell/carvelin2" /cps "$@"
  Program=$P
  Main=$(window "$MAIN_WINDOW") || fail "no main window"
  login_dialogs
}

# ---- The program's screens (with demo_screens) ----
# A stand-in desktop opener, first on the program's PATH, keeps in the file
# $OPENED the path the program asked it to open; while the file $NO_VIEWER
# exists it then fails as on a desktop without a PDF viewer.
opener_stand_in() {
  OPENED=$ROOT/opened
  NO_VIEWER=$ROOT/no-viewer
  mkdir -p "$ROOT/bin"
  cat >"$ROOT/bin/xdg-open" <<OPENER
#!/bin/sh
printf %s "\$1" >"$OPENED"
if [ -e "$NO_VIEWER" ]; then
  echo "xdg-open: no method available for opening '\$1'" >&2
  exit 3
fi
OPENER
  chmod +x "$ROOT/bin/xdg-open"
  export PATH="$ROOT/bin:$PATH"
}
DOCUMENT='^Document - .+ le [0-9]'  # the caption names the patient
gone() { ! visible_window "$@" >/dev/null; }
# Waits for the end of the program's job: a click meanwhile would be refused.
idle() { poll 20 locate "Prêt" "status bar" >/dev/null || fail "the program stayed busy"; }
# True when the CDA file $1 is valid against the schema of the shared data;
# without that schema (a checkout without the shared data) the check is
# skipped with a word on stderr.
CDA_SCHEMA=$E2E_HERE/../../../shared/data/cda/schema/CDA_extended.xsd
cda_valid() {
  if [ ! -f "$CDA_SCHEMA" ]; then
    echo "$(basename "$0" .sh): no CDA schema in the shared data, the schema check is skipped" >&2
    return 0
  fi
  xmllint --noout --schema "$CDA_SCHEMA" "$1" 2>"$ROOT/xmllint.err"
}
clipboard_holds() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }
# Pastes $2 into the focused field of the window $1 through the clipboard:
# xdotool types characters outside the keyboard map unreliably on a busy
# machine (an accented letter may be lost).
paste_into() {
  printf %s "$2" | xclip -selection clipboard -i
  poll 10 clipboard_holds "$2" || fail "the clipboard did not take '$2'"
  focused "$1" key ctrl+v
}
# How many windows the program $Program shows, pop-ups included; tooltips,
# which come and go with the mouse, left out.
windows_shown() {
  local Id Count=0
  for Id in $(xdotool search --onlyvisible --pid "$Program" 2>/dev/null); do
    xprop -id "$Id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _TOOLTIP || Count=$((Count + 1))
  done
  echo "$Count"
}
windows_more() { [ "$(windows_shown)" -gt "$1" ]; }
windows_back() { [ "$(windows_shown)" -le "$1" ]; }
# Runs $@, which opens a menu, and returns once the menu shows: a key sent
# before is lost.
open_menu() {
  local Before
  Before=$(windows_shown)
  "$@"
  poll 10 windows_more "$Before" || fail "no menu opened by: $*"
}
# Keys typed one by one into an open menu.
menu_keys() {
  local Key
  for Key in "$@"; do
    sleep 0.2
    xdotool key --clearmodifiers "$Key"
  done
}
# The record menu, then the keys $@ in it (the menu has no accessible items).
record_menu() {
  idle
  open_menu press Options
  menu_keys "$@"
}
# The CPS button's drop-down part (at its right), then the keys $@ in its
# certificate menu.
certificate_menu() {
  local Where X Y W H
  Where=$(poll 10 locate "Lire la carte CPS" "push button") || fail "no CPS button"
  read -r X Y W H <<<"$Where"
  open_menu xdotool mousemove $((X + W - 3)) $((Y + H / 2)) click 1
  menu_keys "$@"
}
# Opens the record of the INS $1 from the main window's INS box; returns
# once the record's existence test reached the service (the window shows
# "Prêt" until its job's first step).
open_record() {
  local Tests
  Tests=$(logged PRPA_IN201307UV02)
  press "Recherche par INS" text
  answer "$Main" ctrl+a
  type_into "$Main" "$1"
  poll 20 logged_more PRPA_IN201307UV02 "$Tests" || fail "the record $1 was not looked up"
}
record_shown() { poll 20 locate "Ajouter un document" >/dev/null || fail "the record's buttons did not show"; }
# The status button, at the left of the synthesis button, both of one size:
# without an authorisation its state may have no name to find it by.
press_status() {
  local Where X Y W H
  Where=$(poll 10 locate "Dossier de synthèse" "push button") || fail "no record buttons"
  read -r X Y W H <<<"$Where"
  xdotool mousemove $((X - W / 2)) $((Y + H / 2)) click 1
}
# The demo patient's record, typed into the INS box that has the keyboard
# after the login, shown and done loading.
enter_demo_ins() {
  type_into "$Main" "$DEMO_INS"
  record_shown
  idle
}
# The list of records authorised since the date $1 (dd/mm/yyyy), from the
# main window's button; the date has the keyboard.
search_records() {
  local Searches
  press "Rechercher un dossier"
  poll 10 locate "Dossiers trouvés" filler >/dev/null || fail "the record list did not open"
  Searches=$(logged patientList)
  answer "$Main" ctrl+a
  type_into "$Main" "$1"
  poll 10 logged_more patientList "$Searches" || fail "no record list request"
}
# The practice's secretary logs in with her staff card (its one activity),
# the program started with the options $@; its process in Program.
staff_login() {
  local Pin Activity
  export SOFTHSM2_CONF=$DEMO_STATE/token/secretariat/softhsm2.conf
  start "$BUILD/shell/carvelin2" /cps "$@"
  Program=$P
  Main=$(window "$MAIN_WINDOW") || fail "no main window for the secretary"
  Pin=$(window "$PIN_DIALOG") || fail "no PIN dialog for the secretary"
  type_into "$Pin" "$DEMO_PIN"
  Activity=$(window "$ACTIVITY_DIALOG") || fail "no activity dialog for the secretary"
  answer "$Activity" Return
}
# Opens the document $2 of the patient of INS $1 in the document window
# through its link, as a second copy of the program hands it over; the
# window's id in Viewer.
open_document() {
  start "$BUILD/shell/carvelin2" "dmp://127.0.0.1:$DEMO_NATIONAL_PORT/$1/$2"
  expect_exit_0 "$P" "the second copy after handing the link over"
  Viewer=$(window "$DOCUMENT") || fail "the document $2 did not open in the document window"
}
close_document() {
  "$PYTHON" "$E2E_HERE/close_window.py" "$Viewer"
  poll 10 gone "$DOCUMENT" || fail "the document window stayed open"
}

# ---- A host program on the session bus ----
# Started beside the program $Program with the options $@ of
# tests/shell/host_peer.py: its commands written by `send`, its events in
# $ROOT/host.out.
host_start() {
  mkfifo "$ROOT/host.in"
  "$PYTHON" "$E2E_HERE/../shell/host_peer.py" --program "org.talven.Carvelin2.p$Program" "$@" \
    <"$ROOT/host.in" >"$ROOT/host.out" 2>&1 &
  PIDS+=("$!")
  exec 7>"$ROOT/host.in"
}
# The host sends the command $1 with the text $2.
send() { printf '{"code": %d, "text": %s}\n' "$1" "$("$PYTHON" -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$2")" >&7; }
# True when the Python expression $1 over the host's events E holds; recv(code)
# are the messages it received, answer(code) the answers to its commands.
host_saw() {
  "$PYTHON" - "$ROOT/host.out" "$1" <<'PY'
import json, sys
E = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.startswith("{")]
recv = lambda code: [e for e in E if e["event"] == "recv" and e["code"] == code]
answer = lambda code: [e["answer"] for e in E if e["event"] == "answer" and e["code"] == code]
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
}
host_sees() { poll 20 host_saw "$1" || fail "the host never saw $1: $(cat "$ROOT/host.out")"; }

# ---- The screens tour ----
# Waits until the screen is drawn: nothing but a blinking caret changes for
# a moment. A screen that keeps moving is taken as it is at the bound.
drawn() { "$PYTHON" "$E2E_HERE/screen_still.py" "$(scaled 3)"; }
# A screenshot named after its place in the tour alone (NN-NAME.png), checked
# as `shot` checks it, and its line in the folder's index: the screen's
# caption and the program unit that shows it ($2).
tour_shot() {
  shot "$1"
  local Name
  Name=$(printf %02d "$SHOT_COUNT")-$1.png
  mv "$SHOTS_DIR/$(basename "$0" .sh)-$Name" "$SHOTS_DIR/$Name"
  printf '%s  %s\n' "$Name" "$2" >>"$SHOTS_DIR/index.txt"
}

# From here on under the script's own display and session bus.
e2e_enter "$0" "$@"
