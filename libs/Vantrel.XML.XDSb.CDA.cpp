/*
 * Builds fragments of CDA XML: escaped attribute lists, coded-value attributes, HL7 time elements,
 * narrative dates and Base64 content. Attribute helpers append to a caller-owned string, so calls
 * can be chained to build one list. Times below 1 count as absent throughout.
 */
#include "Vantrel.XML.XDSb.CDA.h"

#include <algorithm>

#include "Vantrel.SOAP.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.UTF8.Utils.h"

namespace Vantrel {

void AddAttr(std::string& Attrs, std::string_view Name, std::string_view Value) {
  // A separator goes only between attributes, so the first has no leading space.
  if (!Attrs.empty()) Attrs += ' ';
  Attrs += Name;
  Attrs += "=\"";
  Attrs += XMLAttributeEscape(Value);
  Attrs += '"';
}

void AddOptAttr(std::string& Attrs, std::string_view Name, std::string_view Value) {
  if (!Value.empty()) AddAttr(Attrs, Name, Value);
}

std::string CodeAttrs(const TOIDValue& Value) {
  std::string A;
  AddOptAttr(A, "code", Value.Code);
  AddOptAttr(A, "codeSystem", Value.OID);
  AddOptAttr(A, "displayName", Value.Name);
  return A;
}

std::string HL7TimeElement(std::string_view Name, TDateTime Time, THL7TimeFormat Format) {
  // A missing time still yields an element, flagged with the UNK null flavor.
  if (Time < 1) return NullFlavorElement(Name, "UNK");
  return XMLElement(Name, "value=\"" + Format(Time) + '"', {});
}

std::string NarrativeDate(TDateTime Time) {
  return Time < 1 ? std::string() : FormatDateTime("dd/mm/yyyy", Time);
}

void AppendBase64(std::string& Out, const void* Data, size_t Size, TSHA1Context* Digest) {
  constexpr size_t Chunk = 3 * 4096;  // a multiple of 3: no padding inside the text
  char Text[Base64Length(Chunk)];
  const auto* P = static_cast<const char*>(Data);
  Out.reserve(Out.size() + Base64Length(Size));
  AdviseLargeBuffer(Out.data() + Out.size(), Base64Length(Size));
  for (size_t Done = 0; Done < Size;) {
    // Only the last chunk can be shorter than Chunk, so padding can appear only at the very end.
    const size_t N = std::min(Chunk, Size - Done);
    const size_t Length = Base64Length(N);
    Base64EncodeTo(Text, P + Done, N);
    // The digest covers the Base64 text, not the raw bytes.
    if (Digest) SHA1Update(*Digest, Text, Length);
    Out.append(Text, Length);
    Done += N;
  }
}

}  // namespace Vantrel
