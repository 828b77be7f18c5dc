#!/bin/bash
# The window closed while a document is being retrieved: the simulator holds
# the retrieval for a minute, yet the program ends at once (its call is cut
# short, no error is shown), with exit code 0, a sound local database and a
# complete settings file, and no file left half written.
#
#   close_during_call.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_screens

doctor_login
type_into "$Main" "$DEMO_INS"
poll 10 grep -qs FindDocuments "$DEMO_LOG" || fail "the demo record's documents were not queried"
idle  # the list is drawn and has the keyboard

SCENARIO=delayed-retrieval
rule '{"match": {"service": "repository"}, "times": 1, "delay_ms": 60000}'
touch "$ROOT/before-retrieval"
answer "$Main" Down
answer "$Main" Return
# The rule is spent once the retrieval reached the simulator.
poll 10 rule_spent || fail "the retrieval did not reach the simulator"
shot retrieval-under-way

SCENARIO=closing
closed_at_once "$Main" "$P" "a retrieval"

SCENARIO=nothing-half-written
[ "$(sqlite3 "$DB" 'PRAGMA integrity_check')" = ok ] || fail "the local database is damaged"
[ ! -e "$DB-journal" ] && [ ! -s "$DB-wal" ] || fail "the local database was left in a transaction"
"$PYTHON" - "$CARVELIN_INI" <<'PY' || fail "the settings file is incomplete"
import configparser, sys
ini = configparser.RawConfigParser(strict=True)
ini.optionxform = str
with open(sys.argv[1], encoding="utf-8") as f:
    ini.read_file(f)
assert ini.getint("Forms.Main", "TDMPMain.Width") > 0, ini.sections()
PY
# Files the program wrote since the retrieval began: none is empty or a
# temporary copy left behind.
while IFS= read -r -d '' F; do
  case $F in
    "$DB" | "$CARVELIN_INI" | "$DEMO_STATE"/sim/*) continue ;;
  esac
  [ -s "$F" ] || fail "empty file left: $F"
  case $(basename "$F") in
    *.tmp | *.part | *.XXXXXX | *~) fail "temporary file left: $F" ;;
  esac
done < <(find "$ROOT" -type f -newer "$ROOT/before-retrieval" -print0)

echo "close_during_call: all scenarios passed"
