#!/bin/bash
# A doctor reads documents of a record on the demo in the document window:
# a PDF (shown in the window's own viewer, nothing handed to the desktop) and a structured
# summary, each tab photographed; then hides the PDF from the other
# professionals from its properties tab, after printing it to a PDF file
# through the viewer's context menu, and the simulator's registry
# receives the change with the document's other masks.
#
#   document_screens.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
. "$(dirname "$0")/common.bash"
e2e_enter "$0" "$@"

demo_environment
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

DOCUMENT='^Document$'
SUMMARY=1.2.250.1.213.1.1.1.1.999.2.1.2  # "Synthèse du dossier médical (DURAND)", a structured body
gone() { ! visible_window "$1" >/dev/null; }
idle() { poll 20 locate "Prêt" "status bar" >/dev/null || fail "the program stayed busy"; }

# The desktop's opener keeps the path it was given: a PDF must not reach it.
OPENED=$ROOT/opened
mkdir -p "$ROOT/bin"
printf '#!/bin/sh\nprintf %%s "$1" >"%s"\n' "$OPENED" >"$ROOT/bin/xdg-open"
chmod +x "$ROOT/bin/xdg-open"
export PATH="$ROOT/bin:$PATH"
opened() { [ -s "$OPENED" ]; }

# The metadata updates after the sequence $1 mark the document hidden from
# professionals (MASQUE_PS) and nothing else.
masked() {
  "$PYTHON" -c '
import json, os, sys
import xml.etree.ElementTree as ET
log, since = sys.argv[1], int(sys.argv[2])
entries = [e for e in map(json.loads, open(log, encoding="utf-8"))
           if e["sequence"] > since and e.get("operation") == "UpdateDocumentSet"]
def codes(e):
    root = ET.parse(os.path.join(os.path.dirname(log), e["request_file"])).getroot()
    return sorted(c.get("nodeRepresentation") for c in root.iter()
                  if c.tag.endswith("}Classification") and c.get("nodeRepresentation") in
                  ("MASQUE_PS", "INVISIBLE_PATIENT", "INVISIBLE_REPRESENTANTS_LEGAUX"))
sys.exit(0 if entries and codes(entries[-1]) == ["MASQUE_PS"] else 1)' "$DEMO_LOG" "$1"
}
last_sequence() { "$PYTHON" -c 'import json, sys; print(max([0] + [json.loads(l)["sequence"] for l in open(sys.argv[1])]))' "$DEMO_LOG"; }

# Photographs the three tabs of the document window, prefixed $1.
shoot_tabs() {
  sleep 1
  shot "$1-document"
  press "Informations" "page tab"
  sleep 0.5
  shot "$1-informations"
  press "Propriétés" "page tab"
  sleep 0.5
  shot "$1-proprietes"
}

start "$BUILD/shell/carvelin2" /cps
Program=$P
Main=$(window "$MAIN_WINDOW") || fail "no main window"
login_dialogs

SCENARIO=pdf
type_into "$Main" "$DEMO_INS"
poll 20 locate "Ajouter un document" >/dev/null || fail "the record's buttons did not show"
idle
answer "$Main" Down
answer "$Main" Return
Viewer=$(window "$DOCUMENT") || fail "the PDF did not open in the document window"
shoot_tabs pdf
# The pages show in the window itself: nothing is written for the desktop's viewer.
! opened || fail "the PDF was handed to the desktop's viewer: $(cat "$OPENED")"

SCENARIO=print
# The viewer's context menu prints to the "Fichier PDF" printer; the save
# dialog is answered with a file of the test's folder: the letter's two pages
# side by side on one landscape A4 sheet, as the dialog lays them out (two
# pages a sheet, orientation chosen for them).
PRINTED=$ROOT/imprime.pdf
press Document "page tab"
eval "$(xdotool getwindowgeometry --shell "$Viewer")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT * 2 / 3)) click 3
sleep 0.5
# The menu's last entry, "Imprimer...", from the keyboard.
xdotool key --clearmodifiers Up Return
Print=$(window '^Imprimer$') || fail "no print dialog"
press "Echelle" "page tab"
sleep 0.5
shot print-echelle
press "Mise en page" "page tab"
sleep 0.5
shot print-mise-en-page
locate "Fichier PDF" "combo box" >/dev/null || fail "the PDF file printer is not the chosen one"
press Imprimer
Save=$(window '^Imprimer$' "$Print") || fail "no save dialog for the PDF file"
type_into "$Save" "$PRINTED"
printed() {
  local Info
  Info=$(pdfinfo "$PRINTED" 2>/dev/null) || return 1
  grep -qx 'Pages: *1' <<<"$Info" && grep -q '^Page size: *842 x 595 pts (A4)' <<<"$Info"
}
poll 20 printed || fail "the printed file is not one landscape A4 sheet: $(pdfinfo "$PRINTED" 2>&1 | grep -E 'Pages|size' | tr '\n' ' ')"
poll 10 gone '^Imprimer$' || fail "the print dialog stayed open"
press "Propriétés" "page tab"

SCENARIO=visibility
press "Masqué aux professionnels de santé: votre patient souhaite que ce document soit visible uniquement par son auteur et par le médecin traitant DMP" "check box"
Since=$(last_sequence)
press Appliquer
Box=$(window "$QUESTION") || fail "no question before the change"
shot visibility-question
answer "$Box" Return
poll 20 masked "$Since" || fail "no metadata update hiding the document from professionals"
poll 10 gone "$DOCUMENT" || fail "the document window stayed open after the change"
idle

SCENARIO=summary
# Through its link, handed over by a second copy of the program.
Retrievals=$(logged RetrieveDocumentSet)
start "$BUILD/shell/carvelin2" "dmp://127.0.0.1:$DEMO_NATIONAL_PORT/$DEMO_INS/$SUMMARY"
expect_exit_0 "$P" "the second copy after handing the link over"
Viewer=$(window "$DOCUMENT") || fail "the summary did not open in the document window"
[ "$(logged RetrieveDocumentSet)" != "$Retrievals" ] || fail "the summary was not retrieved"
shoot_tabs summary
"$PYTHON" "$E2E_HERE/close_window.py" "$Viewer"
poll 10 gone "$DOCUMENT" || fail "the document window stayed open"

close_windows "$Program"
echo "document_screens: all steps passed"
