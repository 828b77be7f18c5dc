#!/bin/bash
# A doctor files documents from the add-document form on the demo patient's
# record (a PDF with every metadata, a free text, three files at once),
# records a vaccination note from the catalogue the maker's site serves,
# replaces it, and records one more while that site is down; then the
# practice's secretary, with a staff card that may not read the record's
# documents, files the same way and works on the documents filed from this
# workstation in the local documents frame: listed by category, checked
# against the record after one was deleted elsewhere, one replaced, one
# deleted. Each screen is opened from its button of the main window, its
# controls found as a screen reader finds them and used with the mouse and
# the keyboard.
#
#   documents_screens.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_screens

ADD_FORM='^(Ajouter un Document au|Remplacer un Document du) DMP$'
VACCINATION_FORM='^Note de Vaccination$'
FILE_DIALOG='^(Ouvrir|Open)$'
FILINGS=ProvideAndRegisterDocumentSetRequest
# The files chosen in the file dialog, in the program's working folder.
PDF=$ROOT/compte-rendu-e2e.pdf
cp "$E2E_HERE/../fixtures/cda-build/compte-rendu.pdf" "$PDF"
BATCH=$ROOT/lot
mkdir -p "$BATCH"
cp "$E2E_HERE/../fixtures/cda-build/compte-rendu.pdf" "$BATCH/bilan.pdf"
cp "$E2E_HERE/../fixtures/cda-build/image.jpg" "$BATCH/radio.jpg"
cp "$E2E_HERE/../fixtures/cda-build/note.txt" "$BATCH/note.txt"

paste() { paste_into "$Form" "$1"; }
# Keys to whatever has the keyboard, a pop-up included.
keys() { xdotool key --clearmodifiers "$@"; }

# A day $1 days from today, as YYYY-MM-DD, and its local midnight as the
# registry's UTC time.
day() { date -d "$1 days" +%F; }
midnight_utc() { date -u -d "@$(date -d "$(day "$1") 00:00" +%s)" +%Y%m%d%H%M%S; }

# Ticks the date picker named $1 and moves it $2 weeks back in its
# calendar, from the keyboard.
pick_date() {
  press "$1" filler 1 "" 8
  answer "$Form" Tab
  in_popup "calendar under '$1'" drop_down "$2" Up
  poll 10 windows_back "$Windows" || fail "the calendar under '$1' stayed open"
}

drop_down() { answer "$Form" alt+Down; }
# Opens a pop-up by the command $2, then moves $3 rows with the key $4 in
# it and takes that row with Enter; the program's windows before it in
# Windows.
in_popup() {
  Windows=$(windows_shown)
  $2
  poll 10 windows_more "$Windows" || fail "no $1"
  for ((I = 0; I < $3; I++)); do keys "$4"; done
  keys Return
}

# Chooses files in the file dialog: a path, or a folder then quoted names.
choose_files() {
  local Dialog
  press "..."
  Dialog=$(window "$FILE_DIALOG") || fail "no file dialog"
  if [ $# -gt 1 ]; then
    type_into "$Dialog" "$1"
    shift
    focused "$Dialog" key ctrl+a
    focused "$Dialog" type --delay 20 "$(printf '"%s" ' "$@")"
  else
    focused "$Dialog" type --delay 20 "$1"
  fi
  answer "$Dialog" Return
  poll 10 gone "$FILE_DIALOG" || { answer "$Dialog" Return; poll 10 gone "$FILE_DIALOG"; } ||
    fail "the file dialog did not take the typed path"
}

# Opens the add-document form from the main window's button; its id in Form.
open_add_form() {
  press "Ajouter un document"
  Form=$(window "$ADD_FORM") || fail "the add-document form did not open"
}

# Enters the title $1 and the free text $2, and moves $3 rows down in the
# type list (its pop-up opened from the keyboard when $4 is given).
describe() {
  press "Titre du document" text
  focused "$Form" key ctrl+a
  paste "$1"
  press "Texte libre / Commentaire" text
  paste "$2"
  answer "$Form" Tab
  if [ -n "${4:-}" ]; then
    in_popup "list of types" drop_down "$3" Down
  else
    for ((I = 0; I < $3; I++)); do answer "$Form" Down; done
  fi
}

# The form's OK button (or the button $3) filing $1 documents titled $2;
# their unique identifiers, oldest first, in NEWS and the last in NEW.
file_form() {
  local Filings Title=$2
  Filings=$(logged "$FILINGS")
  press "${3:-OK}"
  poll $((30 * $1)) filed_more "$Filings" "$1" || fail "not $1 filing(s) after OK"
  poll 20 gone "$ADD_FORM" || fail "the add-document form stayed open after the filing"
  idle
  mapfile -t NEWS < <(sqlite3 "$DB" "SELECT uniqueId FROM Documents WHERE titre = '${Title//\'/\'\'}' ORDER BY rowid DESC LIMIT $1" | tac)
  [ "${#NEWS[@]}" = "$1" ] || fail "not $1 local row(s) titled '$Title'"
  NEW=${NEWS[-1]}
}
filed_more() { [ "$(logged "$FILINGS")" -ge $(($1 + $2)) ]; }

# Files $PDF from the add-document form with the title $1, the comment $2,
# the third type of the list and today's date ticked; the new document's
# unique identifier in NEW.
file_pdf() {
  open_add_form
  describe "$1" "$2" 2
  press "Date du document" filler 1 "" 8
  choose_files "$PDF"
  shot "$SCENARIO-form"
  file_form 1 "$1"
}

# The local row of the vaccination note of batch $1: its unique identifier
# and its JSON, one a line.
vaccination_row() {
  "$PYTHON" -c '
import json, sqlite3, sys
for title, unique_id in sqlite3.connect(sys.argv[1]).execute(
        "SELECT titre, uniqueId FROM Documents WHERE TypeDoc = ? AND etat = 0 ORDER BY rowid DESC", ("87273-9",)):
    if json.loads(title).get("Lot") == sys.argv[2]:
        print(unique_id)
        print(title)
        break' "$DB" "$1"
}

# Fills the open vaccination form: the vaccine found by $1 (its first
# row), the batch $2, and with $3 set, from the batch on with the
# keyboard, rank 2, the right deltoid and the intramuscular route.
fill_vaccination() {
  press "Rechercher un vaccin" text
  focused "$Form" key ctrl+a
  focused "$Form" type --delay 20 "$1"
  press Vaccin filler 1 8
  press "N° de lot" text
  focused "$Form" key ctrl+a
  focused "$Form" type --delay 20 "$2"
  if [ -n "${3:-}" ]; then
    answer "$Form" Tab  # the vaccinator
    answer "$Form" Tab
    answer "$Form" Down  # rank 2
    answer "$Form" Tab
    answer "$Form" Down  # right deltoid
    answer "$Form" Tab
    answer "$Form" Down
    answer "$Form" Down  # intramuscular
  fi
}

# OK on the vaccination form; the note of batch $1 in NEW and its JSON in NOTE.
file_vaccination() {
  local Filings
  Filings=$(logged "$FILINGS")
  press OK
  poll 30 logged_more "$FILINGS" "$Filings" || fail "no filing after OK"
  poll 20 gone "$VACCINATION_FORM" || fail "the vaccination form stayed open after the filing"
  idle
  { read -r NEW; read -r NOTE; } < <(vaccination_row "$1") || true
  [ -n "${NEW:-}" ] || fail "no local row for the vaccination note of batch $1"
}

# Records a vaccination note of the vaccine found by $1 with the batch $2.
record_vaccination() {
  press Vaccination
  Form=$(window "$VACCINATION_FORM") || fail "the vaccination form did not open"
  fill_vaccination "$@"
  shot "$SCENARIO-form"
  file_vaccination "$2"
}

# The JSON note $1 holds each KEY=VALUE that follows.
note_holds() {
  "$PYTHON" -c '
import json, sys
note = json.loads(sys.argv[1])
for pair in sys.argv[2:]:
    key, value = pair.split("=", 1)
    if str(note.get(key)) != value:
        sys.exit("the local note has %s %r, not %r" % (key, note.get(key), value))' "$@"
}

# Selects row $2 (from 0) of the list named $1 with a click on its first
# row and the Down key, then takes item $3 (from 1) of its context menu,
# from the keyboard.
row_menu() {
  press "$1" "" 1 8 20
  for ((I = 0; I < $2; I++)); do answer "$Main" Down; done
  in_popup "context menu of '$1'" menu_key "$3" Down
}
menu_key() { answer "$Main" Menu; }

# Answers Yes to the program's question.
yes_to_question() {
  local Box
  Box=$(window "$QUESTION") || fail "no question: $1"
  answer "$Box" Return
  poll 10 gone "$QUESTION" || fail "the question stayed open: $1"
}

doctor_login
enter_demo_ins
shot record

SCENARIO=add-document
Title="Compte rendu d'hospitalisation à domicile « été » & suivi"
open_add_form
# A group further down the list, chosen in its pop-up.
describe "$Title" "Relu avec le patient" 17 popup
pick_date "Date du document" 1
# From the date, the next field.
answer "$Form" Tab
in_popup "list of care settings" drop_down 3 Down
pick_date "Date de début" 2
pick_date "Date de fin" 1
press "Non visible par le patient : vous souhaitez que ce document ne soit pas visible par le patient car il nécessite une information préalable par un professionnel de santé" "check box"
choose_files "$PDF"
shot "$SCENARIO-form"
file_form 1 "$Title"
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$NEW" --body "$PDF" --title "$Title" --type 80565-5 \
  --comment "Relu avec le patient" --created "$(midnight_utc -7)" --start "$(day -14)" --stop "$(day -7)" \
  --practice HAD --confidentiality INVISIBLE_PATIENT || fail "the filing is not the PDF with its metadata"
PDF_UID=$NEW

SCENARIO=free-text
Title="Note d'évolution"
Text="Patient revu ce jour : tension 12/8, poursuite du traitement."
open_add_form
describe "$Title" "$Text" 2
file_form 1 "$Title"
printf %s "$Text" >"$ROOT/free-text.txt"
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$NEW" --body "$ROOT/free-text.txt" --title "$Title" --type 60591-5 ||
  fail "the filing is not the free text"
TEXT_UID=$NEW

SCENARIO=three-files
Title="Examens du bilan"
open_add_form
describe "$Title" "Bilan annuel" 2
choose_files "$BATCH" bilan.pdf radio.jpg note.txt
shot "$SCENARIO-form"
file_form 3 "$Title"
# The dialog hands the files over in its list's order, which its sorting
# may change while the names are typed: each file has one filing, in any order.
Unmatched=("${NEWS[@]}")
for File in bilan.pdf radio.jpg note.txt; do
  for I in "${!Unmatched[@]}"; do
    "$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "${Unmatched[$I]}" --body "$BATCH/$File" --title "$Title" \
      --comment "Bilan annuel" --type 60591-5 2>"$ROOT/filed.err" && { unset "Unmatched[$I]"; continue 2; }
  done
  fail "no filing of $File with the form's metadata (last: $(cat "$ROOT/filed.err"))"
done
# The record's list, queried again after the filings, holds them all.
"$PYTHON" - "$DEMO_LOG" "$PDF_UID" "$TEXT_UID" "${NEWS[@]}" <<'PY' || fail "the record's list lacks a filed document"
import json, os, sys
log, uids = sys.argv[1], sys.argv[2:]
with open(log, encoding="utf-8") as f:
    queries = [e for e in map(json.loads, f) if e.get("operation") == "FindDocuments"]
with open(os.path.join(os.path.dirname(log), queries[-1]["answer_file"]), "rb") as f:
    answer = f.read()
missing = [u for u in uids if u.encode() not in answer]
if missing:
    sys.exit("not listed: %s" % missing)
PY
shot documents-listed

SCENARIO=vaccination
# The maker's catalogue differs from the program's own copy by one vaccine.
Catalogues=$(logged /vaccins/vaccins.json)
rule '{"match": {"path": "/vaccins/vaccins.json"}, "variant": "other"}'
record_vaccination NOVAXEL "LOT-E2E-1" rank-site-route
[ "$(logged /vaccins/vaccins.json)" -gt "$Catalogues" ] || fail "the catalogue was not asked for"
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$NEW" --vaccine 61109999 --lot "LOT-E2E-1" --rank 2 --site RD \
  --route IM --version 1 --cda "$ROOT/vaccination.xml" || fail "the filing is not the vaccination note"
cda_valid "$ROOT/vaccination.xml" ||
  fail "the vaccination note is not a valid CDA: $(head -3 "$ROOT/xmllint.err")"
note_holds "$NOTE" CIS=61109999 Nom=NOVAXEL Lot=LOT-E2E-1 Rang=2 Site=RD Route=IM || fail "the local note"
FIRST=$NEW
FIRST_ENTRY=$(registry "$FIRST" entry_uuid)
FIRST_ID=$("$PYTHON" -c 'import json, sys; print(json.loads(sys.argv[1])["VaccinationId"])' "$NOTE")
shot vaccination-listed

SCENARIO=vaccination-replaced
# The newest document heads the record's list.
row_menu "Documents du dossier" 0 3  # "Remplacer..."
yes_to_question "replace the note"
Form=$(window "$VACCINATION_FORM") || fail "the vaccination form did not open for the replacement"
press "N° de lot" text
focused "$Form" key ctrl+a
focused "$Form" type --delay 20 "LOT-E2E-1B"
shot "$SCENARIO-form"
file_vaccination "LOT-E2E-1B"
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$NEW" --vaccine 61109999 --lot "LOT-E2E-1B" --rank 2 --site RD \
  --route IM --replaces "$FIRST_ENTRY" --version 2 || fail "the filing is not the note's second version"
[ "$(registry "$FIRST")" = Deprecated ] || fail "the first version is $(registry "$FIRST") in the registry"
note_holds "$NOTE" Lot=LOT-E2E-1B Rang=2 VaccinationId="$FIRST_ID" || fail "the replaced local note"
[ "$(sqlite3 "$DB" "SELECT etat FROM Documents WHERE uniqueId = '$FIRST'")" = 1 ] ||
  fail "the first version's local row is still listed"

SCENARIO=catalogue-down
# The site down, the catalogue kept from the last download still offers
# the maker's vaccine.
Catalogues=$(logged /vaccins/vaccins.json)
rule '{"match": {"path": "/vaccins/vaccins.json"}, "variant": "status_500"}'
record_vaccination NOVAXEL "LOT-E2E-3"
[ "$(logged /vaccins/vaccins.json)" -gt "$Catalogues" ] || fail "the catalogue was not asked for"
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$NEW" --vaccine 61109999 --lot "LOT-E2E-3" ||
  fail "the note recorded with the site down is not the maker's vaccine"
rule ""
close_windows "$Program"

SCENARIO=local-documents
# The secretary's card, alone in a token store of its own.
STAFF="SELECT rowid FROM Praticiens WHERE IdNational LIKE '%310003456789'"
staff_stored() { [ -n "$(sqlite3 "$DB" "$STAFF")" ]; }
staff_login
poll 10 staff_stored || fail "no practitioner row for the secretary"
enter_demo_ins
List="Documents déposés depuis ce poste"
poll 10 locate "$List" >/dev/null || fail "no local documents for a card that may not read the record's documents"
shot "$SCENARIO-empty"

SCENARIO=staff-add-document
Letter="Courrier d'adressage"
file_pdf "$Letter" "Transmis par le secrétariat"
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$NEW" --pdf "$PDF" --title "$Letter" --type 60591-5 ||
  fail "the secretary's filing is not the PDF with its metadata"
LETTER=$NEW
Message="Message du secrétariat"
open_add_form
describe "$Message" "Rendez-vous reporté au mois prochain." 1
file_form 1 "$Message"
MESSAGE=$NEW
MESSAGE_ENTRY=$(registry "$MESSAGE" entry_uuid)

SCENARIO=staff-vaccination
record_vaccination REPEVAX "LOT-E2E-2"
NOTE_UID=$NEW

SCENARIO=local-documents
# Only this card's rows, drawn in the list.
Rows=$(sqlite3 "$DB" "SELECT count(*) FROM Documents WHERE Praticien = ($STAFF) AND etat = 0")
[ "$Rows" = 3 ] || fail "the secretary has $Rows local rows, not 3"
drawn_rows() {
  local X Y W H
  read -r X Y W H <<<"$(locate "$List")" || return 1
  # Inside the list's frame, above its scroll bar, the dark text of one
  # row is one line high, of several rows more than a row high.
  [ "$(import -window root png:- | convert png:- -crop "$((W - 4))x$((H - 24))+$((X + 2))+$((Y + 2))" +repage \
    -threshold 50% -trim -format %h info:)" -gt "$1" ]
}
not_drawn_rows() { ! drawn_rows "$1"; }
poll 10 drawn_rows 30 || fail "the local documents list shows no rows"
shot "$SCENARIO"
# One category: the letter's type, in its group of the column, opened
# first when it is closed.
read -r _ GroupY _ GroupH <<<"$(poll 10 locate "Synthèses")" || fail "no group of syntheses"
read -r _ EntryY _ EntryH <<<"$(poll 10 locate "Synthèse du dossier médical" "list item")" || fail "no category of the letter"
[ $((EntryY + EntryH)) -le $((GroupY + GroupH)) ] || press "Synthèses" "" 1 8
press "Synthèse du dossier médical" "list item"
poll 10 not_drawn_rows 30 || fail "the category still shows every row"
shot "$SCENARIO-category"
press "Tous les documents" "list item"
poll 10 drawn_rows 30 || fail "every row did not come back"

# The position of the local row $1 in the list (its order).
position() {
  sqlite3 "$DB" "SELECT count(*) FROM Documents WHERE Praticien = ($STAFF) AND etat = 0 AND
    (date > (SELECT date FROM Documents WHERE uniqueId = '$1') OR
     (date = (SELECT date FROM Documents WHERE uniqueId = '$1') AND titre < (SELECT titre FROM Documents WHERE uniqueId = '$1')))"
}

SCENARIO=local-verify
# Deleted from another workstation: the check drops it without a word.
control POST /documents/status "{\"unique_id\": \"$LETTER\"}" >/dev/null
row_menu "$List" 0 4  # "Vérifier l'existence de tous les documents sur le DMP"
letter_dropped() { [ "$(sqlite3 "$DB" "SELECT etat FROM Documents WHERE uniqueId = '$LETTER'")" = 1 ]; }
poll 30 letter_dropped || fail "the letter deleted elsewhere is still listed"
idle
! visible_window "$QUESTION" >/dev/null || fail "a message was shown for a document missing from the record"
[ "$(sqlite3 "$DB" "SELECT count(*) FROM Documents WHERE Praticien = ($STAFF) AND etat = 0")" = 2 ] ||
  fail "the check dropped more than the missing document"
shot "$SCENARIO"

SCENARIO=local-replace
row_menu "$List" "$(position "$MESSAGE")" 1  # "Remplacer le document..."
yes_to_question "replace the message"
Form=$(window "^Remplacer un Document du DMP$") || fail "no replacement form"
Replaced="Message du secrétariat (v2)"
press "Titre du document" text
paste "$Replaced"
press "Texte libre / Commentaire" text
paste "Rendez-vous fixé au 3 du mois."
shot "$SCENARIO-form"
file_form 1 "$Replaced" Remplacer
# The type preselected from the local row.
"$PYTHON" "$E2E_HERE/filed.py" "$DEMO_LOG" "$NEW" --title "$Replaced" --type 34133-9 --replaces "$MESSAGE_ENTRY" ||
  fail "the replacement is not a new version of the message"
[ "$(registry "$MESSAGE")" = Deprecated ] || fail "the replaced message is $(registry "$MESSAGE") in the registry"

SCENARIO=local-delete
row_menu "$List" "$(position "$NOTE_UID")" 2  # "Supprimer le document..."
yes_to_question "delete the note"
note_dropped() { [ "$(sqlite3 "$DB" "SELECT etat FROM Documents WHERE uniqueId = '$NOTE_UID'")" = 1 ]; }
poll 30 note_dropped || fail "the deleted note is still listed"
idle
[ "$(registry "$NOTE_UID")" = Deleted ] || fail "the deleted note is $(registry "$NOTE_UID") in the registry"
shot "$SCENARIO"
close_windows "$Program"

echo "documents_screens: all steps passed"
