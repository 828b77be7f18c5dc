// Filing with a SoftHSM2 CPS card against the national-service simulator,
// which checks each submission with Python's email (MIME layout),
// xml.etree (ebRIM metadata and associations), xmllint --c14n with hashlib
// (manifest digests), xmlsec1 (the signature) and xmllint --schema (the
// CDA, when the shared data is present), then stores the documents so the
// registry queries list them and the repository serves them back. Python's
// hashlib compares what was filed with what comes back; openssl names the
// certificate that signed.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>

#include "CardSimPeer.h"
#include "TestSession.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.SOAP.h"
#include "Vantrel.SysUtils.h"

using namespace Talven;
using TestSupport::TCpsToken;

namespace {

// Drives a medical-record client's filing paths against a simulator that is started once for the
// suite with signature verification on, then inspects what the simulator logged. The fixture opens
// one patient's record for each test, routes the client's log lines into a string sink, and offers
// helpers that build document properties full of characters XML must escape, read fixture files
// and look up unique ids in the record's document list. Tests set Since to the simulator's log
// size just before the call they want checked, so Operations() and ExpectLog look only at requests
// from that point on. ExpectLog's Python script receives the test's paths and ids as args. Rules
// set on the simulator change how it answers a given number of later requests, which is how
// refusals, garbled or late answers and held requests are produced.
constexpr std::string_view MartinINS = "284057511204537";
constexpr std::string_view MartinFirstUID = "1.2.250.1.213.1.1.1.1.999.2.1.1";

// Collects every logged message with a newline after each one, so tests can search for wording
// such as the signing step or the attempted unique id. Tests that check the wording clear Text
// before each case.
struct TLogSink : IVaspoLOG {
  std::string Text;
  void OnLog(ICarvelin&, std::string_view Msg) override { Text += std::string(Msg) + "\n"; }
};

class FilingPeer : public CardSim::TCardSimPeer {
 protected:
  // Runs once for the whole suite, not once per test. The flag makes the simulator verify each
  // submission's signature, so every filing below must pass the xmlsec check to be accepted.
  static void SetUpTestSuite() { StartSimulator({"--verify-signatures"}); }

  // The base setup must run first because Root is used right after it. The logger is attached
  // before the record is opened, so messages logged while opening it already reach Sink.
  void SetUp() override {
    CardSim::TCardSimPeer::SetUp();
    Root->SetLogger(&Sink);
    Dossier = Open(MartinINS);
    ASSERT_TRUE(Dossier);
  }

  // The title, comment and patient id hold <, >, &, quotes and accented letters, so every filing
  // also exercises escaping in the metadata and the CDA. The document date 01/03/2025 10:30 is the
  // creation date the first test expects to be served back. Empty content with the default type is
  // what the structured-document methods receive, since they build the body themselves.
  static TProprietesDocument Props(std::string Content, TTypeMime Type = TTypeMime::ApplicationPDF) {
    TProprietesDocument P;
    P.Titre = "Compte rendu <urgent> & \"suivi\" de l'été";
    P.Document = {std::move(Content), Type};
    P.Commentaire = "Commentaire & <remarque> accentuée";
    P.PatientId = "PAT-42 & <x>";
    P.TypeDocument = "11488-4";
    P.DateDocument = "01/03/2025 10:30";
    P.CadreExercice = "AMBULATOIRE";
    return P;
  }

  // Reads a fixture from the cda-build directory as raw bytes, so binary files such as the PDF and
  // the JPEG keep their exact content.
  static std::string Fixture(std::string_view Name) {
    return TestSupport::ReadFile(TestSupport::Fixture("cda-build/" + std::string(Name)));
  }

  // The unique ids of the record's approved documents.
  std::vector<std::string> Listed(TQueryFlags Flags = {}) {
    // Leaving Flags empty gives the query's default filter. Callers pass Obsolete to also see
    // deprecated entries.
    TQueryDocuments Q;
    Q.Flags = Flags;
    std::shared_ptr<IDocumentList> List;
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value. If the query fails, List stays null and the loop returns an empty vector.
    EXPECT_EQ(Dossier->QueryDocuments(Q, List), ERR_OK) << Root->GetErrDetail();
    std::vector<std::string> Ids;
    for (int I = 0; List && I < List->Count(); ++I) Ids.push_back(List->Info(I)->UniqueID);
    return Ids;
  }

  // Each call runs one fresh query, so it costs a round trip to the registry and sees the
  // registry's state at that moment.
  bool IsListed(const std::string& UniqueId, TQueryFlags Flags = {}) {
    const auto Ids = Listed(Flags);
    return std::find(Ids.begin(), Ids.end(), UniqueId) != Ids.end();
  }

  // The approved document UniqueId retrieved from the record's list; nullptr when not listed.
  std::shared_ptr<Objects::TDocument> Retrieved(const std::string& UniqueId) {
    std::shared_ptr<IDocumentList> List;
    // Uses the default flags, so a document that has been replaced is not found and nullptr is
    // returned.
    EXPECT_EQ(Dossier->QueryDocuments({}, List), ERR_OK) << Root->GetErrDetail();
    for (int I = 0; List && I < List->Count(); ++I) {
      if (List->Info(I)->UniqueID != UniqueId) continue;
      std::shared_ptr<IDocument> Doc;
      // The document is fetched by its index in the list. The cast yields nullptr if the object is
      // not an Objects::TDocument, and the callers' ASSERT_TRUE stops the test in that case.
      EXPECT_EQ(List->GetDocument(I, Doc), ERR_OK) << Root->GetErrDetail();
      return std::dynamic_pointer_cast<Objects::TDocument>(Doc);
    }
    return nullptr;
  }

  TLogSink Sink;
  // Opened in SetUp for MartinINS. Every test files into this record unless it opens another one.
  std::shared_ptr<TDossierMedical> Dossier;
};

// The checks every accepted request passed, and each filing request split
// by Python's email (`filed`: [(log entry, root element, [document parts])]).
constexpr std::string_view FiledPrelude = R"PY(
import base64, email, email.policy
def parts_of(e):
    data = open(os.path.join(state, e['request_file']), 'rb').read()
    m = email.message_from_bytes(b'Content-Type: multipart/related; boundary="=_carvelin_boundary_"\r\n\r\n' + data,
                                 policy=email.policy.HTTP)
    return [p.get_payload(decode=True) for p in m.iter_parts()]
def split(e):
    parts = parts_of(e)
    return e, ET.fromstring(parts[0]), parts[2:]
filed = [split(e) for e in requests if e['operation'] == 'ProvideAndRegisterDocumentSetRequest']
for e, _, _ in filed:
    checks = e.get('checks', [])
    assert checks[:5] == ['mime', 'xop', 'ebrim', 'digests', 'signature'], (checks, e.get('note'))
    assert checks[5] == 'schema' or checks[5].startswith('schema: ignoré'), checks
def slot(env, name):
    return [v.text for s in env.iter() if s.tag.endswith('}Slot') and s.get('name') == name for v in s.iter() if v.tag.endswith('}Value')]
def cda(part): return ET.fromstring(part)
H = '{urn:hl7-org:v3}'
)PY";

// Files six kinds of document: three wrapped fixtures (PDF, JPEG and text), a summary, a
// vaccination note and a CDA that the record built. For each one it checks the single request
// sent, the listed entry, the bytes served back and the certificate that signed.
TEST_F(FilingPeer, each_kind_of_document_is_filed_signed_listed_and_served_back_unchanged) {
  // The vaccine name contains < and &, so the escaping of the CDA built for the note is exercised
  // as well.
  TNoteVaccination Note;
  Note.ID = "1.2.250.1.999.7.1";
  Note.Date = "01/03/2025";
  Note.Vaccin = "Vaccin <grippe> & co";
  Note.Vaccination = 1;
  Note.Vaccinateur = std::string(VaccinateurMoiMeme);
  // Passed as an XML fragment, which is why its ampersand is already written as an entity.
  constexpr std::string_view Section =
      "<component><section><title>Antécédents &amp; allergies</title><text>Aucun</text></section></component>";
  // CreateSynthese only builds the CDA and does not file it. The "cda" case files these exact
  // bytes, and the check requires them to come back unchanged.
  const std::string OwnCDA = Dossier->CreateSynthese(Props({}), Section);
  ASSERT_FALSE(OwnCDA.empty()) << Root->GetErrDetail();

  // File performs one filing and writes the resulting unique id into its argument.
  struct Case {
    std::string Name;
    std::function<int(std::string&)> File;
    std::string Wrapped;  // the fixture the CDA wraps, "" for a structured document
  };
  const Case Cases[] = {
      {"pdf", [&](std::string& U) { return Dossier->AddDocument(Props(Fixture("compte-rendu.pdf")), U); },
       "compte-rendu.pdf"},
      {"jpeg",
       [&](std::string& U) { return Dossier->AddDocument(Props(Fixture("image.jpg"), TTypeMime::ImageJPEG), U); },
       "image.jpg"},
      {"text",
       [&](std::string& U) { return Dossier->AddDocument(Props(Fixture("note.txt"), TTypeMime::TextPlain), U); },
       "note.txt"},
      {"summary", [&](std::string& U) { return Dossier->AddSynthese(Props({}), Section, U); }, {}},
      {"note", [&](std::string& U) { return Dossier->AddNoteVaccination(Props({}), Note, U); }, {}},
      {"cda", [&](std::string& U) { return Dossier->AddDocument(Props(OwnCDA, TTypeMime::CDAR2XML), U); }, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Marks the current log position, so Operations() and the Python check see only this case's
    // requests.
    Since = Sim->LogSize();
    std::string UniqueId;
    ASSERT_EQ(C.File(UniqueId), ERR_OK) << Root->GetErrDetail();
    // rfind from position 0 is a starts-with test: every id must begin with "2.25.".
    EXPECT_EQ(UniqueId.rfind("2.25.", 0), 0u) << UniqueId;
    // Exactly one request goes out, the repository's provide-and-register. The listing and
    // retrieval that follow are done by the test.
    EXPECT_EQ(Operations(), std::vector<std::string>{"repository/ProvideAndRegisterDocumentSetRequest"});
    // The wrapped fixture's path, or an empty string. Python reads the empty string as false and
    // skips the body and content checks.
    const std::string Wrapped = C.Wrapped.empty() ? "" : TestSupport::Fixture("cda-build/" + C.Wrapped).string();
    // Listed, then retrieved: the document as served and its decoded content.
    const auto Doc = Retrieved(UniqueId);
    ASSERT_TRUE(Doc);
    // Listed at the time the file was given, to the minute.
    if (!C.Wrapped.empty()) {
      EXPECT_EQ(Doc->Info.DateCreation, "01/03/2025 10:30");
    }
    // A temporary directory for this case. The served CDA and its decoded content are written
    // there so Python can hash them.
    const TestSupport::TempDir Work;
    Doc->SaveToFile((Work.Path() / "served").string());
    std::string_view Content;
    // GetDocument gives the decoded content of the served document. For wrapped kinds it must hash
    // the same as the fixture file.
    ASSERT_EQ(Doc->GetDocument(Content), ERR_OK);
    TestSupport::WriteFile(Work.Path() / "content", Content);
    std::string Given;
    // Only the caller-built CDA must be served back byte for byte as given. For the other kinds
    // Given stays empty, so args[4] is false and that check is skipped.
    if (C.Name == "cda") {
      Given = (Work.Path() / "given.xml").string();
      TestSupport::WriteFile(Given, OwnCDA);
    }
    // The prelude first requires every filing to have passed the mime, xop, ebrim, digests and
    // signature checks in that order, plus the schema check or its skip note. The script then
    // requires exactly one filing, listing this id. It finds the escaped title and patient id in
    // the metadata, compares the base64 body with the fixture, and compares the hashes of the
    // served bytes and the filed CDA part. Finally it matches the signature's certificate to the
    // card's sign.pem by SHA-256 fingerprint, and its CertDigest by SHA-1 of the DER.
    ExpectLog(std::string(FiledPrelude) + R"PY(
import hashlib, subprocess
assert len(filed) == 1 and filed[0][0]['filed'] == [args[0]], filed
e, env, docs = filed[0]
titles = [n.get('value') for n in env.iter() if n.tag.endswith('LocalizedString')]
assert "Compte rendu <urgent> & \"suivi\" de l'été" in titles, titles
assert slot(env, 'sourcePatientId')[0].startswith('PAT-42 & <x>^^^&'), slot(env, 'sourcePatientId')
doc = cda(docs[0])
if args[1]:
    body = doc.find(H + 'component/' + H + 'nonXMLBody/' + H + 'text')
    assert base64.b64decode(body.text) == open(args[1], 'rb').read()
sha = lambda data: hashlib.sha256(data).hexdigest()
served = open(args[2], 'rb').read()
assert sha(served) == sha(docs[0]), 'served bytes differ from the filed CDA'
if args[1]:
    assert sha(open(args[3], 'rb').read()) == sha(open(args[1], 'rb').read()), 'content differs from the file'
if args[4]:
    assert sha(served) == sha(open(args[4], 'rb').read()), "served bytes differ from the caller's CDA"
# The signer is the card's signature certificate.
DS = '{http://www.w3.org/2000/09/xmldsig#}'
sig = next(r for r in map(ET.fromstring, parts_of(e)[1:]) if r.tag == DS + 'Signature')
der = base64.b64decode(sig.find('.//' + DS + 'X509Certificate').text)
def fingerprint(options, data=None):
    out = subprocess.run(['openssl', 'x509', '-noout', '-fingerprint', '-sha256'] + options, input=data,
                         capture_output=True, check=True).stdout
    return out.split(b'=', 1)[1].strip()
assert fingerprint(['-inform', 'DER'], der) == fingerprint(['-in', args[5]])
digest = next(n for n in sig.iter() if n.tag.endswith('}CertDigest'))
assert [base64.b64decode(c.text) for c in digest if c.tag.endswith('}DigestValue')] == [hashlib.sha1(der).digest()]
)PY",
              {UniqueId, Wrapped, (Work.Path() / "served").string(), (Work.Path() / "content").string(), Given,
               Token->CardFile("medecin-formation", "sign.pem").string()});
  }
  // Checked once after the loop: across the six filings, the signing step was logged at least
  // once.
  EXPECT_NE(Sink.Text.find("Signature du document..."), std::string::npos);
}

// Refused before anything is sent: the request log stays empty.
TEST_F(FilingPeer, refusals_of_the_callers_values_send_nothing) {
  // Points at the record's first document by id with an arbitrary entry UUID. It is paired with an
  // empty note, which has no ID, to reach ERR_VACCIN_ID.
  TProprietesDocument Replacing = Props("x");
  Replacing.Remplacer = {std::string(MartinFirstUID), "urn:uuid:1", 1};
  TNoteVaccination BadNumber;
  BadNumber.Date = "01/03/2025";
  // 3 lies outside the 0 to 2 range quoted in the expected error detail.
  BadNumber.Vaccination = 3;
  struct Case {
    std::string Name;
    std::function<int(std::string&)> File;
    int Code;
    std::string Detail;
  };
  // Starts from the default properties with content %PDF and applies one change, so each case
  // differs from a valid filing by a single value.
  auto With = [](std::function<void(TProprietesDocument&)> Change, std::string Content = "%PDF") {
    TProprietesDocument P = Props(std::move(Content));
    Change(P);
    return P;
  };
  const Case Cases[] = {
      {"no patient", [&](std::string& U) { return Dossier->AddDocument(With([](auto& P) { P.PatientId = "  "; }), U); },
       ERR_PATIENT_ID, {}},
      {"patient 0", [&](std::string& U) { return Dossier->AddDocument(With([](auto& P) { P.PatientId = "0"; }), U); },
       ERR_PATIENT_ID, {}},
      {"type", [&](std::string& U) { return Dossier->AddDocument(With([](auto& P) { P.TypeDocument = "X"; }), U); },
       ERR_DOCUMENT, {}},
      {"cadre", [&](std::string& U) { return Dossier->AddDocument(With([](auto& P) { P.CadreExercice = "X"; }), U); },
       ERR_CADRE_EXERCICE, {}},
      {"empty", [&](std::string& U) { return Dossier->AddDocument(With([](auto& P) { P.Commentaire.clear(); }, ""), U); },
       ERR_DOCUMENT_VIDE, {}},
      {"cda without id",
       [&](std::string& U) {
         // Well-formed XML with no id element, refused as ERR_CDA whatever the detail says.
         return Dossier->AddCDAR2(Props("<ClinicalDocument xmlns=\"urn:hl7-org:v3\"/>", TTypeMime::CDAR2XML), U);
       },
       ERR_CDA, {}},
      {"cda unreadable",
       [&](std::string& U) { return Dossier->AddCDAR2(Props("<ClinicalDocument><id", TTypeMime::CDAR2XML), U); },
       ERR_CDA, "(octet "},
      {"note replaced without id",
       [&](std::string& U) { return Dossier->AddNoteVaccination(Replacing, TNoteVaccination{}, U); }, ERR_VACCIN_ID,
       {}},
      {"vaccination number",
       [&](std::string& U) { return Dossier->AddNoteVaccination(Props({}), BadNumber, U); }, ERR_INDEX,
       "Numéro de Vaccination \"3\" invalide (de 0 à 2)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Pre-filled so the test can see that a refusal clears the out parameter instead of leaving it
    // untouched.
    std::string UniqueId = "stale";
    EXPECT_EQ(C.File(UniqueId), C.Code) << Root->GetErrDetail();
    EXPECT_EQ(UniqueId, "");
    // An empty Detail always matches, because finding an empty string returns 0. For the
    // unreadable CDA, the detail must contain "(octet ".
    EXPECT_NE(Root->GetErrDetail().find(C.Detail), std::string::npos) << Root->GetErrDetail();
  }
  // Checked once for all nine cases: none of them sent any request.
  EXPECT_EQ(Operations(), std::vector<std::string>{});
}

// The service time is pinned so that the filing instant is 10/03/2025 10:30:01
// local time: no date of the document may lie after one second before it.
TEST_F(FilingPeer, document_dates_stop_one_second_before_the_filing_time) {
  // Encodes a local time in March 2025, on day 10 unless another day is given. A failed encoding
  // is reported as a test failure.
  const auto At = [](int Hour, int Minute, int Second, int Day = 10) {
    Vantrel::TDateTime Value = 0;
    EXPECT_TRUE(Vantrel::TryEncodeDateTime({2025, 3, Day, Hour, Minute, Second, 0}, Value));
    return Value;
  };
  Vantrel::TDateTime Filing = At(10, 30, 1);
  // Converted in place to UTC, because NowUTC below must equal Filing while the test cases are
  // written in local time.
  Vantrel::LocalToUTCTime(Filing);
  // Every read of the service time now returns Filing, whatever the argument. The lambda captures
  // Filing by reference. Restore is declared after Filing, so it is destroyed first and the source
  // is cleared before Filing goes away.
  Vantrel::SetServiceTimeSource([&](std::chrono::milliseconds) { return std::optional(Filing); });
  struct TRestore {
    ~TRestore() { Vantrel::SetServiceTimeSource(nullptr); }
  } Restore;
  // 10:30:00 local, one second before the 10:30:01 filing instant. No document date may be later
  // than this.
  const Vantrel::TDateTime Cap = At(10, 30, 0);
  // 10:29 and the previous evening pass through unchanged. 10:30 equals the cap. 10:31 and a 2030
  // date lie after it and are clamped to it. Empty and unreadable text give 0.
  const struct {
    std::string Date;
    Vantrel::TDateTime Expected;
  } Cases[] = {
      {"10/03/2025 10:29", At(10, 29, 0)},
      {"09/03/2025 23:59", At(23, 59, 0, 9)},
      {"10/03/2025 10:30", Cap},
      {"10/03/2025 10:31", Cap},
      {"01/01/2030 00:00", Cap},
      {"", 0},
      {"pas une date", 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Date);
    TProprietesDocument P = Props("%PDF");
    // The same text goes into the document, start and stop dates, so all three are checked against
    // one expected value.
    P.DateDocument = P.DateDebut = P.DateFin = C.Date;
    TXDSbInfo Xds;
    // PrepareDocument builds the metadata and the CDA values only. This test makes no filing.
    ASSERT_EQ(Dossier->PrepareDocument(P, Xds), ERR_OK) << Root->GetErrDetail();
    EXPECT_EQ(Xds.CDA.NowUTC, Filing);
    // TDateTime counts days, so 0.1/86400 is a tolerance of a tenth of a second.
    for (Vantrel::TDateTime Date : {Xds.CDA.CreateDate, Xds.CDA.StartDate, Xds.CDA.StopDate})
      EXPECT_NEAR(Date, C.Expected, 0.1 / 86400) << Vantrel::FormatDateTime("dd/mm/yyyy hh:nn:ss", Date);
  }
}

// The submission-set query finds a filing by the time it was submitted, to
// the minute, whatever the document's own date.
TEST_F(FilingPeer, a_filing_is_found_among_the_sets_submitted_since_just_before_it) {
  std::string UniqueId;
  ASSERT_EQ(Dossier->AddDocument(Props(Fixture("note.txt"), TTypeMime::TextPlain), UniqueId), ERR_OK)
      << Root->GetErrDetail();
  const auto SubmittedSince = [&](int Minutes) {
    TQueryDocuments Q;
    // Minutes/1440 converts minutes to days. The time is formatted to the minute, so -2 puts the
    // bound before the filing and +2 puts it after. For example, at 14:05 the bounds are 14:03 and
    // 14:07.
    Q.After = Vantrel::FormatDateTime("dd/mm/yyyy hh:nn", Vantrel::Now() + Minutes / 1440.0);
    std::shared_ptr<IDocumentList> List;
    EXPECT_EQ(Dossier->QuerySubmissions(Q, List), ERR_OK) << Root->GetErrDetail();
    for (int I = 0; List && I < List->Count(); ++I)
      if (List->Info(I)->UniqueID == UniqueId) return true;
    return false;
  };
  EXPECT_TRUE(SubmittedSince(-2));
  EXPECT_FALSE(SubmittedSince(2));
}

TEST_F(FilingPeer, a_replacement_deprecates_the_old_entry_with_the_next_version) {
  std::shared_ptr<IDocumentList> List;
  // The record's list is expected to contain MartinFirstUID. The cast gives access to uuid, which
  // is used to check the replacement.
  ASSERT_EQ(Dossier->QueryDocuments({}, List), ERR_OK);
  const Objects::TDocumentInfo* Old = nullptr;
  for (int I = 0; I < List->Count(); ++I)
    if (List->Info(I)->UniqueID == MartinFirstUID) Old = static_cast<const Objects::TDocumentInfo*>(List->Info(I));
  ASSERT_TRUE(Old);
  TProprietesDocument P = Props(Fixture("compte-rendu.pdf"));
  std::string UniqueId;
  Since = Sim->LogSize();
  ASSERT_EQ(Dossier->ReplaceDocument(*Old, P, UniqueId), ERR_OK) << Root->GetErrDetail();
  // ReplaceDocument fills the caller's P.Remplacer from the old entry, which lets the test read
  // back the id and UUID it used.
  EXPECT_EQ(P.Remplacer.UniqueID, MartinFirstUID);
  EXPECT_EQ(P.Remplacer.UUID, Old->uuid);
  // The filing carries exactly one RPLC association, and its CDA states version 2.
  ExpectLog(std::string(FiledPrelude) + R"PY(
e, env, docs = filed[0]
rplc = [a for a in env.iter() if a.tag.endswith('}Association') and a.get('associationType').endswith(':RPLC')]
assert len(rplc) == 1, rplc
assert cda(docs[0]).find(H + 'versionNumber').get('value') == '2'
)PY");
  EXPECT_TRUE(IsListed(UniqueId));
  // Replaced: the old entry is gone from the default listing and still appears with the Obsolete
  // flag.
  EXPECT_FALSE(IsListed(std::string(MartinFirstUID)));
  EXPECT_TRUE(IsListed(std::string(MartinFirstUID), {TQueryFlag::Obsolete}));

  // Version 5 gives 6, also when the entry UUID is given by the caller.
  TProprietesDocument Again = Props("%PDF");
  // Replacement given by hand: the id just filed, a UUID filled in below, and version 5. The filed
  // CDA must state version 6, one higher.
  Again.Remplacer = {UniqueId, {}, 5};
  std::shared_ptr<IDocumentList> Now;
  ASSERT_EQ(Dossier->QueryDocuments({}, Now), ERR_OK);
  // Looks up the entry UUID of the document just filed, so the caller supplies it rather than the
  // client.
  for (int I = 0; I < Now->Count(); ++I)
    if (Now->Info(I)->UniqueID == UniqueId)
      Again.Remplacer.UUID = static_cast<const Objects::TDocumentInfo*>(Now->Info(I))->uuid;
  Since = Sim->LogSize();
  ASSERT_EQ(Dossier->AddDocument(Again, UniqueId), ERR_OK) << Root->GetErrDetail();
  ExpectLog(std::string(FiledPrelude) + "assert cda(filed[0][2][0]).find(H + 'versionNumber').get('value') == '6'\n");
}

TEST_F(FilingPeer, a_refused_replacement_is_filed_again_as_new) {
  for (const char* Variant : {"replace_failed", "deprecated_document"}) {
    SCOPED_TRACE(Variant);
    // The variant spoils only one repository answer, so the second filing, sent without the
    // replacement, is answered normally.
    Sim->SetRules(std::string(R"([{"match": {"service": "repository"}, "times": 1, "variant": ")") + Variant +
                  "\"}]");
    TProprietesDocument P = Props("%PDF");
    P.Remplacer = {std::string(MartinFirstUID), "urn:uuid:eb758bcc-2590-5bdb-ae52-01c2060f07ec", 1};
    Since = Sim->LogSize();
    // Cleared so the "new document" message is searched for only in this variant's log.
    Sink.Text.clear();
    std::string UniqueId;
    // AddDocument returns OK although the replacement was refused, because the client files the
    // document again as new.
    ASSERT_EQ(Dossier->AddDocument(P, UniqueId), ERR_OK) << Root->GetErrDetail();
    EXPECT_TRUE(IsListed(UniqueId));
    EXPECT_NE(Sink.Text.find("déposé comme un nouveau document"), std::string::npos) << Sink.Text;
    // Two filings: the first has one RPLC association, and the second has none and no
    // relatedDocument in its CDA.
    ExpectLog(std::string(FiledPrelude) + R"PY(
assert len(filed) == 2, len(filed)
def rplc(env): return [a for a in env.iter() if a.tag.endswith('}Association') and a.get('associationType').endswith(':RPLC')]
assert len(rplc(filed[0][1])) == 1 and rplc(filed[1][1]) == []
assert cda(filed[1][2][0]).find(H + 'relatedDocument') is None
)PY");
  }
}

// Each rule spoils one repository answer. The client must return the matching code, leave both the
// out parameter and the record's FUniqueID empty, and still log the id it tried.
TEST_F(FilingPeer, each_answer_kind_gives_its_code_and_no_unique_id) {
  const struct {
    std::string Rule;
    int Code;
    std::string Detail;
  } Cases[] = {
      {R"("variant": "version_error")", ERR_METADONNEES, {}},
      {R"("variant": "access_forbidden")", ERR_ACCES_REFUSE, {}},
      {R"("variant": "unlisted_error")", ERR_XOP, "DMPInternalError"},
      // An answer that cannot be read: the service may hold the document.
      {R"("variant": "empty_answer_part")", ERR_DEPOT_INCERTAIN, {}},
      {R"("garbled": true)", ERR_DEPOT_INCERTAIN, {}},
      {R"("soap_fault": {"reason": "Refus du test"})", ERR_REQUETE_REFUSEE, "Refus du test"},
      // Cut or failed without a word once the request went out: it may have been filed.
      {R"("http_500_empty": true)", ERR_DEPOT_INCERTAIN, {}},
      {R"("close_before_answer": true)", ERR_DEPOT_INCERTAIN, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Rule);
    // The case's rule text is spliced into a repository rule that applies once.
    Sim->SetRules(R"([{"match": {"service": "repository"}, "times": 1, )" + C.Rule + "}]");
    Sink.Text.clear();
    std::string UniqueId = "stale";
    EXPECT_EQ(Dossier->AddDocument(Props("%PDF"), UniqueId), C.Code) << Root->GetErrDetail();
    EXPECT_EQ(UniqueId, "");
    EXPECT_EQ(Dossier->FUniqueID, "");
    EXPECT_NE(Root->GetErrDetail().find(C.Detail), std::string::npos) << Root->GetErrDetail();
    // The attempted identifier is kept for the user, so a doubtful filing can be looked up.
    EXPECT_NE(Sink.Text.find("identifiant unique tenté : 2.25."), std::string::npos) << Sink.Text;
  }
}

TEST_F(FilingPeer, a_filing_whose_answer_is_late_has_an_unknown_outcome) {
  // A copy of the hosts configuration with a one-second timeout. SetHostsConfig(Hosts) restores
  // the original below.
  THostsConfig Impatient = Hosts;
  Impatient.TimeoutSeconds = 1;
  SetHostsConfig(Impatient);
  // The service files the document only once the client gave up, however
  // slow the machine: its answer would come a minute later, and the
  // simulator stops waiting when the client leaves.
  Sim->SetRules(R"([{"match": {"service": "repository"}, "times": 1, "delay_ms": 60000}])");
  // The delayed answer makes the client give up, so it cannot tell whether the document was filed.
  std::string UniqueId = "stale";
  EXPECT_EQ(Dossier->AddDocument(Props("%PDF"), UniqueId), ERR_DEPOT_INCERTAIN) << Root->GetErrDetail();
  EXPECT_EQ(UniqueId, "");
  // The message for this code tells the user that the document may have been filed.
  EXPECT_NE(Root->GetErrMsg(ERR_DEPOT_INCERTAIN).find("a peut-être été déposé"), std::string_view::npos);
  constexpr std::string_view Tried = "identifiant unique tenté : ";
  // The attempted id is searched for only after the unknown-outcome line, so it is the id of this
  // filing.
  const size_t Line = Sink.Text.find("Dépôt au résultat inconnu");
  ASSERT_NE(Line, std::string::npos) << Sink.Text;
  const size_t Id = Sink.Text.find(Tried, Line);
  ASSERT_NE(Id, std::string::npos) << Sink.Text;
  // Takes the text from after the label up to the end of its line. For "identifiant unique tenté :
  // 2.25.7\n" the result is "2.25.7".
  const std::string Attempted = Sink.Text.substr(Id + Tried.size(), Sink.Text.find('\n', Id) - Id - Tried.size());

  // What the professional is told to do shows it: the list holds the document.
  SetHostsConfig(Hosts);
  // Waits for one more log entry than had been logged since Since. That entry is the delayed
  // filing, logged once answered; waiting for it means the list is read after the document was
  // stored.
  Sim->WaitForLog(Sim->Log(Since).size() + 1, Since);  // the filing, logged once answered
  EXPECT_TRUE(IsListed(Attempted)) << Attempted;
}

// The id of a sending whose answer was lost, sent again: the registry
// refuses it as known, which is this filing only when its entry holds these
// very bytes, live, for this patient. A retry of the same document sends the
// bytes of its first sending; an edited one, or an id whose entry was
// replaced since, is not filed by the refusal.
TEST_F(FilingPeer, an_already_known_id_is_this_filing_only_for_the_same_bytes_live_here) {
  TProprietesDocument P = Props("%PDF first");
  // An id chosen by the caller, so each later call sends the same id again.
  P.UniqueID = Vantrel::NewOIDUUID();
  // Once, the answer is garbled, so the client cannot tell whether the service stored the
  // document.
  Sim->SetRules(R"([{"match": {"service": "repository"}, "times": 1, "garbled": true}])");
  std::string UniqueId;
  ASSERT_EQ(Dossier->AddDocument(P, UniqueId), ERR_DEPOT_INCERTAIN) << Root->GetErrDetail();
  TProprietesDocument Edited = P;
  Edited.Document.Contenu = "%PDF corrected";
  // Same id with other bytes: the known-id refusal is reported as ERR_DOCUMENT_CONNU, and no id is
  // returned.
  EXPECT_EQ(Dossier->AddDocument(Edited, UniqueId), ERR_DOCUMENT_CONNU) << Root->GetErrDetail();
  EXPECT_EQ(UniqueId, "");
  // Same bytes again: the known-id refusal counts as this filing, and the id comes back.
  EXPECT_EQ(Dossier->AddDocument(P, UniqueId), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(UniqueId, P.UniqueID);

  // Replaced since: the entry of the id is deprecated, nothing live is this filing.
  std::shared_ptr<IDocumentList> List;
  ASSERT_EQ(Dossier->QueryDocuments({}, List), ERR_OK);
  const Objects::TDocumentInfo* Old = nullptr;
  for (int I = 0; I < List->Count(); ++I)
    if (List->Info(I)->UniqueID == P.UniqueID) Old = static_cast<const Objects::TDocumentInfo*>(List->Info(I));
  ASSERT_TRUE(Old);
  TProprietesDocument Next = Props("%PDF version 2");
  std::string NextId;
  // After this replacement the id's entry is deprecated, so even the same bytes are no longer this
  // filing.
  ASSERT_EQ(Dossier->ReplaceDocument(*Old, Next, NextId), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(Dossier->AddDocument(P, UniqueId), ERR_DOCUMENT_CONNU) << Root->GetErrDetail();
}

// What the caller keeps of one record's filing of an id is never sent into
// another's: a host filing the id into another patient's record meanwhile
// sends its own document, and the first record's next filing of the id
// still sends the kept bytes (the registry, holding the id for the other
// patient, refuses them as known).
TEST_F(FilingPeer, bytes_kept_for_one_record_never_go_into_another) {
  const std::shared_ptr<TDossierMedical> Other = Open("288125935020866");
  ASSERT_TRUE(Other);
  TProprietesDocument Martins = Props("%PDF Martin's report");
  Martins.UniqueID = Vantrel::NewOIDUUID();
  std::string Kept, UniqueId;
  // Registers a callback for this id. It receives the bytes the client sends, which Kept captures,
  // and it is tied to Dossier.
  Root->KeepFiling(Martins.UniqueID, {{}, [&](const std::string& Bytes) { Kept = Bytes; }, Dossier});
  Sim->SetRules(R"([{"match": {"service": "repository"}, "times": 1, "soap_fault": {"reason": "Refus du test"}}])");
  // A SOAP fault refuses the filing, but the bytes were already sent and kept. The check that they
  // contain MartinINS shows they belong to this record.
  ASSERT_EQ(Dossier->AddDocument(Martins, UniqueId), ERR_REQUETE_REFUSEE) << Root->GetErrDetail();
  ASSERT_NE(Kept.find(MartinINS), std::string::npos);

  // Now the kept bytes themselves are registered for the id, still tied to Dossier.
  Root->KeepFiling(Martins.UniqueID, {Kept, {}, Dossier});
  TProprietesDocument Others = Props("%PDF the other patient's report");
  Others.UniqueID = Martins.UniqueID;
  // The other record files the same id and must send its own document. The content served back
  // proves that the kept bytes were not used.
  ASSERT_EQ(Other->AddDocument(Others, UniqueId), ERR_OK) << Root->GetErrDetail();
  std::shared_ptr<IDocument> Served;
  ASSERT_EQ(Other->GetDocument(UniqueId, Served), ERR_OK) << Root->GetErrDetail();
  std::string_view Content;
  ASSERT_EQ(Served->GetDocument(Content), ERR_OK);
  EXPECT_EQ(Content, "%PDF the other patient's report");

  Since = Sim->LogSize();
  // Dossier's retry sends the kept bytes. The registry already holds the id for the other patient,
  // so it refuses them as known.
  EXPECT_EQ(Dossier->AddDocument(Martins, UniqueId), ERR_DOCUMENT_CONNU) << Root->GetErrDetail();
  const TestSupport::TempDir Work;
  TestSupport::WriteFile(Work.Path() / "kept", Kept);
  // Exactly one filing request since Since, and it contains the kept bytes unchanged.
  ExpectLog(R"PY(
sent = [open(os.path.join(state, e['request_file']), 'rb').read() for e in requests
        if e['operation'] == 'ProvideAndRegisterDocumentSetRequest']
assert len(sent) == 1 and open(args[0], 'rb').read() in sent[0], 'the kept bytes were not sent again'
)PY",
            {(Work.Path() / "kept").string()});
}

// Two sendings of one id held by the service and let go together: it
// stores one, and refuses the other as known.
TEST_F(FilingPeer, the_simulator_stores_an_id_once_however_its_sendings_meet) {
  const TestSupport::TempDir Dir;
  const std::string OwnCDA = (Dir.Path() / "own.xml").string();
  TestSupport::WriteFile(OwnCDA, Dossier->CreateSynthese(Props({}), "<component><section><title>Notes</title>"
                                                                    "<text>Rien</text></section></component>"));
  // The next two repository requests are held by the simulator until they are released.
  Sim->SetRules(R"([{"match": {"service": "repository"}, "times": 2, "hold": true}])");
  Since = Sim->LogSize();
  // Each call runs dmp-cli in a process of its own, which logs in with the card, selects the first
  // activity and files the same CDA for MartinINS.
  const auto FileIt = [&] {
    return TestSupport::Run({TestSupport::ToolPath("dmp-cli"), "--hosts", Sim->HostsFile, "--module",
                             TCpsToken::SoftHSM(), "card", "login", "1234", "activities", "select", "0", "file-cda",
                             std::string(MartinINS), OwnCDA});
  };
  // Both processes run at once, so the two requests carry the same id.
  auto First = std::async(std::launch::async, FileIt), Second = std::async(std::launch::async, FileIt);
  // Polls the simulator's health endpoint until it reports two requests held.
  TestSupport::WaitFor([&] { return Sim->Control("GET", "/health").find("\"held\": 2") != std::string::npos; });
  // Releases both held requests together.
  Sim->Control("POST", "/rules/release");
  First.get();
  Second.get();
  // Only one id is recorded as filed across both requests, and one request's note says the id is
  // already known.
  ExpectLog(R"PY(
filed = [u for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest' for u in e.get('filed', [])]
notes = [e.get('note') for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
assert len(filed) == 1 and 'identifiant déjà connu' in notes, (filed, notes)
)PY");
}

// A session whose signer raises, as a card library in trouble may.
struct TRaisingSigner : CoreTest::TTestSession {
  // Throws instead of returning a code, so the filing must turn the exception into ERR_EXCEPTION
  // and log it.
  int SignData(std::string_view, std::string&) override { throw std::runtime_error("Lecteur de carte indisponible"); }
};

TEST_F(FilingPeer, an_exception_gives_0x8004_with_a_log_file) {
  TNoteVaccination Unreadable;
  // An unreadable date, which makes building the note raise.
  Unreadable.Date = "pas une date";
  TRaisingSigner Signer;
  const struct {
    std::string Name;
    std::function<int(std::string&)> File;
    std::string Detail;  // "" for any
  } Cases[] = {
      {"note date", [&](std::string& U) { return Dossier->AddNoteVaccination(Props({}), Unreadable, U); }, {}},
      {"signer",
       [&](std::string& U) {
         // The card session's identity, signed by the raising signer.
         auto& Card = dynamic_cast<TVaspoCNX&>(*CPS);
         // Copies the card session's identity and certificate, so the raising signer passes as the
         // same signer until it is asked to sign.
         Signer.Info = Card.Info;
         Signer.Cert = Card.Cert;
         Signer.FActive = true;
         Root->SetSession(Signer);
         return Dossier->AddDocument(Props("%PDF"), U);
       },
       "Lecteur de carte indisponible"},
  };
  // The program's log file. Each case deletes it first, so only that case's text is read.
  const std::string LogFile = Vantrel::ProgramLogFileName(".log");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove(LogFile);
    Sink.Text.clear();
    Since = Sim->LogSize();
    std::string UniqueId = "stale";
    EXPECT_EQ(C.File(UniqueId), ERR_EXCEPTION);
    EXPECT_EQ(UniqueId, "");
    const std::string Detail = Root->GetErrDetail();
    EXPECT_FALSE(Detail.empty());
    if (!C.Detail.empty()) {
      EXPECT_EQ(Detail, C.Detail);
    }
    const std::string Logged = TestSupport::ReadFile(LogFile);
    // The log file starts with the error detail followed by CRLF.
    EXPECT_EQ(Logged.rfind(Detail + "\r\n", 0), 0u) << Logged;
    // Then the stack, one frame a line.
    size_t Frames = 0;
    // Counts the " [0x" markers, one per stack frame line, and requires at least three.
    for (size_t At = Logged.find(" [0x"); At != std::string::npos; At = Logged.find(" [0x", At + 1)) ++Frames;
    EXPECT_GE(Frames, 3u) << Logged;
    EXPECT_NE(Sink.Text.find(Detail), std::string::npos);
    // No request was sent: both exceptions happen before anything goes out.
    EXPECT_EQ(Operations(), std::vector<std::string>{});
  }
}

TEST_F(FilingPeer, batches_file_their_documents_under_the_ids_they_name) {
  // Lots of one, two and twelve documents.
  for (int Count : {1, 2, 12}) {
    SCOPED_TRACE(Count);
    std::shared_ptr<ILotDocuments> Lot;
    ASSERT_EQ(Dossier->CreerLotDocuments(Lot), ERR_OK);
    for (int I = 0; I < Count; ++I)
      ASSERT_EQ(Lot->AddDocument(Props(I % 2 ? Fixture("image.jpg") : Fixture("compte-rendu.pdf"),
                                       I % 2 ? TTypeMime::ImageJPEG : TTypeMime::ApplicationPDF)),
                ERR_OK)
          << Root->GetErrDetail();
    Since = Sim->LogSize();
    ASSERT_EQ(Lot->Submit(), ERR_OK) << Root->GetErrDetail();
    std::vector<std::string> Expected;
    // Document ids are numbered from 1. Index 0 is the lot's submission-set id, passed first to
    // the Python check.
    for (int I = 1; I <= Count; ++I) Expected.push_back(Lot->GetUniqueID(I));
    for (const std::string& Id : Expected) EXPECT_TRUE(IsListed(Id)) << Id;
    std::vector<std::string> Args = {Lot->GetUniqueID(0)};
    Args.insert(Args.end(), Expected.begin(), Expected.end());
    // The filed ids equal the lot's ids in order. The metadata holds exactly one submission-set
    // identifier, equal to args[0], and there is one document part per id.
    ExpectLog(std::string(FiledPrelude) + R"PY(
e, env, docs = filed[0]
assert e['filed'] == args[1:], e['filed']
sets = [x.get('value') for x in env.iter() if x.tag.endswith('}ExternalIdentifier') and x.get('identificationScheme') == 'urn:uuid:96fdda7c-d067-4183-912e-bf5ee74998a8']
assert sets == [args[0]], sets
assert len(docs) == len(args) - 1
)PY",
              Args);
    // Filed once: no second request, no more documents.
    Since = Sim->LogSize();
    // A submitted lot refuses a second submission and any new document, and sends nothing.
    EXPECT_EQ(Lot->Submit(), ERR_PROGRAMME);
    EXPECT_EQ(Root->GetErrDetail(), "Le lot a déjà été transmis");
    EXPECT_EQ(Lot->AddDocument(Props("%PDF")), ERR_PROGRAMME);
    EXPECT_EQ(Operations(), std::vector<std::string>{});
  }
}

TEST_F(FilingPeer, batches_refuse_empty_full_and_cda_and_resend_after_a_failure) {
  std::shared_ptr<ILotDocuments> Lot;
  ASSERT_EQ(Dossier->CreerLotDocuments(Lot), ERR_OK);
  // An empty lot is refused as ERR_DOCUMENT_VIDE.
  EXPECT_EQ(Lot->Submit(), ERR_DOCUMENT_VIDE);
  EXPECT_EQ(Lot->AddDocument(Props("<ClinicalDocument/>", TTypeMime::CDAR2XML)), ERR_PROGRAMME);
  EXPECT_EQ(Root->GetErrDetail(), "Les CDAR2 ne sont pas encore supportés dans les lots");
  EXPECT_EQ(Lot->Submit(), ERR_DOCUMENT_VIDE);  // the refused document was not added
  // 99 documents are accepted, and the 100th is refused with the limit in the detail.
  for (int I = 0; I < 99; ++I) ASSERT_EQ(Lot->AddDocument(Props("%PDF")), ERR_OK) << I;
  EXPECT_EQ(Lot->AddDocument(Props("%PDF")), ERR_PROGRAMME);
  EXPECT_EQ(Root->GetErrDetail(), "Un lot ne peut pas contenir plus de 99 documents");
  EXPECT_EQ(Operations(), std::vector<std::string>{});

  std::shared_ptr<ILotDocuments> Small;
  ASSERT_EQ(Dossier->CreerLotDocuments(Small), ERR_OK);
  ASSERT_EQ(Small->AddDocument(Props("%PDF")), ERR_OK);
  // A one-time access refusal. The lot stays submittable, and the second Submit files it.
  Sim->SetRules(R"([{"match": {"service": "repository"}, "times": 1, "variant": "access_forbidden"}])");
  EXPECT_EQ(Small->Submit(), ERR_ACCES_REFUSE);
  EXPECT_FALSE(IsListed(Small->GetUniqueID(1)));
  Since = Sim->LogSize();
  ASSERT_EQ(Small->Submit(), ERR_OK) << Root->GetErrDetail();
  EXPECT_TRUE(IsListed(Small->GetUniqueID(1)));
}

// The replacement offered by a retrieved document: its registry entry at
// version 0 (a caller's CDA stating so) gives version 2.
TEST_F(FilingPeer, a_retrieved_document_is_replaced_through_its_interface) {
  constexpr std::string_view Section = "<component><section><title>Traitement</title><text>Aucun</text></section></component>";
  // CreateSynthese writes versionNumber 1. The test rewrites it to 0 so that the entry is
  // registered at version 0.
  std::string Zero = Dossier->CreateSynthese(Props({}), Section);
  constexpr std::string_view One = "<versionNumber value=\"1\"/>";
  const size_t At = Zero.find(One);
  ASSERT_NE(At, std::string::npos) << Zero;
  Zero.replace(At, One.size(), "<versionNumber value=\"0\"/>");
  std::string Old;
  ASSERT_EQ(Dossier->AddCDAR2(Props(Zero, TTypeMime::CDAR2XML), Old), ERR_OK) << Root->GetErrDetail();
  const auto Doc = Retrieved(Old);
  ASSERT_TRUE(Doc);
  // The served document reports version 0, taken from the caller's CDA.
  EXPECT_EQ(Doc->GetInfo()->Version, 0);

  TProprietesDocument P = Props(Fixture("compte-rendu.pdf"));
  std::string New;
  Since = Sim->LogSize();
  // Remplacer is called on the retrieved document itself and fills P.Remplacer with the old id.
  ASSERT_EQ(Doc->Remplacer(P, New), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(P.Remplacer.UniqueID, Old);
  // One filing under the new id, with one RPLC association. Its CDA states version 2, and its
  // parentDocument names the old id.
  ExpectLog(std::string(FiledPrelude) + R"PY(
assert len(filed) == 1, filed
e, env, docs = filed[0]
assert e['filed'] == [args[1]], e['filed']
rplc = [a for a in env.iter() if a.tag.endswith('}Association') and a.get('associationType').endswith(':RPLC')]
assert len(rplc) == 1, rplc
doc = cda(docs[0])
assert doc.find(H + 'versionNumber').get('value') == '2'
assert doc.find(H + 'relatedDocument/' + H + 'parentDocument/' + H + 'id').get('root') == args[0]
)PY",
            {Old, New});
  EXPECT_TRUE(IsListed(New));
  EXPECT_FALSE(IsListed(Old));
  EXPECT_TRUE(IsListed(Old, {TQueryFlag::Obsolete}));

  // A document loaded from text has no record to file in.
  std::shared_ptr<IDocument> Loose;
  // Loaded from text, the document has no record, so replacing it fails with ERR_SESSION before
  // any request is made.
  ASSERT_EQ(Root->xmlLoadDocument(Zero, Loose), ERR_OK) << Root->GetErrDetail();
  Since = Sim->LogSize();
  std::string UniqueId = "stale";
  EXPECT_EQ(Loose->Remplacer(P, UniqueId), ERR_SESSION);
  EXPECT_EQ(UniqueId, "");
  EXPECT_EQ(Operations(), std::vector<std::string>{});
}

// A staff card (type 2) in a process of its own: SoftHSM reads its store once.
TEST_F(FilingPeer, a_staff_card_files_through_its_own_repository) {
  Token.reset();  // it restores the environment it found
  // A token holding only the staff profile's card.
  Token = std::make_unique<TCpsToken>(std::initializer_list<std::string_view>{"secretariat-formation"});
  Since = Sim->LogSize();
  auto R = TestSupport::Run({TestSupport::ToolPath("dmp-cli"), "--hosts", Sim->HostsFile, "--module",
                             TCpsToken::SoftHSM(), "card", "login", "1234", "activities", "file",
                             std::string(MartinINS), TestSupport::Fixture("cda-build/note.txt").string(), "--type",
                             "11488-4", "--cadre", "AMBULATOIRE"});
  ASSERT_EQ(R.Status, 0) << R.Err << R.Out;
  // Reads dmp-cli's JSON lines. The first must report card type 2, and the last prints its first
  // record, the filed id.
  auto P = TestSupport::RunPython(R"PY(
import json, sys
out = [json.loads(l) for l in sys.stdin]
assert out[0]['records']['porteur']['typeCarte'] == 2, out[0]
print(out[-1]['records'][0])
)PY",
                                  {}, R.Out);
  ASSERT_EQ(P.Status, 0) << P.Err << R.Out;
  // The one filing went to the repositoryCPE path under the printed id.
  ExpectLog(std::string(FiledPrelude) + R"PY(
assert [(e['path'], e['filed']) for e, _, _ in filed] == [('/si-dmp-server/v2/services/repositoryCPE', [args[0]])], filed
)PY",
            {P.Out.substr(0, P.Out.find('\n'))});
}

// The driver's filing commands, as a script runs them.
TEST_F(FilingPeer, dmp_cli_files_each_kind_and_prints_what_was_filed) {
  const TestSupport::TempDir Dir;
  const std::string Sections = (Dir.Path() / "sections.xml").string(), Note = (Dir.Path() / "note.json").string(),
                    OwnCDA = (Dir.Path() / "own.xml").string(), INS(MartinINS);
  TestSupport::WriteFile(Sections,
                         "<component><section><title>Allergies &amp; intolérances</title><text>Aucune</text>"
                         "</section></component>");
  TestSupport::WriteFile(Note, R"({"id": "1.2.250.1.999.7.2", "date": "01/03/2025", "vaccin": "Grippe",
                                   "vaccination": "0", "vaccinateur": "moi-même", "lot": "L42"})");
  TestSupport::WriteFile(OwnCDA, Dossier->CreateSynthese(Props({}), "<component><section><title>Notes</title>"
                                                                    "<text>Rien</text></section></component>"));
  const std::string Pdf = TestSupport::Fixture("cda-build/compte-rendu.pdf").string(),
                    Jpeg = TestSupport::Fixture("cda-build/image.jpg").string(),
                    Text = TestSupport::Fixture("cda-build/note.txt").string();
  Since = Sim->LogSize();
  // One dmp-cli invocation runs every filing command in turn. The third file uses the unknown type
  // X and fails, while the commands after it still run.
  auto R = TestSupport::Run({TestSupport::ToolPath("dmp-cli"), "--hosts", Sim->HostsFile, "--module",
                             TCpsToken::SoftHSM(), "card", "login", "1234", "activities", "select", "0",
                             "file", INS, Pdf, "--type", "11488-4", "--cadre", "AMBULATOIRE", "--title", "CR <été>",
                             "--comment", "Vu & revu", "--date", "01/03/2025 10:30", "--visibility", "1",
                             "file", INS, Text, "--type", "11488-4", "--cadre", "AMBULATOIRE",
                             "--replace", std::string(MartinFirstUID),
                             "file", INS, Pdf, "--type", "X", "--cadre", "AMBULATOIRE",
                             "file-cda", INS, OwnCDA,
                             "file-summary", INS, Sections,
                             "file-note", INS, Note,
                             "batch", INS, Pdf, Jpeg, Text,
                             "docs", INS, "--flags", "approved,obsolete"});
  // A status of 1 reflects that one command failed.
  EXPECT_EQ(R.Status, 1) << R.Err;  // the unknown type
  // The codes must match in order, with 0x6000 for the type X. The refused file prints no record.
  // The batch prints four records: the set id, then three document ids. Every new id is Approved,
  // the replacement is version 2, and MartinFirstUID is Deprecated. The ids of a set 2.25.N.1.1
  // must start with 2.25.N.2.
  auto P = TestSupport::RunPython(R"PY(
import json, sys
out = [json.loads(l) for l in sys.stdin]
codes = [(o['command'], o['code']) for o in out]
assert codes == [('card', 0), ('login', 0), ('activities', 0), ('select', 0), ('file', 0), ('file', 0),
                 ('file', 0x6000), ('file-cda', 0), ('file-summary', 0), ('file-note', 0), ('batch', 0), ('docs', 0)], codes
assert out[6]['message'] and out[6]['records'] == [], out[6]
filed = [o['records'] for o in out[4:11]]
assert all(len(f) == 1 for f in filed[:2] + filed[3:6]) and len(filed[6]) == 4, filed
docs = {d['uniqueId']: d for d in out[11]['records']['documents']}
new = [f[0] for f in filed[:2] + filed[3:6]] + filed[6][1:]
assert all(u in docs and docs[u]['statut'] == 'Approved' for u in new), (new, docs)
assert docs[filed[0][0]]['nom'] == 'CR <été>' and docs[filed[0][0]]['visibilite'] == 1, docs[filed[0][0]]
assert docs[filed[1][0]]['version'] == 2 and docs[sys.argv[1]]['statut'] == 'Deprecated', docs[sys.argv[1]]
import xml.etree.ElementTree as ET
assert filed[3] == [ET.parse(sys.argv[2]).getroot().find('{urn:hl7-org:v3}id').get('root')], filed[3]
assert filed[6][0].endswith('.1.1') and filed[6][1].startswith(filed[6][0][:-4] + '.2.'), filed[6]
)PY",
                                  {std::string(MartinFirstUID), OwnCDA}, R.Out);
  EXPECT_EQ(P.Status, 0) << P.Err << R.Out;
  // The ids each successful command printed match, in order, the ids the simulator recorded as
  // filed. For the batch, the leading set id is dropped.
  ExpectLog(std::string(FiledPrelude) + R"PY(
out = [json.loads(l) for l in args[0].splitlines()]
printed = [o['records'] for o in out if o['command'] in ('file', 'file-cda', 'file-summary', 'file-note', 'batch') and o['code'] == 0]
assert [e['filed'] for e, _, _ in filed] == [p[1:] if len(p) > 1 else p for p in printed], filed
)PY",
            {R.Out});
}

}  // namespace
