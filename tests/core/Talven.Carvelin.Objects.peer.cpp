// The service root against real peers. The national-service simulator
// (tests/sim/: Python's ssl server requiring the card's certificate,
// http.server framing, email reading the MTOM requests, urllib.parse the
// error report's form, xmlsec1 the teleservice's signatures) carries every
// transport failure, reply error, TLS profile, the time service and the
// parameters document; its request log says what reached it and with which
// certificate. openssl s_server asks for SHA-1 and SHA-384 handshake
// signatures, openssl pkeyutl checks them, and Python's base64 and
// Windows-1252 codec check the contact parameters.
#include "Talven.Carvelin.Objects.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ParamsServer.h"
#include "SimulatorTest.h"
#include "Talven.Carvelin.Hosts.h"
#include "TestSession.h"
#include "TestSupport.h"
#include "Vantrel.INSi.h"
#include "Vantrel.SOAP.h"
#include "Vantrel.TinyTLS12.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.XML.XDSb.MTOM.h"

using namespace Talven;

namespace {

// The WS-Addressing action of a metadata update. The simulator logs it as the operation
// UpdateDocumentSet.
constexpr std::string_view UpdateAction = "urn:ihe:iti:2010:UpdateDocumentSet";
// The action of a document submission, sent in the MTOM test to the repository.
constexpr std::string_view ProvideAction = "urn:ihe:iti:2007:ProvideAndRegisterDocumentSet-b";

// A SOAP 1.2 request as the shared-record services check it: addressed to
// To, the operation's action, an identity assertion in wsse:Security.
std::string SoapRequest(std::string_view To, std::string_view Action, std::string_view Body) {
  // The MessageID is fixed, so every request built here carries the same one. The assertion is an
  // empty SAML element with just an ID and a version.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"><soap:Header><wsa:Action>" +
         std::string(Action) + "</wsa:Action><wsa:MessageID>urn:uuid:5b0f3c1e-7d2a-4c55-9a1e-2f6d8c4b7a10</wsa:MessageID>"
         "<wsa:To>" + std::string(To) + "</wsa:To><wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><saml:Assertion xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\""
         " ID=\"_a1\" Version=\"2.0\"/></wsse:Security></soap:Header><soap:Body>" + std::string(Body) +
         "</soap:Body></soap:Envelope>";
}

// Python over the log entries of the test (stdin, one JSON object a line):
// "entries", "requests" (the entries of an HTTP request) and "args". Every
// request that reached the national listener carries the card's
// certificate (argv[1]); the public listener asks for none.
constexpr std::string_view LogPrelude = R"PY(
import hashlib, json, ssl, sys
entries = [json.loads(l) for l in sys.stdin if l.strip()]
requests = [e for e in entries if 'method' in e]
args = sys.argv[2:]
card = hashlib.sha256(ssl.PEM_cert_to_DER_cert(open(sys.argv[1]).read())).hexdigest()
for e in requests:
    if e['listener'] == 'national':
        names = [tuple(x) for rdn in e['client_subject'] for x in rdn]
        assert ('commonName', 'Docteur Jean Test') in names and e['client_sha256'] == card, e
    else:
        assert 'client_subject' not in e, e
)PY";

// The simulator is started once for the whole suite, with signature verification on. Each test
// records the log size in SetUp, so Entries and ExpectLog see only that test's traffic.
class SimPeer : public SimTest::TSimulatorTest {
 protected:
  static void SetUpTestSuite() { StartSimulator({"--verify-signatures"}); }

  void SetUp() override {
    SimTest::TSimulatorTest::SetUp();
    if (HasFatalFailure()) return;
    // Create contacts the time service, so the simulator must already be running. SetUp therefore
    // returns early after a fatal failure in the base setup.
    Root = TCarvelin::Create();  // asks the time service for the assertions' instant
    Session = std::make_unique<CoreTest::TTestSession>();
    Root->SetSession(*Session);
    Since = Sim->LogSize();
  }
  void TearDown() override {
    // The root is released before the base TearDown runs.
    Root.reset();
    SimTest::TSimulatorTest::TearDown();
  }

  // A reply reader's first steps after the post.
  int Call(std::string_view Request, std::string_view Service = "registry", std::string_view Boundary = {}) {
    int Code = Root->SendRequest(std::string(Request), Service, Boundary, Response);
    if (Code != ERR_OK) return Code;
    if (Root->CheckSoapFault(Response, Tree)) return ERR_REQUETE_REFUSEE;
    if (Root->CheckRegistryErrors(Tree, Code)) return Code;
    return ERR_OK;
  }
  // A metadata update, which the registry answers with Success.
  std::string UpdateRequest() const {
    // The request is addressed to the root's own registry URL, so it goes to whichever host the
    // current session selects.
    return SoapRequest(Root->DmpServiceUrl("registry"), UpdateAction,
                       "<lcm:SubmitObjectsRequest xmlns:lcm=\"urn:oasis:names:tc:ebxml-regrep:xsd:lcm:3.0\"/>");
  }

  std::vector<std::string> Entries() const { return Sim->Log(Since); }
  // Feeds the test's log entries to Python on stdin, one per line. argv[1] is the client
  // certificate the prelude compares against, and Args follow as args. A non-zero exit means an
  // assertion failed; the input is printed with the error.
  void ExpectLog(std::string_view Assertions, const std::vector<std::string>& Args = {}) const {
    std::string Input;
    for (const std::string& Line : Entries()) Input += Line + "\n";
    std::vector<std::string> Argv = {TestSupport::PKIFile("client.pem")};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    auto R = TestSupport::RunPython(std::string(LogPrelude) + std::string(Assertions), Argv, Input);
    EXPECT_EQ(R.Status, 0) << R.Err << Input;
  }

  // The simulator log position at which this test's entries start. Loops move it forward so each
  // case checks only its own requests.
  size_t Since = 0;
  std::shared_ptr<TCarvelin> Root;
  std::unique_ptr<CoreTest::TTestSession> Session;
  std::string Response;
  Vantrel::TXMLTree Tree;
};

TEST_F(SimPeer, calls_refused_before_any_connection) {
  // A root with no session refuses to send at all.
  auto Lone = TCarvelin::Create();
  std::string Answer;
  EXPECT_EQ(Lone->SendRequest(UpdateRequest(), "registry", {}, Answer), ERR_SESSION);

  // The default test session is a training card, and on the production host it gets ERR_CPS_TEST.
  // The production card on the training host gets ERR_CPS_REELLE.
  Session->SetServer(Hosts.Production.DMP_Server);  // a training card on the production host
  EXPECT_EQ(Call(UpdateRequest()), ERR_CPS_TEST);
  CoreTest::TTestSession ProductionCard(false);
  ProductionCard.SetServer(Hosts.Formation.DMP_Server);
  Root->SetSession(ProductionCard);
  EXPECT_EQ(Call(UpdateRequest()), ERR_CPS_REELLE);

  const TestSupport::TPortLease Closed;  // nothing listens there
  // The lease keeps the port reserved with nothing listening on it.
  ProductionCard.SetServer("127.0.0.1:" + std::to_string(Closed.Port()));
  // The training category lets the card pass the category check against a non-production host, so
  // the failure comes from the connection.
  ProductionCard.Info.Carte.Categorie = 0x80;
  EXPECT_EQ(Call(UpdateRequest()), ERR_CONNEXION);
  EXPECT_FALSE(Root->GetErrDetail().empty());
  // No request reached the simulator, so the category and connection checks happen before any
  // traffic.
  EXPECT_TRUE(Entries().empty()) << Entries().front();

  // The session and the client are still good.
  ProductionCard.SetServer(Hosts.Formation.DMP_Server);
  EXPECT_EQ(Call(UpdateRequest()), ERR_OK) << Root->GetErrDetail();
  ExpectLog("assert len(requests) == 1 and requests[0]['operation'] == 'UpdateDocumentSet', requests");
}

TEST_F(SimPeer, transport_failures_and_refusals_become_codes_and_details) {
  // Each case installs one registry rule, checks the code and the detail's prefix, and then checks
  // recovery with the rules cleared.
  struct Case {
    std::string Rule;
    int Code;
    std::string Detail;  // the detail's start; empty: any text
    std::string Action;  // the log's action for each request that reached the service
  } Cases[] = {
      {R"({"close_before_answer": true})", ERR_CONNEXION, "", "close_before_answer"},
      {R"({"http_500_empty": true})", ERR_CONNEXION, "HTTP/1.1 500 Internal Server Error", "http_500_empty"},
      {R"({"variant": "authorization_not_found"})", ERR_ACCES_REFUSE, "Aucune autorisation d'accès au dossier",
       "variant:authorization_not_found"},
      {R"({"variant": "version_error"})", ERR_METADONNEES, "Version de métadonnées périmée",
       "variant:version_error"},
      {R"({"variant": "unlisted_error"})", ERR_XOP, "DMPInternalError Erreur interne & inattendue <test>",
       "variant:unlisted_error"},
  };
  for (const Case& C : Cases) {
    Since = Sim->LogSize();
    // substr(1) drops the rule's opening brace so its keys join the match object. For example,
    // {"http_500_empty": true} becomes [{"match": {"service": "registry"}, "http_500_empty":
    // true}].
    Sim->SetRules(R"([{"match": {"service": "registry"}, )" + C.Rule.substr(1) + "]");
    EXPECT_EQ(Call(UpdateRequest()), C.Code) << C.Rule;
    EXPECT_EQ(Root->GetErrDetail().substr(0, C.Detail.size()), C.Detail) << Root->GetErrDetail();
    EXPECT_FALSE(Root->GetErrDetail().empty()) << C.Rule;
    // At most the client's single resend; a registry error is reported once.
    ExpectLog(R"(
calls = [e for e in requests if e['listener'] == 'national']
assert 1 <= len(calls) <= 2 and all(e['action'] == args[0] for e in calls), calls
reports = [e['error_report'] for e in requests if e['service'] == 'error_report']
assert len(reports) == (1 if args[0].startswith('variant:') else 0), reports
)",
              {C.Action});
    // With no rules left, the next call must succeed; one failure does not spoil the client.
    Sim->SetRules("[]");
    EXPECT_EQ(Call(UpdateRequest()), ERR_OK) << C.Rule << Root->GetErrDetail();
  }
  // After all the failures the root still points at the same session.
  EXPECT_EQ(Root->VaspoCNX, Session.get());
}

TEST_F(SimPeer, a_delay_past_the_time_out_is_a_connection_error) {
  // The new time-out only takes effect once the hosts configuration is written again.
  Hosts.TimeoutSeconds = 1;
  SetHostsConfig(Hosts);
  // Rules are taken when a request arrives: what is left shows how many did.
  // The answer would come a minute later, far past the time-out however
  // slow the machine; the simulator stops waiting once the client left.
  Sim->SetRules(R"([{"match": {"service": "registry"}, "times": 3, "delay_ms": 60000}])");
  EXPECT_EQ(Call(UpdateRequest()), ERR_CONNEXION);
  EXPECT_FALSE(Root->GetErrDetail().empty());
  const std::string Left = Sim->Control("GET", "/rules");
  // The rule started with 3 uses. "times": 2 left means one request arrived, and "times": 1 means
  // two arrived. Any other state leaves 0, and the assertion below stops the test.
  const size_t Arrived = Left.find("\"times\": 2") != std::string::npos ? 1 : Left.find("\"times\": 1") != std::string::npos ? 2 : 0;
  ASSERT_NE(Arrived, 0u) << Left;
  // Waits until the simulator has logged as many requests as arrived, since a request may be
  // logged after the client gave up.
  Sim->WaitForLog(Arrived, Since);
  ExpectLog("assert len(requests) == int(args[0]) and all(e['action'] == 'service' for e in requests), requests",
            {std::to_string(Arrived)});
  Sim->SetRules("[]");
  EXPECT_EQ(Call(UpdateRequest()), ERR_OK) << Root->GetErrDetail();
}

TEST_F(SimPeer, replies_that_are_not_answers_are_refused_with_their_reason) {
  // Each rule is used once: the first call gets a non-XML page, the second a SOAP fault whose
  // reason holds characters that need escaping.
  Sim->SetRules(R"([{"match": {"service": "registry"}, "times": 1, "non_xml": true},
                    {"match": {"service": "registry"}, "times": 1,
                     "soap_fault": {"reason": "Requête <refusée> & signalée", "subcode": "DMPRefus"}}])");
  EXPECT_EQ(Call(UpdateRequest()), ERR_REQUETE_REFUSEE);
  // The detail is the XML reader's message on the maintenance page, with its offset.
  EXPECT_EQ(Response.rfind("<!DOCTYPE html>", 0), 0u) << Response;
  // Rebuilds the detail the root is expected to give: the reader's message followed by " (octet
  // N)", where N is the error's byte index.
  std::string ReaderMessage;
  try {
    Vantrel::TXMLTree().BuildFrom(Response);
  } catch (const Vantrel::EXMLError& E) {
    ReaderMessage = std::string(E.what()) + " (octet " + std::to_string(E.Index) + ")";
  }
  EXPECT_FALSE(ReaderMessage.empty());
  EXPECT_EQ(Root->GetErrDetail(), ReaderMessage);

  // The request text is kept so the error report's Request field can be compared with exactly what
  // was sent.
  const std::string Request = UpdateRequest();
  EXPECT_EQ(Call(Request), ERR_REQUETE_REFUSEE);
  EXPECT_EQ(Root->GetErrDetail(), "Requête <refusée> & signalée");
  // One report, only for the fault, its fields as urllib.parse reads them.
  ExpectLog(R"(
reports = [e['error_report'] for e in requests if e['service'] == 'error_report']
assert len(reports) == 1, reports
r = reports[0]
assert r['field_order'] == ['RPPS', 'ENV', 'Nom', 'Prenom', 'Error', 'Request', 'Response'], r
assert (r['RPPS'], r['ENV'], r['Nom'], r['Prenom']) == ('899700012345', '128', 'TEST', 'Jean'), r
assert r['Error'] == 'Requête <refusée> & signalée' and r['Stamp'] == '[2024.09.05-08.01]', r
assert r['Request'] == args[0] and 'DMPRefus' in r['Response'], r
assert [e['action'] for e in requests if e['listener'] == 'national'] == ['non_xml', 'soap_fault'], requests
)",
            {Request});
}

TEST_F(SimPeer, servers_failing_the_trust_check_are_refused_before_any_request) {
  // Each profile makes the server fail the client's certificate check. The refusal comes before
  // any HTTP request, and its detail starts with "Invalid certificate".
  for (std::string Profile : {"unknown-ca", "wrong-name"}) {
    Since = Sim->LogSize();
    Sim->Control("POST", "/tls-profile", R"({"profile": ")" + Profile + "\"}");
    EXPECT_EQ(Call(UpdateRequest()), ERR_CONNEXION) << Profile;
    EXPECT_EQ(Root->GetErrDetail().rfind("Invalid certificate", 0), 0u) << Root->GetErrDetail();
    ExpectLog("assert not requests, requests");
    // After Reset the same call must succeed, so the refusal left nothing behind in the client.
    Sim->Reset();
    EXPECT_EQ(Call(UpdateRequest()), ERR_OK) << Profile << Root->GetErrDetail();
  }
}

TEST_F(SimPeer, an_ecdsa_only_server_is_reached_over_the_system_client_with_the_card) {
  // This profile offers only an ECDSA suite. The request still succeeds, and the log records the
  // suite and TLS 1.2.
  Sim->Control("POST", "/tls-profile", R"({"profile": "system-tls"})");
  EXPECT_EQ(Call(UpdateRequest()), ERR_OK) << Root->GetErrDetail();
  ExpectLog(R"(
assert len(requests) == 1 and requests[0]['tls_cipher'] == 'ECDHE-ECDSA-AES128-GCM-SHA256', requests
assert requests[0]['tls_version'] == 'TLSv1.2', requests
)");
}

TEST_F(SimPeer, the_time_service_falls_back_to_the_clock) {
  // The difference is multiplied by 86400, so the two clocks count in days and Offset is in
  // seconds.
  auto Offset = [] { return (Vantrel::ServiceTimeUTC() - Vantrel::NowUTC()) * 86400; };
  // Each rule is used once, in order: an answer an hour ahead, an unreadable answer, then one
  // slower than the service's 2-second wait. The fourth call matches no rule and reaches the
  // service itself.
  Sim->SetRules(R"([{"match": {"service": "microtime"}, "times": 1, "variant": "offset"},
                    {"match": {"service": "microtime"}, "times": 1, "variant": "junk"},
                    {"match": {"service": "microtime"}, "times": 1, "variant": "slow"}])");
  EXPECT_NEAR(Offset(), 3600, 60);
  EXPECT_NEAR(Offset(), 0, 60);  // junk
  EXPECT_NEAR(Offset(), 0, 60);  // past its 2 s
  EXPECT_NEAR(Offset(), 0, 60);  // the service itself
  // Waits for four log entries, because the slow request may be logged after the client stopped
  // waiting.
  Sim->WaitForLog(4, Since);
  ExpectLog(R"(
assert sorted(e['action'] for e in requests) == ['service', 'variant:junk', 'variant:offset', 'variant:slow'], requests
)");
}

TEST_F(SimPeer, the_parameters_document_is_read_through_two_redirects) {
  // The parameter values checked below come from the simulator's document, reached after a
  // relative and then an absolute redirect.
  ASSERT_NO_THROW(Root->LoadDmpParameters());
  EXPECT_TRUE(Root->FParametres.GestionMineurs);
  EXPECT_TRUE(Root->FParametres.CumulVisibilite);
  EXPECT_EQ(Root->FParametres.AgeMajoritee, 18);
  EXPECT_EQ(Root->FParametres.hrPeriodeMax, 36);
  ExpectLog(R"(
assert [(e['path'], e['status'], e['note']) for e in requests] == [
    ('/web/dmp/documents/param-lps', 302, 'redirection relative'),
    ('/web/dmp/documents/param-lps/v1', 302, 'redirection absolue'),
    ('/web/dmp/documents/param-lps.xml', 200, 'document')], requests
)");
}

TEST_F(SimPeer, parameters_that_cannot_be_read_keep_the_values_held) {
  struct Case {
    std::string Rule;
    bool Raises;
    int32_t Age, Months;
  } Cases[] = {
      {R"({"variant": "not_found"})", false, 18, 24},
      {R"({"variant": "loop"})", false, 18, 24},
      {R"({"variant": "http_target"})", false, 18, 24},
      {R"({"variant": "overflow"})", false, 18, 36},  // the other values are read
      {R"({"non_xml": true, "match": {"path": "/web/dmp/documents/param-lps.xml"}})", true, 18, 24},
      {R"({"status": {"code": 200, "body": ")" + std::string(1 << 20, ' ') +
           R"(<x/>"}, "match": {"path": "/web/dmp/documents/param-lps.xml"}})",
       true, 18, 24},
  };
  for (const Case& C : Cases) {
    Since = Sim->LogSize();
    Sim->SetRules(R"([{"match": {"service": "params"}, )" + C.Rule.substr(1) + "]");
    // Starting each case from default parameters shows exactly which values the load changed.
    Root->FParametres = TParametres();
    if (C.Raises)
      EXPECT_ANY_THROW(Root->LoadDmpParameters()) << C.Rule.substr(0, 60);
    else
      EXPECT_NO_THROW(Root->LoadDmpParameters()) << C.Rule;
    EXPECT_EQ(Root->FParametres.AgeMajoritee, C.Age) << C.Rule.substr(0, 60);
    EXPECT_EQ(Root->FParametres.hrPeriodeMax, C.Months) << C.Rule.substr(0, 60);
    // At most ten redirects are followed, never to http.
    ExpectLog("assert 1 <= len(requests) <= 11 and all(e['listener'] == 'public' for e in requests), requests");
  }
  // After every failed load, a registry call still succeeds.
  EXPECT_EQ(Call(UpdateRequest()), ERR_OK) << Root->GetErrDetail();
}

TEST_F(SimPeer, an_mtom_request_is_read_by_the_email_package) {
  const std::string ContentType = Vantrel::MTOMContentType(Vantrel::MTOMBoundary);
  // Adds 7, the length of start=", to reach the root part's Content-ID inside the quotes.
  const size_t Start = ContentType.find("start=\"") + 7;
  const std::string RootId = ContentType.substr(Start, ContentType.find('"', Start) - Start);
  const std::string Envelope =
      SoapRequest(Root->DmpServiceUrl("repository"), ProvideAction,
                  "<ProvideAndRegisterDocumentSetRequest xmlns=\"urn:ihe:iti:xds-b:2007\"><Document id=\"document01\">"
                  "<xop:Include xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:2@carvelin\"/>"
                  "</Document></ProvideAndRegisterDocumentSetRequest>");
  const std::string Delimiter = "--" + std::string(Vantrel::MTOMBoundary);
  // The MTOM body is built by hand. The first part is the SOAP envelope, with the root Content-ID.
  // The second is the binary document that xop:Include names as cid:2@carvelin. The body ends with
  // the closing delimiter.
  const std::string Body =
      Delimiter + "\r\nContent-Type: application/xop+xml; charset=UTF-8; type=\"application/soap+xml\"\r\n"
      "Content-Transfer-Encoding: binary\r\nContent-ID: " + RootId + "\r\n\r\n" + Envelope + "\r\n" + Delimiter +
      "\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <2@carvelin>"
      "\r\n\r\n%PDF-1.4 document\r\n" + Delimiter + "--\r\n";
  // The answer is MTOM too: its reader splits it before the fault check.
  EXPECT_EQ(Root->SendRequest(Body, "repository", Vantrel::MTOMBoundary, Response), ERR_OK) << Root->GetErrDetail();
  // The reply has already been split into its parts, so its success status can be found in
  // Response.
  EXPECT_NE(Response.find("ResponseStatusType:Success"), std::string::npos) << Response;
  // The simulator's MIME reader must see two parts. The first has the envelope's byte length; the
  // second is 17 bytes, the length of "%PDF-1.4 document".
  ExpectLog(R"(
[e] = requests
assert e['operation'] == 'ProvideAndRegisterDocumentSetRequest' and e['status'] == 200, e
assert e['content_type'] == args[0], e
assert [(p['content_id'], p['content_type'], p['size']) for p in e['parts']] == [
    (args[1], 'application/xop+xml', len(args[2].encode())), ('<2@carvelin>', 'application/octet-stream', 17)], e
)",
            {ContentType, RootId, Envelope});
}

TEST_F(SimPeer, a_root_configured_by_the_environment_reaches_the_simulator) {
  // The root is dropped first so the new one is built after the defaults are restored and the
  // variable is set.
  Root.reset();
  SetHostsConfig(DefaultHostsConfig());
  // The variable points the new root at the simulator's hosts file. The test unsets it right after
  // Create, so Create must read it then.
  setenv("CARVELIN_HOSTS", Sim->HostsFile.c_str(), 1);
  Root = TCarvelin::Create();
  unsetenv("CARVELIN_HOSTS");
  CoreTest::TTestSession Card;  // takes its hosts from the configuration in force
  Root->SetSession(Card);
  EXPECT_EQ(Call(UpdateRequest()), ERR_OK) << Root->GetErrDetail();
  ExpectLog("assert [e['host'] for e in requests if e['listener'] == 'national'] == [args[0]], requests",
            {Hosts.Formation.DMP_Server});
  Root.reset();
}

TEST_F(SimPeer, signed_teleservice_requests_pass_xmlsec1_and_tampered_ones_are_refused) {
  Vantrel::TINSiRequest INSi;
  ASSERT_TRUE(INSi.SetCPS(Session.get(), u"6f1c1a52-5d8c-4d40-a1a8-1b7e9d5b1f00"));
  const std::string Request = INSi.rechercherInsAvecTraitsIdentite("DURAND", "Zoé", "F", "1984-01-18", "75112");
  ASSERT_FALSE(Request.empty()) << INSi.Error;
  std::string Answer;
  ASSERT_EQ(Root->SendToURL(INSi.URL(), Request, Answer), ERR_OK) << Root->GetErrDetail();
  EXPECT_FALSE(Root->CheckSoapFault(Answer, Tree)) << Root->GetErrDetail();
  EXPECT_EQ(INSi.Response(Answer), Vantrel::INSiFound) << Answer;
  EXPECT_EQ(INSi.OID, "1.2.250.1.213.1.4.10");

  // The holder's identifier inside the signed assertion, changed.
  std::string Tampered = Request;
  // Looks for the holder's identifier only after the first "Assertion", so the change lands inside
  // the signed assertion. At + 11 is its last digit, which becomes '6'.
  const size_t At = Tampered.find("899700012345", Tampered.find("Assertion"));
  ASSERT_NE(At, std::string::npos) << Request;
  Tampered[At + 11] = '6';
  // The tampered request is still delivered (ERR_OK), and the refusal comes back as a SOAP fault
  // whose reason starts with the signature error.
  ASSERT_EQ(Root->SendToURL(INSi.URL(), Tampered, Answer), ERR_OK) << Root->GetErrDetail();
  EXPECT_TRUE(Root->CheckSoapFault(Answer, Tree));
  EXPECT_EQ(Root->GetErrDetail().rfind("Signature de l'assertion invalide", 0), 0u) << Root->GetErrDetail();
  ExpectLog(R"(
calls = [e for e in requests if e['service'] == 'insi']
assert [(e['operation'], e['status']) for e in calls] == [('RECSANSVITALE', 200), ('RECSANSVITALE', 500)], calls
)");
}

// The handshake-signature paths Python's server does not ask for.
class RootPeer : public ::testing::Test {
 protected:
  void TearDown() override { SetHostsConfig(DefaultHostsConfig()); }
  TestSupport::TempDir Dir;
};

// Each server asks for one handshake signature scheme. The load must succeed, read the server's
// age value, and make the card sign exactly once.
TEST_F(RootPeer, openssl_accepts_sha1_and_sha384_handshake_signatures) {
  for (std::string SigAlgs : {"RSA+SHA1", "RSA+SHA384"}) {
    const CoreTest::TParamsServer Server(SigAlgs);
    ASSERT_TRUE(Server.Ready) << SigAlgs;
    SetHostsConfig(Server.Hosts());
    auto Root = TCarvelin::Create();
    CoreTest::TTestSession Session;
    Root->SetSession(Session);
    ASSERT_NO_THROW(Root->LoadDmpParameters()) << SigAlgs;
    EXPECT_EQ(Root->FParametres.AgeMajoritee, Server.AgeMajorite) << SigAlgs;
    EXPECT_EQ(Session.SignCount, 1) << SigAlgs;
  }
}

// OnCertificateVerify signs hashes 20, 32 and 48 bytes long. openssl checks each signature against
// the client certificate with the matching digest.
TEST_F(RootPeer, handshake_signatures_verify_with_openssl) {
  SetHostsConfig(DefaultHostsConfig());
  auto Root = TCarvelin::Create();
  CoreTest::TTestSession Session;
  Root->SetSession(Session);
  Vantrel::TTLS& TLS = *Root->HTTP->TLS();
  for (auto [Length, Digest] : {std::pair{20, "sha1"}, std::pair{32, "sha256"}, std::pair{48, "sha384"}}) {
    // The length seeds the random bytes, so each run signs the same hashes.
    const std::string Hash = TestSupport::RandomBytes(size_t(Length), uint64_t(Length));
    std::string Signature;
    TLS.OnCertificateVerify(TLS, Hash, Signature);
    TestSupport::WriteFile(Dir / "hash", Hash);
    TestSupport::WriteFile(Dir / "sig", Signature);
    auto R = TestSupport::Run({"openssl", "pkeyutl", "-verify", "-certin", "-inkey", TestSupport::PKIFile("client.pem"),
                               "-pkeyopt", std::string("digest:") + Digest, "-in", (Dir / "hash").string(),
                               "-sigfile", (Dir / "sig").string()});
    EXPECT_EQ(R.Status, 0) << Digest << R.Out << R.Err;
  }
}

// Python builds the expected value: non-empty fields joined as NAME=value with '|', encoded as
// Windows-1252 with '?' for characters outside it, then URL-safe base64 without padding.
TEST_F(RootPeer, contact_parameters_agree_with_python) {
  SetHostsConfig(DefaultHostsConfig());
  auto Root = TCarvelin::Create();
  const std::vector<std::vector<std::string>> Cases = {
      {"0601020304", "", "", "", "", "", ""},
      {"", "jean.test@exemple.fr", "", "", "", "", ""},
      {"0601020304", "é@x.fr", "12 rue de l'Église", "Bât. «A»", "75001", "Paris", "France"},
      {"", "", "3 œuvre €", "", "", "Łódź", "Polska"},  // outside the code page: '?'
  };
  for (const auto& C : Cases) {
    const std::string Ours = Root->GetDMPParams(C[0], C[1], C[2], C[3], C[4], C[5], C[6]);
    std::vector<std::string> Args = C;
    auto R = TestSupport::RunPython(R"PY(
import base64, sys
names = ['TELMOBILE', 'EMAIL', 'ADRESSE', 'ADRESSECOMP', 'CODEPOSTAL', 'VILLE', 'PAYS']
text = '|'.join(n + '=' + v for n, v in zip(names, sys.argv[1:]) if v)
sys.stdout.write(base64.urlsafe_b64encode(text.encode('cp1252', 'replace')).decode().rstrip('='))
)PY",
                                    Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    // Only the address field is printed on a mismatch, since it holds most of the characters that
    // need converting.
    EXPECT_EQ(Ours, R.Out) << C[2];
  }
}

}  // namespace
