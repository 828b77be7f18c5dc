#include "Talven.Carvelin.HtmlBounds.h"

#include <algorithm>
#include <cstdint>

#include "Vantrel.UTF8.Utils.h"

namespace Talven {

namespace {

bool IsAsciiLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsAsciiLetterOrDigit(char C) { return IsAsciiLetter(C) || (C >= '0' && C <= '9'); }

// The longest character reference a cut may fall into ("&CounterClockwiseContourIntegral;").
constexpr size_t MaxReference = 40;

}  // namespace

bool IsHtmlSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f'; }

size_t HtmlCutPoint(std::string_view S, size_t Max) {
  if (S.size() <= Max) return S.size();
  size_t N = Max;
  while (N > 0 && (static_cast<unsigned char>(S[N]) & 0xC0) == 0x80) --N;  // S[N] starts what goes
  const size_t From = N > MaxReference ? N - MaxReference : 0;
  const size_t Amp = S.substr(From, N - From).rfind('&');
  if (Amp != std::string_view::npos && S.substr(From + Amp, N - From - Amp).find(';') == std::string_view::npos)
    N = From + Amp;
  return N;
}

// ---------------------------------------------------------------------------
// Reader

void THtmlReader::SkipPast(std::string_view What) {
  const auto SameLetter = [](char A, char B) { return Vantrel::LowerASCII(A) == B; };
  const auto At = std::search(S.begin() + std::ptrdiff_t(std::min(I, S.size())), S.end(), What.begin(), What.end(),
                              SameLetter);
  I = At == S.end() ? S.size() : size_t(At - S.begin()) + What.size();
}

// The attributes of a tag from From on, up to its '>': the index after the
// '>', or npos when the text ends first.
size_t THtmlReader::ReadAttributes(size_t From) {
  const size_t N = S.size();
  size_t P = From;
  Attrs.clear();
  for (;;) {
    while (P < N && (IsHtmlSpace(S[P]) || S[P] == '/')) ++P;
    if (P >= N) return std::string_view::npos;
    if (S[P] == '>') return P + 1;
    const size_t NameAt = P++;
    while (P < N && !IsHtmlSpace(S[P]) && S[P] != '/' && S[P] != '>' && S[P] != '=') ++P;
    THtmlAttribute& A = Attrs.emplace_back();
    A.Name = S.substr(NameAt, P - NameAt);
    while (P < N && IsHtmlSpace(S[P])) ++P;
    if (P >= N || S[P] != '=') continue;
    ++P;
    while (P < N && IsHtmlSpace(S[P])) ++P;
    if (P < N && (S[P] == '"' || S[P] == '\'')) {
      const size_t Close = S.find(S[P], P + 1);
      if (Close == std::string_view::npos) return std::string_view::npos;
      A.Value = S.substr(P + 1, Close - P - 1);
      P = Close + 1;
    } else {
      const size_t ValueAt = P;
      while (P < N && !IsHtmlSpace(S[P]) && S[P] != '>') ++P;
      A.Value = S.substr(ValueAt, P - ValueAt);
    }
  }
}

bool THtmlReader::Next(THtmlToken& T) {
  using enum THtmlToken::TKind;
  if (I >= S.size()) return false;
  const size_t Start = I;
  T = {};
  if (S[I] != '<') {
    I = std::min(S.find('<', I), S.size());
    T.Kind = Text;
    T.Source = S.substr(Start, I - Start);
    return true;
  }
  ++I;
  T.End = I < S.size() && S[I] == '/';
  const size_t NameAt = I + (T.End ? 1 : 0);
  size_t NameEnd = NameAt;
  if (NameAt < S.size() && IsAsciiLetter(S[NameAt]))
    while (NameEnd < S.size() && IsAsciiLetterOrDigit(S[NameEnd])) ++NameEnd;
  if (NameEnd == NameAt) {
    if (S.substr(I).starts_with("!--")) {
      T.Kind = Comment;
      I += 3;
      SkipPast("-->");
    } else if (T.End || (I < S.size() && (S[I] == '!' || S[I] == '?'))) {
      T.Kind = Declaration;
      SkipPast(">");
    } else {
      T.Kind = Lt;
    }
    T.Source = S.substr(Start, I - Start);
    return true;
  }
  const size_t After = ReadAttributes(NameEnd);
  if (After == std::string_view::npos) {
    I = S.size();
    return false;
  }
  I = After;
  T.Kind = Tag;
  T.Name = S.substr(NameAt, NameEnd - NameAt);
  T.Source = S.substr(Start, I - Start);
  return true;
}

// ---------------------------------------------------------------------------
// Bounds

namespace {

enum class TPart { Other, Table, TablePart, List, ListItem };

TPart PartOf(std::string_view Name) {
  static constexpr std::string_view TableParts[] = {"tr", "td", "th", "thead", "tbody", "tfoot",
                                                     "caption", "colgroup", "col"};
  static constexpr std::string_view Lists[] = {"ul", "ol", "dl"};
  static constexpr std::string_view Items[] = {"li", "dt", "dd"};
  const auto In = [&](const auto& List) { return std::find(std::begin(List), std::end(List), Name) != std::end(List); };
  if (Name == "table") return TPart::Table;
  if (In(TableParts)) return TPart::TablePart;
  if (In(Lists)) return TPart::List;
  if (In(Items)) return TPart::ListItem;
  return TPart::Other;
}

// The tables and lists kept open, by name (a static copy of the tag's).
constexpr std::string_view OpenNames[] = {"table", "ul", "ol", "dl"};

// What a flattened row, cell or item leaves: a row, a caption or an item
// starts a line, the rest is set off by a space.
bool StartsLine(std::string_view Name) { return Name == "tr" || Name == "caption" || PartOf(Name) == TPart::ListItem; }

bool IsAttributeName(std::string_view Name) {
  return !Name.empty() && std::all_of(Name.begin(), Name.end(), [](char C) {
    return IsAsciiLetterOrDigit(C) || C == '-' || C == '_' || C == ':' || C == '.';
  });
}

class TBounds {
 public:
  explicit TBounds(std::string_view Html) : R(Html) {}
  std::string Run();

 private:
  // A table or a list open, innermost last; Kept when its tag was written.
  struct TOpen {
    std::string_view Name;  // "table", "ul", "ol" or "dl"
    bool Kept;
    bool Table() const { return Name == "table"; }
  };

  size_t Weight() const { return size_t(1) << (std::max(Tables, 1) - 1); }
  void StartTag(const THtmlToken& T, std::string_view Name);
  void EndTag(const THtmlToken& T, std::string_view Name);
  // Writes the start tag when the bounds allow; false when it went.
  bool WriteStart(const THtmlToken& T);
  bool Write(std::string_view Bytes);
  void WriteText(std::string_view Text);
  void Separator(bool Line);
  // The innermost open table (Table) or list; nullptr when none.
  const TOpen* Innermost(bool Table) const;
  // Closes the innermost table or list named Name.
  void Close(std::string_view Name);

  THtmlReader R;
  std::string Out;
  std::vector<TOpen> Open;
  int Tables = 0, Lists = 0;  // kept ones open
  size_t Elements = 0, Size = 0;
  bool Cut = false;
};

std::string TBounds::Run() {
  using enum THtmlToken::TKind;
  THtmlToken T;
  while (!Cut && R.Next(T)) {
    switch (T.Kind) {
      case Text:
        WriteText(T.Source);
        break;
      case Lt:
        WriteText("&lt;");
        break;
      case Comment:
        Write(T.Source);
        break;
      case Declaration:
        if (T.Source.starts_with("<!") && T.Source.find('<', 1) == std::string_view::npos) Write(T.Source);
        break;
      case Tag: {
        const std::string Name = Vantrel::LowerCaseASCII(T.Name);
        if (T.End)
          EndTag(T, Name);
        else
          StartTag(T, Name);
        break;
      }
    }
  }
  if (Cut) Out.append(HtmlCutNote);
  return std::move(Out);
}

// Bytes that fit are written and counted; else the page ends here.
bool TBounds::Write(std::string_view Bytes) {
  if (Cut) return false;
  const size_t W = Weight();
  if (Bytes.size() > (HtmlMaxSize - Size) / W) {
    Cut = true;
    return false;
  }
  Out.append(Bytes);
  Size += Bytes.size() * W;
  return true;
}

// Text is cut where it does not fit, between characters.
void TBounds::WriteText(std::string_view Text) {
  const size_t Keep = HtmlCutPoint(Text, (HtmlMaxSize - Size) / Weight());
  Write(Text.substr(0, Keep));
  if (Keep < Text.size()) Cut = true;
}

void TBounds::Separator(bool Line) {
  if (Line && Elements + Weight() <= HtmlMaxElements && Write("<br>")) {
    Elements += Weight();
    return;
  }
  if (!Out.empty() && Out.back() != ' ') Write(" ");
}

bool TBounds::WriteStart(const THtmlToken& T) {
  if (Cut || Elements + Weight() > HtmlMaxElements) return false;
  std::string Tag = "<" + std::string(T.Name);
  for (const THtmlAttribute& A : R.Attributes()) {
    if (!IsAttributeName(A.Name)) continue;
    Tag.append(" ").append(A.Name).append("=\"");
    for (char C : A.Value)
      Tag.append(C == '"' ? "&quot;" : C == '<' ? "&lt;" : C == '>' ? "&gt;" : std::string_view(&C, 1));
    Tag.append("\"");
  }
  Tag.append(">");
  if (!Write(Tag)) return false;
  Elements += Weight();
  return true;
}

const TBounds::TOpen* TBounds::Innermost(bool Table) const {
  for (auto It = Open.rbegin(); It != Open.rend(); ++It)
    if (It->Table() == Table) return &*It;
  return nullptr;
}

void TBounds::StartTag(const THtmlToken& T, std::string_view Name) {
  const TPart Part = PartOf(Name);
  if (Part == TPart::Table || Part == TPart::List) {
    const bool Table = Part == TPart::Table;
    int& Depth = Table ? Tables : Lists;
    const bool Kept = Depth < (Table ? HtmlMaxTableDepth : HtmlMaxListDepth) && WriteStart(T);
    if (Kept)
      ++Depth;
    else
      Separator(false);
    Open.push_back({*std::find(std::begin(OpenNames), std::end(OpenNames), Name), Kept});
    return;
  }
  if (Part == TPart::TablePart || Part == TPart::ListItem) {
    const TOpen* Around = Innermost(Part == TPart::TablePart);
    if (Around && !Around->Kept) return Separator(StartsLine(Name));
  }
  if (!WriteStart(T)) Separator(StartsLine(Name));
}

// Closing a table or a list closes what was opened inside it, as the view
// does; the end tags of those written are written too, so that the view
// closes them even when the tag that closes them here is not written.
void TBounds::Close(std::string_view Name) {
  const auto Target = std::find_if(Open.rbegin(), Open.rend(), [&](const TOpen& O) { return O.Name == Name; });
  if (Target == Open.rend()) return;  // nothing to close: the view ignores it too
  const size_t From = size_t(Open.rend() - Target) - 1;
  const bool Kept = Target->Kept;
  while (Open.size() > From) {
    const TOpen Last = Open.back();
    Open.pop_back();
    if (!Last.Kept) continue;
    --(Last.Table() ? Tables : Lists);
    Write("</" + std::string(Last.Name) + ">");
  }
  if (!Kept) Separator(true);
}

void TBounds::EndTag(const THtmlToken& T, std::string_view Name) {
  const TPart Part = PartOf(Name);
  if (Part == TPart::Table || Part == TPart::List) return Close(Name);
  if (Part == TPart::TablePart || Part == TPart::ListItem) {
    const TOpen* Around = Innermost(Part == TPart::TablePart);
    if (Around && !Around->Kept) return Separator(false);
  }
  Write("</" + std::string(T.Name) + ">");
}

}  // namespace

std::string BoundHtml(std::string_view Html) { return TBounds(Html).Run(); }

}  // namespace Talven
