#!/bin/bash
# The practice's software drives the demo over the session bus, as a Python
# host (python3-dbus) on the same desktop: it registers, opens the demo
# patient's record (the login happens on the way), opens a document by its
# "dmp://" link, shows a message, deletes a document while the service holds
# the deletion 12 s (the REST interface answers throughout), and a second
# copy of the program started with a link hands it over and ends.
#
#   host_dbus.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_environment
Server=127.0.0.1:$DEMO_NATIONAL_PORT  # the training server of hosts.json
Doc2=1.2.250.1.213.1.1.1.1.999.2.1.2  # "Synthèse du dossier médical (DURAND)"
Doc8=1.2.250.1.213.1.1.1.1.999.2.1.8  # "Certificat médical (DURAND)"

lease_port
start "$BUILD/shell/carvelin2" --port "$PORT"
Program=$P
Main=$(window "$MAIN_WINDOW") || fail "no main window"
host_start
# The host's last answer to its command $1.
last_answer() {
  "$PYTHON" -c 'import json, sys
E = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.startswith("{")]
print([e["answer"] for e in E if e["event"] == "answer" and e["code"] == int(sys.argv[2], 0)][-1])' "$ROOT/host.out" "$1"
}

host_sees 'any(e["event"] == "ready" for e in E)'
SCENARIO=register
send 0xA001 ""
host_sees 'recv(0xA001) and recv(0xA001)[0]["text"] == "ADDED"'

SCENARIO=open-patient
send 0x2011 "$DEMO_INS"
host_sees 'answer(0x2011) == [-1]'  # no session yet: the card is read first
login_dialogs
host_sees 'recv(0x1001) and recv(0x1001)[-1]["payload"]["IdNational"] == "810001234567"'
host_sees 'recv(0x1011)'
host_sees 'any(e["payload"] and "'"$DEMO_INS"'" in json.dumps(e["payload"]) for e in recv(0x1002))'
shot record-opened-by-host

SCENARIO=url
send 0xA005 "dmp://$Server/$DEMO_INS/$Doc2"
Viewer=$(window "$DOCUMENT") || fail "the linked document did not open"
shot linked-document
"$PYTHON" "$E2E_HERE/close_window.py" "$Viewer"

SCENARIO=message
send 0xA002 "Bonjour"
Box=$(window "$QUESTION") || fail "no message box"
shot host-message
answer "$Box" Return
poll 10 gone "$QUESTION" || fail "the message box stayed open"

SCENARIO=unknown-patient
Unknown=195016748203061  # a patient of the seed without a record
send 0x2011 "$Unknown"
Box=$(window "$QUESTION") || fail "no error shown for a patient without a record"
shot unknown-patient-error
send 0x2011 "$DEMO_INS"
host_sees 'answer(0x2011)[-1] == 0xA004'  # BUSY while the error is shown
answer "$Box" Return
# A modal box's loop answers the bus too: PING alone does not say it closed.
poll 10 gone "$QUESTION" || fail "the error box stayed open"
send 0xA000 "PING"
host_sees 'answer(0xA000) == [0xA000]'
Queries=$(logged FindDocuments)
send 0x2011 "$DEMO_INS"
host_sees 'answer(0x2011)[-1] == 0xA003'  # SUBMIT once it is closed
poll 10 logged_more FindDocuments "$Queries" || fail "the record did not open again"

SCENARIO=delete
Updates=$(logged UpdateDocumentSet)
Queries=$(logged FindDocuments)
# BUSY while the record's job still runs: asked again.
Tries=0
deletion_answered() {
  Tries=$((Tries + 1))
  send 0xA008 "dmp://$Server/$DEMO_INS/$Doc8"
  host_sees "len(answer(0xA008)) == $Tries"
  [ "$(last_answer 0xA008)" != $((0xA004)) ]
}
rule '{"match": {"operation": "UpdateDocumentSet"}, "times": 1, "delay_ms": 12000}'
Began=$(now_us)
poll 10 deletion_answered || true
# Accepted at once; the broadcast says it was done.
[ "$(last_answer 0xA008)" = $((0xA003)) ] || fail "the deletion answered $(last_answer 0xA008)"
# While the service holds it, REST answers at once: the slowest of the
# answers asked every 0.2 s until the broadcast, in milliseconds.
deleted() { host_saw 'any("'"$Doc8"'" in e["text"] for e in recv(0xA008))'; }
Slowest=0 Asked=0
until deleted; do
  Took=$(curl -s -o /dev/null -w '%{time_total}' -m "$(scaled 10)" "http://127.0.0.1:$PORT/identite") || fail "REST gave no answer during the deletion"
  Took=$(awk -v T="$Took" 'BEGIN { printf "%d", T * 1000 }')
  [ "$Took" -gt "$Slowest" ] && Slowest=$Took
  Asked=$((Asked + 1))
  [ "$Asked" -lt $((600 * E2E_SCALE)) ] || fail "the deletion was never told"
  sleep 0.2
done
rule_spent || fail "the deletion did not reach the held answer"
echo "REST during the held deletion: $Asked answers, the slowest in $Slowest ms"
# The deletion was told only once the service's hold had passed.
[ $(($(now_us) - Began)) -ge 12000000 ] || fail "the deletion was told before the service answered"
[ "$Slowest" -le $((500 * E2E_SCALE)) ] || fail "REST answered in $Slowest ms during the deletion"
[ "$(logged UpdateDocumentSet)" != "$Updates" ] || fail "no metadata update for the deletion"
# The deletion's job reads the shown record's list again, then ends: the
# window is free for hosts again (asked about the shown patient, harmless).
poll 10 logged_more FindDocuments "$Queries" || fail "the list was not read again after the deletion"
Asked=0
free_for_hosts() {
  Asked=$((Asked + 1))
  send 0x2001 "{\"INS\":\"$DEMO_INS\"}"
  host_sees "len(answer(0x2001)) == $Asked"
  [ "$(last_answer 0x2001)" != $((0xA004)) ]
}
poll 10 free_for_hosts || fail "the deletion's job never ended"

SCENARIO=second-copy
start "$BUILD/shell/carvelin2" "dmp://$Server/$DEMO_INS/$Doc2"
expect_exit_0 "$P" "the second copy after handing the link over"
window "$DOCUMENT" >/dev/null || fail "the first copy did not open the handed-over link"

echo "host_dbus: all steps passed"
