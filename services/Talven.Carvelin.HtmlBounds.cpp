#include "Talven.Carvelin.HtmlBounds.h"

#include <algorithm>
#include <charconv>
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

int HtmlSpan(std::string_view Value, int Max) {
  size_t I = 0;
  while (I < Value.size() && IsHtmlSpace(Value[I])) ++I;
  if (I < Value.size() && Value[I] == '+') ++I;
  int Span = 0;
  for (; I < Value.size() && Value[I] >= '0' && Value[I] <= '9' && Span < Max; ++I) Span = Span * 10 + (Value[I] - '0');
  return std::clamp(Span, 1, Max);
}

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
                                                     "caption"};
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

// Elements that hold nothing in the view. It knows no other empty element:
// what follows a <base>, a <link>, a <wbr> or a table's <col> lies inside
// it, as inside a span.
bool IsVoid(std::string_view Name) { return Name == "br" || Name == "hr" || Name == "img" || Name == "meta"; }

bool IsCell(std::string_view Name) { return Name == "td" || Name == "th"; }

// The parts of a table that end the row open, as the view reads them.
bool EndsRow(std::string_view Name) {
  return Name == "thead" || Name == "tbody" || Name == "tfoot" || Name == "caption";
}

// The elements the view reads as blocks (a paragraph inside one of them
// nests in it instead of ending the paragraph around it).
bool IsBlock(std::string_view Name) {
  static constexpr std::string_view Blocks[] = {"p",  "div", "blockquote", "h1",     "h2",   "h3",   "h4", "h5",
                                                "h6", "pre", "center",     "body",   "qt",   "li",   "dd", "dt",
                                                "ul", "ol",  "dl",         "caption", "td", "th", "hr"};
  return std::find(std::begin(Blocks), std::end(Blocks), Name) != std::end(Blocks);
}

// The start tags that end a run of text in the view: those of blocks,
// tables, rows and lines (not a table's sections or columns: the text on
// either side of them is one run).
bool EndsRun(std::string_view Name) { return IsBlock(Name) || Name == "table" || Name == "tr" || Name == "br"; }

// A style that may make the lines of its text blocks of the view's, as a
// pre does (white-space: pre, pre-wrap, pre-line).
bool SetsWhiteSpace(std::string_view Style) {
  return Vantrel::LowerCaseASCII(Style).find("white-space") != std::string::npos;
}

// A zero-width space: a break opportunity that shows nothing.
constexpr std::string_view RunBreak = "\xE2\x80\x8B";
// A line separator: a new line in the same block, where white-space keeps it.
constexpr std::string_view LineBreak = "\xE2\x80\xA8";

// What a flattened row, cell or item leaves: a row, a caption or an item
// starts a line, the rest is set off by a space.
bool StartsLine(std::string_view Name) { return Name == "tr" || Name == "caption" || PartOf(Name) == TPart::ListItem; }

bool IsAttributeName(std::string_view Name) {
  return !Name.empty() && std::all_of(Name.begin(), Name.end(), [](char C) {
    return IsAsciiLetterOrDigit(C) || C == '-' || C == '_' || C == ':' || C == '.';
  });
}

// The columns of tables share the view's width: past HtmlNarrowColumns of
// them (those of the tables around multiplied) a text lays out a line for
// every word or two, and the view takes a time that grows with its lines
// (one cell of 190,000 words in a table of 1,000 columns: half a second).
// A byte there counts once more for every HtmlNarrowColumns columns, up to
// HtmlMaxNarrowing times.
size_t Narrowing(size_t Columns) {
  return std::clamp<size_t>((Columns + HtmlNarrowColumns - 1) / HtmlNarrowColumns, 1, HtmlMaxNarrowing);
}

// The direction of the character that starts S for the view: 1 right to
// left (Hebrew, Arabic and the scripts beside them, their presentation
// forms), -1 left to right (a letter or digit of another script), 0 none.
int Direction(std::string_view S) {
  const auto Byte = [&](size_t I) { return I < S.size() ? static_cast<unsigned char>(S[I]) : 0u; };
  const unsigned Lead = Byte(0);
  if (Lead >= 0xD6 && Lead <= 0xDF) return 1;  // U+0580 to U+07FF
  if (Lead == 0xEF) {  // presentation forms, not the noncharacters among them
    const unsigned Code = ((Lead & 0x0Fu) << 12) | ((Byte(1) & 0x3Fu) << 6) | (Byte(2) & 0x3Fu);
    if ((Code >= 0xFB1D && Code < 0xFDD0) || (Code >= 0xFDF0 && Code <= 0xFDFF) || (Code >= 0xFE70 && Code < 0xFEFF))
      return 1;
  }
  return IsAsciiLetterOrDigit(S[0]) || Lead >= 0xC0 ? -1 : 0;
}

class TBounds {
 public:
  explicit TBounds(std::string_view Html) : R(Html) {}
  std::string Run();

 private:
  // The grid of a kept table as written so far: its rows, its width, the
  // column the current row has reached and, per column, the last row that
  // a cell spanning rows from above covers.
  struct TGrid {
    size_t Rows = 0, Width = 0, Column = 0;
    std::vector<size_t> CoveredTo;
    // A row written and still open (a cell outside one would be a table of
    // its own), and a cell written in it: a row or cell that went goes whole.
    bool InRow = false, InCell = false;
    size_t Text = 0;  // bytes of text written inside the table
  };

  // A table or a list open, innermost last; Kept when its tag was written.
  struct TOpen {
    std::string_view Name;  // "table", "ul", "ol" or "dl"
    bool Kept;
    size_t Nesting;  // other elements open around it
    TGrid Grid = {};
    size_t Items = 0;  // of a list, written
    bool Table() const { return Name == "table"; }
  };

  // Another element open, innermost last, with the innermost kept element
  // and kept block at or around it (npos when none): the view sees only
  // the kept ones.
  struct TNested {
    std::string Name;
    bool Kept;
    size_t Inner, Block;
  };

  size_t Weight() const { return size_t(1) << (std::max(Tables, 1) - 1); }
  // A byte of text's: its Weight, times the narrowing of the columns
  // around it.
  size_t TextWeight() const { return Weight() * Narrowing(Columns(nullptr)); }
  // The columns of the kept tables open, Except's left out, multiplied
  // (at most HtmlNarrowColumns * HtmlMaxNarrowing).
  size_t Columns(const TGrid* Except) const;
  void StartTag(const THtmlToken& T, std::string_view Name);
  void EndTag(const THtmlToken& T, std::string_view Name);
  // Writes the start tag when the bounds allow, counting Places more places
  // of a table's grid; false when it went. Spans are written as read, a
  // colspan as ColSpan when given.
  bool WriteStart(const THtmlToken& T, size_t Places = 0, int ColSpan = 0);
  bool StartRow(const THtmlToken& T, TGrid& Grid);
  bool StartCell(const THtmlToken& T, TGrid& Grid);
  void StartNested(const THtmlToken& T, std::string_view Name);
  void StartItem(const THtmlToken& T, TOpen* List);
  // Where the elements opened inside the innermost kept table or list start.
  size_t Floor() const;
  // Closes the innermost element of that name (writing the end tag T of one
  // written); false when none is open.
  bool EndNested(std::string_view Name, const THtmlToken& T);
  // Closes the other elements open from the To-th on.
  void CloseNested(size_t To);
  // Whether the innermost element the view sees open is a style element:
  // the view reads its whole sheet again at every end tag, even one that
  // ends nothing (which it otherwise ignores), so such a tag goes.
  bool InSheet() const;
  // Writes Bytes counted Times times each (markup: Weight()).
  bool Write(std::string_view Bytes, size_t Times);
  bool Write(std::string_view Bytes) { return Write(Bytes, Weight()); }
  // Writes an end tag; Closes when it ends an element the view has open (an
  // end tag that ends nothing is no break in a run of text).
  void WriteEnd(std::string_view Name, bool Closes);
  // A tag that breaks the run of text (Name, lower case) was written.
  void StartRun(std::string_view Name);
  void WriteText(std::string_view Text);
  // Text written with the spaces and lines of the style now in force.
  void WriteRun(std::string_view Text);
  // Where in Text a style sheet first mentions white-space: the end of the
  // word, or npos.
  size_t WhiteSpaceEnd(std::string_view Text) const;
  // Writes text within the size; false when the page ends in it.
  bool WriteCut(std::string_view Text);
  // Counts a tag's worth for a line or block that no tag of the page's
  // counts (a flattened row or item, a line of a pre); false past the count.
  bool CountLine();
  // Counts N rules of style sheets; false past HtmlMaxStyleRules.
  bool CountRules(size_t N);
  size_t BlockBreak(std::string_view S) const;
  // Whether the page ends inside a character or a reference.
  bool EndsOpen() const;
  void Separator(bool Line);
  // The innermost open table (Table) or list; nullptr when none.
  TOpen* Innermost(bool Table);
  // Closes the innermost table or list named Name.
  void Close(std::string_view Name);

  THtmlReader R;
  std::string Out;
  std::vector<TOpen> Open;
  std::vector<TNested> Nested;
  // Elements open past HtmlMaxOpen, not followed: innermost, inside Nested
  // and Open. An end tag ends one of them, whatever its name.
  size_t Unfollowed = 0, UnfollowedOpen = 0;
  int Tables = 0, Lists = 0, Inline = 0, Pre = 0, Sheets = 0, NoBreak = 0;  // kept ones open (pre, style, nobr)
  bool WhiteSpace = false;  // a style has set white-space: from there on every line counts
  size_t Elements = 0, Size = 0, Images = 0, Rules = 0, SheetsWritten = 0;
  size_t BlockText = 0;    // bytes of text and pictures since the view's last block began
  size_t PictureText = 0;  // the BlockText before each picture written, summed
  size_t RunLength = 0;  // bytes of text since the last break opportunity
  int LastDirection = 0;  // of the last letter written (Direction)
  size_t TextEnd = 0;    // where the text written last ends
  size_t SheetStart = 0;  // where the text of the style element open starts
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
bool TBounds::Write(std::string_view Bytes, size_t Times) {
  if (Cut) return false;
  if (Bytes.size() > (HtmlMaxSize - Size) / Times) {
    Cut = true;
    return false;
  }
  Out.append(Bytes);
  Size += Bytes.size() * Times;
  return true;
}

// Text is cut where it does not fit, between characters.
// A change of direction between letters (right to left and back) counts
// HtmlDirectionChange bytes more.
bool TBounds::WriteCut(std::string_view Text) {
  const size_t Times = TextWeight();
  const size_t Room = (HtmlMaxSize - Size) / Times;
  size_t Fit = 0, Cost = 0, Changes = 0;
  int Last = LastDirection;
  for (; Fit < Text.size(); ++Fit) {
    const int Now = Direction(Text.substr(Fit));
    const bool Change = Now != 0 && Last != 0 && Now != Last;
    if (Cost + 1 + (Change ? HtmlDirectionChange : 0) > Room) break;
    Cost += 1 + (Change ? HtmlDirectionChange : 0);
    Changes += Change ? 1 : 0;
    Last = Now != 0 ? Now : Last;
  }
  const size_t Keep = HtmlCutPoint(Text, Fit);
  if (Write(Text.substr(0, Keep), Times)) {
    Size = std::min(HtmlMaxSize, Size + Changes * HtmlDirectionChange * Times);  // (at most, as counted)
    LastDirection = Keep == Fit ? Last : 0;
    for (TOpen& O : Open)
      if (O.Kept && O.Table()) O.Grid.Text += Keep;
  }
  if (Keep < Text.size()) Cut = true;
  return !Cut;
}

size_t TBounds::Columns(const TGrid* Except) const {
  size_t Product = 1;
  for (const TOpen& O : Open)
    if (O.Kept && O.Table() && &O.Grid != Except)
      Product = std::min(Product * std::max<size_t>(O.Grid.Width, 1), HtmlNarrowColumns * HtmlMaxNarrowing);
  return Product;
}

bool TBounds::CountRules(size_t N) {
  if (N > HtmlMaxStyleRules - Rules) return false;
  Rules += N;
  return true;
}

bool TBounds::CountLine() {
  if (Elements + Weight() > HtmlMaxElements) return false;
  Elements += Weight();
  return true;
}

// A run of text longer than HtmlMaxRun without a break opportunity (a
// space, a zero-width space, the tag of a block) gets one, between
// characters and outside references: the view lays a run out in time that
// grows with the square of its length. What the view makes a block of (a
// line of a pre, a paragraph separator) counts as a tag; past the count it
// is a line separator in a pre, else a space.
void TBounds::WriteText(std::string_view Text) {
  // The text of a style sheet: each selector costs the view a look at every
  // element of the page (a brace or a comma counts as one).
  if (Sheets > 0 && !CountRules(size_t(std::count_if(Text.begin(), Text.end(), [](char C) { return C == '{' || C == ','; }))))
    return;
  // A style sheet that sets white-space does so from the end of the word
  // on, wherever the text around it was split.
  if (const size_t End = Sheets > 0 && !WhiteSpace ? WhiteSpaceEnd(Text) : std::string_view::npos;
      End != std::string_view::npos) {
    WriteRun(Text.substr(0, End));
    WhiteSpace = true;
    Text.remove_prefix(End);
  }
  WriteRun(Text);
}

// The word as written: it may join across markup that went, and the break
// opportunities written inside it do not count (a second pass reads them).
size_t TBounds::WhiteSpaceEnd(std::string_view Text) const {
  constexpr std::string_view Word = "white-space";
  std::string Seen;  // the sheet's last letters, then Text's, lower case
  const auto See = [&](char C) {
    Seen.push_back(C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C);
    return Seen.ends_with(Word);
  };
  std::string_view Before = std::string_view(Out).substr(SheetStart);
  Before.remove_prefix(Before.size() - std::min(Before.size(), Word.size() * (1 + RunBreak.size())));
  for (size_t I = 0; I < Before.size(); I += Before.substr(I).starts_with(RunBreak) ? RunBreak.size() : 1)
    if (!Before.substr(I).starts_with(RunBreak)) See(Before[I]);
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text.substr(I).starts_with(RunBreak)) I += RunBreak.size() - 1;
    else if (See(Text[I])) return I + 1;
  }
  return std::string_view::npos;
}

void TBounds::WriteRun(std::string_view Text) {
  const size_t Begin = Out.size();
  std::string Piece;
  // Text that follows text whose tag between went must not complete a
  // character or a reference of the text before (a paragraph separator
  // made of two halves): a zero-width space keeps them apart.
  if (TextEnd == Out.size() && EndsOpen()) {
    Piece = RunBreak;
    RunLength = 0;
  }
  // In a nobr, or where a style may set white-space (nowrap), a space is
  // no break opportunity for the view: the text is one run.
  const bool SpacesBreak = NoBreak == 0 && !WhiteSpace;
  const auto Breaks = [&](std::string_view At) {
    return (SpacesBreak && IsHtmlSpace(At[0])) || At.starts_with(RunBreak) || BlockBreak(At) > 0;
  };
  while (!Text.empty()) {
    size_t Word = 0;
    while (Word < Text.size() && !Breaks(Text.substr(Word))) ++Word;
    std::string_view Letters = Text.substr(0, Word);
    while (RunLength + Letters.size() > HtmlMaxRun) {
      size_t At = HtmlCutPoint(Letters, HtmlMaxRun - RunLength);
      if (At == 0 && RunLength == 0) At = Letters.size();  // (no reference is as long as a run)
      Piece.append(Letters.substr(0, At)).append(RunBreak);
      Letters.remove_prefix(At);
      RunLength = 0;
    }
    Piece.append(Letters);
    RunLength += Letters.size();
    Text.remove_prefix(Word);
    if (Text.empty()) break;
    const size_t Block = BlockBreak(Text);
    const size_t Gap = Block ? Block : Text.starts_with(RunBreak) ? RunBreak.size() : 1;
    std::string_view Kept = Text.substr(0, Gap);
    if (Block) {
      if (!WriteCut(Piece)) return;
      Piece.clear();
      if (!CountLine()) Kept = Kept == "\n" ? LineBreak : " ";
    }
    // A block's mark is no space: it stays within the run (and a reader
    // that does not know it still finds a break opportunity). A space
    // written for a block past the count is a space like any other.
    if (Kept == RunBreak || (IsHtmlSpace(Kept[0]) && (SpacesBreak || (Block && Kept != " ")))) {
      RunLength = 0;
    } else if (RunLength + Kept.size() > HtmlMaxRun) {
      Piece.append(RunBreak);
      RunLength = Kept.size();
    } else {
      RunLength += Kept.size();
    }
    Piece.append(Kept);
    Text.remove_prefix(Gap);
  }
  WriteCut(Piece);
  BlockText += Out.size() - Begin;
  TextEnd = Out.size();
}

bool TBounds::EndsOpen() const {
  if (Out.empty()) return false;
  size_t Continuations = 0;
  while (Continuations < 3 && Continuations < Out.size() &&
         (static_cast<unsigned char>(Out[Out.size() - 1 - Continuations]) & 0xC0) == 0x80)
    ++Continuations;
  if (Continuations < Out.size()) {
    const auto Lead = static_cast<unsigned char>(Out[Out.size() - 1 - Continuations]);
    const size_t Needs = Lead >= 0xF0 ? 3 : Lead >= 0xE0 ? 2 : Lead >= 0xC0 ? 1 : 0;
    if (Needs > Continuations) return true;
  }
  const std::string_view Tail = std::string_view(Out).substr(Out.size() - std::min(Out.size(), MaxReference));
  const size_t Amp = Tail.rfind('&');
  return Amp != std::string_view::npos && std::all_of(Tail.begin() + std::ptrdiff_t(Amp) + 1, Tail.end(), [](char C) {
           return C == '#' || IsAsciiLetterOrDigit(C);
         });
}

void TBounds::Separator(bool Line) {
  if (Line && CountLine()) {
    if (Write("<br>")) RunLength = 0;
    return;
  }
  // As text: where spaces do not break a run, this one does not either.
  if (!Out.empty() && Out.back() != ' ') WriteText(" ");
}

// The length of what at the start of S the view makes a block of its own
// (a paragraph separator or a frame's mark, as a character or a reference;
// a line's end where white-space keeps lines), or 0.
size_t TBounds::BlockBreak(std::string_view S) const {
  if ((Pre > 0 || WhiteSpace) && (S[0] == '\n' || S[0] == '\r')) return 1;
  for (const std::string_view Mark : {"\xE2\x80\xA9", "\xEF\xB7\x90", "\xEF\xB7\x91"})
    if (S.starts_with(Mark)) return Mark.size();
  if (!S.starts_with("&#")) return 0;
  const bool Hex = S.size() > 2 && (S[2] == 'x' || S[2] == 'X');
  size_t I = Hex ? 3 : 2;
  while (I < S.size() && S[I] == '0') ++I;
  uint32_t Code = 0;
  const auto [End, Error] = std::from_chars(S.data() + I, S.data() + S.size(), Code, Hex ? 16 : 10);
  if (Error != std::errc() || (Code != 0x2029 && Code != 0xFDD0 && Code != 0xFDD1)) return 0;
  I = size_t(End - S.data());
  return I < S.size() && S[I] == ';' ? I + 1 : I;
}

void TBounds::WriteEnd(std::string_view Name, bool Closes) {
  if (const std::string Lower = Vantrel::LowerCaseASCII(Name); Write("</" + std::string(Name) + ">") && Closes && EndsRun(Lower))
    StartRun(Lower);
}

void TBounds::StartRun(std::string_view Name) {
  RunLength = 0;
  if (Name != "br") BlockText = 0;  // (a line break stays in its block)
}

bool TBounds::WriteStart(const THtmlToken& T, size_t Places, int ColSpan) {
  const size_t Count = (1 + Places) * Weight();
  if (Cut || Places > HtmlMaxElements || Count > HtmlMaxElements - Elements) return false;
  std::string Tag = "<" + std::string(T.Name);
  for (const THtmlAttribute& A : R.Attributes()) {
    if (!IsAttributeName(A.Name)) continue;
    const std::string Name = Vantrel::LowerCaseASCII(A.Name);
    if (Name == "style" && SetsWhiteSpace(A.Value)) WhiteSpace = true;
    Tag.append(" ").append(A.Name).append("=\"");
    if (Name == "colspan") Tag.append(std::to_string(ColSpan > 0 ? ColSpan : HtmlSpan(A.Value, HtmlMaxColSpan)));
    else if (Name == "rowspan") Tag.append(std::to_string(HtmlSpan(A.Value, HtmlMaxRowSpan)));
    else
      for (char C : A.Value)
        Tag.append(C == '"' ? "&quot;" : C == '<' ? "&lt;" : C == '>' ? "&gt;" : std::string_view(&C, 1));
    Tag.append("\"");
  }
  Tag.append(">");
  if (!Write(Tag)) return false;
  Elements += Count;
  if (const std::string Name = Vantrel::LowerCaseASCII(T.Name); EndsRun(Name)) StartRun(Name);
  return true;
}

// A row has a place for every column of its table.
bool TBounds::StartRow(const THtmlToken& T, TGrid& Grid) {
  Grid.InRow = WriteStart(T, Grid.Width);
  Grid.InCell = false;
  if (!Grid.InRow) return false;
  ++Grid.Rows;
  Grid.Column = 0;
  return true;
}

// A cell goes to the first column of its row that no cell above covers; a
// cell past the table's width adds its new columns to every row so far.
bool TBounds::StartCell(const THtmlToken& T, TGrid& Grid) {
  Grid.InCell = false;
  if (!Grid.InRow) return false;
  int ColSpan = 1, RowSpan = 1;
  for (const THtmlAttribute& A : R.Attributes()) {
    const std::string Name = Vantrel::LowerCaseASCII(A.Name);
    if (Name == "colspan") ColSpan = HtmlSpan(A.Value, HtmlMaxColSpan);
    if (Name == "rowspan") RowSpan = HtmlSpan(A.Value, HtmlMaxRowSpan);
  }
  const size_t Rows = Grid.Rows;
  size_t Column = Grid.Column;
  while (Column < Grid.CoveredTo.size() && Grid.CoveredTo[Column] >= Rows) ++Column;
  // The widest span that fits: each new column counts once per row.
  const size_t Free = (HtmlMaxElements - Elements) / Weight();
  const size_t NewMax = Free > 0 ? (Free - 1) / Rows : 0;
  const size_t Within = Grid.Width > Column ? Grid.Width - Column : 0;
  ColSpan = int(std::min<size_t>(size_t(ColSpan), Within + NewMax));
  // The text written in the table so far lies in narrower columns once it
  // widens: counted again for that, or the span stays within the table.
  const size_t Around = Columns(&Grid);
  const auto Widening = [&](size_t Width) {
    const size_t More = Narrowing(Around * Width) - Narrowing(Around * std::max<size_t>(Grid.Width, 1));
    return Grid.Text * More * Weight();
  };
  if (Column + size_t(ColSpan) > Grid.Width && Widening(Column + size_t(ColSpan)) > HtmlMaxSize - Size)
    ColSpan = int(Within);
  if (ColSpan < 1) return false;
  const size_t End = Column + size_t(ColSpan);
  const size_t New = End > Grid.Width ? End - Grid.Width : 0;
  const size_t Charge = New > 0 ? Widening(End) : 0;
  if (!WriteStart(T, New * Rows, ColSpan)) return false;
  Size = std::min(HtmlMaxSize, Size + Charge);  // (it fitted before the tag)
  Grid.InCell = true;
  Grid.Width = std::max(Grid.Width, End);
  if (RowSpan > 1) {
    if (Grid.CoveredTo.size() < End) Grid.CoveredTo.resize(End, 0);
    for (size_t C = Column; C < End; ++C) Grid.CoveredTo[C] = std::max(Grid.CoveredTo[C], Rows + size_t(RowSpan) - 1);
  }
  Grid.Column = End;
  return true;
}

void TBounds::CloseNested(size_t To) {
  if (Nested.size() > To) Unfollowed = 0;  // (they lie inside)
  while (Nested.size() > To) {
    if (Nested.back().Kept) {
      --Inline;
      if (Nested.back().Name == "pre") --Pre;
      if (Nested.back().Name == "nobr") --NoBreak;
      if (Nested.back().Name == "style") --Sheets;
    }
    Nested.pop_back();
  }
}

bool TBounds::InSheet() const {
  return Sheets > 0 && Nested.back().Inner != std::string_view::npos && Nested[Nested.back().Inner].Name == "style";
}

size_t TBounds::Floor() const {
  for (auto It = Open.rbegin(); It != Open.rend(); ++It)
    if (It->Kept) return It->Nesting;
  return 0;
}

// As the view nests them: a paragraph ends the one open only when no other
// block lies between (a div, a heading, a quote or an item inside a
// paragraph nests in it); an item ends the item open only when nothing lies
// between (what the last item left open stays open around the next).
// Items and paragraphs count as nested elements: past the depth the tag
// goes and its text stays, an item on a line of its own. A tag that goes
// ends nothing: the view does not see it.
void TBounds::StartNested(const THtmlToken& T, std::string_view Name) {
  constexpr size_t None = std::string_view::npos;
  const size_t Below = Floor();
  size_t Ends = Nested.size();  // what the tag ends, written
  const auto End = [&](size_t At) {
    if (At != None && At >= Below && Nested[At].Name == Name) Ends = At;
  };
  if (Name == "p" && !Nested.empty()) End(Nested.back().Block);
  if (Name == "li" && !Nested.empty()) End(Nested.back().Inner);
  // A style sheet past the count of rules goes, a style element's text too;
  // so does one that went past the depth or the count of tags (where a
  // sheet after the first counts HtmlSheetTags tags).
  const bool Sheet = Name == "style" || Name == "link";
  if (Sheet && !CountRules(1)) return Name == "style" ? R.SkipPast("</style>") : Separator(false);
  const auto Inside = std::count_if(Nested.begin() + std::ptrdiff_t(Ends), Nested.end(), [](const TNested& N) { return N.Kept; });
  const bool Deep = Inline - Inside >= HtmlMaxInlineDepth || Ends >= HtmlMaxOpen;
  const bool Kept = !Deep && WriteStart(T, Sheet && SheetsWritten > 0 ? HtmlSheetTags : 0);
  if (Kept) CloseNested(Ends);
  const bool Followed = Nested.size() < HtmlMaxOpen;
  if (Sheet && !Kept) return Name == "style" ? R.SkipPast("</style>") : Separator(false);
  SheetsWritten += Sheet ? 1 : 0;
  if (Kept) {
    ++Inline;
    if (Name == "pre") ++Pre;
    if (Name == "nobr") ++NoBreak;
    if (Name == "style" && Sheets++ == 0) SheetStart = Out.size();
  } else if (!Deep || StartsLine(Name)) {
    Separator(StartsLine(Name));  // past the count of tags
  }
  if (!Followed) {
    ++Unfollowed;
    return;
  }
  TNested N{std::string(Name), Kept, None, None};
  if (!Nested.empty()) {
    N.Inner = Nested.back().Inner;
    N.Block = Nested.back().Block;
  }
  if (Kept) {
    N.Inner = Nested.size();
    if (IsBlock(Name)) N.Block = Nested.size();
  }
  Nested.push_back(std::move(N));
}

// The view takes time that grows faster than the square of a list's items
// to make the list: past HtmlMaxListItems, a list's items are lines.
void TBounds::StartItem(const THtmlToken& T, TOpen* List) {
  if (List && List->Items >= HtmlMaxListItems) return Separator(true);
  StartNested(T, "li");
  if (List && Nested.back().Kept) ++List->Items;
}

// Only elements opened inside the innermost kept table or list: the view
// ends none outside it there.
bool TBounds::EndNested(std::string_view Name, const THtmlToken& T) {
  for (size_t I = Nested.size(), Below = Floor(); I > Below; --I) {
    if (Nested[I - 1].Name != Name) continue;
    const bool Kept = Nested[I - 1].Kept;
    CloseNested(I - 1);
    if (Kept) WriteEnd(T.Name, true);
    return true;
  }
  return false;
}

TBounds::TOpen* TBounds::Innermost(bool Table) {
  for (auto It = Open.rbegin(); It != Open.rend(); ++It)
    if (It->Table() == Table) return &*It;
  return nullptr;
}

void TBounds::StartTag(const THtmlToken& T, std::string_view Name) {
  const TPart Part = PartOf(Name);
  if (Part == TPart::Table || Part == TPart::List) {
    const bool Table = Part == TPart::Table;
    if (Open.size() >= HtmlMaxOpen) {
      ++UnfollowedOpen;
      return Separator(false);
    }
    int& Kept = Table ? Tables : Lists;
    // A table in a table but outside its cells: the view nests each one in
    // the one before (twenty such: minutes). It is written flat. (A section
    // of the table, even inside a list of a cell, leaves the cell: the view
    // moves it, and what follows, to its table.)
    const auto Seen = std::find_if(Open.rbegin(), Open.rend(), [](const TOpen& O) { return O.Kept && O.Table(); });
    const bool Stray = Table && Seen != Open.rend() && !Seen->Grid.InCell;
    const bool Written = !Stray && Kept < (Table ? HtmlMaxTableDepth : HtmlMaxListDepth) && WriteStart(T);
    if (Written)
      ++Kept;
    else
      Separator(false);
    Open.push_back({*std::find(std::begin(OpenNames), std::end(OpenNames), Name), Written, Nested.size()});
    return;
  }
  if (Part == TPart::Other && !IsVoid(Name)) return StartNested(T, Name);
  bool Written = false;
  if (Part == TPart::TablePart || Part == TPart::ListItem) {
    TOpen* Around = Innermost(Part == TPart::TablePart);
    if (Around && !Around->Kept) return Separator(StartsLine(Name));
    if (Name == "li") return StartItem(T, Around);
    // A row or a cell outside a table, or a cell outside a row, would be
    // a table of its own in the view: its tag goes.
    if (!Around && (Name == "tr" || IsCell(Name))) return Separator(StartsLine(Name));
    if (Around && Name == "tr") Written = StartRow(T, Around->Grid);
    else if (Around && IsCell(Name)) Written = StartCell(T, Around->Grid);
    else Written = WriteStart(T);
    // A new row, cell or term ends the elements left open in the last one
    // (a tag that went ends nothing: the view does not see it).
    if (Around && Written) {
      CloseNested(Around->Nesting);
      if (EndsRow(Name)) Around->Grid.InRow = Around->Grid.InCell = false;
    }
  } else if (Name == "img") {
    Written = Images < HtmlMaxImages && BlockText <= HtmlMaxPictureText - PictureText && WriteStart(T);
    if (Written) {
      ++Images;
      PictureText += BlockText;
      ++BlockText;
    }
  } else {
    Written = WriteStart(T);
  }
  if (!Written) Separator(StartsLine(Name));
}

// Closing a table or a list closes what was opened inside it, as the view
// does; the end tags of those written are written too, so that the view
// closes them even when the tag that closes them here is not written.
void TBounds::Close(std::string_view Name) {
  if (UnfollowedOpen > 0) {
    --UnfollowedOpen;
    return Separator(true);
  }
  const auto Target = std::find_if(Open.rbegin(), Open.rend(), [&](const TOpen& O) { return O.Name == Name; });
  if (Target == Open.rend()) return;  // nothing to close: the view ignores it too
  const size_t From = size_t(Open.rend() - Target) - 1;
  const bool Kept = Target->Kept;
  UnfollowedOpen = 0;  // (they lie inside)
  while (Open.size() > From) {
    const TOpen Last = std::move(Open.back());
    Open.pop_back();
    if (!Last.Kept) continue;
    --(Last.Table() ? Tables : Lists);
    CloseNested(Last.Nesting);
    WriteEnd(Last.Name, true);
  }
  if (!Kept) Separator(true);
}

void TBounds::EndTag(const THtmlToken& T, std::string_view Name) {
  const TPart Part = PartOf(Name);
  if (Part == TPart::Table || Part == TPart::List) return Close(Name);
  bool Ends = false;  // an element the view may have open
  if ((Part == TPart::Other && !IsVoid(Name)) || Name == "li") {
    const TOpen* Around = Innermost(false);
    if (Name == "li" && Around && !Around->Kept) return Separator(false);
    if (Unfollowed > 0) {
      --Unfollowed;  // ends the innermost element, as the page nests them
      return;
    }
    if (EndNested(Name, T)) return;
    // (one opened outside the innermost table or list, which the view ends)
    Ends = std::any_of(Nested.begin(), Nested.end(), [&](const TNested& N) { return N.Kept && N.Name == Name; });
  } else if (Part == TPart::TablePart || Part == TPart::ListItem) {
    TOpen* Around = Innermost(Part == TPart::TablePart);
    if (Around && !Around->Kept) return Separator(false);
    // The end of a row or a cell that went goes too.
    if (Name == "tr" && !(Around && Around->Grid.InRow)) return;
    if (IsCell(Name) && !(Around && Around->Grid.InCell)) return;
    if (Around) {
      CloseNested(Around->Nesting);
      TGrid& Grid = Around->Grid;
      Grid.InCell = false;
      if (Name == "tr" || EndsRow(Name)) Grid.InRow = false;
      Ends = true;
    }
  }
  if (!Ends && InSheet()) return;
  // (past the checks above, the end of a row or a cell ends one written)
  WriteEnd(T.Name, Name == "tr" || IsCell(Name));
}

}  // namespace

std::string BoundHtml(std::string_view Html) { return TBounds(Html).Run(); }

std::string HtmlPicturesInTheirBlocks(std::string_view Html) {
  // The ends after which the view puts a picture into the block ended; a
  // table's end needs nothing: the view starts a block after it.
  static constexpr std::string_view Ending[] = {"p",  "div", "blockquote", "h1", "h2", "h3", "h4", "h5", "h6",
                                                "pre", "center", "li", "dd", "dt", "ul", "ol", "dl"};
  std::string Out;
  Out.reserve(Html.size());
  THtmlReader R(Html);
  THtmlToken T;
  bool AfterEnd = false;  // after the end of a block that held something, nothing yet
  bool Empty = true;      // nothing since the last block started
  size_t Read = 0;
  while (R.Next(T)) {
    Read += T.Source.size();
    using enum THtmlToken::TKind;
    if (T.Kind == Tag) {
      const std::string Name = Vantrel::LowerCaseASCII(T.Name);
      if (T.End && std::find(std::begin(Ending), std::end(Ending), Name) != std::end(Ending)) {
        AfterEnd = !Empty;
      } else if (T.End) {
        AfterEnd = AfterEnd && PartOf(Name) == TPart::Other && !IsBlock(Name);
      } else if (Name == "img") {
        if (AfterEnd) Out += "<div></div>";
        AfterEnd = Empty = false;
      } else if (EndsRun(Name) || PartOf(Name) != TPart::Other) {
        AfterEnd = false;
        Empty = true;
      }
    } else if ((T.Kind == Text || T.Kind == Lt) &&
               !std::all_of(T.Source.begin(), T.Source.end(), [](char C) { return IsHtmlSpace(C); })) {
      AfterEnd = Empty = false;
    }
    Out += T.Source;
  }
  return Out.append(Html.substr(Read));  // a tag the text ends inside
}

}  // namespace Talven
