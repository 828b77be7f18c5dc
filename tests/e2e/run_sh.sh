#!/bin/bash
# A new user runs the demo as the README says: `bash scripts/run.sh` (on the
# build under test, with an empty state folder) makes the demo environment,
# starts the simulator and the program; the main window shows; once it is
# closed the script ends with the program's exit code 0 and the simulator
# is gone. The demo names the simulator's public listener for the maker's
# services, the ICD-10 browser and the drug database, whose stubs all answer
# there; it has an export folder, and a staff card beside the doctor's: a
# second run in which the staff card is put in the reader logs the secretary
# in. A second run reuses the environment; a damaged one is rebuilt.
# A second run.sh while one runs is refused and changes nothing; the lock
# goes with a run whose program crashed. A dmp link opened with xdg-open
# reaches the running demo.
#
#   run_sh.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"
SOURCE=$(cd "$E2E_HERE/../.." && pwd)

export HOME=$ROOT/home XDG_STATE_HOME=$ROOT/state XDG_CONFIG_HOME=$ROOT/config XDG_DATA_HOME=$ROOT/data
mkdir -p "$HOME"
unset CARVELIN_INI SOFTHSM2_CONF
DEMO=$XDG_STATE_HOME/Carvelin2/demo

# Waits until run.sh $1 has made the demo and starts the program (making the
# test PKI and card takes a while on a busy machine).
demo_made() { grep -q "Carte CPS de test" "$ROOT/run.out" || ! running "$1"; }
started() {
  poll 300 demo_made "$1" && grep -q "Carte CPS de test" "$ROOT/run.out" && return 0
  fail "run.sh did not start the program: $(cat "$ROOT/run.out")"
}

# One run of run.sh with the arguments after $1: the window shows, $USE (if
# set) is done in it, it is closed, run.sh exits 0 and the simulator it
# started no longer listens.
run_once() {
  SCENARIO=$1
  shift
  : >"$ROOT/run.out"
  CARVELIN_BUILD_DIR=$BUILD bash "$SOURCE/scripts/run.sh" "$@" >"$ROOT/run.out" 2>&1 &
  P=$!
  PIDS+=("$P")
  started "$P"
  local Main
  Main=$(window "$MAIN_WINDOW") || fail "no main window"
  grep -q "Carte CPS de test : code 1234" "$ROOT/run.out" || fail "the PIN is not told: $(cat "$ROOT/run.out")"
  local Port
  Port=$(sed -n 's#.*Simulateur des services : https://127.0.0.1:\([0-9]*\).*#\1#p' "$ROOT/run.out")
  [ -n "$Port" ] || fail "no simulator port told"
  curl -sk -o /dev/null "https://127.0.0.1:$Port/" || [ $? != 7 ] || fail "the simulator does not listen"
  if [ -n "${USE:-}" ]; then "$USE" "$Main"; fi
  shot "$SCENARIO"
  close_windows "$(xdotool getwindowpid "$Main")"
  expect_exit_0 "$P" "run.sh after the window closed"
  if curl -sk -o /dev/null "https://127.0.0.1:$Port/"; [ $? != 7 ]; then
    fail "something still listens on the simulator's port $Port"
  fi
}

# What the README tells a new user: the card with its PIN, then the demo INS.
open_demo_record() {
  DB=$DEMO/carvelin2.db3
  login_dialogs
  type_into "$1" "$DEMO_INS"
  poll 10 grep -qs FindDocuments "$DEMO/sim/requests.jsonl" || fail "the demo record's documents were not queried"
  sleep 1  # the list is drawn
}

# What run.sh writes of the demo's settings: the simulator's hosts file and
# the sections of the settings file it fills (the program keeps its window
# places in the others while it runs).
demo_settings() {
  "$PYTHON" - "$DEMO/carvelin2.ini" <<'PY' | cat "$DEMO/sim/hosts.json" - | sha256sum
import configparser, sys
ini = configparser.RawConfigParser()
ini.optionxform = str
ini.read(sys.argv[1], encoding="utf-8")
for section in ("BASE", "Services", "DocImport"):
    print(section, sorted(ini.items(section)) if ini.has_section(section) else None)
PY
}

# A second run.sh beside the first: refused, no second window, the running
# demo's simulator settings untouched and its request log only grown (the
# running demo may still be at work; a refused run must not restart it).
second_run_refused() {
  local Before After Code=0
  Before=$(demo_settings)
  cp "$DEMO/sim/requests.jsonl" "$ROOT/requests.before"
  CARVELIN_BUILD_DIR=$BUILD timeout 60 bash "$SOURCE/scripts/run.sh" >"$ROOT/second.out" 2>&1 || Code=$?
  [ "$Code" = 1 ] && grep -q "déjà lancée" "$ROOT/second.out" ||
    fail "second run.sh: code $Code, $(cat "$ROOT/second.out")"
  After=$(demo_settings)
  [ "$Before" = "$After" ] || fail "the refused run changed the running demo's settings"
  head -c "$(stat -c %s "$ROOT/requests.before")" "$DEMO/sim/requests.jsonl" | cmp -s - "$ROOT/requests.before" ||
    fail "the refused run rewrote the running demo's request log"
  [ "$(xdotool search --onlyvisible --name "$MAIN_WINDOW" | wc -l)" = 1 ] || fail "a second main window opened"
}

# A link opened as a browser opens it (xdg-open, through the handler the
# demo's program registered) reaches the running demo: no question, no
# second window, the document shows.
link_from_browser() {
  local Doc=1.2.250.1.213.1.1.1.1.999.2.1.2  # "Synthèse du dossier médical (DURAND)"
  timeout 60 xdg-open "dmp://127.0.0.1:$Port/$DEMO_INS/$Doc" >"$ROOT/xdg-open.out" 2>&1 ||
    fail "xdg-open: $(cat "$ROOT/xdg-open.out")"
  local Viewer
  Viewer=$(window "$DOCUMENT") || fail "the link did not reach the running demo"
  [ "$(xdotool search --onlyvisible --name "$MAIN_WINDOW" | wc -l)" = 1 ] || fail "the link opened a second main window"
  ! xdotool search --onlyvisible --name "$QUESTION" >/dev/null || fail "the link asked a question"
  shot linked-document
  "$PYTHON" "$E2E_HERE/close_window.py" "$Viewer"
}

# The hosts file names the public listener (that of the web-access pages)
# for Maker, CIM10 and Medicaments, and every stand-in answers there: the
# QR-code relay, both letters, the vaccine catalogue, the communes, the value
# lists, the ICD-10 browser and the drug search, as the simulator's log says.
stand_ins_answer() {
  local Public Data Path Before
  Public=$("$PYTHON" -c '
import json, sys
hosts = json.load(open(sys.argv[1], encoding="utf-8"))
public = hosts["Formation"]["AccesWeb"].rstrip("/")
print(public if {hosts[k] for k in ("Maker", "CIM10", "Medicaments")} == {public} else "")' "$DEMO/sim/hosts.json")
  [ -n "$Public" ] || fail "the hosts file does not name the public listener: $(cat "$DEMO/sim/hosts.json")"
  Data=$(printf '{"name": "Zoé", "ins": "%s", "login": "l", "pwd": "p"}' "$DEMO_INS" | base64 -w0)
  Before=$(wc -l <"$DEMO/sim/requests.jsonl")
  for Path in "/scanner.html?id=demo" "/dmp/ouverture.php?data=$Data" "/dmp/index.php?data=$Data" \
    /vaccins/vaccins.json "/vitale/commune.php?nom=par" "/dmp/dmp_api.php?req=patho" \
    /browse10/2008/fr/JsonGetRootConcepts; do
    [ "$(curl -s --cacert "$DEMO/pki/trust.pem" -o /dev/null -w '%{http_code}' "$Public$Path")" = 200 ] ||
      fail "no stand-in answers $Public$Path"
  done
  [ "$(curl -s --cacert "$DEMO/pki/trust.pem" -o /dev/null -w '%{http_code}' \
    -d 'typedString=doli&searchType=medicine&searchMode=1' "$Public/autocomplete")" = 200 ] ||
    fail "the drug search does not answer"
  tail -n +"$((Before + 1))" "$DEMO/sim/requests.jsonl" | "$PYTHON" -c '
import json, sys
served = {e["service"] for e in map(json.loads, sys.stdin) if e["listener"] == "public" and e["status"] == 200}
missing = {"relay", "letter", "access_letter", "vaccins", "communes", "valuelists", "icd10", "drugdb"} - served
sys.exit("stand-ins not served: %s" % sorted(missing) if missing else 0)' || fail "a stand-in is missing"
}

# The staff card put in the reader: its PIN and its one activity, then the
# secretary's practitioner row.
staff_login() {
  local Pin Activity
  Pin=$(window "$PIN_DIALOG") || fail "no PIN dialog for the staff card"
  grep -q "code $DEMO_PIN (carte de personnel du secrétariat)" "$ROOT/run.out" || fail "run.sh does not say the staff card is in: $(cat "$ROOT/run.out")"
  type_into "$Pin" "$DEMO_PIN"
  Activity=$(window "$ACTIVITY_DIALOG") || fail "no activity dialog for the staff card"
  answer "$Activity" Return
  DB=$DEMO/carvelin2.db3
  secretary_stored() { [ -n "$(sqlite3 "$DB" "SELECT 1 FROM Praticiens WHERE IdNational LIKE '%310003456789'" 2>/dev/null)" ]; }
  poll 20 secretary_stored || fail "the staff card did not log the secretary in"
}

refused_beside() { open_demo_record "$1"; link_from_browser; second_run_refused; stand_ins_answer; }
USE=refused_beside run_once first-run /cps
for F in carvelin2.ini pki/trust.pem token/softhsm2.conf token/secretariat/softhsm2.conf vitale.xml; do
  [ -s "$DEMO/$F" ] || fail "the demo has no $F"
done
for Card in token:medecin-formation token/secretariat:secretariat-formation; do
  SOFTHSM2_CONF=$DEMO/${Card%%:*}/softhsm2.conf pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so -L 2>/dev/null |
    grep -q "token label *: ${Card#*:}" || fail "the demo card ${Card#*:} is not readable with pkcs11-tool"
done
[ -d "$DEMO/DocImport" ] || fail "the demo has no DocImport folder"
"$PYTHON" - "$DEMO/carvelin2.ini" "$DEMO/DocImport/" <<'PY' || fail "the settings do not name the DocImport folder"
import configparser, sys
ini = configparser.RawConfigParser()
ini.read(sys.argv[1], encoding="utf-8")
sys.exit(ini.get("DocImport", "Path", fallback="") != sys.argv[2])
PY
Stamp=$(stat -c %Y "$DEMO/pki/trust.pem")

CARVELIN_DEMO_CARTE=secretariat USE=staff_login run_once second-run /cps
[ "$(stat -c %Y "$DEMO/pki/trust.pem")" = "$Stamp" ] || fail "the second run made the PKI again"

# The program crashes: run.sh ends with it, and the next run is not refused.
SCENARIO=crash
CARVELIN_BUILD_DIR=$BUILD bash "$SOURCE/scripts/run.sh" >"$ROOT/run.out" 2>&1 &
P=$!
PIDS+=("$P")
started "$P"
Main=$(window "$MAIN_WINDOW") || fail "no main window"
kill -9 "$(xdotool getwindowpid "$Main")"
poll 10 ended "$P" || fail "run.sh goes on after its program crashed"

rm -rf "$DEMO/token"
run_once damaged
grep -q "incomplet" "$ROOT/run.out" || fail "run.sh did not say the demo was damaged"
[ -s "$DEMO/token/softhsm2.conf" ] || fail "the token was not rebuilt"

# No display: said plainly, nothing started.
Code=0
env -u DISPLAY CARVELIN_BUILD_DIR="$BUILD" bash "$SOURCE/scripts/run.sh" >"$ROOT/run.out" 2>&1 || Code=$?
[ "$Code" != 0 ] && grep -q "Aucun écran graphique" "$ROOT/run.out" || fail "no-display run: code $Code, $(cat "$ROOT/run.out")"

echo "run_sh: all scenarios passed"
