#!/usr/bin/env bash
# make-pdf-fixtures.sh BUILD-DIR
#
# Remakes tests/fixtures/pdf/ with the driver pdf-fixtures of BUILD-DIR:
#   pages.pdf   seven coloured pages with known words, mixed sizes, the
#               fourth page turned with /Rotate 90
#   locked.pdf  the same, encrypted with the user password "secret"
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
