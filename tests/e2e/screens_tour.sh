#!/bin/bash
# A tour of every screen of the program on the demo, one screenshot each in
# BUILD/e2e/screenshots/NN-NAME.png, listed in index.txt with the unit that
# shows it. Each screen is opened as a user opens it and left with Escape
# or its cancel button; the other flows check what the screens do.
#
#   screens_tour.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_screens
mkdir -p "$SHOTS_DIR"
rm -f "$SHOTS_DIR"/[0-9][0-9]-*.png "$SHOTS_DIR/index.txt"

CHILD='^Carvelin - Choix du bénéficiaire$'
PANEL='^Données administratives$'
MINOR_INS=215033306311206    # PETIT Léa, a minor
CONSENT_INS=181036219304167  # LEFEBVRE Hugo: no authorisation
TIFF_INS=166082A00401774     # CASANOVA Jean: a TIFF, an RTF
SERVER=127.0.0.1:$DEMO_NATIONAL_PORT
DOC=1.2.250.1.213.1.1.1.1.999.2  # the seed's documents: DOC.PATIENT.RANK
PKI=$DEMO_STATE/pki

# Waits for the window $1, photographs it as $2 ($3 its caption and unit);
# its id in SEEN.
seen() {
  SEEN=$(window "$1") || fail "no window '$1' for $2"
  drawn
  tour_shot "$2" "$3"
}
# Leaves the window $1 (its id in $2) with Escape.
escape() {
  answer "$2" Escape
  poll 10 gone "$1" || fail "'$1' stayed open after Escape"
}
# Opens the window $1 with the command $2..., photographs it, leaves it.
tour() {
  local Title=$1 Name=$2 Caption=$3
  shift 3
  "$@"
  seen "$Title" "$Name" "$Caption"
  escape "$Title" "$SEEN"
}

# ---- Before the login ----
start "$BUILD/shell/carvelin2"
Program=$P
seen "$MAIN_WINDOW" main-idle "Fenêtre principale — shell/DMP2Main"
Main=$SEEN

# ---- The login ----
press "Lire la carte CPS"
seen "$PIN_DIALOG" pin "Code PIN — screens/UCodePIN"
Pin=$SEEN
type_into "$Pin" "$DEMO_PIN"
seen "$ACTIVITY_DIALOG" activity "Choix de la structure — screens/UStructures"
Activity=$SEEN
answer "$Activity" Down
answer "$Activity" Return
wait_practitioner
idle
tour_shot logged-in "Fenêtre principale, carte lue — shell/DMP2Main"
tour "^Importation d'un certificat$" certificate-import "Importation d'un certificat — screens/UCertificats" \
  certificate_menu Down Down Return
tour "^Carvelin$" about "À propos — shell/UApropos" press "Informations sur le produit"
tour "^Statistiques$" statistics "Statistiques — shell/UStatistiques" press Statistiques
poll 10 locate "Lire la carte Vitale" "push button" >/dev/null || fail "no Vitale button"
tour "$CHILD" beneficiaries "Choix du bénéficiaire — screens/UBeneficiaires" press "Lire la carte Vitale"

# ---- Searches ----
press "Rechercher un patient"
poll 10 locate "Patients trouvés" filler >/dev/null || fail "the patient search did not open"
Searches=$(logged PRPA_IN201305UV02)
type_into "$Main" "MARTIN-DURAND"
poll 10 logged_more PRPA_IN201305UV02 "$Searches" || fail "no patient search request"
idle
tour_shot patient-search "Recherche de patients — screens/UFramePatients"
search_records 01/01/2024
idle
tour_shot record-search "Recherche de dossiers — screens/UFrameDossiers"

# Born in L'Haÿ-les-Roses: her birth date as the seed gives it today.
Birth=$(seed_birth santoni_lhay)
press "Rechercher sans carte vitale"
Dialog=$(window "^Recherche d'un patient sans INS$") || fail "no INS search dialog"
for Field in Santoni Tab Marie-Ange Tab "$Birth" Tab Down Tab "L'Hay"; do
  case $Field in
  Tab | Down) answer "$Dialog" "$Field" ;;
  *) focused "$Dialog" type --delay 20 "$Field" ;;
  esac
done
poll 10 locate "94240 L'Haÿ-les-Roses (94038)" "list item" >/dev/null || fail "no commune list"
drawn
tour_shot ins-search "Recherche sans carte Vitale, communes — screens/UFrmSearchiNS"
answer "$Dialog" Down
answer "$Dialog" Return
answer "$Dialog" Return
# The identity check, left: no record opens.
tour "^Validation de l'identité numérique$" qualification "Validation de l'identité — screens/UFrmQualificationINSi" true
poll 10 gone "^Recherche d'un patient sans INS$" || "$PYTHON" "$E2E_HERE/close_window.py" "$Dialog"
poll 10 gone "^Recherche d'un patient sans INS$" || fail "the INS search stayed open"

# ---- The demo patient's record ----
Queries=$(logged FindDocuments)
open_record "$DEMO_INS"
record_shown
poll 20 logged_more FindDocuments "$Queries" || fail "no document query"
idle
# Every document, not only last month's.
Queries=$(logged FindDocuments)
press "Après" "check box"
press "Actualiser les informations"
poll 20 logged_more FindDocuments "$Queries" || fail "no document query without the date"
idle
drawn
tour_shot record "Dossier et ses documents — shell/DMP2Main, screens/UFrameListeDocuments"
# The first, a PDF.
press "Documents du dossier" "" 1 8

# The first document, a PDF, in the document window: its three tabs.
answer "$Main" Return
seen "$DOCUMENT" document-pdf "Document, PDF — screens/UDocument, screens/PDFium.Frame"
Viewer=$SEEN
press "Informations" "page tab"
tour_shot document-informations "Document, informations — screens/UDocument"
press "Propriétés" "page tab"
tour_shot document-proprietes "Document, propriétés — screens/UDocument"
press Document "page tab"
# The viewer's context menu: its last entry prints.
eval "$(xdotool getwindowgeometry --shell "$Viewer")"
open_menu xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT * 2 / 3)) click 3
xdotool key --clearmodifiers Up Return
seen '^Imprimer$' print-echelle "Impression, échelle — screens/PDFium.PrintDlg"
Print=$SEEN
press "Mise en page" "page tab"
drawn
tour_shot print-mise-en-page "Impression, mise en page — screens/PDFium.PrintDlg"
escape '^Imprimer$' "$Print"
close_document

# ---- The host's programming interface: messages and links ----
host_start
host_sees 'any(e["event"] == "ready" for e in E)'
send 0xA001 ""
host_sees 'answer(0xA001)'
tour "$QUESTION" host-message "Message d'un logiciel hôte — shell/Carvelin.MessageDlg" send 0xA002 "Bonjour du logiciel hôte"
# Each kind of document in its viewer, opened by its link.
while read -r Ins Rank Name Caption <&3; do
  idle
  send 0xA005 "dmp://$SERVER/$Ins/$DOC.$Rank"
  seen "$DOCUMENT" "$Name" "$Caption — screens/UDocument"
  Viewer=$SEEN
  close_document
done 3<<EOF
$DEMO_INS 1.2 document-cda Document, CDA structuré
$DEMO_INS 1.8 document-text Document, texte
$DEMO_INS 1.4 document-image Document, image
$TIFF_INS 11.9 document-tiff Document, TIFF
$TIFF_INS 11.10 document-rtf Document, RTF
EOF

# ---- Filing forms, on the demo patient's record again ----
idle
open_record "$DEMO_INS"
record_shown
idle
tour '^Ajouter un Document au DMP$' add-document "Ajouter un document — screens/UAjoutDocument" \
  press "Ajouter un document"
idle
tour '^Note de Vaccination$' vaccination "Note de vaccination — screens/UFrmNoteVaccination" press Vaccination
idle
tour '^Dossier Covid-19$' covid "Dossier Covid-19 — summary/UFrmCovid19" press "Dossier Covid 19"

# ---- The summary editor, each page, each coding dialog ----
idle
press "Dossier de synthèse"
Summary=$(window '^Volet de Synthèse Médicale$') || fail "no summary editor"
Page=0
for Section in "Allergies, effet indésirables, alertes" "Pathologies actives" "Antécédents chirurgicaux" \
  "Antécédents médicaux" "Antécédents familiaux" "Mode de vie" "Facteurs de risque professionnels" \
  "Traitements au long cours" "Points de vigilance" "Médecin traitant"; do
  press "$Section" label
  Page=$((Page + 1))
  tour_shot "summary-$Page" "Volet de synthèse, $Section — summary/UFrmSynthese"
done
# A coding dialog $1 opened by the button $4 (its menu entry the keys $5...),
# photographed as $2 ($3), then its browser $6 by the button $7, photographed
# as $8 ($9).
coding() {
  local Title=$1 Name=$2 Caption=$3 Button=$4 Keys=$5 Browser=$6 BrowseButton=$7 Id
  if [ -n "$Keys" ]; then
    open_menu press "$Button" ""
    menu_keys $Keys  # one key a word
  else
    press "$Button" ""
  fi
  seen "$Title" "$Name" "$Caption"
  Id=$SEEN
  if [ -n "$Browser" ]; then
    press "$BrowseButton"
    seen "$Browser" "$8" "$9"
    escape "$Browser" "$SEEN"
  fi
  escape "$Title" "$Id"
}
press "Allergies, effet indésirables, alertes" label
coding '^Intolérance et Allergie Médicamenteuse$' allergy-drug "Allergie médicamenteuse — summary/UFrmAllergieCIS" \
  Ajouter "Down Return" '^Recherche de spécialité médicamenteuse$' "CIS..." \
  drug-search "Recherche de spécialité — summary/UFrmCIS"
coding '^Allergie environnementale$' allergy-environment "Allergie environnementale — summary/UFrmAllergiesSNOMED" \
  Ajouter "Down Down Return" '^Codification SNOMED$' "SNOMED..." \
  snomed "Codification SNOMED — summary/UFrmSNOMED"
press "Pathologies actives" label
coding '^Pathologie dans la classification CIM10$' pathology "Pathologie — summary/UFrmPathologieCIM10" \
  Ajouter "" '^Codification CIM10 en ligne$' "CIM10..." \
  icd10 "Codification CIM10 en ligne — summary/UFrmCIM10"
press "Antécédents familiaux" label
coding '^Antécédents familiaux$' family-history "Antécédent familial — summary/UFrmAtcdFAM" Ajouter "" "" ""
press Annuler
poll 10 gone '^Volet de Synthèse Médicale$' || fail "the summary editor stayed open"

# ---- The record's dialogs ----
record_menu Down Return
seen "$PANEL" panel-patient "Volet administratif, patient — screens/UVoletAdministratif"
Panel=$SEEN
press "2/ REPRESENTANT LEGAL" "page tab"
tour_shot panel-representative "Volet administratif, représentant légal — screens/UVoletAdministratif"
escape "$PANEL" "$Panel"
tour '^Liste des Praticiens ayant accès au dossier du patient\.$' practitioners \
  "Praticiens ayant accès — screens/UListePraticiens" record_menu Down Down Down Return

record_menu Down Down Return
Form=$(window "^Création d'un Accès Web$") || fail "no web access form"
press "Adresse électronique" text
answer "$Form" ctrl+a
focused "$Form" type --delay 20 "zoe.martin@exemple.fr"
tour_shot web-access "Création d'un accès Web — screens/UAccesWeb"
# This patient has an access already: its channels are updated, no letter.
answer "$Form" Return
seen "$QUESTION" web-access-updated "Accès Internet mis à jour — shell/DMP2Main"
answer "$SEEN" Return
poll 10 gone "^Création d'un Accès Web$" || fail "the web access form stayed open"

idle
tour '^Fermeture du DMP$' closing "Fermeture du DMP — screens/UFermerDMP" record_menu Up Return

open_record "$MINOR_INS"
tour '^Accès au DMP de ' minor "Accès au DMP d'un mineur — screens/UAccesMineur" true
idle
open_record "$CONSENT_INS"
idle
tour '^Dostrana - Accès au DMP$' access "Accès au DMP sans autorisation — screens/UForcerDMP" press_status

# ---- The mobile Vitale application ----
idle
press "Lecture de l'Application Carte Vitale"
App=$(window '^Application carte Vitale$') || fail "no mobile application dialog"
poll 20 relay_connected || fail "the dialog did not connect to the relay"
drawn
tour_shot mobile-vitale "Application carte Vitale — screens/UFrmAppVitale"
curl -sf --cacert "$PKI/trust.pem" --data-urlencode "qrCode=apcv-2" \
  "https://127.0.0.1:$DEMO_PUBLIC_PORT/scanner?id=$(relay_id)" >/dev/null || fail "the relay refused the code"
seen "$CHILD" amo-beneficiaries "Bénéficiaires AMO — screens/UBeneficiairesAMO"
Amo=$SEEN
escape "$CHILD" "$Amo"
poll 10 gone '^Application carte Vitale$' || answer "$App" Escape

close_windows "$Program"

# ---- The secretary's card: documents filed from this workstation ----
# A software certificate pair stored by an earlier import, offered in the card menu.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ROOT/paire.key" -out "$ROOT/paire.pem" -days 30 \
  -subj "/CN=DURAND Anne" 2>/dev/null
openssl pkcs12 -export -in "$ROOT/paire.pem" -inkey "$ROOT/paire.key" -passout pass:tour -out "$ROOT/paire.p12"
sqlite3 "$DB" "INSERT INTO Certificats (Nom, Auth, Sign) VALUES ('DURAND Anne', readfile('$ROOT/paire.p12'), readfile('$ROOT/paire.p12'))"
staff_login /log
seen '^LogMessage$' log "Journal — shell/FLogMessage"
Log=$SEEN
# Asked again while the login's dialogs keep the windows behind them.
log_closed() {
  "$PYTHON" "$E2E_HERE/close_window.py" "$Log"
  sleep 0.2
  gone '^LogMessage$'
}
poll 10 log_closed || fail "the log window stayed open"
open_record "$DEMO_INS"
poll 20 locate "Documents déposés depuis ce poste" >/dev/null || fail "no local documents"
idle
tour_shot local-documents "Documents déposés depuis ce poste — screens/UDocumentsLocaux"
tour "^Mot de passe du certificat$" certificate-password "Mot de passe du certificat — screens/ULoadCertificat" \
  certificate_menu Down Down Down Return
close_windows "$Program"

# The screens the demo does not reach, photographed by their window tests.
printf '%s  %s\n' ui-choix-praticien.png "Choix du praticien — screens/UChoixPraticien (son test ui)" \
  ui-acces-web-choix.png "Accès Internet existant — screens/UAccesWeb (son test ui)" >>"$SHOTS_DIR/index.txt"
echo "screens_tour: $SHOT_COUNT screens"
