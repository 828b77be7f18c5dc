// Certificate names against openssl x509; PKCS #12 files made and read back by openssl pkcs12.
#include "Vantrel.WinSSPI.h"

#include <map>

#include "TestPKI.h"
#include "TestSupport.h"

using namespace Vantrel;

namespace {

// Each test below runs the openssl command-line tool, so SetUp applies SKIP_UNLESS_TOOL to it
// before any test body.
class WinSSPI : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_UNLESS_TOOL("openssl"); }
};

// ---- Certificate names ----

// The DER of a name of a certificate, cut out by Python: the element after
// Skip elements of tbsCertificate (3: issuer, 5: subject).
std::string NameDer(const std::string& Pem, int Skip) {
  // tlv returns where an element's content starts and its length; a first length byte with the
  // high bit set, say 0x82, means the length is in the next 0x82 & 0x7f = 2 bytes, read
  // big-endian. The two opening calls step into the Certificate and then the tbsCertificate
  // sequence, the loop jumps over Skip whole elements, and the element found is written with its
  // tag and length. If openssl gives no DER, the script fails before writing, so Out is empty,
  // which callers assert against.
  return TestSupport::RunPython(R"(
import sys, subprocess
der = subprocess.run(['openssl', 'x509', '-in', sys.argv[1], '-outform', 'DER'], capture_output=True).stdout
def tlv(b, i):
    n = b[i + 1]; i += 2
    if n & 0x80:
        k = n & 0x7f; n = int.from_bytes(b[i:i + k], 'big'); i += k
    return i, n
i, _ = tlv(der, 0)
i, _ = tlv(der, i)
for _ in range(int(sys.argv[2])):
    s, n = tlv(der, i); i = s + n
s, n = tlv(der, i)
sys.stdout.buffer.write(der[i:s + n])
)", {Pem, std::to_string(Skip)}).Out;
}

// The X.500 form built from openssl's own reading of the name: one line per
// relative name in encoded order, attributes as dotted OID=value.
std::string ExpectedX500(const std::string& Multiline) {
  // An attribute whose OID is not listed is written as OID. followed by its dotted form, as in
  // OID.2.5.4.97=VATFR-123.
  static const std::map<std::string, std::string> Short = {
      {"2.5.4.3", "CN"},  {"2.5.4.6", "C"},  {"2.5.4.7", "L"},   {"2.5.4.8", "S"},
      {"2.5.4.10", "O"},  {"2.5.4.11", "OU"}, {"2.5.4.12", "T"}, {"2.5.4.42", "G"},
      {"2.5.4.4", "SN"},  {"1.2.840.113549.1.9.1", "E"}};
  // A value stays bare unless it is empty, starts or ends with a space, or holds a comma, plus,
  // equals sign, double quote, angle bracket, hash, semicolon or newline; then it is wrapped in
  // double quotes with each inner quote doubled, so Dupont, Jean becomes "Dupont, Jean".
  auto Quote = [](const std::string& V) {
    if (!V.empty() && V.front() != ' ' && V.back() != ' ' && V.find_first_of(",+=\"<>#;\n") == std::string::npos)
      return V;
    std::string Q = "\"";
    for (char C : V) Q += C == '"' ? std::string("\"\"") : std::string(1, C);
    return Q + "\"";
  };
  std::string Out;
  size_t At = Multiline.find('\n') + 1;  // after "subject="
  while (At < Multiline.size()) {
    size_t End = Multiline.find('\n', At);
    std::string Line = Multiline.substr(At, End - At);
    At = End == std::string::npos ? Multiline.size() : End + 1;
    // sep_multiline indents each relative name; a line that is blank after the indent is skipped.
    size_t First = Line.find_first_not_of(' ');
    if (First == std::string::npos) continue;
    Line = Line.substr(First);
    std::string Rdn;
    // openssl joins the attributes of one multivalued name with " + "; each is split at its first
    // '=', so a value holding '=' such as #42 Zoé = Ñandú stays whole.
    for (size_t From = 0;;) {
      size_t Plus = Line.find(" + ", From);
      std::string Item = Line.substr(From, Plus - From);
      size_t Eq = Item.find('=');
      auto It = Short.find(Item.substr(0, Eq));
      if (!Rdn.empty()) Rdn += " + ";
      Rdn += (It == Short.end() ? "OID." + Item.substr(0, Eq) : It->second) + "=" + Quote(Item.substr(Eq + 1));
      if (Plus == std::string::npos) break;
      From = Plus + 3;
    }
    Out += (Out.empty() ? "" : ", ") + Rdn;
  }
  return Out;
}

// For each subject openssl makes a self-signed certificate and prints the subject one relative
// name per line, with dotted OIDs and UTF-8 left unescaped (-esc_msb); CertNameText on the
// subject's DER must equal the X.500 string rebuilt from that print. The subjects carry quotes,
// commas, semicolons, angle brackets, a leading '#', '=' in a value, multivalued names, an OID
// with no short key, padding spaces and an escaped '+'.
TEST_F(WinSSPI, certificate_names_agree_with_openssl) {
  const char* Subjects[] = {
      "/C=FR/O=Hôpital \"Saint-Éloi\", Lyon/OU=Cardiologie+title=Médecin/CN=Dupont, Jean/emailAddress=j@h.fr",
      "/C=FR/ST=Île-de-France/L=Paris/O=Clinique; des <Lilas>/CN=#42 Zoé = Ñandú",
      "/C=FR/GN=Anaïs+SN=Lefèvre+CN=Anaïs Lefèvre/2.5.4.97=VATFR-123",
      "/CN= espace autour /O=a\\+b",
  };
  TestSupport::TempDir Dir;
  for (const char* Subject : Subjects) {
    auto Pem = Dir / "name.pem";
    // -multivalue-rdn makes an unescaped '+' in -subj join attributes into one relative name, and
    // -utf8 reads the accented letters as UTF-8.
    auto R = TestSupport::Run({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-days", "1", "-utf8",
                               "-multivalue-rdn", "-subj", Subject, "-keyout", (Dir / "name.key").string(), "-out",
                               Pem.string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    auto Lines = TestSupport::Run({"openssl", "x509", "-in", Pem.string(), "-noout", "-subject", "-nameopt",
                                   "utf8,sep_multiline,oid,-esc_msb"});
    std::string SubjectDer = NameDer(Pem.string(), 5);
    ASSERT_FALSE(SubjectDer.empty());
    EXPECT_EQ(CertNameText(SubjectDer, CERT_X500_NAME_STR), ExpectedX500(Lines.Out)) << Subject;
  }
}

// One subject in four forms. The expected strings put SN before G although -subj gives GN first,
// since each form follows the order in the certificate. REVERSE_FLAG puts the last relative name
// first and NO_PLUS_FLAG writes a multivalued name's attributes as separate comma-joined entries;
// the OID form writes dotted OIDs and the simple form only values, quoted alike.
TEST_F(WinSSPI, certificate_name_forms_and_flags) {
  TestSupport::TempDir Dir;
  auto R = TestSupport::Run({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-days", "1", "-utf8",
                             "-multivalue-rdn", "-subj", "/C=FR/O=Cabinet \"Le Pré\"/GN=Éve+SN=Roy/CN=Roy, Éve", "-keyout",
                             (Dir / "k").string(), "-out", (Dir / "c.pem").string()});
  ASSERT_EQ(R.Status, 0) << R.Err;
  std::string Der = NameDer((Dir / "c.pem").string(), 5);
  struct {
    uint32_t Type;
    std::string Text;
  } Cases[] = {
      {CERT_X500_NAME_STR, "C=FR, O=\"Cabinet \"\"Le Pré\"\"\", SN=Roy + G=Éve, CN=\"Roy, Éve\""},
      {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_PLUS_FLAG,
       "CN=\"Roy, Éve\", SN=Roy, G=Éve, O=\"Cabinet \"\"Le Pré\"\"\", C=FR"},
      {CERT_OID_NAME_STR, "2.5.4.6=FR, 2.5.4.10=\"Cabinet \"\"Le Pré\"\"\", 2.5.4.4=Roy + 2.5.4.42=Éve, 2.5.4.3=\"Roy, Éve\""},
      {CERT_SIMPLE_NAME_STR, "FR, \"Cabinet \"\"Le Pré\"\"\", Roy + Éve, \"Roy, Éve\""},
  };
  for (const auto& Case : Cases) EXPECT_EQ(CertNameText(Der, Case.Type), Case.Text) << Case.Type;
  // Empty input, the DER cut three bytes short, and a sequence with no content each give an empty
  // string rather than an error.
  EXPECT_EQ(CertNameText("", CERT_X500_NAME_STR), "");
  EXPECT_EQ(CertNameText(Der.substr(0, Der.size() - 3), CERT_X500_NAME_STR), "");
  EXPECT_EQ(CertNameText(std::string("\x30\x00", 2), CERT_X500_NAME_STR), "");
}

// ---- PKCS #12 files ----

// A PKCS #12 file made by openssl from the test PKI's software client
// certificate and the given further certificates.
std::string ExportPFX(const TestSupport::TempDir& Dir, const std::vector<std::string>& Extra, const std::string& Password,
                      bool Legacy) {
  // Extra certificates are taken from the test PKI in the given order, joined into one PEM file
  // and passed with -certfile; -legacy asks openssl for its older encryption.
  std::vector<std::string> Argv = {"openssl", "pkcs12", "-export", "-in", TestSupport::PKIFile("client.pem"),
                                   "-inkey", TestSupport::PKIFile("client.key"), "-passout", "pass:" + Password,
                                   "-out", (Dir / "out.p12").string()};
  if (!Extra.empty()) {
    std::string Chain;
    for (const std::string& Name : Extra) Chain += TestSupport::ReadFile(TestSupport::PKIFile(Name));
    TestSupport::WriteFile(Dir / "extra.pem", Chain);
    Argv.insert(Argv.end(), {"-certfile", (Dir / "extra.pem").string()});
  }
  if (Legacy) Argv.push_back("-legacy");
  TestSupport::RunResult R = TestSupport::Run(Argv);
  EXPECT_EQ(R.Status, 0) << R.Err;
  return TestSupport::ReadFile(Dir / "out.p12");
}

// The certificates openssl itself reads from the file, in its order.
std::vector<std::string> OpenSSLCertificates(const TestSupport::TempDir& Dir, const std::string& Password, bool Legacy) {
  // -nokeys writes only the certificates, and a file exported with -legacy needs -legacy again to
  // be read.
  std::vector<std::string> Argv = {"openssl", "pkcs12", "-in", (Dir / "out.p12").string(), "-nokeys",
                                   "-passin", "pass:" + Password, "-out", (Dir / "certs.pem").string()};
  if (Legacy) Argv.push_back("-legacy");
  TestSupport::RunResult R = TestSupport::Run(Argv);
  EXPECT_EQ(R.Status, 0) << R.Err;
  return TestSupport::CertificatesDER(Dir / "certs.pem");
}

// Each case exports the client certificate and key with some chain; PFXImportCertStore must list
// the same certificates in openssl's order, one more than the extras, with KeyCertificate indexing
// the one equal to client.pem. The password holds a space and a non-ASCII letter, so its encoding
// must agree with openssl's.
TEST_F(WinSSPI, pkcs12_files_give_their_certificates_and_the_key_holder) {
  struct TCase {
    std::vector<std::string> Extra;
    bool Legacy;
  };
  const TCase Cases[] = {
      {{"ca-personnes.pem", "root-ca.pem"}, false},
      {{"root-ca.pem", "ca-personnes.pem"}, false},
      {{}, false},
      {{"ca-personnes.pem", "root-ca.pem"}, true},
  };
  const std::string Holder = TestSupport::CertificatesDER(TestSupport::PKIFile("client.pem")).at(0);
  for (const TCase& C : Cases) {
    // The trace value is the count of extras plus 10 for legacy: 2, 2, 0 and 12 for the four
    // cases.
    SCOPED_TRACE(C.Extra.size() + C.Legacy * 10);
    TestSupport::TempDir Dir;
    const std::string Password = "mot de passe é";
    std::string File = ExportPFX(Dir, C.Extra, Password, C.Legacy);
    TPFXContent Content;
    std::string Error;
    ASSERT_TRUE(PFXImportCertStore(File, Password, Content, Error)) << Error;
    EXPECT_EQ(Error, "");
    EXPECT_EQ(Content.Certificates, OpenSSLCertificates(Dir, Password, C.Legacy));
    ASSERT_EQ(Content.Certificates.size(), C.Extra.size() + 1);
    ASSERT_GE(Content.KeyCertificate, 0);
    EXPECT_EQ(Content.Certificates[size_t(Content.KeyCertificate)], Holder);
  }
}

// The reason is looked for as a substring of Error, so a message with more detail still passes.
TEST_F(WinSSPI, pkcs12_files_refused_with_the_reason) {
  TestSupport::TempDir Dir;
  std::string File = ExportPFX(Dir, {"ca-personnes.pem", "root-ca.pem"}, "secret", false);
  struct TCase {
    std::string Data, Password, Error;
  };
  const TCase Cases[] = {
      {File, "autre", "Le mot de passe est incorrect."},
      {File.substr(0, File.size() / 2), "secret", "Le fichier n'est pas un certificat PKCS#12 lisible."},
      {std::string(MaxPFXSize + 1, '0'), "secret", "Le fichier dépasse 1 Mio."},
      {"", "secret", "Le fichier est vide."},
  };
  for (const TCase& C : Cases) {
    TPFXContent Content;
    // Preset to a stale index: each refusal must set KeyCertificate back to -1 and leave
    // Certificates empty.
    Content.KeyCertificate = 7;
    std::string Error;
    EXPECT_FALSE(PFXImportCertStore(C.Data, C.Password, Content, Error));
    EXPECT_NE(Error.find(C.Error), std::string::npos) << Error;
    EXPECT_TRUE(Content.Certificates.empty());
    EXPECT_EQ(Content.KeyCertificate, -1);
  }
  // The same file with its password still opens after a refusal on this thread.
  TPFXContent Content;
  std::string Error;
  EXPECT_TRUE(PFXImportCertStore(File, "secret", Content, Error)) << Error;
}

// Files asking for 2^31 - 1 iterations (minutes of key derivation each) are
// refused before any key is derived. They are openssl's own export edited in
// one count, and openssl reads them whole otherwise: the MAC's case without
// checking the MAC, the key's case (its MAC made anew) without decrypting
// the key.
TEST_F(WinSSPI, pkcs12_files_asking_huge_iteration_counts_are_refused_unopened) {
  TestSupport::TempDir Dir;
  ExportPFX(Dir, {"ca-personnes.pem", "root-ca.pem"}, "secret", false);
  const std::string TooMany =
      "Le fichier demande un calcul de clé démesuré (plus de 10 000 000 d'itérations) : il n'est pas ouvert.";
  struct TCase {
    std::string Edit;  // "": the file as exported
    std::vector<std::string> OpenSSLReads;
    std::string OpenSSLSays, Error;
  };
  // openssl must read each file with the listed options: -nomacver skips the MAC check and -nokeys
  // avoids decrypting the key, so the edited count is only printed. The unedited file is the
  // control and opens with its three certificates.
  const TCase Cases[] = {
      {"", {"-info", "-noout"}, "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 2048", ""},
      {"mac", {"-info", "-noout", "-nomacver"}, "MAC: sha256, Iteration 2147483647", TooMany},
      {"key", {"-info", "-nokeys"}, "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 2147483647", TooMany},
  };
  const std::string Script = TestSupport::ReadFile(TestSupport::Fixture("schannel/pkcs12_iterations.py"));
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Edit);
    // Names built from the edit tag (edited.p12, macedited.p12, keyedited.p12) keep the cases
    // apart in one directory.
    const std::string File = (Dir / (C.Edit + "edited.p12")).string();
    if (C.Edit.empty()) {
      std::filesystem::copy_file(Dir / "out.p12", File);
    } else {
      const TestSupport::RunResult Edited =
          TestSupport::RunPython(Script, {(Dir / "out.p12").string(), File, C.Edit, "secret"});
      ASSERT_EQ(Edited.Status, 0) << Edited.Err;
    }
    std::vector<std::string> Argv = {"openssl", "pkcs12", "-in", File, "-passin", "pass:secret", "-out", "/dev/null"};
    Argv.insert(Argv.end(), C.OpenSSLReads.begin(), C.OpenSSLReads.end());
    const TestSupport::RunResult Read = TestSupport::Run(Argv);
    ASSERT_EQ(Read.Status, 0) << Read.Err;
    // -info prints each part's scheme and iteration count on stderr, searched for the line the
    // case expects.
    EXPECT_NE(Read.Err.find(C.OpenSSLSays), std::string::npos) << Read.Err;

    TPFXContent Content;
    std::string Error;
    EXPECT_EQ(PFXImportCertStore(TestSupport::ReadFile(File), "secret", Content, Error), C.Error.empty());
    EXPECT_EQ(Error, C.Error);
    EXPECT_EQ(Content.Certificates.size(), C.Error.empty() ? 3u : 0u);
  }
}

}  // namespace
