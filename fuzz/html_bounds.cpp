// The HTML bounds on any input: the page stays within its size, element
// count and table and list depths as its own reader counts them again, its
// spans are plain numbers within HTML's bounds, no text holds a run longer
// than HtmlMaxRun without a break opportunity, and
// a page that was not cut comes out of a second pass unchanged.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Talven.Carvelin.HtmlBounds.h"
#include "Vantrel.UTF8.Utils.h"

namespace {

// Runs between spaces and zero-width spaces.
void CheckRuns(std::string_view Text) {
  constexpr std::string_view ZeroWidthSpace = "\xE2\x80\x8B";
  size_t Run = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text.substr(I).starts_with(ZeroWidthSpace)) {
      Run = 0;
      I += ZeroWidthSpace.size() - 1;
    } else if (Talven::IsHtmlSpace(Text[I])) {
      Run = 0;
    } else if (++Run > Talven::HtmlMaxRun) {
      abort();
    }
  }
}

// Start tags, and the deepest tables and lists as end tags close them.
void CheckCounts(std::string_view Page) {
  Talven::THtmlReader R(Page);
  Talven::THtmlToken T;
  size_t Elements = 0;
  int Tables = 0, Lists = 0;
  while (R.Next(T)) {
    if (T.Kind == Talven::THtmlToken::TKind::Text) CheckRuns(T.Source);
    if (T.Kind != Talven::THtmlToken::TKind::Tag) continue;
    const std::string Name = Vantrel::LowerCaseASCII(T.Name);
    const int Step = T.End ? -1 : 1;
    if (!T.End) ++Elements;
    if (Name == "table") Tables = std::max(0, Tables + Step);
    if (Name == "ul" || Name == "ol" || Name == "dl") Lists = std::max(0, Lists + Step);
    if (Tables > Talven::HtmlMaxTableDepth || Lists > Talven::HtmlMaxListDepth) abort();
    // Spans are written as plain numbers within HTML's bounds.
    for (const Talven::THtmlAttribute& A : R.Attributes()) {
      const std::string Attribute = Vantrel::LowerCaseASCII(A.Name);
      const int Max = Attribute == "colspan" ? Talven::HtmlMaxColSpan : Attribute == "rowspan" ? Talven::HtmlMaxRowSpan : 0;
      if (Max && A.Value != std::to_string(Talven::HtmlSpan(A.Value, Max))) abort();
    }
  }
  if (Elements > Talven::HtmlMaxElements + 2) abort();  // the cut note's two
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // An exact copy, so that any read past the end is caught.
  auto Copy = std::make_unique<char[]>(Size ? Size : 1);
  if (Size) std::memcpy(Copy.get(), Data, Size);
  const std::string Out = Talven::BoundHtml(std::string_view(Copy.get(), Size));
  if (Out.size() > Talven::HtmlMaxSize + Talven::HtmlCutNote.size()) abort();
  CheckCounts(Out);
  if (!Out.ends_with(Talven::HtmlCutNote) && Talven::BoundHtml(Out) != Out) abort();
  return 0;
}
