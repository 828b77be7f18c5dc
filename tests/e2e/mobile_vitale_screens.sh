#!/bin/bash
# A doctor reads a patient's mobile Vitale application on the demo: opens
# the dialog, whose QR code (read back from a screenshot with zbarimg) is
# the address of the maker's relay page for this workstation; the phone's
# page posts the patient's code to the relay (curl here), the dialog reads
# the two identities, the doctor chooses the beneficiary, checks the
# identity on a document, and the record opens. Then a scanner types
# another code into the dialog; the identity check is cancelled and no
# record opens. Then the certificate menu: a software certificate pair made
# with openssl is imported (a wrong password first, refused with its
# reason, then the right one), chosen, and its session refused with
# "TODO !" while the program keeps running; the card login works after it.
#
#   mobile_vitale_screens.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_screens

APP_VITALE='^Application carte Vitale$'
BENEFICIARY='^Carvelin - Choix du bénéficiaire$'
IDENTITY_CHECK='^Validation de l'"'"'identité numérique$'
IMPORT='^Importation d'"'"'un certificat$'
PASSWORD='^Mot de passe du certificat$'
CODE='apcv-2'          # two identities at the simulator
SCANNED_CODE='apcv-3'  # three
PKI=$DEMO_STATE/pki
TRUST=$PKI/trust.pem
P12=$ROOT/pair.p12
P12_PASSWORD='secret p12'
WRONG_PASSWORD='pas le bon'

# A message whose text begins with $1 on the screen.
message_shown() { "$PYTHON" "$E2E_HERE/accessible.py" --prefix "$Program" "$1" label >/dev/null; }

qr_reads() { [ "$(zbarimg -q --raw "$1" 2>/dev/null)" = "$2" ]; }

# The "Donnees" of the last reading the mobile application service logged.
apcv_data() {
  "$PYTHON" -c '
import json, sys
rows = [e.get("apcv", {}) for e in map(json.loads, open(sys.argv[1], encoding="utf-8")) if e.get("service") == "apcv"]
print(rows[-1].get("donnees", "") if rows else "")' "$DEMO_LOG"
}

doctor_login

# ---- The mobile Vitale application ----
SCENARIO=mobile-vitale
poll 20 locate "Lecture de l'Application Carte Vitale" "push button" >/dev/null || fail "no mobile application button"
press "Lecture de l'Application Carte Vitale"
Dialog=$(window "$APP_VITALE") || fail "the mobile application dialog did not open"
poll 20 relay_connected || fail "the dialog did not connect to the relay"
Id=$(relay_id)
Page="https://127.0.0.1:$DEMO_PUBLIC_PORT/scanner.html?id=$Id"
sleep 0.5  # the picture is drawn once the announcement is handled
shot mobile-vitale
Shot=$SHOTS_DIR/$(basename "$0" .sh)-$(printf %02d "$SHOT_COUNT")-mobile-vitale.png
poll 10 qr_reads "$Shot" "$Page" || {
  shot mobile-vitale-again
  Shot=$SHOTS_DIR/$(basename "$0" .sh)-$(printf %02d "$SHOT_COUNT")-mobile-vitale-again.png
  qr_reads "$Shot" "$Page" || fail "the QR code does not read '$Page' but '$(zbarimg -q --raw "$Shot" || true)'"
}
# The phone's page, then its post of the patient's code.
curl -sf --cacert "$TRUST" "$Page" | grep -q 'name="qrCode"' || fail "no relay page at $Page"
curl -sf --cacert "$TRUST" --data-urlencode "qrCode=$CODE" \
  "https://127.0.0.1:$DEMO_PUBLIC_PORT/scanner?id=$Id" >/dev/null || fail "the relay refused the code"
Choice=$(window "$BENEFICIARY") || fail "no beneficiary choice after the relayed code"
poll 10 gone "$APP_VITALE" || fail "the mobile application dialog stayed open"
[ "$(apcv_data)" = "$CODE" ] || fail "the service read '$(apcv_data)' instead of '$CODE'"
shot beneficiary
answer "$Choice" Down
answer "$Choice" Return
poll 10 gone "$BENEFICIARY" || fail "the beneficiary choice stayed open"
Check=$(window "$IDENTITY_CHECK") || fail "no identity check for the chosen beneficiary"
shot identity-check
press "Passeport du patient" "radio button"
press "Je confirme le contrôle d'identité du patient"
poll 10 gone "$IDENTITY_CHECK" || fail "the identity check stayed open"
record_shown
idle
shot mobile-vitale-record

# ---- A QR-code scanner types the code ----
SCENARIO=scanner
press "Lecture de l'Application Carte Vitale"
Dialog=$(window "$APP_VITALE") || fail "the mobile application dialog did not open again"
type_into "$Dialog" "$SCANNED_CODE"
Choice=$(window "$BENEFICIARY") || fail "no beneficiary choice after the scanned code"
[ "$(apcv_data)" = "$SCANNED_CODE" ] || fail "the service read '$(apcv_data)' instead of '$SCANNED_CODE'"
answer "$Choice" Down
answer "$Choice" Return
Check=$(window "$IDENTITY_CHECK") || fail "no identity check for the scanned beneficiary"
Since=$(grep -c . "$DEMO_LOG")
answer "$Check" Escape
poll 10 gone "$IDENTITY_CHECK" || fail "the identity check stayed open"
idle
# The check cancelled, no record is looked for.
! tail -n +"$((Since + 1))" "$DEMO_LOG" | grep -q PRPA_IN201307UV02 || fail "a record was opened without the identity check"

# ---- A software certificate pair ----
SCENARIO=certificate
# A holder of the people's authority, exported with both authorities as a
# professional's pair comes.
openssl genpkey -quiet -algorithm RSA -out "$ROOT/holder.key"
openssl req -new -utf8 -key "$ROOT/holder.key" -out "$ROOT/holder.csr" \
  -subj "/C=FR/O=Cabinet Test/OU=0B0012345/title=Médecin/SN=DURAND/GN=Anne/CN=899700099999"
openssl x509 -req -in "$ROOT/holder.csr" -CA "$PKI/ca-personnes.pem" -CAkey "$PKI/ca-personnes.key" \
  -set_serial 0x4242 -days 365 -out "$ROOT/holder.pem" 2>/dev/null
cat "$PKI/ca-personnes.pem" "$PKI/root-ca.pem" >"$ROOT/cas.pem"
openssl pkcs12 -export -in "$ROOT/holder.pem" -inkey "$ROOT/holder.key" -certfile "$ROOT/cas.pem" \
  -passout "pass:$P12_PASSWORD" -out "$P12"
[ "$(openssl pkcs12 -in "$P12" -nokeys -passin "pass:$P12_PASSWORD" | grep -c 'BEGIN CERTIFICATE')" = 3 ] ||
  fail "the pair does not hold three certificates"
Holder=DURAND

# The two passwords, replacing what the edits hold, from the first one.
passwords() {
  answer "$Import" ctrl+a
  focused "$Import" type --delay 10 "$1"
  # The same typed for the signature: "Mot de passe identique" stays ticked.
  answer "$Import" Tab
  answer "$Import" ctrl+a
  focused "$Import" type --delay 10 "$1"
}

certificate_menu Down Down Return
Import=$(window "$IMPORT") || fail "no import dialog"
focused "$Import" type --delay 10 "$P12"
answer "$Import" Tab
answer "$Import" Tab
focused "$Import" type --delay 10 "$P12"
answer "$Import" Tab
answer "$Import" Tab
passwords "$WRONG_PASSWORD"
press OK
Refusal=$(window "$QUESTION") || fail "no message for the wrong password"
poll 10 message_shown "Impossible de charger le certificat."$'\n' ||
  fail "the wrong password is not refused with its reason"
shot certificate-wrong-password
answer "$Refusal" Return
poll 10 gone "$QUESTION" || fail "the refusal stayed open"
[ -z "$(sqlite3 "$DB" "SELECT Nom FROM Certificats")" ] || fail "a pair was stored with a wrong password"
# The files stay chosen and the password edit has the focus: the right
# password is typed again.
passwords "$P12_PASSWORD"
shot certificate-import
press OK
Question=$(window "$QUESTION") || fail "no question before the import"
answer "$Question" Return
poll 10 gone "$IMPORT" || fail "the import dialog stayed open"
Stored=$(sqlite3 "$DB" "SELECT Nom FROM Certificats")
[[ $Stored == *"$Holder"* ]] || fail "the stored pair is named '$Stored', not after '$Holder'"
cmp -s <(sqlite3 "$DB" "SELECT hex(Auth) FROM Certificats" | xxd -r -p) "$P12" || fail "the stored pair differs from the file"

certificate_menu Down Down Down Return
Password=$(window "$PASSWORD") || fail "no password dialog for the stored pair"
poll 10 locate "$Stored" label >/dev/null || fail "the password dialog does not name the pair '$Stored'"
focused "$Password" type --delay 10 "$P12_PASSWORD"
answer "$Password" Return
Refusal=$(window "$QUESTION") || fail "the refusal was not shown"
# The detail ("TODO !") is behind the box's details button.
press "Montrer les détails..."
shot certificate-refused
# The detail, copied from its text as a user copies it, is that text.
answer "$Refusal" Tab
answer "$Refusal" ctrl+a
answer "$Refusal" ctrl+c
poll 10 clipboard_holds "TODO !" || fail "the refusal does not say 'TODO !': $(xclip -o -selection clipboard 2>&1)"
running "$Program" || fail "the program ended on the refusal"
answer "$Refusal" Escape
poll 10 gone "$QUESTION" || fail "the refusal stayed open"
visible_window "$PASSWORD" >/dev/null || fail "the password dialog did not stay open"
running "$Program" || fail "the program ended after the refusal"
answer "$(window "$PASSWORD")" Escape
poll 10 gone "$PASSWORD" || fail "the password dialog stayed open"

# ---- The card login after the refusal ----
SCENARIO=card-after-certificate
# The card's activity is the one chosen at the first login: only the PIN.
Logins=$(logged carvelin_stats)
press "Lire la carte CPS"
Pin=$(window "$PIN_DIALOG") || fail "no PIN dialog"
type_into "$Pin" "$DEMO_PIN"
poll 20 logged_more carvelin_stats "$Logins" || fail "the card login did not end"
idle
Queries=$(logged FindDocuments)
type_into "$Main" "$DEMO_INS"
poll 20 logged_more FindDocuments "$Queries" || fail "no record opened with the card after the certificate"
record_shown
idle
shot card-after-certificate

close_windows "$Program"
expect_exit_0 "$Program" "closing the program"
