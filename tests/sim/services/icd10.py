"""The ICD-10 browser (French 2008 edition) on the public site, from
seed/icd10.json. Under /browse10/2008/fr/:
  GET JsonGetRootConcepts?useHtml=False: the chapters as [{"ID", "label", "isLeaf"}];
  GET JsonGetChildrenConcepts?ConceptId=C&useHtml=false&showAdoptedChildren=true:
      the children of C, the same way ([] for a leaf, 404 for an unknown C);
  GET JsonGetParentConceptIDsToRoot?ConceptId=C: ["C", its parent, ..., its
      chapter] (404 for an unknown C);
  POST AdvancedSearch2: a multipart/form-data form read with Python's email
      package; "SearchText" not empty, "Search_Title" and "Search_Synonym"
      "true", "Search_Definition", "Search_Inclusion" and "Search_Exclusion"
      "false", else 400. Answers HTML whose items carry data-stemid, or
      "No results found!".
A concept's ID is its label before the first space. Each request goes into
the request log ("icd10": the operation, the query and, for the search, the
form's fields in order). Variants: "status_500", "malformed" (JSON cut
short), "slow" (after a minute, far past the program's time-outs: the wait
ends when the client gives up), "nested_tables" (one search result inside
40 nested tables)."""

import email
import email.policy
import html
import json
import os
import urllib.parse

from simkit.service import Answer, Service, canned, folded

BASE = "/browse10/2008/fr/"
JSON_TYPE = "application/json; charset=utf-8"
HTML_TYPE = "text/html; charset=utf-8"
SEED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "seed", "icd10.json")
SEARCH_FIELDS = {"Search_Title": "true", "Search_Synonym": "true", "Search_Definition": "false",
                 "Search_Inclusion": "false", "Search_Exclusion": "false"}


def concept_id(concept):
    return concept["label"].split(" ", 1)[0]


def load_tree():
    with open(SEED, encoding="utf-8") as f:
        return json.load(f)["concepts"]


def find_path(concepts, wanted):
    """The concepts from a chapter down to the one whose ID is wanted, or None."""
    for concept in concepts:
        if concept_id(concept) == wanted:
            return [concept]
        below = find_path(concept.get("children", []), wanted)
        if below:
            return [concept] + below
    return None


def described(concepts):
    return json.dumps([{"ID": concept_id(c), "label": c["label"], "isLeaf": not c.get("children")}
                       for c in concepts], ensure_ascii=False).encode("utf-8")



def read_form(request):
    """The multipart form's fields in order, through Python's email parser."""
    head = ("Content-Type: %s\r\n\r\n" % request.content_type).encode("latin-1")
    message = email.message_from_bytes(head + request.body, policy=email.policy.HTTP)
    if not message.is_multipart() or message.get_content_type() != "multipart/form-data":
        return None
    fields = []
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        fields.append((name, (part.get_payload(decode=True) or b"").decode("utf-8")))
    return fields


def operation(request):
    name = request.path[len(BASE):]
    log = {"operation": name, "query": request.query}
    if name == "AdvancedSearch2":
        fields = read_form(request)
        log["fields"] = dict(fields) if fields is not None else None
        log["field_order"] = [k for k, _ in fields] if fields is not None else None
        log["content_type"] = request.content_type
    request.log_extra["icd10"] = log
    return name, dict(urllib.parse.parse_qsl(request.query, keep_blank_values=True)), log


def search_page(text, tree):
    wanted = folded(text)
    found = []

    def walk(concepts):
        for c in concepts:
            if wanted in folded(c["label"]):
                found.append(c["label"])
            walk(c.get("children", []))
    walk(tree)
    if not found:
        return '<div class="searchresult">No results found!</div>'
    items = "".join('<li><a class="elink" data-stemid="%s">%s</a></li>' % (html.escape(label.split(" ", 1)[0]),
                                                                          html.escape(label))
                    for label in found)
    return '<div class="tableWrapper">x</div><ul class="toplevel">%s</ul>' % items


def browse(request, sim):
    name, query, log = operation(request)
    tree = load_tree()
    if name == "JsonGetRootConcepts" and request.method == "GET":
        return Answer(200, described(tree), JSON_TYPE, note="chapitres")
    if name in ("JsonGetChildrenConcepts", "JsonGetParentConceptIDsToRoot") and request.method == "GET":
        path = find_path(tree, query.get("ConceptId", ""))
        if path is None:
            return Answer(404, b"[]", JSON_TYPE, note="concept inconnu")
        if name == "JsonGetChildrenConcepts":
            return Answer(200, described(path[-1].get("children", [])), JSON_TYPE)
        return Answer(200, json.dumps([concept_id(c) for c in reversed(path)]).encode(), JSON_TYPE)
    if name == "AdvancedSearch2" and request.method == "POST":
        fields = log["fields"]
        if (fields is None or not fields.get("SearchText")
                or any(fields.get(k) != v for k, v in SEARCH_FIELDS.items())):
            return Answer(400, b"bad form\n", "text/plain; charset=utf-8", note="formulaire refusé")
        return Answer(200, search_page(fields["SearchText"], tree).encode("utf-8"), HTML_TYPE)
    return Answer(404, b"not found\n", "text/plain; charset=utf-8")



SERVICE = Service("icd10", "public", [BASE + "*"], browse, variants={
    "status_500": canned(500, b"<html><body>Runtime Error</body></html>", HTML_TYPE, operation),
    "malformed": canned(200, b'[{"ID": "I", "label": "I Certaines mal', JSON_TYPE, operation),
    "slow": canned(200, b"[]", JSON_TYPE, operation, 60),
    "nested_tables": canned(200, (b"<table><tr><td>" * 40 + '<ul class="toplevel"><li><a class="elink" '
                                  'data-stemid="A01.0">A01.0 Fièvre typhoïde</a></li></ul>'.encode("utf-8")
                                  + b"</td></tr></table>" * 40), HTML_TYPE, operation),
})
