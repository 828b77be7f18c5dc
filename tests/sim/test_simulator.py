#!/usr/bin/python3
"""Self-test of the service simulator, against independent clients:
Python's ssl and http.client, curl with the software client certificate,
the email package for MTOM answers, xmllint for every body exchanged and
for the seed's documents, openssl for the logged client certificate.

One simulator serves the whole test (started with --port 0, stopped at
the end); CARVELIN_PKI_DIR names the build folder's test PKI."""

import asyncio
import base64
import datetime
import email.parser
import email.policy
import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request
from xml.etree import ElementTree as ET

import websockets  # noqa: E402  (python3-websockets, the independent client)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from simkit.seed import Seed, valid_ins  # noqa: E402

PKI = os.environ.get("CARVELIN_PKI_DIR", "")
TODAY = "2025-03-15"
SERVICES = "/si-dmp-server/v2/services/"
SOAP = "application/soap+xml; charset=utf-8"
SEED = json.load(open(os.path.join(HERE, "seed", "seed.json"), encoding="utf-8"))
PATIENTS = {p["key"]: p for p in SEED["patients"]}
TEST_OID = "1.2.250.1.213.1.4.10"
DATES = Seed(os.path.join(HERE, "seed", "seed.json"), datetime.date.fromisoformat(TODAY))


def socket_to(port, context):
    return context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10),
                               server_hostname="127.0.0.1")


def soap_request(to, action, body, header_extra="", assertion=True):
    security = ('<wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">'
                '<saml:Assertion xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" ID="_a1" Version="2.0">'
                '<saml:Issuer>test</saml:Issuer></saml:Assertion></wsse:Security>') if assertion else ""
    return ('<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:wsa="http://www.w3.org/2005/08/addressing"><soap:Header>'
            '<wsa:MessageID>urn:uuid:0f0e0d0c-0b0a-0908-0706-050403020100</wsa:MessageID>'
            '%s<wsa:Action>%s</wsa:Action>%s%s</soap:Header><soap:Body>%s</soap:Body></soap:Envelope>'
            % ("<wsa:To>%s</wsa:To>" % to if to else "", action, header_extra, security, body)).encode("utf-8")


def hl7_query(interaction, parameters, reason=""):
    return ('<%s xmlns="urn:hl7-org:v3" ITSVersion="XML_1.0"><sender><device><id root="2.25.42"/></device></sender>'
            '<controlActProcess classCode="CACT" moodCode="EVN">%s<queryByParameter><queryId root="2.25.42.4" '
            'extension="q1"/><statusCode code="new"/><parameterList>%s</parameterList></queryByParameter>'
            '</controlActProcess></%s>' % (interaction, reason, parameters, interaction))


def existence(ins, oid=TEST_OID, reason=True):
    return hl7_query("PRPA_IN201307UV02",
                     '<patientIdentifier><value extension="%s" root="%s"/><semanticsText>Patient.id</semanticsText>'
                     '</patientIdentifier>' % (ins, oid),
                     '<reasonCode code="TEST_EXST" codeSystem="1.2.250.1.213.1.1.4.11"/>' if reason else "")


def adhoc(query_id, slots, return_type="LeafClass"):
    values = "".join('<Slot name="%s"><ValueList><Value>%s</Value></ValueList></Slot>' % s for s in slots)
    return ('<ns3:AdhocQueryRequest xmlns="urn:oasis:names:tc:ebxml-regrep:xsd:rim:3.0" '
            'xmlns:ns3="urn:oasis:names:tc:ebxml-regrep:xsd:query:3.0"><ns3:ResponseOption '
            'returnComposedObjects="true" returnType="%s"/><AdhocQuery id="%s">%s</AdhocQuery>'
            '</ns3:AdhocQueryRequest>' % (return_type, query_id, values))


def patient_slot(p):
    return ("$XDSDocumentEntryPatientId", "'%s^^^&amp;%s&amp;ISO^NH'" % (p["ins"], TEST_OID))


def local(tag):
    return tag.rsplit("}", 1)[-1]


def find(root, name):
    return [e for e in root.iter() if local(e.tag) == name]


def insi_request(to, body, action, domain="www.cnamts.fr", path="INSiRecSans"):
    contexts = ('<ContexteBAM xmlns="urn:siram:bam:ctxbam" Version="01_02"/>'
                '<ContexteLPS xmlns="urn:siram:lps:ctxlps" Version="01_00"/>')
    security = ('<wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">'
                '<Assertion xmlns="urn:oasis:names:tc:SAML:2.0:assertion" ID="_x"><Issuer>CN</Issuer>'
                '<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"/></Assertion></wsse:Security>')
    payload = '<%s xmlns="http://%s/%s">%s</%s>' % (body[0], domain, path, body[1], body[0])
    return soap_request(to, action, payload, contexts + security, assertion=False)


def traits(p, first=None):
    birth = DATES.iso_date(p["birth"])
    return ("RECSANSVITALE", "<NomNaissance>%s</NomNaissance><Prenom>%s</Prenom><Sexe>%s</Sexe>"
            "<DateNaissance>%s</DateNaissance>" % (p["birth_name"], first or p["given"][0], p["sex"], birth))


@unittest.skipUnless(PKI and os.path.exists(os.path.join(PKI, "trust.pem")), "CARVELIN_PKI_DIR not set")
class SimulatorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.mkdtemp(prefix="carvelin-sim-")
        cls.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "simulator.py"), "--state", cls.state, "--pki", PKI,
             "--today", TODAY, "--port", "0"], stdout=subprocess.PIPE, text=True)
        cls.ready = json.loads(cls.process.stdout.readline())
        cls.hosts = json.load(open(cls.ready["hosts"]))
        cls.client = ssl.create_default_context(cafile=os.path.join(PKI, "trust.pem"))
        cls.client.load_cert_chain(os.path.join(PKI, "client.pem"), os.path.join(PKI, "client.key"))
        cls.anonymous = ssl.create_default_context(cafile=os.path.join(PKI, "trust.pem"))

    @classmethod
    def tearDownClass(cls):
        cls.process.send_signal(signal.SIGTERM)
        cls.process.wait(timeout=10)
        cls.process.stdout.close()
        shutil.rmtree(cls.state)

    def setUp(self):
        self.control("POST", "/reset")

    # ---- clients ----

    def control(self, method, path, value=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.ready["control"], timeout=10)
        connection.request(method, path, json.dumps(value) if value is not None else None)
        answer = connection.getresponse()
        data = json.loads(answer.read())
        connection.close()
        return answer.status, data

    def call(self, listener, method, path, body=None, content_type=SOAP, host="127.0.0.1", context=None):
        port = self.ready[listener]
        connection = http.client.HTTPSConnection(host, port, timeout=20,
                                                 context=context or (self.client if listener == "national"
                                                                     else self.anonymous))
        connection.request(method, path, body, {"Content-Type": content_type} if body is not None else {})
        answer = connection.getresponse()
        data = answer.read()
        headers = answer.headers
        connection.close()
        return answer.status, headers, data

    def soap(self, service, action, body, host="127.0.0.1", to=None):
        path = SERVICES + service
        port = self.ready["national"]
        request = soap_request(to if to is not None else "https://%s:%d%s" % (host, port, path), action, body)
        status, headers, data = self.call("national", "POST", path, request, host=host)
        return status, headers, data

    def soap_tree(self, service, action, body, host="127.0.0.1"):
        status, _, data = self.soap(service, action, body, host)
        self.assertEqual(status, 200, data[:400])
        return ET.fromstring(data)

    def log_since(self, sequence):
        return self.control("GET", "/log?since=%d" % sequence)[1]["entries"]

    def last_sequence(self):
        return self.control("GET", "/health")[1]["log"]

    def log_once(self, sequence, count):
        """The entries after sequence once there are count of them (or after a
        minute, a hang): the server logs a failed handshake after sending its
        alert, so the client may have seen the failure before the entry exists."""
        deadline = time.monotonic() + 60
        entries = self.log_since(sequence)
        while len(entries) < count and time.monotonic() < deadline:
            time.sleep(0.05)
            entries = self.log_since(sequence)
        return entries

    # ---- start, hosts, listeners ----

    def test_ready_line_and_hosts_file_point_at_the_listeners(self):
        national, public = self.ready["national"], self.ready["public"]
        self.assertEqual(self.hosts["Formation"]["DMP_Server"], "127.0.0.1:%d" % national)
        self.assertEqual(self.hosts["Production"]["DMP_Server"], "localhost:%d" % national)
        self.assertEqual(self.hosts["Formation"]["AccesWeb"], "https://127.0.0.1:%d/" % public)
        self.assertEqual(self.hosts["Production"]["INSiCard"], "https://localhost:%d/lps" % national)
        self.assertEqual(self.hosts["Maker"], "https://127.0.0.1:%d" % public)
        self.assertEqual((self.hosts["CIM10"], self.hosts["Medicaments"]), (self.hosts["Maker"],) * 2)
        self.assertEqual(self.hosts["ExtraCAFile"], os.path.join(PKI, "trust.pem"))
        self.assertEqual(self.hosts["TimeoutSeconds"], 60)
        self.assertEqual(self.control("GET", "/health")[1]["tls_profile"], "default")

    def test_national_listener_refuses_a_client_without_certificate(self):
        before = self.last_sequence()
        with self.assertRaises((ssl.SSLError, ConnectionError, http.client.RemoteDisconnected)):
            self.call("national", "POST", SERVICES + "patients", b"<x/>", context=self.anonymous)
        entries = self.log_once(before, 1)
        self.assertEqual([e.get("event") for e in entries], ["handshake_failed"])

    def test_logged_client_certificate_agrees_with_openssl(self):
        before = self.last_sequence()
        self.soap_tree("patients", "urn:hl7-org:v3:PRPA_IN201307UV02", existence(PATIENTS["martin"]["ins"]))
        entry = self.log_since(before)[0]
        out = subprocess.run(["openssl", "x509", "-in", os.path.join(PKI, "client.pem"), "-noout", "-fingerprint",
                              "-sha256", "-subject", "-nameopt", "RFC2253,-esc_msb"],
                             capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertEqual(entry["client_sha256"], out[0].split("=", 1)[1].replace(":", "").lower())
        subject = ",".join("%s=%s" % tuple(pair) for rdn in reversed(entry["client_subject"]) for pair in rdn)
        self.assertEqual(subject.replace("commonName", "CN").replace("surname", "SN").replace("givenName", "GN")
                         .replace("organizationName", "O").replace("countryName", "C"),
                         out[1].split("=", 1)[1].replace("givenName", "GN").replace("surname", "SN"))
        self.assertEqual(entry["client_issuer"][-1][0][1], "Carvelin Test CA Personnes")
        self.assertEqual(entry["tls_version"], "TLSv1.3")

    # ---- patients ----

    def test_existence_test_gives_the_record_state(self):
        for key, code, keywords in [("martin", "OK", {"AUTORISATION": "VALIDE", "STATUT_MT": "true"}),
                                    ("lheritier", "OK", {"AUTORISATION": "INTERDIT"}),
                                    ("girard", "NF", {})]:
            with self.subTest(key):
                root = self.soap_tree("patients", "urn:hl7-org:v3:PRPA_IN201307UV02", existence(PATIENTS[key]["ins"]))
                message = find(root, "PRPA_IN201308UV02")[0]
                self.assertEqual(find(message, "acknowledgement")[0].get("typeCode"), "AA")
                self.assertEqual(find(message, "queryResponseCode")[0].get("code"), code)
                for line in find(message, "attentionLine"):
                    word = find(line, "keyWordText")[0].get("code")
                    value = find(line, "value")[0]
                    if word in keywords:
                        self.assertEqual(value.get("code") or value.get("value"), keywords.pop(word))
                self.assertEqual(keywords, {})
        root = self.soap_tree("patients", "urn:hl7-org:v3:PRPA_IN201307UV02", existence(PATIENTS["bernard"]["ins"]))
        self.assertEqual(find(find(root, "patient")[0], "statusCode")[0].get("code"), "terminated")
        self.assertEqual(find(root, "detectedIssueEvent")[0][1].text, "Décès du patient")
        self.assertEqual(find(root, "effectiveTime")[0].get("value"), "20250114")
        observations = {find(o, "code")[0].get("code"): find(o, "value")[0].get("value")
                        for o in find(self.soap_tree("patients", "urn:hl7-org:v3:PRPA_IN201307UV02",
                                                     existence(PATIENTS["roux"]["ins"])), "administrativeObservation")}
        self.assertEqual(observations, {"COMPTE_INTERNET_OUVERT": "true", "RATTACHEMENT_ENS": "true"})

    def test_existence_test_refuses_an_identifier_it_cannot_read(self):
        for ins, oid in [("1840575123456", TEST_OID), (PATIENTS["martin"]["ins"][:13] + "00", TEST_OID),
                         (PATIENTS["martin"]["ins"], "1.2.250.1.213.1.4.8")]:
            with self.subTest(ins=ins, oid=oid):
                root = self.soap_tree("patients", "urn:hl7-org:v3:PRPA_IN201307UV02", existence(ins, oid))
                self.assertEqual(find(root, "acknowledgement")[0].get("typeCode"), "AE")
                self.assertTrue(find(find(root, "acknowledgementDetail")[0], "text")[0].text)

    def test_production_host_answers_with_the_production_oid(self):
        p = PATIENTS["martin"]
        root = self.soap_tree("patients", "urn:hl7-org:v3:PRPA_IN201307UV02",
                              existence(p["ins"], "1.2.250.1.213.1.4.8"), host="localhost")
        self.assertEqual(find(find(root, "patient")[0], "id")[0].get("root"), "1.2.250.1.213.1.4.8")

    def test_administrative_panel_and_revision(self):
        p = PATIENTS["petit"]
        root = self.soap_tree("patients", "urn:hl7-org:v3:PRPA_IN201307UV02", existence(p["ins"], reason=False))
        person = find(root, "patientPerson")[0]
        self.assertEqual(find(person, "city")[0].text, "Bordeaux")
        self.assertEqual(find(find(person, "personalRelationship")[0], "code")[0].get("code"), "MTH")
        self.assertEqual(find(find(person, "birthPlace")[0], "country")[0].text, "FRANCE")
        revision = ('<PRPA_IN201314UV02 xmlns="urn:hl7-org:v3"><controlActProcess><subject><registrationEvent>'
                    '<subject1><patient><id root="%s" extension="%s"/></patient></subject1></registrationEvent>'
                    '</subject></controlActProcess></PRPA_IN201314UV02>' % (TEST_OID, p["ins"]))
        root = self.soap_tree("patients", "urn:hl7-org:v3:PRPA_IN201314UV02", revision)
        response = find(root, "PRPA_IN201314UV02_Response")[0]
        self.assertEqual([local(c.tag) for c in response], ["PRPA_IN201315UV02"])

    # ---- patientsPDQ, patientsSpecific, habilitations ----

    def test_patient_search(self):
        def search(parameters):
            root = self.soap_tree("patientsPDQ", "urn:hl7-org:v3:PRPA_IN201305UV02",
                                  hl7_query("PRPA_IN201305UV02", parameters))
            return root, find(find(root, "acknowledgement")[0], "typeCode")[0].get("code")
        root, ack = search('<livingSubjectName><value><family>Dupont</family></value></livingSubjectName>')
        self.assertEqual(ack, "AA")
        self.assertEqual(len(find(root, "subject")), 2)
        self.assertEqual(find(root, "resultCurrentQuantity")[0].get("value"), "2")
        root, _ = search('<livingSubjectName><value use="SRCH"><family>fau</family></value></livingSubjectName>')
        opposition = [find(o, "value")[0].get("value") for o in find(root, "administrativeObservation")]
        self.assertEqual(opposition, ["true"])
        root, ack = search("")
        self.assertEqual((ack, find(root, "acknowledgementDetail")[0][0].get("code")), ("AE", "DMPInvalidRequest"))

    def test_patient_specific_operations(self):
        action = "urn:si-dmp-patients:PatientSpecificEndPoint:"
        ns = 'xmlns="urn:si-dmp-patients"'
        root = self.soap_tree("patientsSpecific", action + "patientList",
                              '<patientList %s><startDate>20240301000000</startDate><dateType>LASTAUTORIZATION'
                              '</dateType></patientList>' % ns)
        self.assertEqual(find(root, "status")[0].text, "DMPOk")
        self.assertEqual(len(find(root, "patientlistData")), 0)  # authorisations are older
        root = self.soap_tree("patientsSpecific", action + "patientList",
                              '<patientList %s><startDate>20200101</startDate><dateType>LASTDOC</dateType>'
                              '</patientList>' % ns)
        names = [find(d, "patronymicalName")[0].text for d in find(root, "patientlistData")]
        self.assertIn("DURAND", names)
        self.assertNotIn("L'HÉRITIER", names)
        self.control("POST", "/rules", {"rules": [{"match": {"service": "patientsSpecific"}, "times": 1,
                                                   "variant": "first_generation"}]})
        root = self.soap_tree("patientsSpecific", action + "patientList",
                              '<patientList %s><startDate>20200101</startDate><dateType>LASTDOC</dateType>'
                              '</patientList>' % ns)
        rows = find(root, "patientlistData")
        self.assertEqual([find(d, "patronymicalName")[0].text for d in rows], ["ANCIEN"] + names)
        self.assertEqual(find(rows[0], "nationalIdType")[0].text, "1.2.250.1.213.1.4.2")
        root = self.soap_tree("patientsSpecific", action + "patientList",
                              '<patientList %s><startDate>hier</startDate></patientList>' % ns)
        self.assertEqual(find(root, "status")[0].text, "DMPErrorLPS")
        self.assertIn("hier", find(root, "context")[0].text)
        for op in ("createPatientAccess", "updatePatientAccess"):
            root = self.soap_tree("patientsSpecific", action + op, "<%s %s/>" % (op, ns))
            self.assertEqual(find(root, "status")[0].text, "DMPOk")
            self.assertTrue(find(root, "login")[0].text and find(root, "password")[0].text)

    def test_authorisations(self):
        action = "urn:si-dmp-habilitations:HabilitationsEndPoint:"
        root = self.soap_tree("habilitations", action + "setAuthorization",
                              '<setAuthorization xmlns="urn:si-dmp-habilitations"><action>AJOUT</action>'
                              '</setAuthorization>')
        self.assertEqual(find(root, "status")[0].text, "DMPOk")
        root = self.soap_tree("habilitations", action + "listAuthorizationByPatient",
                              '<listAuthorizationByPatient xmlns="urn:si-dmp-habilitations"><patientINS>%s'
                              '</patientINS><mode>ACTIVE</mode></listAuthorizationByPatient>'
                              % PATIENTS["martin"]["ins"])
        self.assertEqual([find(e, "lastName")[0].text for e in find(root, "listOfAuthorizationByPatient")],
                         ["TEST", "RIVIÈRE"])

    # ---- registry and repository ----

    def test_find_documents_carries_what_the_reader_needs(self):
        p = PATIENTS["martin"]
        root = self.soap_tree("registry", "urn:ihe:iti:2007:RegistryStoredQuery",
                              adhoc("urn:uuid:14d4debf-8f97-4251-9a74-a90016b0af0d", [patient_slot(p)]))
        response = find(root, "AdhocQueryResponse")[0]
        objects = list(find(response, "RegistryObjectList")[0])
        self.assertEqual(int(response.get("totalResultCount")), len(objects))
        self.assertEqual(len(objects), len(p["record"]["documents"]))
        entry = objects[0]
        slots = {s.get("name") for s in find(entry, "Slot")}
        self.assertTrue({"size", "serviceStartTime", "serviceStopTime", "repositoryUniqueId", "legalAuthenticator",
                         "creationTime"} <= slots)
        schemes = {c.get("classificationScheme") for c in find(entry, "Classification")}
        for scheme in ("f0306f51-975f-434e-a61c-c59651d33983", "cccf5598-8b07-4b77-a05e-ae952c785ead",
                       "41a5887f-8865-4c09-adf7-e362475b143a", "a09d5840-386c-46f2-b5ad-9c3699a4309d"):
            self.assertIn("urn:uuid:" + scheme, schemes)
        self.assertTrue(find(entry, "VersionInfo")[0].get("versionName").isdigit())
        self.assertEqual(find(entry, "ExternalIdentifier")[1].get("value"), p["record"]["documents"][0]["unique_id"])
        statuses = {o.get("status").rsplit(":", 1)[1] for o in objects}
        self.assertEqual(statuses, {"Approved", "Archived", "Deprecated"})
        self.assertIn("90", {c.get("nodeRepresentation") for c in find(response, "Classification")})
        approved = adhoc("urn:uuid:14d4debf-8f97-4251-9a74-a90016b0af0d",
                         [patient_slot(p), ("$XDSDocumentEntryStatus",
                                            "('urn:oasis:names:tc:ebxml-regrep:StatusType:Approved')")])
        root = self.soap_tree("registry", "urn:ihe:iti:2007:RegistryStoredQuery", approved)
        self.assertEqual({o.get("status") for o in find(root, "ExtrinsicObject")},
                         {"urn:oasis:names:tc:ebxml-regrep:StatusType:Approved"})

    def test_submission_set_queries(self):
        p = PATIENTS["ndiaye"]
        action = "urn:ihe:iti:2007:RegistryStoredQuery"
        root = self.soap_tree("registry", action, adhoc("urn:uuid:f26abbcb-ac74-4422-8a30-edb644bbc1a9",
                                                        [("$XDSSubmissionSetPatientId", patient_slot(p)[1])], "ObjectRef"))
        sets = [r.get("id") for r in find(root, "ObjectRef")]
        self.assertEqual(len(sets), 3)
        root = self.soap_tree("registry", action, adhoc("urn:uuid:e8e3cb2c-e39c-46b9-99e4-c12f57260b83",
                                                        [("$XDSSubmissionSetEntryUUID", "'%s'" % sets[0])]))
        self.assertEqual(len(find(root, "ExtrinsicObject")), 3)
        root = self.soap_tree("registry", action, adhoc("urn:uuid:a7ae438b-4bc2-4642-93e9-be891f7bb155",
                                                        [("$uuid", "('%s','%s')" % tuple(sets[:2]))]))
        targets = [a.get("targetObject") for a in find(root, "Association")]
        self.assertEqual(len(targets), 6)
        root = self.soap_tree("registry", action, adhoc("urn:uuid:5c4f972b-d56b-40ac-a5fc-c8ca9b40b9d4",
                                                        [("$XDSDocumentEntryEntryUUID", "('%s')" % targets[0])],
                                                        "ObjectRef"))
        self.assertEqual(find(root, "AdhocQueryResponse")[0].get("totalResultCount"), "1")
        self.assertEqual(find(root, "ObjectRef")[0].get("id"), targets[0])

    def test_update_document_set_answers_success(self):
        root = self.soap_tree("registry", "urn:ihe:iti:2010:UpdateDocumentSet",
                              '<ns6:SubmitObjectsRequest xmlns:ns6="urn:oasis:names:tc:ebxml-regrep:xsd:lcm:3.0"/>')
        self.assertTrue(find(root, "RegistryResponse")[0].get("status").endswith(":Success"))

    def test_status_changes_start_from_the_entry_status(self):
        d = PATIENTS["martin"]["record"]["documents"][0]
        approved = "urn:oasis:names:tc:ebxml-regrep:StatusType:Approved"
        archived = "urn:asip:ci-sis:2010:StatusType:Archived"

        def change(original, new):
            slots = "".join('<ns2:Slot name="%s"><ns2:ValueList><ns2:Value>%s</ns2:Value></ns2:ValueList></ns2:Slot>'
                            % pair for pair in (("OriginalStatus", original), ("NewStatus", new)))
            return self.soap_tree(
                "registry", "urn:ihe:iti:2010:UpdateDocumentSet",
                '<ns5:SubmitObjectsRequest xmlns:ns5="urn:oasis:names:tc:ebxml-regrep:xsd:lcm:3.0" '
                'xmlns:ns2="urn:oasis:names:tc:ebxml-regrep:xsd:rim:3.0"><ns2:RegistryObjectList>'
                '<ns2:Association associationType="urn:ihe:iti:2010:AssociationType:UpdateAvailabilityStatus" '
                'id="association1" sourceObject="SubmissionSet01" targetObject="%s">%s</ns2:Association>'
                '</ns2:RegistryObjectList></ns5:SubmitObjectsRequest>' % (d["entry_uuid"], slots))

        try:
            self.assertTrue(find(change(approved, archived), "RegistryResponse")[0].get("status").endswith(":Success"))
            refused = find(change(approved, archived), "RegistryError")[0]
            self.assertEqual(refused.get("codeContext"), "entryUUID=%s;status=%s" % (d["entry_uuid"], archived))
            self.assertTrue(find(change(archived, approved), "RegistryResponse")[0].get("status").endswith(":Success"))
        finally:
            self.control("POST", "/reset")

    def test_control_deletes_an_entry_elsewhere(self):
        d = PATIENTS["martin"]["record"]["documents"][0]
        try:
            status, answer = self.control("POST", "/documents/status", {"unique_id": d["unique_id"]})
            self.assertEqual((status, answer["status"]), (200, "Deleted"))
            status, entry = self.control("GET", "/documents/entry?unique_id=" + d["unique_id"])
            self.assertEqual((status, entry["status"], entry["entry_uuid"]), (200, "Deleted", d["entry_uuid"]))
            self.assertEqual(self.control("GET", "/documents/entry?unique_id=1.2.3")[0], 400)
            self.assertEqual(self.control("POST", "/documents/status", {"unique_id": "1.2.3"})[0], 400)
            self.assertEqual(self.control("POST", "/documents/status",
                                          {"unique_id": d["unique_id"], "status": "Gone"})[0], 400)
        finally:
            self.control("POST", "/reset")

    def test_a_malformed_list_is_a_registry_error_naming_it(self):
        root = self.soap_tree("registry", "urn:ihe:iti:2007:RegistryStoredQuery",
                              adhoc("urn:uuid:14d4debf-8f97-4251-9a74-a90016b0af0d",
                                    [patient_slot(PATIENTS["martin"]), ("$XDSDocumentEntryStatus", "('a','b)")]))
        self.assertIn("$XDSDocumentEntryStatus", find(root, "RegistryError")[0].get("codeContext"))

    def test_retrieval_is_an_mtom_answer_of_two_parts(self):
        p = PATIENTS["martin"]
        d = p["record"]["documents"][1]
        body = ('<RetrieveDocumentSetRequest xmlns="urn:ihe:iti:xds-b:2007"><DocumentRequest><RepositoryUniqueId>%s'
                '</RepositoryUniqueId><DocumentUniqueId>%s</DocumentUniqueId></DocumentRequest>'
                '</RetrieveDocumentSetRequest>' % (SEED["repository_unique_id"], d["unique_id"]))
        status, headers, data = self.soap("repository", "urn:ihe:iti:2007:RetrieveDocumentSet", body)
        self.assertEqual(status, 200)
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + headers["Content-Type"].encode() + b"\r\n\r\n" + data)
        parts = list(message.iter_parts())
        self.assertEqual(len(parts), 2)
        self.assertEqual(parts[0]["Content-ID"], message.get_param("start"))
        root = ET.fromstring(parts[0].get_payload(decode=True))
        self.assertEqual(find(root, "DocumentUniqueId")[0].text, d["unique_id"])
        include = find(root, "Include")[0].get("href")
        self.assertEqual("<%s>" % include[4:], parts[1]["Content-ID"])
        content = parts[1].get_payload(decode=True)
        self.assertEqual(hashlib.sha1(content).hexdigest(), DATES.document_by("unique_id", d["unique_id"])[1]["hash"])
        # The document is about the seed's patient, born on the day the record lists.
        patient = find(ET.fromstring(content), "patient")[0]
        self.assertEqual(find(patient, "birthTime")[0].get("value"), DATES.hl7_date(p["birth"]))
        self.assertEqual([f.text for f in find(patient, "family")], [p["birth_name"], p["usage_name"]])
        self.assertEqual(find(patient, "given")[0].text, p["given"][0])

    def test_provide_and_register_is_read_as_mtom(self):
        port = self.ready["national"]
        to = "https://127.0.0.1:%d%srepository" % (port, SERVICES)
        envelope = soap_request(to, "urn:ihe:iti:2007:ProvideAndRegisterDocumentSet-b",
                                '<ns5:ProvideAndRegisterDocumentSetRequest xmlns:ns5="urn:ihe:iti:xds-b:2007"/>')
        boundary = "=_carvelin_boundary_"
        body = (b"--" + boundary.encode() + b"\r\nContent-Type: application/xop+xml; charset=UTF-8; "
                b'type="application/soap+xml"\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <root.message@x>\r\n\r\n'
                + envelope + b"\r\n--" + boundary.encode() + b"\r\nContent-Type: application/octet-stream\r\n"
                b"Content-Transfer-Encoding: binary\r\nContent-ID: <1@y>\r\n\r\n<doc/>\r\n--" + boundary.encode() + b"--")
        content_type = ('multipart/related; type="application/xop+xml"; boundary="%s"; start="<root.message@x>"; '
                        'start-info="application/soap+xml"' % boundary)
        before = self.last_sequence()
        status, headers, data = self.call("national", "POST", SERVICES + "repository", body, content_type)
        self.assertEqual(status, 200, data[:300])
        self.assertTrue(headers["Content-Type"].startswith("multipart/related"))
        self.assertIn(b"ResponseStatusType:Success", data)
        entry = self.log_since(before)[0]
        self.assertEqual(entry["operation"], "ProvideAndRegisterDocumentSetRequest")
        self.assertEqual([p["content_id"] for p in entry["parts"]], ["<root.message@x>", "<1@y>"])

    # ---- request checks ----

    def test_requests_failing_a_check_get_a_fault_naming_it(self):
        port = self.ready["national"]
        path = SERVICES + "patients"
        good_to = "https://127.0.0.1:%d%s" % (port, path)
        query = existence(PATIENTS["martin"]["ins"])
        cases = [("wsa:To", soap_request("https://127.0.0.1:1/x", "urn:hl7-org:v3:PRPA_IN201307UV02", query)),
                 ("wsa:Action", soap_request(good_to, "urn:hl7-org:v3:PRPA_IN201305UV02", query)),
                 ("assertion SAML", soap_request(good_to, "urn:hl7-org:v3:PRPA_IN201307UV02", query, assertion=False)),
                 ("illisible", b"<soap:Envelope xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><oops>")]
        for name, request in cases:
            with self.subTest(name):
                status, _, data = self.call("national", "POST", path, request)
                self.assertEqual(status, 500)
                reason = find(ET.fromstring(data), "Text")[0].text
                self.assertIn(name, reason)

    # ---- public site ----

    def test_parameters_document_through_two_redirects(self):
        status, headers, _ = self.call("public", "GET", "/web/dmp/documents/param-lps")
        self.assertEqual((status, headers["Location"]), (302, "param-lps/v1"))
        second = urllib.parse.urljoin("/web/dmp/documents/param-lps", headers["Location"])
        status, headers, _ = self.call("public", "GET", second)
        self.assertEqual(status, 302)
        self.assertTrue(headers["Location"].startswith("https://127.0.0.1:%d/" % self.ready["public"]))
        url = self.hosts["Formation"]["ParamSite"] + "/web/dmp/documents/param-lps"
        with urllib.request.urlopen(url, context=self.anonymous, timeout=10) as answer:
            root = ET.fromstring(answer.read())
        values = {p.get("code"): p.get("value") for p in root.find("parameter-list[@code='param-si-dmp']")}
        self.assertEqual(values["age-majorite"], "18")
        self.assertEqual(values["fonctions-gestion-mineurs"], "true")
        self.assertEqual(values["hr-periode-max-mois"], "36")

    def test_maker_services_and_web_access(self):
        status, _, data = self.call("public", "GET", "/microtime")
        self.assertEqual(status, 200)
        float(data)
        before = self.last_sequence()
        form = urllib.parse.urlencode([("RPPS", "810001234567"), ("ENV", "128"), ("Nom", "TEST"),
                                       ("Prenom", "Jean"),
                                       ("Error", base64.b64encode("Détail".encode()).decode() + " [2024.09.05-08.01]"),
                                       ("Request", base64.b64encode(b"<r/>").decode()),
                                       ("Response", base64.b64encode(b"<a/>").decode())])
        status, _, _ = self.call("public", "POST", "/error_report.php", form.encode(),
                                 "application/x-www-form-urlencoded")
        self.assertEqual(status, 200)
        report = self.log_since(before)[0]["error_report"]
        self.assertEqual((report["Error"], report["Stamp"], report["Request"], report["ENV"]),
                         ("Détail", "[2024.09.05-08.01]", "<r/>", "128"))
        p = PATIENTS["martin"]
        for path in ("/AccesDirect/Documents", "//AccesDirect/Documents/%s/%s" % (p["ins"], TEST_OID)):
            status, _, data = self.call("public", "GET", path)
            self.assertEqual(status, 200, path)
        self.assertIn("Zoé".encode(), data)

    # ---- the maker's relay, read by python3-websockets ----

    def relay(self, query, act=None, count=1, wait=10):
        """Connects to /hello?query, runs act(first message) when given, and
        answers the messages received (at most count) and whether the relay
        closed the session."""
        async def run():
            uri = "wss://127.0.0.1:%d/hello?%s" % (self.ready["public"], query)
            messages, closed = [], False
            async with websockets.connect(uri, ssl=self.anonymous, max_size=1 << 20) as ws:
                try:
                    while len(messages) < count:
                        messages.append(await asyncio.wait_for(ws.recv(), wait))
                        if act and len(messages) == 1:
                            await asyncio.get_running_loop().run_in_executor(None, act, messages[0])
                except websockets.ConnectionClosed:
                    closed = True
                except asyncio.TimeoutError:
                    pass
            return messages, closed
        return asyncio.run(run())

    def post_code(self, uid, code):
        body = urllib.parse.urlencode({"qrCode": code}).encode()
        return self.call("public", "POST", "/scanner?id=" + urllib.parse.quote(uid), body,
                         "application/x-www-form-urlencoded")[0]

    def test_relay_announces_the_workstation_and_forwards_the_phone_code(self):
        code = 'QR<&"\'é'
        before = self.last_sequence()
        posted = []
        messages, closed = self.relay("id=2.25.42&name=" + urllib.parse.quote("Dr Zoé MARTIN"),
                                      lambda first: posted.append(self.post_code("2.25.42", code)), count=2)
        self.assertEqual([json.loads(m) for m in messages], [{"id": "2.25.42"}, {"qrCode": code}])
        self.assertEqual((posted, closed), ([200], False))
        self.assertEqual(self.post_code("2.25.42", "trop tard"), 404)  # gone with its connection
        status, _, page = self.call("public", "GET", "/scanner.html?id=" + urllib.parse.quote("a&b\"<"))
        self.assertEqual(status, 200)
        self.assertIn(b'action="/scanner?id=a%26b%22%3C"', page)
        entries = self.log_once(before, 8)
        hello = next(e for e in entries if e.get("path") == "/hello")
        self.assertEqual((hello["status"], hello["relay"]["name"]), (101, "Dr Zoé MARTIN"))
        self.assertTrue(any(e.get("event") == "ws_received" and e.get("opcode") == 10 and e["payload"] == "relais"
                            for e in entries), "the ping was answered")
        self.assertTrue(any(e.get("relay", {}).get("qrCode") == code for e in entries))

    def test_relay_variants(self):
        cases = [  # variant, messages expected (None: anything), closed by the relay
            ("same_id_twice", [{"id": "p1"}, {"id": "p1"}], False),
            ("not_json", [{"id": "p1"}, "ceci n'est pas du JSON {"], False),
            ("binary", [{"id": "p1"}, json.dumps({"qrCode": "binaire"}).encode()], False),
            ("other_object", [{"id": "p1"}, {"autre": "valeur"}], False),
            ("close_after_id", [{"id": "p1"}], True),
            ("silent", [], False),
        ]
        for variant, expected, closing in cases:
            with self.subTest(variant=variant):
                self.control("POST", "/rules", {"rules": [{"match": {"path": "/hello"}, "times": 1,
                                                           "variant": variant}]})
                messages, closed = self.relay("id=p1", count=2, wait=1.5)
                read = []
                for m in messages:
                    try:
                        read.append(json.loads(m) if isinstance(m, str) else m)
                    except ValueError:
                        read.append(m)
                self.assertEqual((read, closed), (expected, closing))
        self.control("POST", "/rules", {"rules": [{"match": {"path": "/hello"}, "times": 1, "variant": "huge"}]})
        messages, _ = self.relay("id=p1", count=2)
        self.assertGreater(len(messages[1]), 65536)
        self.control("POST", "/rules", {"rules": [{"match": {"path": "/hello"}, "times": 1,
                                                   "variant": "other_id"}]})
        posted = []
        messages, _ = self.relay("id=p1", lambda first: posted.append(
            (self.post_code("p1", "x"), self.post_code(json.loads(first)["id"], "y"))), count=2)
        announced = json.loads(messages[0])["id"]
        self.assertNotEqual(announced, "p1")
        self.assertTrue(json.loads(self.relay("id=&name=x")[0][0])["id"])  # none asked: one given
        self.assertEqual((posted, json.loads(messages[1])), ([(404, 200)], {"qrCode": "y"}))

    def test_relay_refuses_a_plain_request_and_an_unmasked_client_frame(self):
        status, _, _ = self.call("public", "GET", "/hello?id=p1")
        self.assertEqual(status, 400)
        with socket_to(self.ready["public"], self.anonymous) as tls:
            key = base64.b64encode(os.urandom(16)).decode()
            tls.sendall(("GET /hello?id=p2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
                         "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                         "Sec-WebSocket-Key: %s\r\n\r\n" % key).encode())
            reader = tls.makefile("rb")
            head = b""
            while not head.endswith(b"\r\n\r\n"):
                head += reader.read(1)
            accept = base64.b64encode(hashlib.sha1(key.encode() + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
            self.assertIn(b"Sec-WebSocket-Accept: " + accept, head)
            self.assertTrue(head.startswith(b"HTTP/1.1 101"))
            self.assertNotIn(b"Content-Length", head)
            tls.sendall(b"\x81\x02hi")  # not masked
            frames = reader.read(64)
        self.assertIn(b"\x88\x02\x03\xea", frames)  # close 1002

    def test_commune_lookup_by_name_prefix_and_date(self):
        def names(query):
            status, headers, data = self.call("public", "GET", "/vitale/commune.php?" + query)
            self.assertEqual((status, headers["Content-Type"].split(";")[0]), (200, "application/json"), query)
            return [(c["nom"], c["code"]) for c in json.loads(data)]
        quote = urllib.parse.quote
        self.assertEqual(names("nom=" + quote("ajac")), [("Ajaccio", "2A004")])
        self.assertEqual(names("nom=" + quote("SAINT-e")), [("Saint-Étienne", "42218")])
        self.assertEqual(names("nom=" + quote("l'hay")), [("L'Haÿ-les-Roses", "94038")])
        self.assertEqual(sorted(names("nom=" + quote("Saint-Denis"))), [("Saint-Denis", "93066"),
                                                                        ("Saint-Denis", "97411")])
        both = [("Cherbourg-Octeville", "50129"), ("Cherbourg-en-Cotentin", "50129")]
        self.assertEqual(names("nom=Cherbourg"), both)
        self.assertEqual(names("nom=Cherbourg&date=20151231"), both[:1])
        self.assertEqual(names("nom=Cherbourg&date=20160101"), both[1:])
        self.assertEqual(names("nom=Zzz"), [])
        before = self.last_sequence()
        self.control("POST", "/rules", {"rules": [{"match": {"service": "communes"}, "times": 1,
                                                   "variant": "huge"}]})
        status, _, data = self.call("public", "GET", "/vitale/commune.php?nom=" + quote("Évreux") + "&date=19800507")
        self.assertEqual((status, len(data) > 1000000, len(json.loads(data)) > 1000), (200, True, True))
        logged = self.log_since(before)[0]["communes"]
        self.assertEqual((logged["nom"], logged["date"]), ("Évreux", "19800507"))

    def test_value_lists_keep_posted_values(self):
        def listed(name):
            status, _, data = self.call("public", "GET", "/dmp/dmp_api.php?req=" + name)
            return status, [v["Code"] for v in json.loads(data)] if status == 200 else None
        self.assertEqual(listed("snostatus"), (200, ["F-01000", "F-02000"]))
        self.assertEqual(listed("allsno&type=E"), (200, ["F-D1301", "F-D1302"]))
        self.assertEqual(listed("nothing")[0], 404)
        before = self.last_sequence()
        value = json.dumps({"Code": "F-D9999", "Name": "Poils de chat"}).encode()
        self.assertEqual(self.call("public", "POST", "/dmp/dmp_api.php?req=add_allsno", value, "text/plain")[0], 200)
        self.assertEqual(self.call("public", "POST", "/dmp/dmp_api.php?req=add_allsno", b"{", "text/plain")[0], 400)
        self.assertEqual(self.log_since(before)[0]["valuelists"]["json"], {"Code": "F-D9999", "Name": "Poils de chat"})
        self.assertEqual(listed("allsno&type=A"), (200, ["F-C2101", "F-D9999"]))
        for name, status in (("not_json", 200), ("html_200", 200), ("status_500", 500)):
            self.control("POST", "/rules", {"rules": [{"match": {"service": "valuelists"}, "times": 1,
                                                       "variant": name}]})
            got, _, data = self.call("public", "GET", "/dmp/dmp_api.php?req=patho")
            self.assertEqual(got, status, name)
            if status == 200:
                self.assertRaises(ValueError, json.loads, data)

    def test_icd10_browser_tree_and_search(self):
        base = "/browse10/2008/fr/"
        def get(path):
            status, _, data = self.call("public", "GET", base + path)
            return status, json.loads(data)
        status, roots = get("JsonGetRootConcepts?useHtml=False")
        self.assertEqual((status, [r["ID"] for r in roots]), (200, ["I", "II"]))
        _, children = get("JsonGetChildrenConcepts?ConceptId=A01&useHtml=false&showAdoptedChildren=true")
        self.assertEqual([c["label"] for c in children], ["A01.0 Fièvre typhoïde", "A01.1 Paratyphoïde A"])
        self.assertEqual(get("JsonGetParentConceptIDsToRoot?ConceptId=A01.0"),
                         (200, ["A01.0", "A01", "A00-B09", "I"]))
        def search(fields):
            body = "".join('--b0\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % item
                           for item in fields.items()) + "--b0--\r\n"
            return self.call("public", "POST", base + "AdvancedSearch2", body.encode(),
                             "multipart/form-data; boundary=b0")
        fields = {"SearchText": "typhoïde", "Search_Title": "true", "Search_Synonym": "true",
                  "Search_Definition": "false", "Search_Inclusion": "false", "Search_Exclusion": "false"}
        status, _, data = search(fields)
        self.assertEqual(status, 200)
        self.assertIn('data-stemid="A01.0">A01.0 Fièvre typhoïde<', data.decode())
        self.assertIn(b"No results found!", search(dict(fields, SearchText="zzz"))[2])
        self.assertEqual(search(dict(fields, Search_Definition="true"))[0], 400)

    def test_drug_database_autocomplete(self):
        form = urllib.parse.urlencode({"typedString": "penicil", "searchType": "medicine", "searchMode": "1"})
        before = self.last_sequence()
        status, _, data = self.call("public", "POST", "/autocomplete", form.encode(),
                                    "application/x-www-form-urlencoded")
        self.assertEqual(status, 200)
        self.assertIn('<a href="#!info-69340582">PÉNICILLINE G'.encode(), data)
        self.assertEqual(self.log_since(before)[0]["drugdb"]["field_order"], ["typedString", "searchType", "searchMode"])
        self.assertEqual(self.call("public", "POST", "/autocomplete", b"typedString=x",
                                   "application/x-www-form-urlencoded")[0], 400)

    def test_vaccine_catalogue_variants(self):
        with open(os.path.join(HERE, "..", "..", "resources", "VACCINS", "vaccins.json"), "rb") as f:
            embedded = f.read()
        before = self.last_sequence()
        status, _, data = self.call("public", "GET", "/vaccins/vaccins.json")
        self.assertEqual((status, data), (200, embedded))
        self.assertEqual(self.log_since(before)[0]["vaccins"]["method"], "GET")
        shapes = {}
        for name in ("same", "other", "string-atc", "truncated", "html_200", "status_500"):
            self.control("POST", "/rules", {"rules": [{"match": {"service": "vaccins"}, "times": 1,
                                                       "variant": name}]})
            status, _, shapes[name] = self.call("public", "GET", "/vaccins/vaccins.json")
            self.assertEqual(status, 500 if name == "status_500" else 200, name)
        self.assertEqual(shapes["same"], embedded)
        base, other = json.loads(embedded), json.loads(shapes["other"])
        self.assertEqual(len(other), len(base) + 1)
        self.assertNotEqual(other[0]["shortName"], base[0]["shortName"])
        self.assertEqual([v["atc"] for v in json.loads(shapes["string-atc"])], [v["atc"]["code"] for v in base])
        self.assertRaises(ValueError, json.loads, shapes["truncated"])
        self.assertTrue(shapes["html_200"].startswith(b"<!DOCTYPE html>"))

    # ---- identity teleservice ----

    def test_identity_search_by_traits(self):
        port = self.ready["national"]
        for host, oid in [("127.0.0.1", TEST_OID), ("localhost", "1.2.250.1.213.1.4.8")]:
            to = "https://%s:%d/lps" % (host, port)
            action = "urn:ServiceIdentiteCertifiee:1.0.0:rechercherInsAvecTraitsIdentite"
            cases = [(traits(PATIENTS["martin"]), "00"), (traits(PATIENTS["martin"], "ZOE MARIE"), "00"),
                     (traits(PATIENTS["martin"], "MARIE"), "01"), (traits(PATIENTS["dupont1"]), "02"),
                     (traits(PATIENTS["girard"]), "00")]
            for body, code in cases:
                with self.subTest(host=host, body=body[1]):
                    status, _, data = self.call("national", "POST", "/lps", insi_request(to, body, action), host=host)
                    self.assertEqual(status, 200, data[:300])
                    root = ET.fromstring(data)
                    self.assertEqual(find(root, "CodeCR")[0].text, code)
                    if code == "00":
                        self.assertEqual(find(root, "OID")[0].text, oid)
        # Twins of traits born in two communes: the birthplace code chooses.
        to = "https://127.0.0.1:%d/lps" % port
        action = "urn:ServiceIdentiteCertifiee:1.0.0:rechercherInsAvecTraitsIdentite"
        twin = traits(PATIENTS["santoni_lhay"])
        for place, code, ins in [("", "02", None), ("94038", "00", PATIENTS["santoni_lhay"]["ins"]),
                                 ("59009", "00", PATIENTS["santoni_ascq"]["ins"]), ("94039", "01", None)]:
            body = (twin[0], twin[1] + ("<LieuNaissance>%s</LieuNaissance>" % place if place else ""))
            root = ET.fromstring(self.call("national", "POST", "/lps", insi_request(to, body, action))[2])
            self.assertEqual(find(root, "CodeCR")[0].text, code, place)
            if ins:
                self.assertEqual(find(root, "NumIdentifiant")[0].text + find(root, "Cle")[0].text, ins)
        status, _, data = self.call("national", "POST", "/lps",
                                    insi_request("https://127.0.0.1:%d/lps" % port, traits(PATIENTS["martin"]),
                                                 action, domain="autre.example"))
        self.assertEqual(status, 500)
        self.assertIn(b"autre.example", data)

    # ---- scenario rules and TLS profiles ----

    def test_rules_replace_the_answer_in_order_and_count_down(self):
        p = PATIENTS["martin"]
        action = "urn:hl7-org:v3:PRPA_IN201307UV02"
        self.control("POST", "/rules", {"rules": [
            {"match": {"service": "patients"}, "times": 1,
             "soap_fault": {"reason": "Erreur <interne> & grave", "subcode": "DMPInternal"}},
            {"match": {"operation": "PRPA_IN201307UV02"}, "times": 1, "http_500_empty": True},
            {"match": {"path": SERVICES + "patients"}, "times": 1, "non_xml": True},
            {"match": {"host": "127.0.0.1"}, "times": 1, "status": {"code": 503, "body": "occupé"}},
            {"match": {"service": "patients"}, "times": 1, "variant": "NF"}]})
        status, _, data = self.soap("patients", action, existence(p["ins"]))
        self.assertEqual((status, find(ET.fromstring(data), "Text")[0].text), (500, "Erreur <interne> & grave"))
        self.assertEqual(self.soap("patients", action, existence(p["ins"]))[0::2], (500, b""))
        status, headers, _ = self.soap("patients", action, existence(p["ins"]))
        self.assertEqual((status, headers["Content-Type"].split(";")[0]), (200, "text/html"))
        self.assertEqual(self.soap("patients", action, existence(p["ins"]))[0::2], (503, "occupé".encode()))
        root = self.soap_tree("patients", action, existence(p["ins"]))
        self.assertEqual(find(root, "queryResponseCode")[0].get("code"), "NF")
        root = self.soap_tree("patients", action, existence(p["ins"]))
        self.assertEqual(find(root, "queryResponseCode")[0].get("code"), "OK")
        for bad in [{"bogus": 1}, {"tls_profile": "nope"}, {"times": 0}]:
            self.assertEqual(self.control("POST", "/rules", {"rules": [bad]})[0], 400, bad)

    def test_close_before_answer_and_delay(self):
        self.control("POST", "/rules", {"rules": [
            {"match": {"service": "microtime"}, "times": 1, "close_before_answer": True},
            {"match": {"service": "microtime"}, "times": 1, "delay_ms": 200, "variant": "junk"}]})
        before = self.last_sequence()
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.call("public", "GET", "/microtime")
        self.assertEqual(self.call("public", "GET", "/microtime")[2], b"pas une heure")
        entries = self.log_since(before)
        self.assertEqual([e["action"] for e in entries], ["close_before_answer", "variant:junk"])
        self.assertIsNone(entries[0]["status"])

    def test_held_requests_are_released_one_by_one_in_the_order_they_came(self):
        import concurrent.futures
        self.control("POST", "/rules", {"rules": [
            {"match": {"service": "microtime"}, "times": 1, "hold": True},
            {"match": {"service": "microtime"}, "times": 1, "hold": True, "variant": "junk"}]})
        held = lambda: self.control("GET", "/health")[1]["held"]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            first = pool.submit(self.call, "public", "GET", "/microtime")
            deadline = time.monotonic() + 60
            while held() < 1 and time.monotonic() < deadline:
                time.sleep(0.02)
            second = pool.submit(self.call, "public", "GET", "/microtime")
            while held() < 2 and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(held(), 2)
            self.assertEqual(self.control("POST", "/rules/release", {"index": 1}), (200, {"held": 1}))
            self.assertEqual(second.result(timeout=60)[2], b"pas une heure")
            self.assertFalse(first.done())
            self.assertEqual(self.control("POST", "/rules/release", {"index": 1})[0], 400)
            self.assertEqual(self.control("POST", "/rules/release", {}), (200, {"held": 0}))
            self.assertNotEqual(first.result(timeout=60)[2], b"pas une heure")

    def test_tls_profiles(self):
        self.control("POST", "/tls-profile", {"profile": "system-tls"})
        before = self.last_sequence()
        self.assertEqual(self.call("public", "GET", "/microtime")[0], 200)
        self.soap_tree("patients", "urn:hl7-org:v3:PRPA_IN201307UV02", existence(PATIENTS["martin"]["ins"]))
        entries = self.log_since(before)
        self.assertEqual({(e["tls_version"], e["tls_cipher"]) for e in entries},
                         {("TLSv1.2", "ECDHE-ECDSA-AES128-GCM-SHA256")})
        self.assertTrue(entries[1]["client_sha256"])
        for profile, reason in [("unknown-ca", "self-signed certificate in certificate chain"), ("wrong-name", "match")]:
            with self.subTest(profile):
                self.control("POST", "/tls-profile", {"profile": profile})
                with self.assertRaises(ssl.SSLCertVerificationError) as caught:
                    self.call("public", "GET", "/microtime")
                self.assertIn(reason, str(caught.exception))
        self.assertEqual(self.control("POST", "/tls-profile", {"profile": "nope"})[0], 400)

    # ---- curl ----

    def test_curl_with_the_client_certificate_reaches_every_service(self):
        if not shutil.which("curl"):
            self.skipTest("curl not installed")
        national, public = self.ready["national"], self.ready["public"]
        p = PATIENTS["martin"]
        query = adhoc("urn:uuid:14d4debf-8f97-4251-9a74-a90016b0af0d", [patient_slot(p)])
        soap_cases = {
            "patients": ("urn:hl7-org:v3:PRPA_IN201307UV02", existence(p["ins"]), b"queryResponseCode"),
            "patientsPDQ": ("urn:hl7-org:v3:PRPA_IN201305UV02",
                            hl7_query("PRPA_IN201305UV02", "<livingSubjectName><value><family>ROUX</family></value>"
                                                           "</livingSubjectName>"), b"ROUX"),
            "patientsSpecific": ("urn:si-dmp-patients:PatientSpecificEndPoint:patientOTPUpdate",
                                 '<patientOTPUpdate xmlns="urn:si-dmp-patients"/>', b"DMPOk"),
            "habilitations": ("urn:si-dmp-habilitations:HabilitationsEndPoint:setAuthorization",
                              '<setAuthorization xmlns="urn:si-dmp-habilitations"><action>SUPPRESSION</action>'
                              '</setAuthorization>', b"DMPOk"),
            "registry": ("urn:ihe:iti:2007:RegistryStoredQuery", query, b"ExtrinsicObject"),
            "repositoryCPE": ("urn:ihe:iti:2007:RetrieveDocumentSet",
                              '<RetrieveDocumentSetRequest xmlns="urn:ihe:iti:xds-b:2007"><DocumentRequest>'
                              '<DocumentUniqueId>%s</DocumentUniqueId></DocumentRequest></RetrieveDocumentSetRequest>'
                              % p["record"]["documents"][0]["unique_id"], b"ClinicalDocument"),
        }
        pki = lambda name: os.path.join(PKI, name)  # noqa: E731
        curl = ["curl", "-sS", "--cacert", pki("trust.pem")]
        with_cert = curl + ["--cert", pki("client.pem"), "--key", pki("client.key")]
        for service, (action, body, expected) in soap_cases.items():
            url = "https://127.0.0.1:%d%s%s" % (national, SERVICES, service)
            with self.subTest(service):
                out = subprocess.run(with_cert + ["-H", "Content-Type: " + SOAP, "--data-binary", "@-", url],
                                     input=soap_request(url, action, body), capture_output=True, check=True).stdout
                self.assertIn(expected, out)
        url = "https://127.0.0.1:%d/lps" % national
        out = subprocess.run(with_cert + ["-H", "Content-Type: " + SOAP, "--data-binary", "@-", url],
                             input=insi_request(url, traits(PATIENTS["roux"]),
                                                "urn:ServiceIdentiteCertifiee:1.0.0:rechercherInsAvecTraitsIdentite"),
                             capture_output=True, check=True).stdout
        self.assertIn(b"<CodeCR>00</CodeCR>", out)
        for path, expected in [("/web/dmp/documents/param-lps", b"age-majorite"), ("/microtime", b"."),
                               ("/AccesDirect/TableauDeBord", b"TableauDeBord")]:
            with self.subTest(path):
                out = subprocess.run(curl + ["-L", "https://127.0.0.1:%d%s" % (public, path)],
                                     capture_output=True, check=True).stdout
                self.assertIn(expected, out)
        out = subprocess.run(curl + ["-d", "Error=RA%3D%3D", "https://127.0.0.1:%d/error_report.php" % public],
                             capture_output=True, check=True).stdout
        self.assertEqual(out, b"OK")
        refused = subprocess.run(curl + ["https://127.0.0.1:%d%spatients" % (national, SERVICES)], capture_output=True)
        self.assertNotEqual(refused.returncode, 0)

    # ---- the bodies exchanged ----

    def test_zz_every_xml_body_exchanged_is_well_formed(self):
        """Runs last (name order): xmllint over the bodies the other tests left."""
        if not shutil.which("xmllint"):
            self.skipTest("xmllint not installed")
        checked = 0
        for entry in self.log_since(0):
            for kind in ("request", "answer"):
                name = entry.get(kind + "_file")
                content_type = entry.get("content_type" if kind == "request" else "answer_content_type") or ""
                if not name or not ("xml" in content_type or content_type.startswith("multipart/related")):
                    continue
                data = open(os.path.join(self.state, name), "rb").read()
                if content_type.startswith("multipart/related"):
                    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + data)
                    data = next(message.iter_parts()).get_payload(decode=True)
                if entry.get("check", "").startswith("Requête illisible"):
                    continue  # the malformed request of the checks test
                result = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
                self.assertEqual(result.returncode, 0, "%s %s: %s" % (entry["sequence"], kind, result.stderr))
                checked += 1
        self.assertGreater(checked, 40)


class SeedTest(unittest.TestCase):
    def test_seeded_identifiers_pass_the_key_check(self):
        for p in SEED["patients"]:
            self.assertTrue(valid_ins(p["ins"]), p["key"])
        self.assertTrue(any("2A" in p["ins"] for p in SEED["patients"]))

    def test_seeded_files_look_like_documents(self):
        # What the demo shows: a two-page A4 letter with text about the
        # patient, a picture of some hundred pixels.
        if not shutil.which("pdfinfo") or not shutil.which("identify"):
            self.skipTest("poppler-utils or imagemagick absent")
        p = PATIENTS["martin"]
        wrapped = {}
        for d in p["record"]["documents"]:
            if d["kind"] in ("pdf", "jpg"):
                body = find(ET.fromstring(DATES.document_bytes(DATES.document_by("unique_id", d["unique_id"])[1])),
                            "nonXMLBody")[0]
                wrapped[d["kind"]] = base64.b64decode(find(body, "text")[0].text)
        with tempfile.TemporaryDirectory() as work:
            pdf, jpg = os.path.join(work, "letter.pdf"), os.path.join(work, "picture.jpg")
            for path, data in ((pdf, wrapped["pdf"]), (jpg, wrapped["jpg"])):
                with open(path, "wb") as f:
                    f.write(data)
            info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
            self.assertRegex(info, r"Pages:\s+2\n")
            self.assertIn("595 x 842 pts (A4)", info)
            text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True, check=True).stdout
            self.assertIn("Zoé MARTIN-DURAND", text)
            self.assertIn("Page 2/2", text)
            self.assertGreater(len(text.split()), 150)
            size = subprocess.run(["identify", "-format", "%m %w %h", jpg], capture_output=True, text=True,
                                  check=True).stdout.split()
            self.assertEqual(size[0], "JPEG")
            self.assertGreaterEqual(min(int(size[1]), int(size[2])), 300)

    def test_every_seeded_document_validates_and_renders(self):
        folder = os.path.join(HERE, "seed", "documents")
        files = sorted(os.path.join(folder, f) for f in os.listdir(folder))
        documents = [d["file"] for p in SEED["patients"] if p["record"] for d in p["record"]["documents"]]
        self.assertEqual(sorted(os.path.basename(f) for f in files), sorted(documents))
        schema = os.path.join(HERE, "..", "..", "..", "shared", "data", "cda", "schema", "CDA_extended.xsd")
        if not shutil.which("xmllint") or not os.path.exists(schema):
            print("seed documents not validated: CDA schema (../shared/data/cda/schema) or xmllint absent",
                  file=sys.stderr)
        else:
            result = subprocess.run(["xmllint", "--noout", "--schema", schema] + files, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        renderer = os.path.join(os.path.dirname(PKI), "tools", "cda-html") if PKI else ""
        if not os.path.exists(renderer):
            self.skipTest("the renderer driver cda-html is not built")
        for f in files:
            result = subprocess.run([renderer, f], capture_output=True)
            self.assertEqual(result.returncode, 0, f + result.stderr.decode())
            self.assertIn(b"<", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
