// The REST form decoding, fed a raw multipart/form-data body as the server
// reads it, against Python's email parser over the same body: every field of
// a document to file holds what Python reads for the last part of that name.
#include <QtTest>

#include <sstream>

#include "Carvelin.REST.Decode.h"
#include "TestSupport.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.UTF8.Utils.h"

using namespace Carvelin;

namespace {

// The boundary XyZ matches the "--XyZ" delimiters that Part writes.
constexpr const char* FormType = "multipart/form-data; boundary=XyZ";
// The order must match OurFields' table, because the script prints fields in argument order and
// the two outputs are compared as text.
const QStringList Fields{"Titre", "Comment", "LocalPath", "File", "TypeDoc", "DateDoc", "Cadre", "Confidentialite"};

// Prints the number of parts, whether the closing delimiter was found, then
// "name hex" for each field asked: the last part of that name (without regard
// to case), dates as "yyyy-mm-dd hh:nn:ss".
constexpr std::string_view PythonScript = R"(
import sys, datetime, email, email.errors
from email import policy
body = sys.stdin.buffer.read()
head = sys.argv[1].encode() + b'\r\n\r\n'
msg = email.message_from_bytes(b'Content-Type: ' + head + body, policy=policy.compat32)
fields = {}
for part in msg.get_payload():
    name = part.get_param('name', header='content-disposition')
    if name is not None:
        fields[name.lower()] = part.get_payload(decode=True) or b''
closed = not any(isinstance(d, email.errors.CloseBoundaryNotFoundDefect) for d in msg.defects)
print(len(msg.get_payload()), int(closed))
for name in sys.argv[2:]:
    value = fields.get(name.lower(), b'')
    if name == 'DateDoc' and value:
        value = datetime.datetime.fromisoformat(value.decode()).strftime('%Y-%m-%d %H:%M:%S').encode()
    print(name, value.hex())
)";

// Converts bytes to hex so that binary values and empty values compare line by line. An empty
// value gives an empty string, so its line reads "Name ".
std::string Hex(std::string_view S) { return TestSupport::ToHex(S); }

// Our reading in the script's notation, after its first line.
std::string OurFields(const TPutDocument& D) {
  // A DateDoc of 0 means no date and gives an empty value, matching Python's b'' for an absent
  // field. Otherwise the date uses the script's format, for example "2024-01-31 08:30:00".
  const std::string Date =
      D.DateDoc == 0 ? "" : Vantrel::FormatDateTime("yyyy-mm-dd hh:nn:ss", Vantrel::TDateTime(D.DateDoc));
  const std::pair<const char*, std::string> Values[] = {
      {"Titre", D.Titre}, {"Comment", D.Comment}, {"LocalPath", D.LocalPath}, {"File", D.File},
      {"TypeDoc", D.TypeDoc}, {"DateDoc", Date}, {"Cadre", D.Cadre},
      {"Confidentialite", D.Confidentialite}};
  std::string Out;
  // Each line is "Name hex"; for example, Titre "T" gives "Titre 54\n".
  for (const auto& [Name, Value] : Values) Out += std::string(Name) + " " + Hex(Value) + "\n";
  return Out;
}

// Builds one part: the delimiter, the disposition line, any extra headers (each ending in CRLF), a
// blank line, then the content and a CRLF. For example, Part("name=\"A\"", "v") gives
// "--XyZ\r\nContent-Disposition: form-data; name=\"A\"\r\n\r\nv\r\n".
std::string Part(const std::string& Disposition, const std::string& Content, const std::string& Headers = "") {
  return "--XyZ\r\nContent-Disposition: form-data; " + Disposition + "\r\n" + Headers + "\r\n" + Content + "\r\n";
}

// Count Titre parts followed by the closing delimiter, used to find the part limit: 500 are read
// and 501 are refused.
std::string Parts(int Count) {
  std::string Body;
  for (int I = 0; I < Count; ++I) Body += Part("name=\"Titre\"", "t" + std::to_string(I));
  return Body + "--XyZ--\r\n";
}

}  // namespace

class TRESTDecodeTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row: a body, whether we refuse it (a 400), and the fields Python
  // reads that we leave empty.
  void forms_read_as_python_reads_them_data() {
    QTest::addColumn<QByteArray>("Body");
    QTest::addColumn<bool>("Refused");
    QTest::addColumn<QStringList>("Unread");
    // The file holds all 256 byte values, then random bytes, then lines that only resemble
    // delimiters ("--XyZx", "--XyZ-"), which must not split the part.
    std::string Binary;
    for (int I = 0; I < 256; ++I) Binary += char(I);
    Binary += TestSupport::RandomBytes(4000, 7) + "\r\n--XyZx\r\n--XyZ-\r\n\r\n";
    const std::string File = Part("name=\"File\"; filename=\"cr.pdf\"", Binary,
                                  "Content-Type: application/octet-stream\r\n");
    auto Row = [](const char* Name, const std::string& Body, bool Refused = false, QStringList Unread = {}) {
      QTest::newRow(Name) << QByteArray::fromStdString(Body) << Refused << Unread;
    };
    // An unnamed part and an unknown name are ignored by both parsers; an empty Comment still
    // compares equal.
    Row("several parts",
        Part("name=\"Titre\"", "Compte rendu H\xC3\xA9l\xC3\xA8ne") + Part("name=\"TypeDoc\"", "11488-4") +
            Part("name=\"Cadre\"", "AMBULATOIRE") + Part("name=\"Confidentialite\"", "2") +
            Part("name=\"DateDoc\"", "2024-01-31 08:30:00") + Part("name=\"Comment\"", "") +
            "--XyZ\r\nContent-Type: text/plain\r\n\r\nwithout a name\r\n" + Part("name=\"Inconnu\"", "x") +
            "--XyZ--\r\n");
    // Names match without regard to case, and the later part wins, so Titre reads "second".
    Row("names in any case, the last one wins",
        Part("name=\"titre\"", "first") + Part("name=\"TITRE\"", "second") + "--XyZ--\r\n");
    // The name must be a quoted string, as browsers and curl write it.
    Row("unquoted name", Part("name=\"Titre\"", "T") + Part("name=Comment", "note") + "--XyZ--\r\n", false,
        {"Comment"});
    Row("file with every byte and delimiter look-alikes", Part("name=\"Titre\"", "T") + File + "--XyZ--\r\n");
    // CRLFs inside a value are kept; only the CRLF before a delimiter belongs to the delimiter.
    // This body also ends without a CRLF after "--XyZ--".
    Row("line breaks inside values",
        Part("name=\"LocalPath\"", "ligne 1\r\nligne 2\r\n\r\n") + Part("name=\"File\"", "\r\n%PDF\r\n") +
            "--XyZ--");
    // With no closing delimiter, Python reads 2 parts and reports the body as unclosed ("2 0").
    Row("closing delimiter missing", Part("name=\"Titre\"", "T") + Part("name=\"Comment\"", "cut"), true);
    Row("500 parts", Parts(500));
    Row("501 parts", Parts(501), true);
  }
  void forms_read_as_python_reads_them() {
    QFETCH(QByteArray, Body);
    QFETCH(bool, Refused);
    QFETCH(QStringList, Unread);
    // The script's argv holds the content type first, then the field names in Fields order.
    std::vector<std::string> Args{FormType};
    for (const QString& F : Fields) Args.push_back(F.toStdString());
    const auto Py = TestSupport::RunPython(PythonScript, Args, Body.toStdString());
    QVERIFY2(Py.Status == 0, Py.Err.c_str());
    // The first line is "parts closed", for example "8 1"; the remaining lines are fields in
    // OurFields' notation.
    const size_t EndOfFirst = Py.Out.find('\n');
    const std::string PyShape = Py.Out.substr(0, EndOfFirst);
    std::string PyFields = Py.Out.substr(EndOfFirst + 1);

    TPutDocument Doc;
    try {
      DecodeParams("", FormType, Body.toStdString(), Doc);
    } catch (const ERESTRequest& E) {
      QVERIFY2(Refused, E.what());
      // Python reads what we refuse: every part, flagging a cut body.
      QVERIFY(PyShape == "501 1" || PyShape == "2 0");
      return;
    }
    QVERIFY(!Refused);
    QVERIFY(PyShape.ends_with(" 1"));
    // Each unread field has its hex erased from Python's line, so "Comment 6e6f7465" becomes
    // "Comment ", which matches our empty value.
    for (const QString& Name : Unread) {
      const std::string Line = "\n" + Name.toStdString() + " ";
      // The prepended "\n" lets the first line match too. Since the Line also starts with "\n", At
      // is where the name starts in PyFields, and ValueAt is just past "Name ".
      const size_t At = ("\n" + PyFields).find(Line);
      QVERIFY(At != std::string::npos);
      const size_t ValueAt = At + Line.size() - 1;
      const size_t End = PyFields.find('\n', ValueAt);
      QVERIFY(End > ValueAt);  // Python reads a value
      PyFields.erase(ValueAt, End - ValueAt);
    }
    QCOMPARE(QString::fromStdString(OurFields(Doc)), QString::fromStdString(PyFields));
  }

  // One check for the query and the form's text fields: what XML 1.0 cannot
  // carry is refused; a file's bytes are not text.
  void text_fields_refuse_what_xml_cannot_carry_data() {
    QTest::addColumn<QByteArray>("Query");
    QTest::addColumn<QByteArray>("Body");
    QTest::addColumn<bool>("Refused");
    auto Row = [](const char* Name, const std::string& Query, const std::string& Body, bool Refused) {
      QTest::newRow(Name) << QByteArray::fromStdString(Query) << QByteArray::fromStdString(Body) << Refused;
    };
    // The file bytes NUL, 0x01 and 0xFF would fail any text check, so an accepted row shows that
    // file content is not checked as text.
    auto Form = [](const std::string& Comment) {
      return Part("name=\"Comment\"", Comment) + Part("name=\"File\"", std::string("\0\x01\xff", 3)) + "--XyZ--\r\n";
    };
    // Accepted query values include encoded é and è, a '+' and an encoded TAB; the Comment
    // includes a four-byte emoji.
    Row("plain text", "LocalPath=H%C3%A9l%C3%A8ne+%09x", Form("ligne 1 ligne 2 \xF0\x9F\x98\x80"), false);
    Row("nul in query", "Titre=A%00B", "", true);
    Row("control in query", "Titre=A%1FB", "", true);
    Row("latin-1 in query", "Titre=%E9", "", true);
    Row("U+FFFE in query", "Titre=%EF%BF%BE", "", true);
    Row("control in a field", "", Form("a\x01b"), true);
    Row("unit separator in a field", "", Form("a\x1f"), true);
    Row("invalid utf-8 in a field", "", Form("caf\xe9"), true);
    Row("surrogate in a field", "", Form("\xed\xa0\x80"), true);
  }
  void text_fields_refuse_what_xml_cannot_carry() {
    QFETCH(QByteArray, Query);
    QFETCH(QByteArray, Body);
    QFETCH(bool, Refused);
    TPutDocument Doc;
    std::string Error;
    try {
      // The form content type is passed only when a body is given, so query-only rows decode the
      // query alone.
      DecodeParams(Query.toStdString(), Body.isEmpty() ? "" : FormType, Body.toStdString(), Doc);
    } catch (const ERESTRequest& E) {
      Error = E.what();
    }
    // Every refusal in this table carries the same message, "Requête invalide", with no field
    // named.
    QCOMPARE(QString::fromStdString(Error), Refused ? QStringLiteral("Requête invalide") : QString());
    // For accepted rows, the file's three bytes come through unchanged.
    if (!Refused) QCOMPARE(Doc.File, std::string("\0\x01\xff", 3));
  }

  // Every host text a route stores or acts on (HostTextFields, in each
  // record a route reads) is one line of at most MaxHostText characters:
  // control characters, line and paragraph separators and format characters
  // (direction marks and controls) are refused by name; the joiners a name
  // may need are kept.
  void host_texts_are_bounded_single_lines_data() {
    QTest::addColumn<QString>("Route");
    QTest::addColumn<QString>("Field");
    QTest::addColumn<QByteArray>("Value");
    QTest::addColumn<bool>("Refused");
    // Each route, with the text fields it must check.
    const std::pair<const char*, QStringList> Routes[] = {{"PUT /patients/{ins}/documents/{ext}", {"Titre", "Comment"}},
                                                          {"GET /patients", {"Nom", "Prenom"}},
                                                          {"GET /patients/insi", {"Nom", "Prenom"}}};
    std::string Longest;
    // MaxHostText copies of é, two bytes each. The limit therefore counts characters, not bytes:
    // 2×MaxHostText bytes pass, while MaxHostText+1 'a's are refused.
    for (size_t I = 0; I < MaxHostText; ++I) Longest += "\xC3\xA9";
    const std::tuple<const char*, std::string, bool> Values[] = {
        {"names and signs", "Compte rendu D'ARC-\xC3\x9Cnal \xF0\x9F\x98\x80 (2/3)", false},
        {"longest", Longest, false},
        {"joiners", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7 \xD9\x85\xE2\x80\x8C\xD9\x8A", false},
        {"one character too many", std::string(MaxHostText + 1, 'a'), true},
        {"CR LF", "T-A\r\nX-Evil: 1", true},
        {"LF", "a\nb", true},
        {"TAB", "a\tb", true},
        {"DEL", "a\x7f" "b", true},
        {"C1 next line", "a\xC2\x85" "b", true},
        {"U+2028 line separator", "a\xE2\x80\xA8" "b", true},
        {"U+2029 paragraph separator", "a\xE2\x80\xA9" "b", true},
        {"U+200E left-to-right mark", "a\xE2\x80\x8E" "b", true},
        {"U+200F right-to-left mark", "\xE2\x80\x8F" "fdp.exe", true},
        {"U+061C Arabic letter mark", "a\xD8\x9C" "b", true},
        {"U+FEFF zero-width no-break space", "a\xEF\xBB\xBF" "b", true},
        {"U+E0041 tag", "a\xF3\xA0\x81\x81" "b", true},
        {"U+202A", "a\xE2\x80\xAA" "b", true},
        {"U+202E", "\xE2\x80\xAE" "fdp.exe", true},
        {"U+2066", "a\xE2\x81\xA6" "b", true},
        {"U+2069", "a\xE2\x81\xA9" "b", true}};
    // Rows form the full product of routes, their fields and the values; for example, "GET
    // /patients Nom LF".
    for (const auto& [Route, Checked] : Routes)
      for (const QString& Field : Checked)
        for (const auto& [Name, Value, Refused] : Values)
          QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3").arg(QLatin1String(Route), Field, QLatin1String(Name))))
              << Route << Field << QByteArray::fromStdString(Value) << Refused;
  }
  void host_texts_are_bounded_single_lines() {
    QFETCH(QString, Route);
    QFETCH(QString, Field);
    QFETCH(QByteArray, Value);
    QFETCH(bool, Refused);
    // The record the route reads, and its host text fields: all of them are in the table.
    const auto Decode = [&]<class T>(T Record, QStringList Expected) {
      // Lists the record's fields that appear in HostTextFields and compares them with Expected,
      // so a record gaining a host text field fails here until the table names it.
      QStringList Checked;
      for (const Vantrel::TRecordField& F : Vantrel::TypeInfo<T>()->Fields)
        if (std::ranges::find(HostTextFields, F.Name) != std::end(HostTextFields))
          Checked << QString::fromUtf8(F.Name.data(), qsizetype(F.Name.size()));
      QCOMPARE(Checked, Expected);
      // The value goes through the query percent-encoded, so every byte reaches the decoder.
      const std::string Query = Field.toStdString() + "=" + QUrl::toPercentEncoding(QString::fromUtf8(Value)).toStdString();
      std::string Error;
      try {
        DecodeParams(Query, "", "", Record);
        // The same text as a form field, where the route takes one.
        if constexpr (std::is_same_v<T, TPutDocument>)
          DecodeParams("", FormType, Part("name=\"" + Field.toStdString() + "\"", Value.toStdString()) + "--XyZ--\r\n",
                       Record);
      } catch (const ERESTRequest& E) {
        Error = E.what();
      }
      // A refusal names the field: "<Field> invalide".
      QCOMPARE(QString::fromStdString(Error), Refused ? Field + QStringLiteral(" invalide") : QString());
    };
    if (Route.startsWith(QLatin1String("PUT")))
      Decode(TPutDocument(), {"Titre", "Comment"});
    else if (Route.endsWith(QLatin1String("insi")))
      Decode(TQueryPatientINSi(), {"Nom", "Prenom"});
    else
      Decode(TQueryPatients(), {"Nom", "Prenom"});
  }

  // Over every code point, a host text refuses exactly what Python's
  // Unicode database calls a control, a format character (but the two
  // joiners) or a line or paragraph separator. Code points Python knows as
  // unassigned are left out, as another Unicode version may assign them.
  void host_texts_refuse_what_python_calls_hidden() {
    // Python prints its Unicode version, then one "start kind" line each time the kind changes.
    // The kind is '-' for unassigned or surrogate code points, 'S' for shown (including ZWNJ and
    // ZWJ), and 'R' for refused.
    constexpr std::string_view Script = R"(
import sys, unicodedata
print(unicodedata.unidata_version)
runs, last = [], None
for c in range(0x110000):
    cat = unicodedata.category(chr(c))
    kind = '-' if cat in ('Cn', 'Cs') else 'S' if c in (0x200C, 0x200D) or cat not in ('Cc', 'Cf', 'Zl', 'Zp') else 'R'
    if kind != last:
        runs.append('%x %s' % (c, kind))
        last = kind
print('\n'.join(runs))
)";
    const auto Py = TestSupport::RunPython(Script);
    QVERIFY2(Py.Status == 0, Py.Err.c_str());
    std::istringstream Lines(Py.Out);
    std::string Version;
    std::getline(Lines, Version);
    std::vector<std::pair<uint32_t, char>> Runs;
    // The hex start becomes the run's first code point, and the line's last character gives its
    // kind.
    for (std::string Line; std::getline(Lines, Line);)
      Runs.emplace_back(uint32_t(std::stoul(Line, nullptr, 16)), Line.back());
    // Fewer runs would mean the script's output was cut short.
    QVERIFY(Runs.size() > 100);
    int Refused = 0;
    for (size_t R = 0; R < Runs.size(); ++R) {
      // A run ends where the next one begins, and the last run ends at 0x110000.
      const uint32_t End = R + 1 < Runs.size() ? Runs[R + 1].first : 0x110000;
      if (Runs[R].second == '-') continue;
      for (uint32_t C = Runs[R].first; C < End; ++C) {
        // The code point is placed between "a" and "b" so that it is checked inside a text, not
        // only at its edges.
        std::string Text = "a";
        Vantrel::AppendUTF8(Text, C);
        Text += "b";
        const bool Shown = Runs[R].second == 'S';
        Refused += !Shown;
        // The failure names the code point, Python's Unicode version and the kind Python expected.
        if (IsHostText(Text) != Shown)
          QFAIL(qPrintable(QStringLiteral("U+%1: Python's Unicode %2 says %3")
                               .arg(C, 4, 16, QLatin1Char('0'))
                               .arg(QString::fromStdString(Version), Shown ? "shown" : "refused")));
      }
    }
    // The 65 controls, the 2 separators and the format characters.
    QVERIFY(Refused > 67 + 100);
  }

  // The birthplace of an identity search is a code or nothing, never a text.
  void birthplace_is_a_code_data() {
    QTest::addColumn<QByteArray>("Lieu");
    QTest::addColumn<bool>("Refused");
    // An absent Lieu is accepted; a value must be five digits or 2A/2B followed by three digits,
    // in upper case.
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("commune") << QByteArray("75056") << false;
    QTest::newRow("Corsica A") << QByteArray("2A004") << false;
    QTest::newRow("Corsica B") << QByteArray("2B033") << false;
    QTest::newRow("four digits") << QByteArray("7505") << true;
    QTest::newRow("six digits") << QByteArray("750560") << true;
    QTest::newRow("lower-case Corsica") << QByteArray("2a004") << true;
    QTest::newRow("name and code") << QByteArray("Paris (75056)") << true;
    QTest::newRow("line break") << QByteArray("75056\r\nX: 1") << true;
    QTest::newRow("DEL") << QByteArray("7505\x7f") << true;
    QTest::newRow("C1 control") << QByteArray("750\xC2\x85" "6") << true;
    QTest::newRow("U+202E") << QByteArray("\xE2\x80\xAE" "65057") << true;
    QTest::newRow("1001 characters") << QByteArray(1001, '7') << true;
  }
  void birthplace_is_a_code() {
    QFETCH(QByteArray, Lieu);
    QFETCH(bool, Refused);
    TQueryPatientINSi Query;
    std::string Error;
    try {
      // Nom is set so that only Lieu decides the result, and the value is percent-encoded whole.
      DecodeParams("Nom=MARTIN&Lieu=" + QUrl::toPercentEncoding(QString::fromUtf8(Lieu)).toStdString(), "", "", Query);
    } catch (const ERESTRequest& E) {
      Error = E.what();
    }
    QCOMPARE(QString::fromStdString(Error), Refused ? QStringLiteral("Lieu invalide") : QString());
    // An accepted Lieu is stored exactly as it was sent.
    if (!Refused) QCOMPARE(Query.Lieu, Lieu.toStdString());
  }

  // A file is filed only when its content is what its extension names.
  void put_content_must_match_its_extension_data() {
    QTest::addColumn<QString>("Ext");
    QTest::addColumn<QByteArray>("Content");
    QTest::addColumn<bool>("Accepted");
    auto Row = [](const char* Name, const char* Ext, const std::string& Content, bool Accepted) {
      QTest::newRow(Name) << Ext << QByteArray::fromStdString(Content) << Accepted;
    };
    // The rows use each format's well-known leading signature: "%PDF-", FF D8 FF for JPEG, the PNG
    // signature, and "II*\0" for TIFF.
    const std::string Pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj";
    const std::string Jpeg("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);
    const std::string Png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    Row("pdf", "pdf", Pdf, true);
    Row("text as pdf", "pdf", "Compte rendu en texte", false);
    Row("jpeg as pdf", "pdf", Jpeg, false);
    Row("rtf", "rtf", "{\\rtf1\\ansi x}", true);
    Row("text as rtf", "rtf", "rtf", false);
    Row("jpeg", "jpg", Jpeg, true);
    Row("png as jpeg", "jpg", Png, false);
    Row("tiff", "tif", std::string("II*\0\x08\0\0\0", 8), true);
    Row("pdf as tiff", "tif", Pdf, false);
    Row("text", "txt", "Compte rendu\r\nBM et I I sont du texte", true);
    Row("pdf as text", "txt", Pdf, false);
    // A NUL byte makes content with a txt extension count as binary.
    Row("binary as text", "txt", std::string("abc\0def", 7), false);
    Row("png as text", "txt", Png, false);
    Row("xml", "xml", "<?xml version=\"1.0\"?><ClinicalDocument/>", true);
    // XML is accepted without a declaration, even after a UTF-8 byte order mark and a line break.
    Row("xml without declaration", "xml", "\xEF\xBB\xBF\r\n<ClinicalDocument/>", true);
    Row("pdf as xml", "xml", Pdf, false);
    Row("text as xml", "xml", "texte", false);
  }
  void put_content_must_match_its_extension() {
    QFETCH(QString, Ext);
    QFETCH(QByteArray, Content);
    QFETCH(bool, Accepted);
    TPutDocument Doc;
    // The other required fields are set so that only the content-versus-extension check can
    // refuse, with "Invalide format".
    Doc.Titre = "CR";
    Doc.File = Vantrel::TBytes(Content.toStdString());
    Doc.TypeDoc = "11488-4";
    Doc.Cadre = "AMBULATOIRE";
    QCOMPARE(QString::fromStdString(CheckPutDocument(Doc, Ext.toStdString())),
             Accepted ? QString() : QStringLiteral("Invalide format"));
  }

  // The confidentiality is absent or one digit from 0 to 3: anything else
  // is refused, never read as 0 (a document shown to everyone).
  void confidentiality_is_one_digit_data() {
    QTest::addColumn<QString>("Value");
    QTest::addColumn<int>("Bits");  // -1: refused
    QTest::newRow("absent") << "" << 0;
    QTest::newRow("hidden from the patient") << "2" << 2;
    QTest::newRow("both") << "3" << 3;
    QTest::newRow("out of range") << "4" << -1;
    QTest::newRow("decimal") << "2.0" << -1;
    QTest::newRow("leading zero") << "02" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("word") << "deux" << -1;
  }
  void confidentiality_is_one_digit() {
    QFETCH(QString, Value);
    QFETCH(int, Bits);
    TPutDocument Doc;
    // The Confidentialite part is left out for the "absent" row.
    const std::string Form = Part("name=\"Titre\"", "CR") + Part("name=\"File\"", "%PDF-1.4 x") +
                             Part("name=\"TypeDoc\"", "11488-4") + Part("name=\"Cadre\"", "AMBULATOIRE") +
                             (Value.isEmpty() ? "" : Part("name=\"Confidentialite\"", Value.toStdString())) +
                             "--XyZ--\r\n";
    // Decoding accepts every one of these values; the refusal comes only from CheckPutDocument.
    DecodeParams("", FormType, Form, Doc);
    const std::string Error = CheckPutDocument(Doc, "pdf");
    QCOMPARE(QString::fromStdString(Error), Bits < 0 ? QStringLiteral("Confidentialité invalide") : QString());
    // An accepted value gives its digit as bits; for example, "3" gives 3 and an absent value
    // gives 0.
    if (Bits >= 0) QCOMPARE(ConfidentialiteOf(Doc), uint32_t(Bits));
  }
};

QTEST_MAIN(TRESTDecodeTest)
#include "Carvelin.REST.Decode.peer.moc"
