#!/bin/bash
# A host program drives the logged-in program through its loopback REST
# interface with curl: the card holder, the value lists, the demo patient's
# record and documents, one document's bytes and source, a PDF filed then deleted; a
# foreign web page is refused. Last, the window is closed while the
# simulator holds a host's retrieval for a minute: the call is cut short,
# the host gets its answer and the program ends at once.
#
#   host_rest.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_environment
lease_port
API=http://127.0.0.1:$PORT
PDF=$E2E_HERE/../fixtures/cda-build/compte-rendu.pdf

doctor_login --port "$PORT"

# GET (or another method with curl's arguments) of $1; the body on stdout,
# the status in $ROOT/status.
rest() {
  local Path=$1
  shift
  curl -s -o "$ROOT/body" -w '%{http_code}' "$@" "$API$Path" >"$ROOT/status"
  cat "$ROOT/body"
}
# Python's reading of the last JSON body: the expression $1 over v.
json() { "$PYTHON" -c "import json, sys; v = json.load(open(sys.argv[1], encoding='utf-8')); print($1)" "$ROOT/body"; }
expect_status() { [ "$(cat "$ROOT/status")" = "$1" ] || fail "$2: status $(cat "$ROOT/status"), $(cat "$ROOT/body")"; }

SCENARIO=identity
rest /identite >/dev/null
expect_status 200 "GET /identite"
[ "$(json "v['Porteur']['IdNational']")" = 810001234567 ] || fail "holder: $(cat "$ROOT/body")"

SCENARIO=lists
rest /categories >/dev/null
expect_status 200 "GET /categories"
[ "$(json 'len(v) > 20')" = True ] || fail "categories: $(cat "$ROOT/body")"
rest /cadres >/dev/null
expect_status 200 "GET /cadres"
[ "$(json 'len(v)')" = 8 ] || fail "care settings: $(cat "$ROOT/body")"

SCENARIO=record
rest "/patients/$DEMO_INS" >/dev/null
expect_status 200 "GET the record"
[ "$(json "v['Patient']['INSi']['Code']")" = "$DEMO_INS" ] || fail "record: $(cat "$ROOT/body")"
rest "/patients/$DEMO_INS/documents" >/dev/null
expect_status 200 "GET the documents"
UID_PDF=$(json "[d['UniqueID'] for d in v if d['Extension'] == 'PDF'][0]")
SCENARIO=document
curl -s -D "$ROOT/headers" -o "$ROOT/document" "$API/patients/$DEMO_INS/documents/$UID_PDF"
grep -qi '^Content-Type: application/pdf' "$ROOT/headers" || fail "document type: $(cat "$ROOT/headers")"
# The simulator's copy: the PDF inside the seed's CDA.
served "$UID_PDF" "$ROOT/served"
cmp -s "$ROOT/served" "$ROOT/document" || fail "the document's bytes differ from the simulator's copy"
# Its source: the CDA as the simulator serves it, sandboxed, never sniffed.
curl -s -D "$ROOT/headers" -o "$ROOT/source" "$API/patients/$DEMO_INS/documents/$UID_PDF/xml"
grep -qi '^Content-Type: text/html; charset: utf-8' "$ROOT/headers" || fail "source type: $(cat "$ROOT/headers")"
grep -qi "^Content-Security-Policy: sandbox; default-src 'none'" "$ROOT/headers" || fail "source policy: $(cat "$ROOT/headers")"
[ "$(grep -ci '^X-Content-Type-Options: nosniff' "$ROOT/headers")" = 1 ] || fail "source sniffing: $(cat "$ROOT/headers")"
served "$UID_PDF" "$ROOT/served-cda" cda
cmp -s "$ROOT/served-cda" "$ROOT/source" || fail "the source differs from the simulator's CDA"
xmllint --noout "$ROOT/source" || fail "the source is not well-formed XML"

SCENARIO=filing
rest "/patients/$DEMO_INS/documents/pdf" -X PUT -F "Titre=Compte rendu <test> & essai" -F "File=@$PDF;filename=cr.pdf" \
  -F TypeDoc=11488-4 -F Cadre=AMBULATOIRE -F Confidentialite=0 >/dev/null
expect_status 200 "PUT of a PDF"
NEW=$(json "v['UniqueID']")
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$NEW" --pdf "$PDF" || fail "the filing sent is not the PDF"
curl -s -o "$ROOT/filed" "$API/patients/$DEMO_INS/documents/$NEW"
cmp -s "$ROOT/filed" "$PDF" || fail "the filed document does not come back as it was sent"
rest "/patients/$DEMO_INS/documents/$NEW" -X DELETE -H "Content-Length: 0" >/dev/null
expect_status 200 "DELETE of the filed document"
[ "$(json "v['UniqueID'], v['status']")" = "$NEW Deleted" ] || fail "deletion: $(cat "$ROOT/body")"
grep -q '"UpdateDocumentSet"\|UpdateAvailabilityStatus' "$DEMO_LOG" || fail "no metadata update in the simulator's log"

SCENARIO=refusals
rest /identite -H "Origin: http://evil.example" >/dev/null
expect_status 403 "a foreign web page"
[ "$(json "v['err']")" = "Requête refusée" ] || fail "refusal: $(cat "$ROOT/body")"
rest /identite -H "Host: evil.example:$PORT" >/dev/null
expect_status 403 "a foreign host name"

SCENARIO=closing-during-a-retrieval
rule '{"match": {"service": "repository"}, "times": 1, "delay_ms": 60000}'
curl -s -o "$ROOT/held" -w '%{http_code}' --max-time 90 "$API/patients/$DEMO_INS/documents/$UID_PDF" >"$ROOT/held-status" &
Held=$!
poll 10 rule_spent || fail "the retrieval did not reach the simulator"
closed_at_once "$Main" "$Program" "a host's retrieval"
wait "$Held" || true
[ "$(cat "$ROOT/held-status")" = 400 ] || fail "the held retrieval's answer: $(cat "$ROOT/held-status") $(cat "$ROOT/held")"

echo "host_rest: all steps passed"
