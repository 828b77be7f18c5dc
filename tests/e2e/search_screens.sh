#!/bin/bash
# A professional without the patient's Vitale card finds the record on the
# demo: by identity traits in the patient search, in the list of records
# (one of them of the service's first generation, which stays closed), and
# through the identity teleservice, whose identity check is first cancelled
# then confirmed with the patient's passport. A host's REST request while
# the teleservice is asked waits for its turn: "Busy". Each screen is
# opened from its button of the main window; buttons, boxes and rows are
# found as a screen reader finds them, texts, lists and answers go through
# the keyboard.
#
#   search_screens.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_environment
lease_port
API=http://127.0.0.1:$PORT

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# A French keyboard: accented letters are keys of the layout, which xdotool
# types as they are, rather than letters put on a spare key for a moment,
# which a busy program may read after the key was given back.
setxkbmap fr
# Double-clicks the first row of the list named $1.
open_first_row() { press "$1" filler 2 8; }

record_opened() {
  poll 20 logged_more FindDocuments "$Queries" || fail "no document query: the record did not open"
}
NATIONAL='"listener": "national"'  # the national services, not the maker's clock
# The body of the last request ($2: request) or answer ($2: answer) of
# operation $1, as the simulator saved it.
saved() {
  "$PYTHON" -c '
import json, os, sys
log, operation, side = sys.argv[1:]
with open(log, encoding="utf-8") as f:
    entry = [e for e in map(json.loads, filter(str.strip, f)) if e.get("operation") == operation][-1]
print(os.path.join(os.path.dirname(log), entry[side + "_file"]))' "$DEMO_LOG" "$1" "$2"
}
# Python's reading of the last request of operation $1: the expression $2
# over its XML root r, with f(r, "tag") the first element of that local
# name (any namespace) and t(r, "tag") its text.
last_request() {
  "$PYTHON" -c '
import sys, xml.etree.ElementTree as ET
r = ET.parse(sys.argv[1]).getroot()
f = lambda node, tag: next(e for e in node.iter() if e.tag.rsplit("}", 1)[-1] == tag)
t = lambda node, tag: f(node, tag).text
print(eval(sys.argv[2]))' "$(saved "$1" request)" "$2"
}

doctor_login --port "$PORT"
shot logged-in

SCENARIO=patient-search
press "Rechercher un patient"
poll 10 locate "Patients trouvés" filler >/dev/null || fail "the patient search did not open"
Searches=$(logged PRPA_IN201305UV02)
# The first edit has the focus: the beginning of the name, the first name
# as typed, the name taken as approaching.
focused "$Main" type --delay 20 "Faure"
answer "$Main" Tab
focused "$Main" type --delay 20 "élodie"
press 'Nom "approchant"' "check box"
answer "$Main" Return
poll 10 logged_more PRPA_IN201305UV02 "$Searches" || fail "no patient search request"
Traits=$(last_request PRPA_IN201305UV02 \
  '[f(r, "livingSubjectName").find("*").get("use"), t(r, "family"), t(r, "given")]')
[ "$Traits" = "['SRCH', 'Faure', 'élodie']" ] || fail "the patient search sent $Traits"
sleep 1  # the rows are drawn
shot patient-search
Queries=$(logged FindDocuments)
open_first_row "Patients trouvés"
record_opened
sleep 1
shot patient-search-record

SCENARIO=record-list
rule '{"match": {"service": "patientsSpecific", "operation": "patientList"}, "times": 1, "variant": "first_generation"}'
# The records authorised since the seed's first days.
search_records 01/01/2024
[ "$(last_request patientList 't(r, "dateType")')" = LASTAUTORIZATION ] || fail "not a search by authorisation date"
sleep 2
shot record-list
# The first row is a record of the first generation: the web is offered,
# and refused.
Requests=$(logged "$NATIONAL")
open_first_row "Dossiers trouvés"
Box=$(window "$QUESTION") || fail "no question for the first-generation record"
shot first-generation-question
answer "$Box" Escape
poll 10 locate "Dossiers trouvés" filler >/dev/null || fail "the record list went away"
[ "$(logged "$NATIONAL")" = "$Requests" ] || fail "a first-generation record answered No asked the services"
# By the last document added, from the date proposed.
press "Date d'autorisation" "combo box"
answer "$Main" Down
answer "$Main" Return
Searches=$(logged patientList)
answer "$Main" Return
poll 10 logged_more patientList "$Searches" || fail "no record list request by last document"
[ "$(last_request patientList 't(r, "dateType")')" = LASTDOC ] || fail "not a search by last document"
sleep 2
shot record-list-last-document
Queries=$(logged FindDocuments)
open_first_row "Dossiers trouvés"
record_opened
sleep 1
shot record-list-record

SCENARIO=ins-search
# Born in L'Haÿ-les-Roses, her twin of the same traits elsewhere: the
# birthplace tells them apart. Her birth date as the seed gives it today.
Birth=$(seed_birth santoni_lhay)
# The teleservice takes its time with the first search.
rule "{\"match\": {\"service\": \"insi\"}, \"times\": 1, \"delay_ms\": $(scaled 2)000}"
press "Rechercher sans carte vitale"
Dialog=$(window "^Recherche d'un patient sans INS$") || fail "no INS search dialog"
focused "$Dialog" type --delay 20 "Santoni"
answer "$Dialog" Tab
focused "$Dialog" type --delay 20 "Marie-Ange"
answer "$Dialog" Tab
focused "$Dialog" type --delay 20 "$Birth"
answer "$Dialog" Tab
answer "$Dialog" Down  # Féminin
answer "$Dialog" Tab
focused "$Dialog" type --delay 20 "L'Hay"
poll 10 locate "94240 L'Haÿ-les-Roses (94038)" "list item" >/dev/null || fail "no commune list for the birthplace"
shot ins-search
answer "$Dialog" Down
answer "$Dialog" Return
answer "$Dialog" Return
poll 10 rule_spent || fail "no teleservice request"

SCENARIO=rest-busy
# A host asks for another patient's record meanwhile.
Other=107064410902768  # MOREAU Théo
host_record() {
  curl -s -o "$ROOT/body" -w '%{http_code}' "$API/patients/$Other" >"$ROOT/status"
  "$PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1])).get(sys.argv[2]))' "$ROOT/body" "$1"
}
[ "$(host_record err)" = Busy ] || fail "a REST request during the INS search: $(cat "$ROOT/status") $(cat "$ROOT/body")"

SCENARIO=qualification-cancelled
Check=$(window "^Validation de l'identité numérique$") || fail "no identity check dialog"
shot identity-check
poll 10 logged_more RECSANSVITALE 0 || fail "the teleservice request is not in the simulator's log"
Place=$(last_request RECSANSVITALE 't(r, "LieuNaissance")')
[ "$Place" = 94038 ] || fail "the birthplace chosen in the list was sent as '$Place'"
answer "$Check" Escape
window "^Recherche d'un patient sans INS$" >/dev/null || fail "the INS search closed with the identity check"
# Its fields come back when the search has ended.
poll 10 locate "Nom du patient" "" >/dev/null || fail "the INS search stays disabled after the cancelled check"
Requests=$(logged "$NATIONAL")
Status=$(sqlite3 "$DB" "SELECT INSiStatus FROM Patients WHERE Nom = 'SANTONI'")
[ -z "$Status" ] || [ "$Status" = 0 ] || fail "an unchecked identity is kept as '$Status'"

SCENARIO=qualification
Searches=$(logged RECSANSVITALE)
answer "$Dialog" Return
poll 10 logged_more RECSANSVITALE "$Searches" || fail "no second INS search"
# Nothing was asked of the record service after the cancelled check.
Next=$(grep -- "$NATIONAL" "$DEMO_LOG" | sed -n "$((Requests + 1))p")
[[ $Next == *'"operation": "RECSANSVITALE"'* ]] || fail "after the cancelled identity check: $Next"
Check=$(window "^Validation de l'identité numérique$") || fail "no identity check dialog the second time"
press "Passeport du patient" "radio button"
Queries=$(logged FindDocuments)
press "Je confirme le contrôle d'identité du patient"
Box=$(window "$QUESTION") || fail "no question to open the record"
shot open-record-question
answer "$Box" Return
record_opened
Status=$(sqlite3 "$DB" "SELECT INSiStatus FROM Patients WHERE Nom = 'SANTONI'")
[ "$Status" = 8 ] || fail "the identity check of the patient row is '$Status'"
sleep 1
shot ins-search-record

SCENARIO=qualified-row
# The row keeps the identity as the teleservice answered it.
sqlite3 "$DB" "SELECT INSi FROM Patients WHERE Nom = 'SANTONI'" >"$ROOT/insi.xml"
"$PYTHON" - "$(saved RECSANSVITALE answer)" "$ROOT/insi.xml" <<'PY' || fail "the patient row does not hold the teleservice's answer: $(head -c 300 "$ROOT/insi.xml")"
import sys, xml.etree.ElementTree as ET
answer, kept = (ET.parse(name).getroot() for name in sys.argv[1:])
# The element as kept carries no namespace: names compared without theirs.
shape = lambda e: (e.tag.rsplit("}", 1)[-1], e.attrib, (e.text or "").strip(), [shape(c) for c in e])
number = "".join(e.text for e in kept.iter() if e.tag in ("NumIdentifiant", "Cle"))
sys.exit(number != "279099403813127" or shape(kept) not in [shape(e) for e in answer.iter()])
PY

SCENARIO=rest-after
[ "$(host_record err)" = None ] && [ "$(cat "$ROOT/status")" = 200 ] \
  || fail "a REST request after the INS search: $(cat "$ROOT/status") $(cat "$ROOT/body")"

echo "search_screens: all steps passed"
