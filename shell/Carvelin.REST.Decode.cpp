/*
 * Checks and decodes what a REST request sends. The query string and a form-encoded body have
 * their bytes checked first: they must be UTF-8 of characters XML can carry. Only then is the
 * record filled by field name, the query before the body. Every UTF-8 text field is checked again
 * once filled, and the host text fields and "Lieu" get stricter checks. Apart from that, path
 * segments are split, an INS segment is read, and a document to file is checked, its extension
 * against its content's signature.
 */
#include "Carvelin.REST.Decode.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "Talven.Carvelin.Utils.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.Mime.Decoder.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.URL.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.Winapi.BCrypt.h"

namespace Carvelin {

namespace {

constexpr const char* InvalidText = "Requête invalide";

// UTF-8 made only of the characters XML 1.0 can carry (§2.2): what the
// service would refuse is refused here, with a clear answer.
bool IsXMLText(std::string_view S) {
  while (!S.empty()) {
    uint32_t C = 0;
    // A length of 0 means no character could be read there: the text is refused.
    const size_t Length = Vantrel::ReadUTF8(S, C);
    if (Length == 0) return false;
    // Surrogates (U+D800 to U+DFFF), U+FFFE and U+FFFF fall outside every range, as do controls
    // other than tab, line feed and carriage return.
    const bool Allowed = C == 0x9 || C == 0xA || C == 0xD || (C >= 0x20 && C <= 0xD7FF) ||
                         (C >= 0xE000 && C <= 0xFFFD) || C >= 0x10000;
    if (!Allowed) return false;
    S.remove_prefix(Length);
  }
  return true;
}

// The URL decoder reads bytes that are not UTF-8 as Windows-1252; a host
// program must send UTF-8, so such a query is refused instead of guessed.
// The decoded bytes may hold a PIN: wiped.
void DecodeQuery(std::string_view Query, void* Record, const Vantrel::TTypeInfo* Type) {
  // The check runs on a decoded copy, wiped before any throw, so a refused PIN leaves no copy
  // behind; the record itself is filled from the still-encoded query.
  std::string Bytes = Vantrel::URL::DecodeBytes(Query);
  const bool Valid = IsXMLText(Bytes);
  Vantrel::WipeBytes(Bytes);
  if (!Valid) throw ERESTRequest(InvalidText);
  Vantrel::URLDecodeParams(Query, Record, Type);
}

// Every text field as filled (a form's entities decoded), by the same rule.
void CheckTextFields(const void* Record, const Vantrel::TTypeInfo* Type) {
  for (const Vantrel::TRecordField& Field : Type->Fields) {
    // Only UTF-8 string fields are checked; a byte field such as a document's File is not.
    if (Vantrel::ClassifyType(Field.TypeInfo()) != Vantrel::TTypeDetail::dtUTF8String) continue;
    if (!IsXMLText(*static_cast<const std::string*>(Field.Data(Record)))) throw ERESTRequest(InvalidText);
  }
}

}  // namespace

std::vector<std::string> SplitPath(std::string_view Path) {
  std::vector<std::string> Parts;
  // Each slash ends a part; on the last pass Slash is npos, and substr clamps the huge length to
  // the rest, so "/a/" gives "", "a", "".
  for (size_t Start = 0;;) {
    const size_t Slash = Path.find('/', Start);
    Parts.emplace_back(Path.substr(Start, Slash - Start));
    if (Slash == std::string_view::npos) return Parts;
    Start = Slash + 1;
  }
}

bool ParseINS(std::string_view Segment, std::string& INS, char& INSType) {
  // Any other length is refused before the INS's key is checked.
  if (Segment.size() != 15 && Segment.size() != 16) return false;
  INS = Segment.substr(0, 15);
  INSType = Segment.size() == 16 ? Segment[15] : '?';
  return Vantrel::IsValidNIR(INS);
}

void DecodeParams(std::string_view Query, std::string_view ContentType, std::string_view Body, void* Record,
                  const Vantrel::TTypeInfo* Type) {
  // The query goes first, so a field also sent in the body takes the body's value.
  DecodeQuery(Query, Record, Type);
  if (Vantrel::StartsText("application/x-www-form-urlencoded", ContentType)) {
    DecodeQuery(Body, Record, Type);
  } else if (Vantrel::StartsText("multipart/form-data", ContentType)) {
    Vantrel::TMimeDecoder Decoder;
    // The decoder's own message when it gives one, else a fixed text.
    if (!Decoder.Decode(Body)) throw ERESTRequest(Decoder.Error.empty() ? "Formulaire illisible" : Decoder.Error);
    Decoder.GetFormDataType(Record, Type);
  }
  // Multipart fields never pass through DecodeQuery, so the XML rule is applied here to every text
  // field, whatever filled it.
  CheckTextFields(Record, Type);
  if (std::string Refused = CheckHostTexts(Record, Type); !Refused.empty()) throw ERESTRequest(Refused);
}

namespace {

// Unicode 14's format characters (general category Cf), as sorted closed ranges.
constexpr std::pair<char32_t, char32_t> FormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}};
// upper_bound below needs the ranges sorted by their start; an out-of-order edit fails to compile.
static_assert(std::ranges::is_sorted(FormatCharacters));

}  // namespace

bool IsShownCharacter(char32_t C) {
  const bool Control = C < 0x20 || (C >= 0x7F && C <= 0x9F);
  if (Control || C == 0x2028 || C == 0x2029) return false;
  if (C == 0x200C || C == 0x200D) return true;  // the joiners
  // The first range starting after C is found; only the range before it can hold C. For C =
  // U+200E, After is {0x202A, 0x202E}, the one before is {0x200B, 0x200F}, and 0x200E ≤ 0x200F, so
  // it is hidden. For C = 'A' (0x41), After is the first range: shown.
  const auto* After = std::ranges::upper_bound(FormatCharacters, C, {}, &std::pair<char32_t, char32_t>::first);
  return After == std::begin(FormatCharacters) || C > std::prev(After)->second;
}

bool IsHostText(std::string_view Text) {
  // Characters counts those already read, so a text with a 1001st character is refused when that
  // character is reached, and exactly 1000 pass.
  for (size_t Characters = 0; !Text.empty(); ++Characters) {
    uint32_t C = 0;
    const size_t Length = Vantrel::ReadUTF8(Text, C);
    if (Length == 0 || Characters == MaxHostText || !IsShownCharacter(C)) return false;
    Text.remove_prefix(Length);
  }
  return true;
}

bool IsHostBirthplace(std::string_view Code) { return Code.empty() || Vantrel::IsCodeInsee(Code); }

std::string CheckHostTexts(const void* Record, const Vantrel::TTypeInfo* Type) {
  for (const Vantrel::TRecordField& Field : Type->Fields) {
    if (Vantrel::ClassifyType(Field.TypeInfo()) != Vantrel::TTypeDetail::dtUTF8String) continue;
    const std::string& Text = *static_cast<const std::string*>(Field.Data(Record));
    const bool Listed = std::ranges::find(HostTextFields, Field.Name) != std::end(HostTextFields);
    // "Lieu" takes the birthplace rule whether listed or not; listed fields take IsHostText; any
    // other field passes.
    if (Field.Name == "Lieu" ? !IsHostBirthplace(Text) : Listed && !IsHostText(Text))
      return std::string(Field.Name) + " invalide";
  }
  return {};
}

namespace {

struct TFileKind {
  std::string_view Ext;
  Talven::TTypeMime Mime;
  int Signature;  // FileTypeFromSignature's code; 0 for plain text
};

// Signature is compared with FileTypeFromSignature's result for the content.
constexpr TFileKind FileKinds[] = {
    {"pdf", Talven::TTypeMime::ApplicationPDF, 1}, {"rtf", Talven::TTypeMime::TextRTF, 2},
    {"jpg", Talven::TTypeMime::ImageJPEG, 5},      {"tif", Talven::TTypeMime::ImageTIFF, 4},
    {"txt", Talven::TTypeMime::TextPlain, 0},      {"xml", Talven::TTypeMime::CDAR2XML, 12}};

const TFileKind* FileKindOf(std::string_view Ext) {
  for (const TFileKind& Kind : FileKinds)
    if (Kind.Ext == Ext) return &Kind;
  return nullptr;
}

// The content is what its extension names: a file filed under a wrong type
// corrupts the national record. A text holds no NUL and no binary
// signature; an XML document may also start without its declaration.
bool ContentMatches(std::string_view Content, const TFileKind& Kind) {
  const int Signature = Vantrel::FileTypeFromSignature(Content);
  // An XML document without a recognised signature passes when its first character, after an
  // optional UTF-8 byte order mark and whitespace, is '<'; an empty or blank one fails.
  if (Kind.Signature == 12 && Signature != 12) {
    if (Content.starts_with("\xEF\xBB\xBF")) Content.remove_prefix(3);
    const size_t First = Content.find_first_not_of(" \t\r\n");
    return First != std::string_view::npos && Content[First] == '<';
  }
  if (Kind.Signature != 0) return Signature == Kind.Signature;
  constexpr int Binary[] = {1, 5, 6, 7, 10};  // PDF, JPEG, PNG, OLE, ZIP
  // Plain text: no NUL byte, and no signature of a binary format listed.
  return Content.find('\0') == std::string_view::npos &&
         std::find(std::begin(Binary), std::end(Binary), Signature) == std::end(Binary);
}

}  // namespace

// False when the extension is unknown; Mime is then left as it was.
bool TypeMimeOfExtension(std::string_view Ext, Talven::TTypeMime& Mime) {
  const TFileKind* Kind = FileKindOf(Ext);
  if (Kind) Mime = Kind->Mime;
  return Kind;
}

// Each check returns on its own, so only the first failure is answered.
std::string CheckPutDocument(const TPutDocument& Doc, std::string_view Ext) {
  if (Doc.Titre.empty()) return "Le titre est obligatoire";
  if (Doc.File.empty()) return "Fichier non renseigné";
  const TFileKind* Kind = FileKindOf(Ext);
  if (!Kind || !ContentMatches(Doc.File, *Kind)) return "Invalide format";
  if (Talven::TypeDocumentIndex(Doc.TypeDoc) < 0) return "Type de document invalide";
  bool KnownCadre = false;
  for (const Talven::TCadreExercice& C : Talven::CadresExercice) KnownCadre |= C.Code == Doc.Cadre;
  if (!KnownCadre) return "Cadre d'exercice invalide";
  const std::string& C = Doc.Confidentialite;
  // "2" passes; "2.0", "02" or "4" are refused.
  if (!C.empty() && (C.size() != 1 || C[0] < '0' || C[0] > '3')) return "Confidentialité invalide";
  return {};
}

uint32_t ConfidentialiteOf(const TPutDocument& Doc) {
  // One digit from 0 to 3 after CheckPutDocument: '3' gives 3, absent gives 0.
  return Doc.Confidentialite.empty() ? 0 : uint32_t(Doc.Confidentialite[0] - '0');
}

std::string DocumentDate(Vantrel::TDateTime Value) { return Vantrel::FormatDateTime("dd/mm/yyyy hh:nn:ss", Value); }

}  // namespace Carvelin
