#!/usr/bin/python3
"""hostile_pdfs.py OUT-DIR: writes small PDF files that keep a PDF engine
busy far longer than any real page, each beside a plain page that must
still draw:

  shading-page1.pdf  page 1 painted by a shading whose PostScript (type 4)
                     function runs 20,000 operators per pixel; page 2 plain
  shading-page2.pdf  the same trap on page 2, reached by scrolling, copying
                     or printing
  nested-forms.pdf   page 1 draws a form that draws the next one four
                     times, 14 levels deep; page 2 plain
  nested-forms-alone.pdf
                     that page 1 alone
  long-text.pdf      page 1 holds 90 KB of tiny words, each placed apart;
                     page 2 plain
  page-tree-loop.pdf a page tree listing itself among its own kids
"""
import os
import sys

PLAIN = b"BT /F1 24 Tf 72 700 Td (Page ordinaire) Tj ET"
FONT = b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"


def document(pages, extra=(), kids=None):
    """pages: list of (content, resources); extra: more objects, numbered
    after the pages. Objects: 1 catalog, 2 pages, 3 font, then for each page
    its page and its content, then extra."""
    objects = {1: b"<</Type/Catalog/Pages 2 0 R>>", 3: FONT}
    first_extra = 4 + 2 * len(pages)
    page_refs = []
    for index, (content, resources) in enumerate(pages):
        number = 4 + 2 * index
        page_refs.append(b"%d 0 R" % number)
        objects[number] = (b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents %d 0 R"
                           b"/Resources<</Font<</F1 3 0 R>>%s>>>>" % (number + 1, resources))
        objects[number + 1] = b"<</Length %d>>stream\n%s\nendstream" % (len(content), content)
    objects[2] = b"<</Type/Pages/Kids[%s]/Count %d>>" % (kids or b" ".join(page_refs), len(pages))
    for offset, body in enumerate(extra):
        objects[first_extra + offset] = body
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (number, objects[number])
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        out += b"%010d 00000 n \n" % offsets[number] if number in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def stream(body, dictionary=b""):
    return b"<<%s/Length %d>>stream\n%s\nendstream" % (dictionary, len(body), body)


def shading(trap_on_second):
    # Two inputs (x, y) in, three colour components out.
    program = b"{ pop pop 0.5 " + b"1 add 1 sub " * 10000 + b"dup dup }"
    trap = (b"/Sh0 sh", b"/Shading<</Sh0 %d 0 R>>")
    plain = (PLAIN, b"")
    pages = [plain, trap] if trap_on_second else [trap, plain]
    first_extra = 4 + 2 * len(pages)
    shade = b"<</ShadingType 1/ColorSpace/DeviceRGB/Domain[0 1 0 1]/Matrix[595 0 0 842 0 0]/Function %d 0 R>>" % (
        first_extra + 1)
    function = stream(program, b"/FunctionType 4/Domain[0 1 0 1]/Range[0 1 0 1 0 1]")
    pages = [(c, r % first_extra if b"%d" in r else r) for c, r in pages]
    return document(pages, [shade, function])


def nested_forms(depth=14, alone=False):
    pages = [(b"/X0 Do", b"/XObject<</X0 %d 0 R>>")] + ([] if alone else [(PLAIN, b"")])
    first_extra = 4 + 2 * len(pages)
    pages[0] = (pages[0][0], pages[0][1] % first_extra)
    forms = []
    for level in range(depth):
        number = first_extra + level
        if level + 1 < depth:
            body = b"/X Do /X Do /X Do /X Do"
            resources = b"/Resources<</XObject<</X %d 0 R>>>>" % (number + 1)
        else:
            body = b"BT /F1 4 Tf 10 10 Td (forme) Tj ET 0 0 5 5 re f"
            resources = b"/Resources<</Font<</F1 3 0 R>>>>"
        forms.append(stream(body, b"/Type/XObject/Subtype/Form/BBox[0 0 595 842]" + resources))
    return document(pages, forms)


def long_text(size=90000):
    words = bytearray()
    index = 0
    while len(words) < size:
        x, y = 20 + (index * 7) % 560, 20 + (index * 13) % 800
        words += b"BT /F1 3 Tf %d %d Td (mot%d) Tj ET\n" % (x, y, index)
        index += 1
    return document([(bytes(words), b""), (PLAIN, b"")])


def page_tree_loop():
    # The pages node lists itself before its page.
    return document([(PLAIN, b"")], kids=b"2 0 R 4 0 R")


def main():
    out = sys.argv[1]
    files = {
        "shading-page1.pdf": shading(False),
        "shading-page2.pdf": shading(True),
        "nested-forms.pdf": nested_forms(),
        "nested-forms-alone.pdf": nested_forms(alone=True),
        "long-text.pdf": long_text(),
        "page-tree-loop.pdf": page_tree_loop(),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
