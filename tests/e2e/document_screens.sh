#!/bin/bash
# A doctor reads documents in the document window. The demo record's
# letter, opened from the list: a PDF shown in the window's own viewer
# (nothing handed to the desktop), its whole text copied and zoomed to
# 200 %, saved to a file, exported to the import folder and sent to a host
# program on the session bus; from its properties tab it is hidden from
# the professionals and archived, a service failure first leaving the
# window and the registry as they were. A document filed by the practice's
# software is replaced from its window, and the new version deleted. Then
# a PDF the engine never finishes opening, filed by the practice's
# software, is refused at the load bound while the loopback interface keeps
# answering, and so are PDFs whose pages never finish drawing while they
# are shown, scrolled, copied and printed. Then the documents of every kind of another record
# (CASANOVA's), opened by their links: a TIFF's second page, an RTF letter,
# a structured summary; and reports filed there whose narratives held the
# window for seconds, while the loopback interface keeps answering.
# The simulator's registry and request log, poppler, unrtf, xmllint and the
# host's record check each result.
#
#   document_screens.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_screens

PDF=1.2.250.1.213.1.1.1.1.999.2.1.1  # the demo record's letter, the first of its list
INS=166082A00401774  # CASANOVA Ange: documents of every kind
DOCS=1.2.250.1.213.1.1.1.1.999.2.11
SUMMARY=$DOCS.1  # "Synthèse du dossier médical", a structured body
TIFF=$DOCS.9     # two pages
RTF=$DOCS.10
lease_port
API=http://127.0.0.1:$PORT

# The bound on opening a PDF, shortened so that the one that never opens
# costs seconds.
export CARVELIN_PDF_LOAD_MS=$(scaled 6000)
# The bound on drawing or reading a page, that of the pages that never
# finish drawing.
export CARVELIN_PDF_CALL_MS=$(scaled 3000)

# The machine's printers stay out of reach: the print dialog offers the PDF
# file.
export CUPS_SERVER=/nonexistent
unset PRINTER LPDEST

# The desktop's opener keeps the path it was given: a PDF must not reach it.
opener_stand_in
opened() { [ -s "$OPENED" ]; }

# The copies handed to the host stay in the test's folder.
export TMPDIR=$ROOT/tmp
mkdir -p "$TMPDIR"

# The host import folder, unless the demo names one.
if ! grep -q '^\[DocImport\]' "$CARVELIN_INI"; then
  printf '[DocImport]\nPath=%s/DocImport/\n' "$ROOT" >>"$CARVELIN_INI"
fi
IMPORT=$("$PYTHON" -c '
import configparser, sys
ini = configparser.RawConfigParser()
ini.read(sys.argv[1], encoding="utf-8")
print(ini.get("DocImport", "Path"))' "$CARVELIN_INI")
mkdir -p "$IMPORT"

# The registry's entry of the document $1: the Python expression $2 over e.
entry_is() {
  control GET "/documents/entry?unique_id=$1" >"$ROOT/entry.json" || return 1
  "$PYTHON" -c "import json, sys; e = json.load(open(sys.argv[1])); sys.exit(0 if ($2) else 1)" "$ROOT/entry.json"
}
# The unique identifier of the document the simulator served last.
last_served() {
  "$PYTHON" - "$DEMO_LOG" <<'PY'
import json, os, re, sys
log = sys.argv[1]
entry = [e for e in map(json.loads, open(log, encoding="utf-8")) if "RetrieveDocumentSet" in (e.get("operation") or "")][-1]
body = open(os.path.join(os.path.dirname(log), entry["request_file"]), "rb").read().decode("utf-8")
print(re.search(r"DocumentUniqueId>([^<]*)<", body).group(1))
PY
}
# Opens the first document of the record's list from the keyboard (the
# list, of few rows, takes the focus by a click below them); its unique
# identifier in SHOWN.
open_first() {
  press "Documents du dossier" ""
  answer "$Main" Down
  answer "$Main" Return
  Viewer=$(window "$DOCUMENT") || fail "the first document of the list did not open"
  SHOWN=$(last_served)
  sleep 0.5
}
# Files the document $1 titled $2 through the loopback interface as the
# practice's software does: a PDF unless $3 names another kind, into the
# demo's record unless $4 names another patient; its unique identifier in
# FILED.
file_through_host() {
  local Status Kind=${3:-pdf}
  Status=$(curl -s -o "$ROOT/filed.json" -w '%{http_code}' -X PUT -F "Titre=$2" -F "File=@$1;filename=cr.$Kind" \
    -F TypeDoc=11488-4 -F Cadre=AMBULATOIRE -F Confidentialite=0 "$API/patients/${4:-$DEMO_INS}/documents/$Kind")
  [ "$Status" = 200 ] || fail "the filing through the loopback interface answered $Status: $(cat "$ROOT/filed.json")"
  FILED=$("$PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["UniqueID"])' "$ROOT/filed.json")
}

# The clipboard's text, whitespace left out, and whether it is $1.
clipboard() { xclip -o -selection clipboard 2>/dev/null | tr -d ' \t\r\n\f'; }
copied() { [ "$(clipboard)" = "$1" ]; }
# The document window's mean grey level, in thousandths, and whether it
# grew above $1.
brightness() { import -window "$Viewer" -colorspace gray -format '%[fx:int(mean*1000)]' info:; }
brighter() { [ "$(brightness)" -gt $(($1 + 5)) ]; }


# Photographs the three tabs of the document window, prefixed $1, and
# comes back to the document.
shoot_tabs() {
  shot "$1-document"
  press "Informations" "page tab"
  sleep 0.5
  shot "$1-informations"
  press "Propriétés" "page tab"
  sleep 0.5
  shot "$1-proprietes"
  press "Document" "page tab"
  sleep 0.5
}

doctor_login --port "$PORT"

# A host program on the session bus, registered for the documents.
host_start --alive
host_sees 'any(e["event"] == "ready" for e in E)'
send 0xA001 ""  # register
host_sees 'recv(0xA001)'

enter_demo_ins

SCENARIO=pdf
open_first
[ "$SHOWN" = "$PDF" ] || fail "the first document of the list is $SHOWN"
served "$PDF" "$ROOT/served.pdf"
# The pages show in the window itself: nothing is written for the desktop's viewer.
! opened || fail "the PDF was handed to the desktop's viewer: $(cat "$OPENED")"
# The viewer takes the focus by a click beside the page; "Copier" of its
# context menu, with nothing selected, copies the whole text.
press "Document PDF" "" 1 8 8
open_menu focused "$Viewer" key --clearmodifiers Menu
xdotool key --clearmodifiers Down Return
Expected=$(pdftotext "$ROOT/served.pdf" - | tr -d ' \t\r\n\f')
poll 10 copied "$Expected" ||
  fail "the copied text is not the PDF's: $(xclip -o -selection clipboard | head -c 300)"
# 200 % from the zoom box's menu, opened from the keyboard: the page fills
# the view, its grey surround gone.
Before=$(brightness)
press "Niveau de zoom" "" 1 4 4
xdotool key --clearmodifiers Escape
# The box opens its menu; 200 % is the eighth entry.
focused "$Viewer" key --clearmodifiers Down Down Down Down Down Down Down Down Down Return
poll 10 brighter "$Before" || fail "the page did not grow to 200 %"
shoot_tabs pdf-200

SCENARIO=save
press "Télécharger le document"
Save=$(window '^(Enregistrer sous|Save As)$') || fail "no save dialog"
answer "$Save" ctrl+a
type_into "$Save" "$ROOT/enregistre.pdf"
saved() { cmp -s "$ROOT/enregistre.pdf" "$ROOT/served.pdf"; }
poll 10 saved || fail "the saved file is not the served document"

SCENARIO=export
press "$("$PYTHON" -c '
import configparser, sys
ini = configparser.RawConfigParser()
ini.read(sys.argv[1], encoding="utf-8")
print(ini.get("DocImport", "Hint", fallback="Exporter le document vers DocImport"))' "$CARVELIN_INI")"
Box=$(window "$QUESTION") || fail "no word of the export"
answer "$Box" Return
cmp -s "$IMPORT/DOC0.pdf" "$ROOT/served.pdf" || fail "the exported file is not the served document"
xmllint --noout "$IMPORT/DOC0.xml" || fail "the export's description is not well-formed XML"
"$PYTHON" - "$IMPORT/DOC0.xml" "$DEMO_INS" "$PDF" <<'PY' || fail "the export's description does not name the document: $(cat "$IMPORT/DOC0.xml")"
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
value = lambda name: root.findtext(name) or ""
# The source is the retrieved CDA, whose id is the document's.
source = ET.fromstring(value("SourceMetadata"))
sys.exit(0 if root.tag == "IncomingDocument" and value("PatientId").startswith("INS" + sys.argv[2])
         and value("PatientSocialSecurityId") == sys.argv[2] and value("WdiSource") == "DMP"
         and value("DocReference") == sys.argv[3] and value("DocType") and value("EncounterDtTm")
         and source.find("{urn:hl7-org:v3}id").get("root") == sys.argv[3] else 1)
PY

SCENARIO=send
press "Envoyer le document vers python3"
poll 20 host_saw 'recv(0x4001)' || fail "the host received no document: $(cat "$ROOT/host.out")"
"$PYTHON" - "$ROOT/host.out" "$ROOT/served.pdf" "$DEMO_INS" "$PDF" <<'PY' || fail "the host's file is not the document: $(grep 16385 "$ROOT/host.out")"
import json, sys
E = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.startswith("{")]
payload = [e for e in E if e["event"] == "recv" and e["code"] == 0x4001][-1]["payload"]
received = open(payload["FileName"], "rb").read()
sys.exit(0 if received == open(sys.argv[2], "rb").read() and payload["TypeMime"] == "application/pdf"
         and payload["INS"].startswith(sys.argv[3]) and payload["UniqueID"] == sys.argv[4] else 1)
PY

SCENARIO=properties-failure
# Hidden from the professionals and archived; the registry refuses once.
press "Propriétés" "page tab"
press "Masqué aux professionnels de santé: votre patient souhaite que ce document soit visible uniquement par son auteur et par le médecin traitant DMP" "check box"
press "Archivé (visible seulement si critère d'affichage des documents archivés sélectionné)" "radio button"
rule '{"match": {"service": "registry", "operation": "UpdateDocumentSet"}, "times": 1, "variant": "access_forbidden"}'
press Appliquer
Box=$(window "$QUESTION") || fail "no question before the change"
shot visibility-question
answer "$Box" Return
# The answered box may still show for a moment: the next one is another window.
Box=$(window "$QUESTION" "$Box") || fail "no error after the refusal"
shot visibility-refused
# The error box says the service's refusal, as the screen reader reads it.
for Said in "Une erreur est survenue" "Vous n'êtes pas autorisés à accéder à ce DMP."; do
  poll 10 locate "$Said" label >/dev/null || fail "the error box does not say '$Said'"
done
answer "$Box" Return
visible_window "$DOCUMENT" >/dev/null || fail "the document window closed after the failure"
entry_is "$PDF" 'e["status"] == "Approved" and e["visibility"] == 0' ||
  fail "the registry changed after the refusal: $(cat "$ROOT/entry.json")"

SCENARIO=properties
# The boxes kept their choice: applied again, it goes through.
press Appliquer
Box=$(window "$QUESTION") || fail "no question before the change"
answer "$Box" Return
poll 20 gone "$DOCUMENT" || fail "the document window stayed open after the change"
entry_is "$PDF" 'e["status"] == "Archived" and e["visibility"] == 1' ||
  fail "the registry does not hold the document hidden from professionals and archived: $(cat "$ROOT/entry.json")"
idle

SCENARIO=replace
# A letter filed by the practice's software, listed first once the whole
# list is brought up to date, gets a new version from its window.
file_through_host "$E2E_HERE/../fixtures/cda-build/compte-rendu.pdf" "Lettre à remplacer"
Old=$FILED
press "Après" "check box"
Queries=$(logged FindDocuments)
press "Actualiser les informations"
poll 20 logged_more FindDocuments "$Queries" || fail "the list was not queried again"
idle
open_first
[ "$SHOWN" = "$Old" ] || fail "the filed letter is not the first of the list: $SHOWN"
REPLACEMENT=$ROOT/remplacement.pdf
cp "$ROOT/served.pdf" "$REPLACEMENT"
press "Remplacer le document"
Box=$(window "$QUESTION") || fail "no question before the replacement"
answer "$Box" Return
Form=$(window '^Remplacer un Document du DMP$') || fail "the replacement form did not open"
press "..."
Dialog=$(window '^(Ouvrir|Open)$') || fail "no file dialog"
focused "$Dialog" type --delay 20 "$REPLACEMENT"
answer "$Dialog" Return
poll 10 gone '^(Ouvrir|Open)$' || fail "the file dialog did not take the typed path"
shot replace-form
Since=$(last_sequence)
press Remplacer
poll 30 gone '^Remplacer un Document du DMP$' || fail "the replacement form stayed open after the filing"
poll 10 gone "$DOCUMENT" || fail "the document window stayed open after the replacement"
OldEntry=$(registry "$Old" entry_uuid)
"$PYTHON" - "$DEMO_LOG" "$Since" "$OldEntry" <<'PY' || fail "no filing replacing the old entry (RPLC)"
import email, email.policy, json, os, sys
import xml.etree.ElementTree as ET
log, since, old = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for e in map(json.loads, open(log, encoding="utf-8")):
    if e["sequence"] <= since or "ProvideAndRegister" not in (e.get("operation") or ""):
        continue
    raw = open(os.path.join(os.path.dirname(log), e["request_file"]), "rb").read()
    message = email.message_from_bytes(b"Content-Type: " + e["content_type"].encode() + b"\r\n\r\n" + raw,
                                       policy=email.policy.compat32)
    for part in message.walk():
        data = part.get_payload(decode=True) or b""
        if part.is_multipart() or b"Association" not in data:
            continue
        if any(a.get("associationType", "").endswith(":RPLC") and a.get("targetObject") == old
               for a in ET.fromstring(data).iter() if a.tag.endswith("}Association")):
            sys.exit(0)
sys.exit(1)
PY
entry_is "$Old" 'e["status"] == "Deprecated"' || fail "the replaced entry is not Deprecated: $(cat "$ROOT/entry.json")"
idle

SCENARIO=delete
# The new version, first of the list now, deleted from its window.
open_first
[ "$SHOWN" != "$Old" ] || fail "the replaced letter is still listed first"
press "Supprimer le document sur le DMP"
Box=$(window "$QUESTION") || fail "no question before the deletion"
shot delete-question
answer "$Box" Return
poll 20 gone "$DOCUMENT" || fail "the document window stayed open after the deletion"
entry_is "$SHOWN" 'e["status"] == "Deleted"' || fail "the registry still holds the deleted document: $(cat "$ROOT/entry.json")"
idle

SCENARIO=pdf-never-opening
# Its page tree lists itself among its own kids. For half the time the
# engine is given, the window still answers the loopback interface within
# a second, and the engine is still trying it at the end.
file_through_host "$E2E_HERE/../fixtures/pdf/page-tree-loop.pdf" "Arbre de pages en boucle"
Retrievals=$(logged RetrieveDocumentSet)
start "$BUILD/shell/carvelin2" "dmp://127.0.0.1:$DEMO_NATIONAL_PORT/$DEMO_INS/$FILED"
poll 20 logged_more RetrieveDocumentSet "$Retrievals" || fail "the filed PDF was not retrieved"
Until=$(($(now_us) + $(scaled 3) * 1000000))
while [ "$(now_us)" -lt "$Until" ]; do
  Status=$(curl -s -m "$(scaled 1)" -o /dev/null -w '%{http_code}' "$API/identite") || true
  [ "$Status" = 200 ] || fail "GET /identite while the PDF was opening answered '$Status' within a second"
  sleep 0.2
done
pgrep -P "$Program" -f carvelin2-pdf-check >/dev/null || fail "the PDF was not being tried any more"
expect_exit_0 "$P" "the second copy after handing the link over"
Viewer=$(window "$DOCUMENT") || fail "the document window did not open"
poll 20 locate "Ce document PDF ne peut pas être affiché : son ouverture n'a pas abouti dans le délai prévu (le fichier est peut-être endommagé)." label >/dev/null ||
  fail "the document window does not say that the PDF cannot be shown"
shot pdf-never-opening
close_document
idle

SCENARIO=pdf-hostile
# Pages QtPdf would spend minutes on (a long PostScript-function shading on
# page 2, forms nested fourteen deep on page 1), filed by the practice's
# software and written by tests/tools/hostile_pdfs.py: while each is shown,
# scrolled to its last page, copied and printed to a PDF file, the loopback
# interface answers within a second. The copy holds the plain page's text;
# the print holds both pages and says which one could not be drawn in time.
"$PYTHON" "$E2E_HERE/../tools/hostile_pdfs.py" "$ROOT"
# GET /identite answers within a second (curl's bound, scaled), each time,
# again and again for $1 seconds, or until the command $3 succeeds when
# given (and it must within them); the slowest answer is said.
answering_for() {
  local Until Answer Slowest=0 Ms
  Until=$(($(now_us) + $1 * 1000000))
  while :; do
    Answer=$(curl -s -m "$(scaled 1)" -o /dev/null -w '%{http_code} %{time_total}' "$API/identite") || true
    [ "${Answer% *}" = 200 ] || fail "GET /identite while $Hostile was $2 answered '${Answer% *}' within a second"
    Ms=$(awk -v T="${Answer#* }" 'BEGIN { printf "%d", T * 1000 }')
    [ "$Ms" -le "$Slowest" ] || Slowest=$Ms
    if [ -n "${3-}" ] && "$3"; then break; fi
    [ "$(now_us)" -lt "$Until" ] || { [ -z "${3-}" ] || fail "$Hostile was $2, and $3 never held"; break; }
    sleep 0.2
  done
  echo "GET /identite while $Hostile was $2: the slowest answer took $Slowest ms"
}
holds_plain_page() { clipboard | grep -q "Pageordinaire"; }
# The print says which page it lacks.
note_shown() { locate "$Note" label >/dev/null; }
for Trapped in shading-page2:2 nested-forms:1; do
  Hostile=${Trapped%:*}
  file_through_host "$ROOT/$Hostile.pdf" "Page piégée $Hostile"
  Retrievals=$(logged RetrieveDocumentSet)
  start "$BUILD/shell/carvelin2" "dmp://127.0.0.1:$DEMO_NATIONAL_PORT/$DEMO_INS/$FILED"
  poll 20 logged_more RetrieveDocumentSet "$Retrievals" || fail "the filed PDF was not retrieved"
  expect_exit_0 "$P" "the second copy after handing the link over"
  Viewer=$(window "$DOCUMENT") || fail "the document window did not open"
  answering_for "$(scaled 2)" shown
  press "Document PDF" "" 1 8 8
  focused "$Viewer" key --clearmodifiers Next Next Next
  answering_for "$(scaled 2)" scrolled
  shot "pdf-hostile-$Hostile"
  open_menu focused "$Viewer" key --clearmodifiers Menu
  xdotool key --clearmodifiers Down Return
  answering_for "$(scaled 4)" copied
  poll 20 holds_plain_page || fail "the copy of $Hostile lacks its plain page: $(clipboard | head -c 300)"
  # "Imprimer...", the context menu's last entry.
  open_menu focused "$Viewer" key --clearmodifiers Menu
  xdotool key --clearmodifiers Up Return
  Print=$(window '^Imprimer$') || fail "no print dialog for $Hostile"
  poll 10 locate "Fichier PDF" "combo box" >/dev/null || fail "the PDF file printer is not the chosen one"
  press Imprimer
  Save=$(window '^Imprimer$' "$Print") || fail "no save dialog for the PDF file"
  Printed=$ROOT/$Hostile-printed.pdf
  type_into "$Save" "$Printed"
  Note="La page ${Trapped#*:} n'a pas pu être dessinée à temps : une note la remplace dans ce qui a été imprimé."
  answering_for "$(scaled 60)" printed note_shown
  pdfinfo "$Printed" | grep -qx 'Pages: *2' || fail "the print of $Hostile does not hold its two pages: $(pdfinfo "$Printed" 2>&1)"
  shot "pdf-hostile-$Hostile-printed"
  answer "$(window '^Carvelin$')" Return
  visible_window '^Imprimer$' >/dev/null || fail "the print dialog closed as if the print had succeeded"
  answer "$Print" Escape
  poll 10 gone '^Imprimer$' || fail "the print dialog stayed open"
  close_document
  idle
done

SCENARIO=tiff
open_document "$INS" "$TIFF"
# A page is read off the window's thread: the zoom box shows with it, and
# the page box once the pages are counted.
poll 10 locate "Choix de la page" "" >/dev/null || fail "the TIFF's first page did not show"
shot tiff-page-1
Before=$(brightness)
# The page box takes the focus; the right arrow turns to the second page.
press "Choix de la page" "" 1 "" 8
focused "$Viewer" key --clearmodifiers Right
page_shown_brighter() { brighter "$Before" && locate "Niveau de zoom" "" >/dev/null; }
poll 10 page_shown_brighter || fail "the second, lighter page of the TIFF did not show"
shot tiff-page-2
close_document

SCENARIO=rtf
open_document "$INS" "$RTF"
served "$RTF" "$ROOT/served.rtf"
press "Contenu du document" ""
focused "$Viewer" key --clearmodifiers ctrl+a ctrl+c
Expected=$(unrtf --text "$ROOT/served.rtf" 2>/dev/null | iconv -f latin1 -t utf-8 | grep -v '^###' | sed '/^-----------------$/d' | tr -d ' \t\r\n\f')
poll 10 copied "$Expected" ||
  fail "the RTF's text is not unrtf's: $(xclip -o -selection clipboard) / $Expected"
shoot_tabs rtf
close_document

SCENARIO=summary
Retrievals=$(logged RetrieveDocumentSet)
open_document "$INS" "$SUMMARY"
[ "$(logged RetrieveDocumentSet)" != "$Retrievals" ] || fail "the summary was not retrieved"
shoot_tabs summary
close_document

# The imaging report, a structured body showing its Doppler picture: the
# window holds as many pixels of the picture's red and blue flows as the
# picture the simulator serves.
SCENARIO=imaging
IMAGING=$DOCS.13
pixels_of() { convert "$1" -depth 8 txt:- | grep -c "$2 " || true; }
picture_drawn() {
  import -window "$Viewer" "$ROOT/viewer.png" &&
    [ "$(pixels_of "$ROOT/viewer.png" "#D01818")" = "$Red" ] && [ "$(pixels_of "$ROOT/viewer.png" "#1838D0")" = "$Blue" ]
}
served "$IMAGING" "$ROOT/served.png"
Red=$(pixels_of "$ROOT/served.png" "#D01818")
Blue=$(pixels_of "$ROOT/served.png" "#1838D0")
[ "$Red" -gt 500 ] && [ "$Blue" -gt 500 ] || fail "the served picture lacks its flows ($Red red, $Blue blue pixels)"
open_document "$INS" "$IMAGING"
poll 10 picture_drawn || fail "the report's picture is not drawn whole: $(pixels_of "$ROOT/viewer.png" "#D01818") red, \
$(pixels_of "$ROOT/viewer.png" "#1838D0") blue pixels of $Red and $Blue"
shoot_tabs imaging
# Opened through its link, the listed report carries its registry entry:
# its properties change as from the list.
press "Propriétés" "page tab"
press "Archivé (visible seulement si critère d'affichage des documents archivés sélectionné)" "radio button"
press Appliquer
poll 20 gone "$DOCUMENT" || fail "the linked document's window stayed open after the change"
entry_is "$IMAGING" 'e["status"] == "Archived"' ||
  fail "the registry does not hold the linked document archived: $(cat "$ROOT/entry.json")"
idle

SCENARIO=narrative-hostile
# Structured reports filed by the practice's software whose narratives held
# the window for seconds: one unbroken word of 370,000 characters, and four
# 5,600 x 5,600 pictures. While each is opened and shown, GET /identite
# answers within a second, again and again; the window shows the report's
# text, as a page or as plain text under its note, and three of the
# pictures, scaled down (the fourth would pass a page's pixels).
hostile_narrative() {  # shape, file written
  "$PYTHON" - "$E2E_HERE/../sim/seed/documents/casanova-13.xml" "$1" "$2" <<'PY'
import base64, re, struct, sys, zlib
template, shape, out = sys.argv[1:]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(side):  # one red palette entry; each row: filter 0, then its indexes
    rows = (b"\x00" + bytes(side)) * side
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", b"\xd0\x18\x18") + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
pictures = 4 if shape == "pictures" else 0
text = ("".join('<renderMultiMedia referencedObject="MM%d"/>' % i for i in range(1, pictures + 1)) if pictures
        else "<paragraph>" + "x" * 370000 + "</paragraph>")
picture = base64.b64encode(png(5600)).decode() if pictures else ""
entries = "".join('<entry><observationMedia classCode="OBS" moodCode="EVN" ID="MM%d"><value mediaType="image/png" '
                  'representation="B64">%s</value></observationMedia></entry>' % (i, picture) for i in range(1, pictures + 1))
cda = open(template, encoding="utf-8").read()
cda = re.sub(r'<id root="[^"]*"/>', '<id root="1.2.250.1.213.1.1.1.1.999.80.%d"/>' % (1 + pictures), cda, count=1)
cda = re.sub(r"<text>.*</section>", "<text><paragraph>Compte rendu piégé</paragraph>" + text + "</text>" + entries
             + "</section>", cda, flags=re.S)
open(out, "w", encoding="utf-8").write(cda)
PY
}
copied_report() {
  focused "$Viewer" key --clearmodifiers ctrl+a ctrl+c
  clipboard | grep -q "Compterendupiégé"
}
# The pictures' red, in the window as a doctor sees it (the report's text
# above it: the window test checks where the text stands).
pictures_drawn() {
  import -window "$Viewer" "$ROOT/viewer.png" && [ "$(pixels_of "$ROOT/viewer.png" "#D01818")" -gt 100000 ]
}
for Hostile in long-word pictures; do
  hostile_narrative "$Hostile" "$ROOT/$Hostile.xml"
  file_through_host "$ROOT/$Hostile.xml" "Compte rendu piégé" xml "$INS"
  Retrievals=$(logged RetrieveDocumentSet)
  start "$BUILD/shell/carvelin2" "dmp://127.0.0.1:$DEMO_NATIONAL_PORT/$INS/$FILED"
  poll 20 logged_more RetrieveDocumentSet "$Retrievals" || fail "the filed report $Hostile was not retrieved"
  answering_for "$(scaled 3)" opened
  expect_exit_0 "$P" "the second copy after handing the link over"
  Viewer=$(window "$DOCUMENT") || fail "the document window did not open"
  press "Contenu du document" ""
  answering_for "$(scaled 20)" shown copied_report
  # A click clears the selection the copy made; meanwhile the pictures are
  # decoded and laid out.
  press "Contenu du document" ""
  if [ "$Hostile" = pictures ]; then
    answering_for "$(scaled 20)" "shown with its pictures" pictures_drawn
  else
    answering_for "$(scaled 4)" shown
  fi
  shot "narrative-$Hostile"
  close_document
  idle
done

close_windows "$Program"
echo "document_screens: all steps passed"
