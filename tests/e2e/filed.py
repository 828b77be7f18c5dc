#!/usr/bin/python3
"""Checks the filing that created UID, as the simulator saved it, read with
the email package (a multipart/related message) and xml.etree.

    filed.py REQUESTS.jsonl UID [--body|--pdf FILE] [--title TEXT] [--type CODE]
             [--comment TEXT] [--created YYYYMMDDhhmmss]
             [--start YYYY-MM-DD] [--stop YYYY-MM-DD] [--practice CODE]
             [--confidentiality CODE] [--replaces ENTRY] [--version N]
             [--vaccine CIS] [--lot TEXT] [--rank N] [--site CODE]
             [--route CODE] [--cda FILE]

--body: a CDA whose non-XML body holds exactly the bytes of FILE (SHA-256
compared); --title, --type, --comment, --created, --practice: the document
entry's name, type code, description, creation time and care-setting code;
--start, --stop: the local days of its service start and stop times;
--confidentiality: one of its confidentiality codes; --replaces: the filing
replaces that registry entry (RPLC); --version: its CDA's version number; --vaccine, --lot, --rank, --site, --route: a vaccination note
whose administered product has that CIS code and batch, given at that rank,
site and route; --cda: the filed CDA written to FILE."""
import argparse
import base64
import datetime
import email
import email.policy
import hashlib
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

RIM = "{urn:oasis:names:tc:ebxml-regrep:xsd:rim:3.0}"
HL7 = "{urn:hl7-org:v3}"
TYPE_CODE = "urn:uuid:f0306f51-975f-434e-a61c-c59651d33983"
PRACTICE_CODE = "urn:uuid:cccf5598-8b07-4b77-a05e-ae952c785ead"
CONFIDENTIALITY_CODE = "urn:uuid:f4f85eac-e6cb-4883-b524-f2705394840f"
UNIQUE_ID = "urn:uuid:2e82c1f6-a085-4c72-9da3-8640a32e42ab"
RPLC = "urn:ihe:iti:2007:AssociationType:RPLC"


def parts_of(log, uid):
    """The bodies of the multipart request that filed uid."""
    folder = os.path.dirname(log)
    with open(log, encoding="utf-8") as f:
        entries = [json.loads(line) for line in f if line.strip()]
    for entry in entries:
        if uid not in entry.get("filed", []):
            continue
        with open(os.path.join(folder, entry["request_file"]), "rb") as f:
            body = f.read()
        head = ("Content-Type: %s\r\n\r\n" % entry["content_type"]).encode("ascii")
        message = email.message_from_bytes(head + body, policy=email.policy.compat32)
        return [part.get_payload(decode=True) or b"" for part in message.walk() if not part.is_multipart()]
    sys.exit("no filing of %s in %s" % (uid, log))


def document_entry(parts):
    """The registry's entry of the filed document (ExtrinsicObject)."""
    for data in parts:
        if b"ExtrinsicObject" in data:
            for node in ET.fromstring(data).iter(RIM + "ExtrinsicObject"):
                return node
    sys.exit("no document entry in the filing")


def localized(node, child):
    found = node.find(RIM + child + "/" + RIM + "LocalizedString")
    return None if found is None else found.get("value")


def slot(node, name):
    return [v.text for s in node.findall(RIM + "Slot") if s.get("name") == name for v in s.iter(RIM + "Value")]


def classification(node, scheme):
    return [c.get("nodeRepresentation") for c in node.findall(RIM + "Classification")
            if c.get("classificationScheme") == scheme]


def local_day(hl7):
    """The local day of an HL7 UTC time."""
    if len(hl7) != 1:
        return hl7
    utc = datetime.datetime.strptime(hl7[0][:14], "%Y%m%d%H%M%S").replace(tzinfo=datetime.timezone.utc)
    return utc.astimezone().date().isoformat()


def replaced_entry(parts, entry):
    """The entry identifier that the filing's RPLC association replaces."""
    for data in parts:
        if b"Association" in data:
            for node in ET.fromstring(data).iter(RIM + "Association"):
                if node.get("associationType") == RPLC and node.get("sourceObject") == entry.get("id"):
                    return node.get("targetObject")
    return None


def check(name, got, wanted):
    if got != wanted:
        sys.exit("the filed %s is %r, not %r" % (name, got, wanted))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("uid")
    parser.add_argument("--body", "--pdf")
    for option in ("title", "type", "comment", "created", "start", "stop", "practice", "confidentiality",
                   "replaces", "version", "vaccine", "lot", "rank", "site", "route", "cda"):
        parser.add_argument("--" + option)
    args = parser.parse_args()
    parts = parts_of(args.log, args.uid)
    entry = document_entry(parts)
    if args.title is not None:
        check("title", localized(entry, "Name"), args.title)
    if args.comment is not None:
        check("comment", localized(entry, "Description"), args.comment)
    if args.type is not None:
        check("type code", classification(entry, TYPE_CODE), [args.type])
    if args.created is not None:
        check("creation time", slot(entry, "creationTime"), [args.created])
    if args.start is not None:
        check("service start day", local_day(slot(entry, "serviceStartTime")), args.start)
    if args.stop is not None:
        check("service stop day", local_day(slot(entry, "serviceStopTime")), args.stop)
    if args.practice is not None:
        check("care setting", classification(entry, PRACTICE_CODE), [args.practice])
    if args.confidentiality is not None and args.confidentiality not in classification(entry, CONFIDENTIALITY_CODE):
        sys.exit("the filed confidentiality codes %r lack %s"
                 % (classification(entry, CONFIDENTIALITY_CODE), args.confidentiality))
    cdas = [data for data in parts if b"ClinicalDocument" in data and b"ExtrinsicObject" not in data]
    if not cdas:
        sys.exit("the filing of %s holds no CDA" % args.uid)
    cda = ET.fromstring(cdas[0])
    if args.cda is not None:
        with open(args.cda, "wb") as f:
            f.write(cdas[0])
    if args.replaces is not None:
        check("replaced entry", replaced_entry(parts, entry), args.replaces)
    if args.version is not None:
        check("version", cda.find(HL7 + "versionNumber").get("value"), args.version)
    if args.body is not None:
        with open(args.body, "rb") as f:
            wanted = hashlib.sha256(f.read()).hexdigest()
        bodies = [base64.b64decode(m.group(1)) for data in parts
                  for m in re.finditer(rb'<text[^>]*representation="B64"[^>]*>([^<]*)</text>', data)]
        if not any(hashlib.sha256(b).hexdigest() == wanted for b in bodies):
            sys.exit("the filing of %s holds no CDA whose body is %s" % (args.uid, args.body))
    if any(v is not None for v in (args.vaccine, args.lot, args.rank, args.site, args.route)):
        administration = next(cda.iter(HL7 + "substanceAdministration"), None)
        if administration is None:
            sys.exit("the filing of %s holds no vaccination note" % args.uid)
        material = next(administration.iter(HL7 + "manufacturedMaterial"))
        if args.vaccine is not None:
            check("vaccine", material.find(HL7 + "code").get("code"), args.vaccine)
        if args.lot is not None:
            check("batch", material.find(HL7 + "lotNumberText").text, args.lot)
        if args.site is not None:
            check("site", administration.find(HL7 + "approachSiteCode").get("code"), args.site)
        if args.route is not None:
            check("route", administration.find(HL7 + "routeCode").get("code"), args.route)
        if args.rank is not None:
            ranks = [o.find(HL7 + "value").get("value") for o in administration.iter(HL7 + "observation")
                     if o.find(HL7 + "code") is not None and o.find(HL7 + "code").get("code") == "30973-2"]
            check("rank", ranks, [args.rank])
    return 0


if __name__ == "__main__":
    sys.exit(main())
