#!/usr/bin/env bash
# make-pdf-fixtures.sh BUILD-DIR
#
# Remakes tests/fixtures/pdf/ with the driver pdf-fixtures of BUILD-DIR:
#   pages.pdf   seven coloured pages with known words, mixed sizes, the
#               fourth page turned with /Rotate 90
#   locked.pdf  the same, encrypted with the user password "secret"
#   page-tree-loop.pdf  a page tree listing itself among its own /Kids
#                       (QtPdf never finishes loading it)
#   page-tree-deep.pdf  one page under 200 nested page-tree nodes (it opens)
# The files are committed; run this only to change them.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: make-pdf-fixtures.sh BUILD-DIR" >&2
  exit 2
fi
here=$(dirname "$(realpath "$0")")
out=$here/../fixtures/pdf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$1/tests/tools/pdf-fixtures" "$work/plain.pdf"
qpdf --rotate=+90:4 "$work/plain.pdf" "$work/pages.pdf"
qpdf --encrypt secret owner-secret 256 -- "$work/pages.pdf" "$work/locked.pdf"
mkdir -p "$out"
cp "$work/pages.pdf" "$work/locked.pdf" "$out/"
/usr/bin/python3 - "$out" "$here/../sim/seed" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from make_seed import pdf_file

catalog = b"<< /Type /Catalog /Pages 2 0 R >>"
page = b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] >>"
loop = [catalog, b"<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>", page % 2]
depth = 200
deep = [catalog] + [b"<< /Type /Pages /Kids [%d 0 R] /Count 1%s >>" % (n + 1, b" /Parent %d 0 R" % (n - 1) if n > 2 else b"")
                    for n in range(2, depth + 2)] + [page % (depth + 1)]
open(sys.argv[1] + "/page-tree-loop.pdf", "wb").write(pdf_file(loop))
open(sys.argv[1] + "/page-tree-deep.pdf", "wb").write(pdf_file(deep))
PY
