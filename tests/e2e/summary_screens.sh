#!/bin/bash
# A doctor files a medical summary and a Covid-19 record on the demo: opens
# the patient's record, opens the summary editor from the patient bar, goes
# through every section (a screenshot of each page), codes a pathology in
# the ICD-10 browser's tree and another through its search, meets the
# browser's service down (a message, the dialog open, nothing of the summary
# lost), codes a drug allergy from the drug database and a food allergy in
# SNOMED, a family history, the way of life, the points of vigilance, names
# the card's holder treating doctor with a telephone, files the summary; it is
# read back in the document window. Then she opens the Covid-19 form, types
# a height, a clinical examination over two lines and a long-term treatment,
# files it and reads it back. Every coding dialog is photographed. The
# controls are found as a screen reader finds them, or reached from the
# keyboard; what reached the services is read back from the simulator's
# saved requests, the summary checked against the CDA schema.
#
#   summary_screens.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_screens

COVID='^Dossier Covid-19$'
SUMMARY='^Volet de Synthèse Médicale$'
PATHOLOGY='^Pathologie dans la classification CIM10$'
BROWSER='^Codification CIM10 en ligne$'
DRUG_ALLERGY='^Intolérance et Allergie Médicamenteuse$'
DRUGS='^Recherche de spécialité médicamenteuse$'
FOOD_ALLERGY='^Allergie alimentaire$'
SNOMED='^Codification SNOMED$'
FAMILY='^Antécédents familiaux$'
SECTIONS=("Allergies, effet indésirables, alertes" "Pathologies actives" "Antécédents chirurgicaux"
  "Antécédents médicaux" "Antécédents familiaux" "Mode de vie" "Facteurs de risque professionnels"
  "Traitements au long cours" "Points de vigilance" "Médecin traitant")
VIGILANCE="Risque de chute & <vertiges>"
PATIENT="Mme MARTIN-DURAND Zoé née le $(seed_birth martin)"

# The unique identifier of the last document of type $1 filed.
last_filed() { sqlite3 "$DB" "SELECT uniqueId FROM Documents WHERE TypeDoc = '$1' ORDER BY rowid DESC LIMIT 1"; }
# Types $2 into the field named $1 of the window $Dialog.
fill() {
  press "$1" text
  paste_into "$Dialog" "$2"
}
# The keys $2... typed into the window $1.
keys() {
  local Window=$1
  shift
  focused "$Window" key --clearmodifiers --delay 50 "$@"
}
# A dialog titled $1 opened over the window $2 by the button named $3.
opened_by() {
  press "$3" "${4-push button}"
  window "$1" "$2" || fail "no window '$1' from '$3'"
}
# The allergy dialog titled $2 from the item $1 of the split button's menu,
# its clinical description the first of the maker's list.
allergy_dialog() {
  press Ajouter ""
  press "$1" "menu item"
  local Allergy
  Allergy=$(window "$2" "$Editor") || fail "no dialog '$2'"
  press Date text
  keys "$Allergy" Tab Tab Tab Down
  echo "$Allergy"
}
# OK through Enter in the field named $3 of the dialog $1 titled $2, which then closes.
confirm() {
  press "$3" text
  answer "$1" Return
  poll 10 gone "$2" || fail "the dialog '$2' was refused"
}
# The text $2 searched for in the coding dialog $1.
search_for() {
  press "Recherche par libellé" text
  paste_into "$1" "$2"
  answer "$1" Return
}
# In the coding dialog $1 titled $2, a search for $3 whose only result $4 is
# photographed ($5), reached with Tab and taken with Enter.
choose_found() {
  search_for "$1" "$3"
  poll 10 shows "$4" || fail "the search for '$3' found nothing"
  shot "$5"
  keys "$1" Tab Tab Tab Return
  poll 10 gone "$2" || fail "the dialog '$2' stayed open after '$4' was chosen"
}
# Whether what the program shows holds the text $1 (line breaks as "\n").
shows() {
  "$PYTHON" "$E2E_HERE/accessible_text.py" "$Program" |
    "$PYTHON" -c 'import json, sys; sys.exit(0 if any(sys.argv[1] in t.replace("\r\n", "\n") for t in json.load(sys.stdin)) else 1)' "$1"
}
# Whether one of the program's text views shows exactly the text of the file $1 (line breaks aside).
shows_file() {
  "$PYTHON" "$E2E_HERE/accessible_text.py" "$Program" |
    "$PYTHON" -c 'import json, sys
wanted = open(sys.argv[1], encoding="utf-8", newline="").read().replace("\r\n", "\n")
sys.exit(0 if any(t.replace("\r\n", "\n").replace("\u2029", "\n") == wanted for t in json.load(sys.stdin)) else 1)' "$1"
}
# The ICD-10 browser's requests answer with the simulator's variant $1 ("" for the service itself).
icd10_answers() {
  if [ -n "$1" ]; then
    rule '{"match": {"service": "icd10"}, "variant": "'"$1"'"}'
  else
    rule ""
  fi
}

doctor_login
type_into "$Main" "$DEMO_INS"
poll 20 locate "Ajouter un document" >/dev/null || fail "the record's buttons did not show"
idle

SCENARIO=summary
press "Dossier de synthèse"
Editor=$(window "$SUMMARY") || fail "the summary editor did not open from the patient bar"
Dialog=$Editor
Page=0
for Section in "${SECTIONS[@]}"; do
  press "$Section" label
  Page=$((Page + 1))
  shot "summary-page$Page"
done

SCENARIO=pathology-tree
# Down the browser's tree from the keyboard from chapter I: its first block,
# its first category, its first code, chosen with Enter.
press "Pathologies actives" label
Pathology=$(opened_by "$PATHOLOGY" "$Editor" Ajouter)
shot pathology
Browser=$(opened_by "$BROWSER" "$Pathology" "CIM10...")
press "I Certaines maladies infectieuses et parasitaires" ""
keys "$Browser" Right Down Right Down Right Down
poll 10 locate "A00.0 Choléra classique" "" >/dev/null || fail "the tree did not open down to A00.0"
shot cim10-tree
answer "$Browser" Return
poll 10 gone "$BROWSER" || fail "the browser stayed open after a code was chosen"
confirm "$Pathology" "$PATHOLOGY" "Date du problème"

SCENARIO=pathology-search
Pathology=$(opened_by "$PATHOLOGY" "$Editor" Ajouter)
Browser=$(opened_by "$BROWSER" "$Pathology" "CIM10...")
choose_found "$Browser" "$BROWSER" "paratyphoïde a" "A01.1 Paratyphoïde A" cim10-search
confirm "$Pathology" "$PATHOLOGY" "Date du problème"

SCENARIO=icd10-down
# The browser's service fails: its message, the browser still open; then the
# browser and the pathology are given up, and the summary keeps what it holds.
Pathology=$(opened_by "$PATHOLOGY" "$Editor" Ajouter)
Browser=$(opened_by "$BROWSER" "$Pathology" "CIM10...")
icd10_answers status_500
search_for "$Browser" "choléra"
Box=$(window "$BROWSER" "$Browser") || fail "no message when the browser's service fails"
poll 10 shows "Le service est indisponible pour le moment (code 500) : réessayez plus tard." || fail "the message does not say why"
shot cim10-down
answer "$Box" Return
poll 10 gone "$BROWSER" "$Browser" || fail "the message stayed open"
[ "$(visible_window "$BROWSER")" = "$Browser" ] || fail "the browser closed with the failure"
icd10_answers ""
answer "$Browser" Escape
poll 10 gone "$BROWSER" || fail "the browser did not close on Escape"
press "Date du problème" text
answer "$Pathology" Escape
poll 10 gone "$PATHOLOGY" || fail "the pathology dialog did not close on Escape"

SCENARIO=drug-allergy
# The split button's menu, the clinical description from the maker's list,
# a drug found in the database and reached from the keyboard, a status
# typed as SNOMED.
press "Allergies, effet indésirables, alertes" label
Allergy=$(allergy_dialog "Médicament" "$DRUG_ALLERGY")
Drugs=$(opened_by "$DRUGS" "$Allergy" "CIS...")
choose_found "$Drugs" "$DRUGS" "efferalgan" "EFFERALGAN 500 mg, comprimé effervescent sécable" drug-search
Dialog=$(opened_by "$SNOMED" "$Allergy" "SNOMED...")
fill Code "f-03000"
fill Libellé "Inactif"
confirm "$Dialog" "$SNOMED" Libellé
shot drug-allergy
confirm "$Allergy" "$DRUG_ALLERGY" Date

SCENARIO=food-allergy
Allergy=$(allergy_dialog "Aliment" "$FOOD_ALLERGY")
# The allergen's button comes before the status's.
Dialog=$(opened_by "$SNOMED" "$Allergy" "SNOMED...")
fill Code "f-c2110"
fill Libellé "Lait de vache"
shot snomed
confirm "$Dialog" "$SNOMED" Libellé
shot food-allergy
confirm "$Allergy" "$FOOD_ALLERGY" Date

SCENARIO=family
# No date; the second code of the maker's list; the mother.
press "Antécédents familiaux" label
Family=$(opened_by "$FAMILY" "$Editor" Ajouter)
press "Date du problème" text
keys "$Family" Tab Tab Down Down Tab Tab Down Down
shot family
answer "$Family" Return
poll 10 gone "$FAMILY" "$Editor" || fail "the family history was refused"

SCENARIO=way-of-life
Dialog=$Editor
press "Mode de vie" label
fill "Exercice physique" 3
fill "Consommation tabagique" 10
keys "$Editor" Tab Down
fill "Autres fatits marquants" "Veuvage récent"
shot way-of-life
press "Points de vigilance" label
fill Texte "$VIGILANCE"

SCENARIO=doctor
press "Médecin traitant" label
press "Je suis le MT"
fill Téléphone "0102030405"
shot summary-doctor
press OK
poll 20 gone "$SUMMARY" || fail "the summary editor stayed open after OK"
idle
Filed=$(last_filed SYNTH)
[ -n "$Filed" ] || fail "no local row for the summary"
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$Filed" --title "Synthèse Médicale" --type SYNTH ||
  fail "the filing is not a summary"
Summary=$Filed
# Each new code went back to the maker's lists once; the known ones did not.
"$PYTHON" -c '
import json, sys
posts = [(e["valuelists"]["list"], e["valuelists"]["json"]) for e in map(json.loads, open(sys.argv[1], encoding="utf-8"))
         if e.get("valuelists", {}).get("method") == "POST"]
wanted = [("add_pathos", {"Code": "A00.0", "Name": "Choléra classique"}),
          ("add_pathos", {"Code": "A01.1", "Name": "Paratyphoïde A"}),
          ("add_allcis", {"Code": "64119187", "Name": "EFFERALGAN 500 mg, comprimé effervescent sécable"}),
          ("add_snostatus", {"Code": "F-03000", "Name": "Inactif"}),
          ("add_allsno", {"Code": "F-C2110", "Name": "Lait de vache"})]
assert sorted(posts, key=str) == sorted(wanted, key=str), posts
' "$DEMO_LOG" || fail "the post-backs are not one per new code"

SCENARIO=summary-read
Retrievals=$(logged RetrieveDocumentSet)
open_document "$DEMO_INS" "$Summary"
poll 10 logged_more RetrieveDocumentSet "$Retrievals" || fail "the summary was not retrieved"
poll 10 shows "Pathologies actives" || fail "the document window does not show the summary's sections"
shows "Choléra classique" && shows "Paratyphoïde A" || fail "the document window does not show the pathologies"
shot summary-document
close_document
# The CDA as the service gave it back, against the schema and holding what was entered.
"$PYTHON" -c '
import email, email.policy, json, os, subprocess, sys
import xml.etree.ElementTree as ET
log, schema, uid, vigilance = sys.argv[1:5]
entries = [json.loads(l) for l in open(log, encoding="utf-8")]
answer = [e for e in entries if e.get("operation") == "RetrieveDocumentSetRequest"][-1]
data = open(os.path.join(os.path.dirname(log), answer["answer_file"]), "rb").read()
head = b"Content-Type: " + answer["answer_content_type"].encode() + b"\r\n\r\n"
parts = [p.get_payload(decode=True) for p in email.message_from_bytes(head + data, policy=email.policy.HTTP).iter_parts()]
xml = next(p for p in parts if b"ClinicalDocument" in p[:400])
cda_file = os.path.join(os.path.dirname(log), "summary.xml")
open(cda_file, "wb").write(xml)
if os.path.exists(schema):
    r = subprocess.run(["xmllint", "--noout", "--schema", schema, cda_file], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
else:
    print("summary_screens: no CDA schema in the shared data, the schema check is skipped", file=sys.stderr)
H = "{urn:hl7-org:v3}"
cda = ET.fromstring(xml)
sections = {s.find(H + "title").text: s for s in cda.iter(H + "section")}
def codes(title): return [(n.get("code"), n.get("displayName")) for n in sections[title].iter() if n.get("code")]
def text(title): return " ".join(sections[title].find(H + "text").itertext())
pathologies = codes("Pathologies actives")
assert ("A00.0", "Choléra classique") in pathologies and ("A01.1", "Paratyphoïde A") in pathologies, pathologies
allergies = codes("Allergies, effet indésirables, alertes")
for code in (("64119187", "EFFERALGAN 500 mg, comprimé effervescent sécable"), ("L50.0", "Urticaire allergique"),
             ("F-03000", "Inactif"), ("F-C2110", "Lait de vache")):
    assert code in allergies, (code, allergies)
family = codes("Antécédents familiaux")
assert ("I10", "Hypertension essentielle (primitive)") in family and "MTH" in [c for c, _ in family], family
life = text("Mode de vie")
assert "3 fois par semaine" in life and "Veuvage récent" in life, life
values = [(v.get("value"), v.get("unit")) for v in sections["Mode de vie"].iter(H + "value") if v.get("unit")]
assert ("3", "{times}/wk") in values and any(v == "10" and u.endswith("/wk") for v, u in values), values
assert vigilance in text("Points de vigilance"), text("Points de vigilance")
all_text = " ".join(list(cda.itertext()) + [v for n in cda.iter() for v in n.attrib.values()])
assert "LEFÈVRE" in all_text and "0102030405" in all_text and "810001234567" in all_text, "no treating doctor"
' "$DEMO_LOG" "$CDA_SCHEMA" "$Summary" "$VIGILANCE" || fail "the summary given back is not the one entered"

SCENARIO=covid
press "Dossier Covid 19"
Dialog=$(window "$COVID") || fail "the Covid-19 form did not open from the patient bar"
press "Taille cm" text
focused "$Dialog" type --delay 20 "172"
press "Examen clinique" text
paste_into "$Dialog" "Toux sèche"
answer "$Dialog" Return
paste_into "$Dialog" "Fièvre"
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
# The text expected, item by item; the last line is the maker's address.
EXPECTED=$ROOT/covid.txt
"$PYTHON" -c '
import json, sys
maker = json.load(open(sys.argv[2], encoding="utf-8"))["Maker"]
lines = [sys.argv[3], "", "Taille cm: 172", "Poids Kg: ", "Température: ", "Pouls: ", "SaO2 %: ", "TA mmHg: ",
         "Clairance créatinine: ", "Asthénie: (non renseigné)", "Tabac: ", "Terrain allergique: (non renseigné)",
         "Indice de pollution: ", "Examen clinique: ", "Toux sèche", "Fièvre", "", "Catégorisation: (non renseigné)",
         "", "Traitement au long cours: ", "Ramipril 5 mg", maker]
open(sys.argv[1], "w", encoding="utf-8", newline="").write("\r\n".join(lines))
' "$EXPECTED" "$ROOT/demo/sim/hosts.json" "Dossier Covid-19 de $PATIENT"
"$PYTHON" -c '
import base64, re, sys
sys.path.insert(0, sys.argv[1])
import filed
cda = next(p for p in filed.parts_of(sys.argv[2], sys.argv[3]) if b"nonXMLBody" in p)
text = base64.b64decode(re.search(rb"<text[^>]*>([^<]*)</text>", cda.split(b"nonXMLBody")[1]).group(1))
wanted = open(sys.argv[4], "rb").read()
assert text == wanted, (text, wanted)
' "$E2E_HERE" "$DEMO_LOG" "$Filed" "$EXPECTED" || fail "the filed text is not the form typed"
shot covid-filed

SCENARIO=covid-read
open_document "$DEMO_INS" "$Filed"
poll 10 shows_file "$EXPECTED" || fail "the plain-text viewer does not show the filed text"
shot covid-document
close_document

close_windows "$Program"
echo "summary_screens: all steps passed"
