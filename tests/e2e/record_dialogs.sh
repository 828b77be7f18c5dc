#!/bin/bash
# A doctor works with the dialogs of a record on the demo: reads a
# patient's administrative panel and who has access to the record, opens a
# minor's record in secret mode, justifies the access to records without
# authorisation (the patient's consent, then an emergency with its motive),
# closes a record at the patient's request with a motive, and creates a
# patient's web access on an e-mail and a mobile number, whose letter goes
# to the desktop's opener; then, the service answering that the access
# exists, asks new codes while the maker's letter service fails (the letter
# is drawn here) and updates the contact details only (no letter). The
# record menu is used with the keyboard, the other controls found as a
# screen reader finds them and clicked with the mouse; what reached the
# service is read back from the simulator's log.
#
#   record_dialogs.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_screens

PANEL='^Données administratives$'
PRACTITIONERS='^Liste des Praticiens ayant accès au dossier du patient\.$'
MINOR='^Accès au DMP de '
ACCESS='^Dostrana - Accès au DMP$'
CLOSING='^Fermeture du DMP$'
MINOR_INS=215033306311206    # PETIT Léa, ten years old, her mother as representative
CONSENT_INS=181036219304167  # LEFEBVRE Hugo: no authorisation
URGENT_INS=277049205010259   # DUPONT Marie: no authorisation
CLOSED_INS=277049205010160   # DUPONT Marie, her namesake: authorised
WEB_ACCESS='^Création d'"'"'un Accès Web$'
WEB_INS=288125935020866      # FAURE Élodie: authorised, no web access yet
WEB_MAIL=elodie.faure@exemple.fr
WEB_MOBILE=0612345678
EMERGENCY_MOTIVE="Patient inconscient aux urgences"
CLOSING_MOTIVE="Le patient demande la fermeture de son dossier"
PURPOSE=urn:oasis:names:tc:xspa:1.0:subject:purposeofuse  # the assertion's access mode
CONFIDENTIALITY=urn:oasis:names:tc:xspa:1.0:resource:patient:hl7:confidentiality-code  # a minor's secret access

# The exchanges with the national service in the simulator's log after the
# sequence $2 whose operation is $3 (any when empty), checked by the Python
# expression $4 over each one's request ($1 request_file) or answer ($1
# answer_file): `texts(NAME)` the texts of its elements of local name NAME,
# `codes(NAME)` their "code" attributes, `vihf` the assertion's attributes
# by name (the text of the first value, or its "code"); false unless there
# is one and every one passes.
exchanges_pass() {
  "$PYTHON" -c '
import json, os, sys
import xml.etree.ElementTree as ET
SAML = "{urn:oasis:names:tc:SAML:2.0:assertion}"
log, key, since, operation, check = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
entries = [e for e in map(json.loads, open(log, encoding="utf-8"))
           if e["sequence"] > since and e.get("listener") == "national"
           and (e.get("operation") == operation or not operation)]
def passes(e):
    with open(os.path.join(os.path.dirname(log), e[key]), "rb") as f:
        body = f.read()
    root, vihf = ET.fromstring(body), {}
    named = lambda name: [n for n in root.iter() if n.tag.rpartition("}")[2] == name]
    texts = lambda name: [n.text for n in named(name)]
    codes = lambda name: [n.get("code") for n in named(name)]
    for a in root.iter(SAML + "Attribute"):
        value = a.find(SAML + "AttributeValue")
        inner = list(value) if value is not None else []
        vihf[a.get("Name")] = inner[0].get("code") if inner else (value.text if value is not None else None)
    return eval(check, {"texts": texts, "codes": codes, "vihf": vihf})
sys.exit(0 if entries and all(map(passes, entries)) else 1)' "$DEMO_LOG" "$@"
}
requests_pass() { exchanges_pass request_file "$@"; }
answers_pass() { exchanges_pass answer_file "$@"; }

opener_stand_in

# The web access form from the record menu.
web_access_form() {
  record_menu Down Down Return
  Dialog=$(window "$WEB_ACCESS") || fail "the web access form did not open from the record menu"
}
# The letter the desktop was asked to open: DMP_<INS>.PDF in the working
# folder, the program's data folder.
opened_letter() {
  local Letter
  # The stand-in opener creates the file before it writes the path.
  poll 20 test -s "$OPENED" || return 1
  Letter=$(cat "$OPENED")
  case "$Letter" in
  "$XDG_DATA_HOME/Carvelin2/DMP_$WEB_INS.PDF") echo "$Letter" ;;
  *) fail "xdg-open was asked to open '$Letter'" ;;
  esac
}
# The form sent again, with the e-mail, on the record opened before its
# access: the choice the program offers then.
existing_access_choice() {
  web_access_form
  press "Adresse électronique" text
  answer "$Dialog" ctrl+a
  focused "$Dialog" type --delay 20 "$WEB_MAIL"
  press "Créer l'accès Internet"
  Choice=$(window "$QUESTION") || fail "no choice for the existing access"
  poll 10 locate "Ce patient possède déjà un accès Internet" label >/dev/null ||
    fail "the choice does not say the access exists"
}
# The login and password the service answered after the sequence $1.
codes_answered() {
  "$PYTHON" -c '
import json, os, sys
import xml.etree.ElementTree as ET
log, since = sys.argv[1], int(sys.argv[2])
for e in map(json.loads, open(log, encoding="utf-8")):
    if e["sequence"] > since and e.get("operation") == "updatePatientAccess":
        root = ET.parse(os.path.join(os.path.dirname(log), e["answer_file"])).getroot()
        print(*[n.text for n in root.iter() if n.tag.rpartition("}")[2] in ("login", "password")])' "$DEMO_LOG" "$1"
}

# Started from a folder of the test's own, which it must leave as it is.
STARTED_HERE=$ROOT/started-here
mkdir "$STARTED_HERE"
cd "$STARTED_HERE"
doctor_login
cd "$ROOT"

SCENARIO=panel
type_into "$Main" "$DEMO_INS"
record_shown
record_menu Down Return
Dialog=$(window "$PANEL") || fail "the administrative panel did not open"
poll 10 locate "1/ PATIENT" "page tab" >/dev/null || fail "the panel shows no patient tab"
shot panel
press "2/ REPRESENTANT LEGAL" "page tab"
shot panel-representative
press Fermer
poll 10 gone "$PANEL" || fail "the administrative panel stayed open"

SCENARIO=practitioners
Lists=$(logged listAuthorizationByPatient)
record_menu Down Down Down Return
poll 20 logged_more listAuthorizationByPatient "$Lists" || fail "no practitioners request"
Dialog=$(window "$PRACTITIONERS") || fail "the practitioners list did not open"
shot practitioners
press Fermer
poll 10 gone "$PRACTITIONERS" || fail "the practitioners list stayed open"

SCENARIO=minor
open_record "$MINOR_INS"
Dialog=$(window "$MINOR") || fail "no minor access dialog"
press "J'effectue une connexion secrète sur le DMP." "radio button"
shot minor
Since=$(last_sequence)
press Continuer
poll 10 gone "$MINOR" || fail "the minor access dialog stayed open"
# The record's requests hide the access from the legal representatives,
# and the record bar says the connection is secret.
poll 20 requests_pass "$Since" FindDocuments \
  "vihf.get('$CONFIDENTIALITY') == 'INVISIBLE_REPRESENTANTS_LEGAUX^1.2.250.1.213.1.1.4.13'" ||
  fail "the document query after the secret access to the minor's record does not carry it"
poll 10 locate "Vous utilisez une connexion secrète" "push button" >/dev/null || fail "the record shows no secret connection"
idle
shot minor-secret-record

SCENARIO=consent
open_record "$CONSENT_INS"
idle
press_status
Dialog=$(window "$ACCESS") || fail "no access dialog from the status button"
shot access
press "Le patient (ou son représentant légal) m'a autorisé à accéder à son DMP" "radio button"
Since=$(last_sequence)
press OK
poll 10 gone "$ACCESS" || fail "the access dialog stayed open after OK"
poll 20 requests_pass "$Since" setAuthorization "texts('action') == ['AJOUT']" || fail "no authorisation request after the consent"
record_shown
idle
shot consent-record

SCENARIO=emergency
open_record "$URGENT_INS"
idle
press_status
Dialog=$(window "$ACCESS") || fail "no access dialog from the status button"
press "J'accède en urgence au DMP. Le patient est hors d'état d'exprimer sa volonté, et il y a un risque immédiat pour sa santé (accès bris de glace)" "radio button"
press "Motif d'accès en mode bris de glace" text
focused "$Dialog" type --delay 20 "$EMERGENCY_MOTIVE"
shot emergency
Since=$(last_sequence)
press OK
poll 10 gone "$ACCESS" || fail "the access dialog stayed open after OK"
record_shown
idle
# The record's next requests carry the emergency and its motive.
poll 10 requests_pass "$Since" "" \
  "vihf.get('$PURPOSE') == 'bris_de_glace' and vihf.get('Mode_Acces_Raison') == '$EMERGENCY_MOTIVE'" ||
  fail "the requests after the emergency access do not carry it with its motive"
shot emergency-record

SCENARIO=closing
open_record "$CLOSED_INS"
record_shown
record_menu Up Return
Dialog=$(window "$CLOSING") || fail "the closing dialog did not open from the record menu"
press "Motif de fermeture" text
answer "$Dialog" ctrl+a
focused "$Dialog" type --delay 20 "$CLOSING_MOTIVE"
shot closing
Since=$(last_sequence)
press OK
poll 10 gone "$CLOSING" || fail "the closing dialog stayed open after OK"
poll 20 requests_pass "$Since" PRPA_IN201314UV02 "'$CLOSING_MOTIVE' in texts('text')" ||
  fail "no closing request with the motive"
idle
# Opened again, the record is closed for that motive.
Since=$(last_sequence)
open_record "$CLOSED_INS"
poll 20 answers_pass "$Since" PRPA_IN201307UV02 "'terminated' in codes('statusCode')" ||
  fail "the existence test after the closing does not answer the record terminated"
poll 20 locate "$CLOSING_MOTIVE" "push button" >/dev/null || fail "the record does not show as closed"
Box=$(window "$QUESTION") || fail "no message that the record is closed"
shot closed-record
answer "$Box" Return

# The record reads without an access while the service answers that one
# exists: the doctor asks for new codes while the maker's letter service
# answers an HTML page. The letter is then drawn here; the desktop
# has no PDF viewer, and the doctor is told where the letter is.
SCENARIO=web-access-new-codes
open_record "$WEB_INS"
record_shown
rule '{"match": {"operation": "createPatientAccess"}, "variant": "access_exists", "times": 1}'
existing_access_choice
shot web-access-choice
rule '{"match": {"service": "access_letter"}, "times": 1, "variant": "html"}'
Since=$(last_sequence)
touch "$NO_VIEWER"
press "Obtenir de nouveaux identifiants"
poll 10 gone "$WEB_ACCESS" || fail "the web access form stayed open"
Letter=$(opened_letter) || fail "no local letter handed to xdg-open"
# The choice, a box of the same title, may still show for a moment.
Box=$(window "$QUESTION" "$Choice") || fail "no message when the letter could not be opened"
Said=$(printf "Aucun programme de ce poste n'a pu ouvrir le courrier du patient.\nIl est enregistré dans :\n%s\n%s" \
  "$Letter" "Ouvrez-le avec un lecteur de PDF pour l'imprimer ou le remettre au patient.")
poll 10 locate "$Said" label >/dev/null || fail "the message does not say where the letter is"
shot web-access-no-viewer
answer "$Box" Return
rm -f "$NO_VIEWER"
[ "$(stat -c %a "$Letter")" = 600 ] || fail "the local letter is not private: $(stat -c %a "$Letter")"
rule_spent || fail "the letter service was not asked"
pdfinfo "$Letter" | grep -q '^Creator: *Carvelin$' || fail "the letter was not drawn here"
Text=$(pdftotext "$Letter" -) || fail "the local letter is no PDF"
Codes=$(codes_answered "$Since")
[ "$(wc -w <<<"$Codes")" = 2 ] || fail "the service answered no new login and password: '$Codes'"
for Code in $Codes; do
  grep -qF -- "$Code" <<<"$Text" || fail "the local letter lacks '$Code': $Text"
done
rm -f "$Letter" "$OPENED"
idle

# Only the contact details: no codes, so no letter.
SCENARIO=web-access-update
rule '{"match": {"operation": "createPatientAccess"}, "variant": "access_exists", "times": 1}'
existing_access_choice
press "Mettre à jour ses coordonnées"
# The choice, a box of the same title, may still show for a moment.
Box=$(window "$QUESTION" "$Choice") || fail "no message after the update"
poll 10 locate "Le dossier à été mis à jour" label >/dev/null || fail "the update was not confirmed"
shot web-access-updated
answer "$Box" Return
poll 10 gone "$WEB_ACCESS" || fail "the web access form stayed open"
[ ! -e "$OPENED" ] || fail "a letter was opened after a mere update: $(cat "$OPENED")"
idle

# Once made, the access shows without "Actualiser": the form now changes it.
SCENARIO=web-access
rule ''
web_access_form
press "Adresse électronique" text
focused "$Dialog" type --delay 20 "$WEB_MAIL"
press "Numéro de téléphone mobile" text
focused "$Dialog" type --delay 20 "$WEB_MOBILE"
shot web-access
Since=$(last_sequence)
press "Créer l'accès Internet"
poll 10 gone "$WEB_ACCESS" || fail "the web access form stayed open"
# The account opens on the e-mail, the mobile number is added next.
requests_pass "$Since" createPatientAccess "texts('canal') == ['$WEB_MAIL']" ||
  fail "the access was not created on the e-mail"
requests_pass "$Since" patientOTPUpdate "texts('canal') == ['$WEB_MOBILE'] and texts('action') == ['AJOUT']" ||
  fail "the mobile number was not added to the access"
# The maker's letter, saved privately in the working folder, handed to the
# desktop.
Letter=$(opened_letter) || fail "no letter handed to xdg-open"
[ "$(stat -c %a "$Letter")" = 600 ] || fail "the letter is not private: $(stat -c %a "$Letter")"
pdfinfo "$Letter" | grep -q '^Pages: *1$' || fail "the maker's letter is not a one-page PDF"
pdftotext "$Letter" - | grep -q "^Identifiant " || fail "the letter names no login"
rm -f "$Letter" "$OPENED"
idle
web_access_form
poll 10 locate "Modifier l'accès Internet" "push button" >/dev/null || fail "the record does not show its new access"
answer "$Dialog" Escape
poll 10 gone "$WEB_ACCESS" || fail "the web access form stayed open"

close_windows "$Program"
Left=$(ls -A "$STARTED_HERE")
[ -z "$Left" ] || fail "the program wrote into the folder it was started from: $Left"
echo "record_dialogs: all steps passed"
