"""The maker's value lists on the public site.

GET /dmp/dmp_api.php?req=<list>: the JSON array of {"Code", "Name"} of the
list from seed/valuelists.json ("patho", "clinic", "allcis", "snostatus",
"allsno&type=A", "allsno&type=E"), followed by the values posted back since
the last reset; an unknown list answers 404.
POST /dmp/dmp_api.php?req=add_pathos|add_clinic|add_allcis|add_snostatus|
add_allsno: a JSON object {"Code", "Name"} added to its list ("add_allsno"
to both allergen lists); anything else answers 400.
Each request goes into the request log ("valuelists": the list, the method,
the body read as JSON or null, the content type). Variants: "not_json", "object" (one record, not
in an array), "not_records" (an array of other values),
"html_200" (an HTML page with status 200), "status_500", "slow" (after a
minute, far past the program's 5-second limit: the wait ends when the
client gives up)."""

import json
import os
import urllib.parse

from simkit.service import Answer, Service, canned, folded

JSON_TYPE = "application/json; charset=utf-8"
TEXT = "text/plain; charset=utf-8"
HTML_PAGE = b"<!DOCTYPE html><html><body><h1>Service indisponible</h1></body></html>"
SEED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "seed", "valuelists.json")
POST_BACKS = {"add_pathos": ["patho"], "add_clinic": ["clinic"], "add_allcis": ["allcis"],
              "add_snostatus": ["snostatus"], "add_allsno": ["allsno&type=A", "allsno&type=E"]}


def list_name(request):
    fields = dict(urllib.parse.parse_qsl(request.query, keep_blank_values=True))
    name = fields.get("req", "") + ("&type=" + fields["type"] if "type" in fields else "")
    try:
        posted = json.loads(request.body.decode("utf-8")) if request.body else None
    except ValueError:
        posted = None
    request.log_extra["valuelists"] = {"list": name, "method": request.method, "json": posted,
                                       "content_type": request.content_type}
    return name, posted


def added(sim):
    return sim.seed.state.setdefault("valuelists_added", {})


def values(request, sim):
    name, posted = list_name(request)
    if request.method == "POST":
        targets = POST_BACKS.get(name)
        if targets is None or not isinstance(posted, dict) or set(posted) != {"Code", "Name"}:
            return Answer(400, b"refused\n", TEXT, note="post-back refusé")
        with sim.lock:
            for target in targets:
                added(sim).setdefault(target, []).append(posted)
        return Answer(200, b"OK", TEXT, note="%s ajouté à %s" % (posted["Code"], name))
    with open(SEED, encoding="utf-8") as f:
        seed = json.load(f)
    if name not in seed or name == "comment":
        return Answer(404, b"unknown list\n", TEXT, note="liste inconnue")
    with sim.lock:
        answer = seed[name] + added(sim).get(name, [])
    return Answer(200, json.dumps(answer, ensure_ascii=False).encode("utf-8"), JSON_TYPE,
                  note="%d valeur(s)" % len(answer))



SERVICE = Service("valuelists", "public", ["/dmp/dmp_api.php"], values, variants={
    "not_json": canned(200, b"Code;Name\nA01.0;Typhoide\n", TEXT, list_name),
    "object": canned(200, b'{"Code": "I10", "Name": "Hypertension"}', JSON_TYPE, list_name),
    "not_records": canned(200, b'[1, "I10", [null]]', JSON_TYPE, list_name),
    "html_200": canned(200, HTML_PAGE, "text/html; charset=utf-8", list_name),
    "status_500": canned(500, b"[]", JSON_TYPE, list_name),
    "slow": canned(200, b'[{"Code": "I10", "Name": "Hypertension"}]', JSON_TYPE, list_name, 60),
})
