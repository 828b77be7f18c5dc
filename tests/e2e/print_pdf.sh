#!/bin/bash
# A doctor prints a document of the demo record from the PDF viewer's
# "Imprimer..." to the "Fichier PDF" printer: pages "1-3", two pages a
# sheet, "Duplicata", two copies not assembled. Poppler reads the file
# back: four portrait A4 pages (two sheets, each twice in a row), every
# page picture wider than high (the portrait pages turned a quarter into
# their half of the sheet), the first page above the second, the mark
# drawn across them.
#
#   print_pdf.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/common.bash"

demo_screens
lease_port
# The machine's printers stay out of reach: the dialog offers the PDF file.
export CUPS_SERVER=/nonexistent
unset PRINTER LPDEST

# Seven pages, each filled with its own colour; the first three red, green
# and blue, the third a landscape one.
LETTER=$E2E_HERE/../fixtures/pdf/pages.pdf

doctor_login --port "$PORT"

SCENARIO=filing
# Filed as the practice's software files it, through the loopback interface.
Status=$(curl -s -o "$ROOT/filed.json" -w '%{http_code}' -X PUT -F "Titre=Pages en couleurs" \
  -F "File=@$LETTER;filename=lettre.pdf" -F TypeDoc=11488-4 -F Cadre=AMBULATOIRE -F Confidentialite=0 \
  "http://127.0.0.1:$PORT/patients/$DEMO_INS/documents/pdf")
[ "$Status" = 200 ] || fail "the letter was not filed: $Status $(cat "$ROOT/filed.json")"
Letter=$("$PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["UniqueID"])' "$ROOT/filed.json")

SCENARIO=open
type_into "$Main" "$DEMO_INS"
poll 20 locate "Ajouter un document" >/dev/null || fail "the record's buttons did not show"
start "$BUILD/shell/carvelin2" "dmp://127.0.0.1:$DEMO_NATIONAL_PORT/$DEMO_INS/$Letter"
expect_exit_0 "$P" "the second copy after handing the link over"
Viewer=$(window "$DOCUMENT") || fail "the letter did not open in the document window"

SCENARIO=dialog
# The viewer takes the focus by a click beside the pages; its context menu
# comes from the keyboard, "Imprimer..." being its last entry.
press "Document PDF" "" 1 8 8
open_menu focused "$Viewer" key --clearmodifiers Menu
xdotool key --clearmodifiers Up Return
Print=$(window '^Imprimer$') || fail "no print dialog"
poll 10 locate "Fichier PDF" "combo box" >/dev/null || fail "the PDF file printer is not the chosen one"
# Typed over what the field $1 of role $2 holds.
retype() {
  press "$1" "$2"
  answer "$Print" ctrl+a
  focused "$Print" type --delay 20 "$3"
}
retype Copies "" 2
press "Duplicata" "check box"
press "Pages" "radio button"
retype "Pages à imprimer" text 1-3
sleep 0.5
shot print-echelle
press "Mise en page" "page tab"
sleep 0.5
shot print-mise-en-page

SCENARIO=print
PRINTED=$ROOT/imprime.pdf
press Imprimer
Save=$(window '^Imprimer$' "$Print") || fail "no save dialog for the PDF file"
type_into "$Save" "$PRINTED"
written() { pdfinfo "$PRINTED" >/dev/null 2>&1; }
poll 20 written || fail "no printed file"
poll 10 gone '^Imprimer$' || fail "the print dialog stayed open"

Info=$(pdfinfo -f 1 -l 99 "$PRINTED")
grep -qx 'Pages: *4' <<<"$Info" || fail "not four sheets printed: $Info"
[ "$(grep -c '^Page *[0-9]* size: *595\(\.[0-9]*\)\? x 842\(\.[0-9]*\)\? pts (A4)' <<<"$Info")" = 4 ] ||
  fail "the sheets are not portrait A4: $Info"
# Every page is a picture lying wider than high in its half of the sheet.
Images=$(pdfimages -list "$PRINTED" | awk 'NR > 2 { print $4, $5 }')
[ "$(wc -l <<<"$Images")" -ge 3 ] || fail "too few page pictures: $Images"
while read -r W H; do
  [ "$W" -gt "$H" ] || fail "a page picture is not turned: ${W}x$H"
done <<<"$Images"
# The colour at the middle of each half: sheet 1 (pages 1 and 2) twice,
# then sheet 2 (page 3 alone) twice; the silver mark across the upper pages.
pdftoppm -r 50 "$PRINTED" "$ROOT/sheet"
"$PYTHON" - "$ROOT" <<'PY' || fail "the printed sheets do not hold the pages in order with the mark"
import glob, sys
def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    return width, height, lambda x, y: tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3])
named = {(220, 40, 40): "red", (40, 160, 60): "green", (40, 70, 210): "blue", (255, 255, 255): "white"}
def name(pixel):
    near = min(named, key=lambda c: sum(abs(a - b) for a, b in zip(c, pixel)))
    return named[near] if sum(abs(a - b) for a, b in zip(near, pixel)) < 40 else str(pixel)
def cell(width, height, at, top):
    """The colour most seen over a grid of the half: the mark crosses it."""
    names = [name(at(width * (2 * i + 1) // 20, top + height * (2 * j + 1) // 40)) for i in range(10) for j in range(10)]
    return max(set(names), key=names.count)
seen, marks = [], []
for path in sorted(glob.glob(sys.argv[1] + "/sheet-*.ppm")):
    width, height, at = read_ppm(path)
    seen.append((cell(width, height, at, 0), cell(width, height, at, height // 2)))
    silver = sum(1 for y in range(height // 2) for x in range(width)
                 if sum(abs(c - 192) for c in at(x, y)) < 45)
    marks.append(silver)
expected = [("red", "green")] * 2 + [("blue", "white")] * 2
print("cells:", seen, "silver pixels:", marks, file=sys.stderr)
sys.exit(0 if seen == expected and min(marks) > 20 else 1)
PY

close_windows "$Program"
echo "print_pdf: all steps passed"
