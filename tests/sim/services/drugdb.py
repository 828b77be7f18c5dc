"""The public drug database's search on the public site.

POST /autocomplete with the form fields "typedString" (not empty),
"searchType" "medicine" and "searchMode" "1": an HTML list of the drugs
whose name contains the typed text (case and accents ignored), each a link
"#!info-" + its eight-digit code; a form without those fields answers 400.
The form goes into the request log ("drugdb": the fields, their order, the
content type). Variants: "empty" (a list with no item), "status_500",
"slow" (after a minute, far past the program's time-outs: the wait ends
when the client gives up), "nested_tables" (the last drug inside 40 nested
tables)."""

import html
import urllib.parse

from simkit.service import Answer, Service, canned, folded

HTML_TYPE = "text/html; charset=utf-8"
DRUGS = [("60234100", "DOLIPRANE 1 000 mg, comprimé"),
         ("64119187", "EFFERALGAN 500 mg, comprimé effervescent sécable"),
         ("65089833", "AMOXICILLINE BIOGARAN 1 g, comprimé dispersible"),
         ("69340582", "PÉNICILLINE G PANPHARMA 1 000 000 UI, poudre pour solution injectable")]



def read_form(request):
    pairs = urllib.parse.parse_qsl(request.body.decode("utf-8", "replace"), keep_blank_values=True)
    request.log_extra["drugdb"] = {"fields": dict(pairs), "field_order": [k for k, _ in pairs],
                                   "content_type": request.content_type}
    return dict(pairs)


def page(drugs):
    items = "".join('<li><a href="#!info-%s">%s</a></li>' % (code, html.escape(name)) for code, name in drugs)
    return ('<ul class="results">%s</ul>' % items).encode("utf-8")


def search(request, sim):
    fields = read_form(request)
    if (request.method != "POST" or not fields.get("typedString")
            or fields.get("searchType") != "medicine" or fields.get("searchMode") != "1"):
        return Answer(400, b"bad form\n", "text/plain; charset=utf-8", note="formulaire refusé")
    wanted = folded(fields["typedString"])
    found = [d for d in DRUGS if wanted in folded(d[1])]
    return Answer(200, page(found), HTML_TYPE, note="%d médicament(s)" % len(found))



SERVICE = Service("drugdb", "public", ["/autocomplete"], search, variants={
    "empty": canned(200, page([]), HTML_TYPE, read_form),
    "status_500": canned(500, b"<html><body>Erreur</body></html>", HTML_TYPE, read_form),
    "slow": canned(200, page(DRUGS[:1]), HTML_TYPE, read_form, 60),
    "nested_tables": canned(200, b"<table><tr><td>" * 40 + page(DRUGS[3:]) + b"</td></tr></table>" * 40,
                            HTML_TYPE, read_form),
})
