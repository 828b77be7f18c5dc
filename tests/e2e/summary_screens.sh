#!/bin/bash
# A doctor files a medical summary and a Covid-19 record on the demo: opens
# the patient's record, opens the summary editor from the patient bar, goes
# through every section (a screenshot of each page), writes the points of
# vigilance, names the treating doctor and files the summary; then opens
# the Covid-19 form, types a height, a clinical examination over two lines
# and a long-term treatment, and files it. The controls are found as a
# screen reader finds them; what reached the service is read back from the
# simulator's saved requests.
#
#   summary_screens.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
. "$(dirname "$0")/common.bash"
e2e_enter "$0" "$@"

demo_environment
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

COVID='^Dossier Covid-19$'
SUMMARY='^Volet de Synthèse Médicale$'
SECTIONS=("Allergies, effet indésirables, alertes" "Pathologies actives" "Antécédents chirurgicaux"
  "Antécédents médicaux" "Antécédents familiaux" "Mode de vie" "Facteurs de risque professionnels"
  "Traitements au long cours" "Points de vigilance" "Médecin traitant")
VIGILANCE="Risque de chute & <vertiges>"

gone() { ! visible_window "$1" >/dev/null; }
# Waits for the end of the program's job: a click meanwhile would be refused.
idle() { poll 20 locate "Prêt" "status bar" >/dev/null || fail "the program stayed busy"; }
# The unique identifier of the last document of type $1 filed.
last_filed() { sqlite3 "$DB" "SELECT uniqueId FROM Documents WHERE TypeDoc = '$1' ORDER BY rowid DESC LIMIT 1"; }
# Types $2 into the field named $1 of the window $Dialog.
fill() {
  press "$1" text
  focused "$Dialog" type --delay 20 "$2"
}

start "$BUILD/shell/carvelin2" /cps
Program=$P
Main=$(window "$MAIN_WINDOW") || fail "no main window"
login_dialogs
type_into "$Main" "$DEMO_INS"
poll 20 locate "Ajouter un document" >/dev/null || fail "the record's buttons did not show"
idle

SCENARIO=summary
press "Dossier de synthèse"
Dialog=$(window "$SUMMARY") || fail "the summary editor did not open from the patient bar"
Page=0
for Section in "${SECTIONS[@]}"; do
  press "$Section" label
  Page=$((Page + 1))
  shot "summary-page$Page"
done
press "Points de vigilance" label
fill Texte "$VIGILANCE"
press "Médecin traitant" label
fill Nom "DURAND"
fill Prénom "Anne"
fill Téléphone "0102030405"
shot summary-doctor
press OK
poll 20 gone "$SUMMARY" || fail "the summary editor stayed open after OK"
idle
Filed=$(last_filed SYNTH)
[ -n "$Filed" ] || fail "no local row for the summary"
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$Filed" --title "Synthèse Médicale" --type SYNTH ||
  fail "the filing is not a summary"
"$PYTHON" -c '
import sys
sys.path.insert(0, sys.argv[1])
import filed
import xml.etree.ElementTree as ET
cda = ET.fromstring(next(p for p in filed.parts_of(sys.argv[2], sys.argv[3]) if b"structuredBody" in p))
text = " ".join(list(cda.itertext()) + [v for n in cda.iter() for v in n.attrib.values()])
assert sys.argv[4] in text, "no points of vigilance"
assert "DURAND" in text and "0102030405" in text, "no treating doctor"
' "$E2E_HERE" "$DEMO_LOG" "$Filed" "$VIGILANCE" || fail "the filed summary lacks what was typed"
Summary=$Filed

SCENARIO=covid
press "Dossier Covid 19"
Dialog=$(window "$COVID") || fail "the Covid-19 form did not open from the patient bar"
press "Taille cm" text
focused "$Dialog" type --delay 20 "172"
press "Examen clinique" text
focused "$Dialog" type --delay 20 "Toux sèche"
answer "$Dialog" Return
focused "$Dialog" type --delay 20 "Fièvre"
press "Traitement au long cours" text
focused "$Dialog" type --delay 20 "Ramipril 5 mg"
shot covid
press OK
poll 20 gone "$COVID" || fail "the Covid-19 form stayed open after OK"
idle
Filed=$(last_filed SYNTH)
[ -n "$Filed" ] && [ "$Filed" != "$Summary" ] || fail "no local row for the Covid-19 record"
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$Filed" --title "Synthèse Covid-19" --type SYNTH ||
  fail "the filing is not a summary titled for Covid-19"
"$PYTHON" -c '
import base64, re, sys
sys.path.insert(0, sys.argv[1])
import filed
cda = next(p for p in filed.parts_of(sys.argv[2], sys.argv[3]) if b"nonXMLBody" in p)
text = base64.b64decode(re.search(rb"<text[^>]*>([^<]*)</text>", cda.split(b"nonXMLBody")[1]).group(1)).decode()
lines = text.split("\r\n")
assert lines[0].startswith("Dossier Covid-19 de ") and lines[1] == "", lines[:2]
assert lines[2:4] == ["Taille cm: 172", "Poids Kg: "], lines[2:4]
at = lines.index("Examen clinique: ")
assert lines[at + 1:at + 3] == ["Toux sèche", "Fièvre"], lines[at:at + 3]
at = lines.index("Traitement au long cours: ")
assert lines[at + 1] == "Ramipril 5 mg" and lines[-1].startswith("https://"), lines[at:]
' "$E2E_HERE" "$DEMO_LOG" "$Filed" || fail "the filed text is not the form typed"
shot covid-filed

close_windows "$Program"
echo "summary_screens: all steps passed"
