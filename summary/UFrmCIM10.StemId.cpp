#include "UFrmCIM10.StemId.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace Carvelin {

namespace {

bool IsNameChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0; }

bool IsTagNameChar(char C) { return IsNameChar(C) || C == '-' || C == '_' || C == ':' || C == '.'; }

char Lower(char C) { return char(std::tolower(static_cast<unsigned char>(C))); }

// Whether Text holds What at At, letters of either case alike.
bool StartsNoCase(std::string_view Text, size_t At, std::string_view What) {
  return At <= Text.size() && Text.size() - At >= What.size() &&
         std::equal(What.begin(), What.end(), Text.begin() + std::ptrdiff_t(At),
                    [](char A, char B) { return Lower(A) == Lower(B); });
}

// The end of the tag opened at Start ('<'), past its '>', quotes skipped;
// npos when it never ends.
size_t TagEnd(std::string_view Html, size_t Start) {
  char Quote = 0;
  for (size_t I = Start + 1; I < Html.size(); ++I) {
    const char C = Html[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (C == '>') {
      return I + 1;
    }
  }
  return std::string_view::npos;
}

// Where the attribute Attribute of the tag ends (outside quoted values), or npos.
size_t AttributeEnd(std::string_view Tag, std::string_view Attribute) {
  char Quote = 0;
  for (size_t I = 0; I < Tag.size(); ++I) {
    const char C = Tag[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if ((C == ' ' || C == '\t' || C == '\r' || C == '\n') && StartsNoCase(Tag, I + 1, Attribute)) {
      const size_t After = I + 1 + Attribute.size();
      if (After >= Tag.size() || !IsTagNameChar(Tag[After])) return After;
    }
  }
  return std::string_view::npos;
}

bool HasStemId(std::string_view Tag) { return AttributeEnd(Tag, "data-stemid") != std::string_view::npos; }

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// The value of the tag's class attribute, quoted or not; empty without one.
std::string_view ClassValue(std::string_view Tag) {
  size_t P = AttributeEnd(Tag, "class");
  if (P == std::string_view::npos) return {};
  while (P < Tag.size() && IsSpace(Tag[P])) ++P;
  if (P >= Tag.size() || Tag[P] != '=') return {};
  ++P;
  while (P < Tag.size() && IsSpace(Tag[P])) ++P;
  if (P >= Tag.size()) return {};
  if (Tag[P] == '"' || Tag[P] == '\'') {
    const size_t Close = Tag.find(Tag[P], P + 1);
    return Close == std::string_view::npos ? std::string_view() : Tag.substr(P + 1, Close - P - 1);
  }
  size_t End = P;
  while (End < Tag.size() && !IsSpace(Tag[End]) && Tag[End] != '>' && Tag[End] != '/') ++End;
  return Tag.substr(P, End - P);
}

bool HasClass(std::string_view Tag, const std::vector<std::string_view>& Classes) {
  const std::string_view Value = ClassValue(Tag);
  for (size_t P = 0; P < Value.size();) {
    while (P < Value.size() && IsSpace(Value[P])) ++P;
    size_t End = P;
    while (End < Value.size() && !IsSpace(Value[End])) ++End;
    if (End > P && std::find(Classes.begin(), Classes.end(), Value.substr(P, End - P)) != Classes.end()) return true;
    P = End;
  }
  return false;
}

// The start of the tag closing the element Name opened before From, elements
// of the same name nested inside counted; npos when it is never closed.
size_t ClosingTag(std::string_view Html, std::string_view Name, size_t From) {
  int Depth = 1;
  for (size_t P = Html.find('<', From); P != std::string_view::npos; P = Html.find('<', P + 1)) {
    const bool Closing = P + 1 < Html.size() && Html[P + 1] == '/';
    const size_t At = P + (Closing ? 2 : 1);
    if (!StartsNoCase(Html, At, Name) || (At + Name.size() < Html.size() && IsTagNameChar(Html[At + Name.size()])))
      continue;
    const size_t End = TagEnd(Html, P);
    if (End == std::string_view::npos) return End;
    if (Closing && --Depth == 0) return P;
    if (!Closing && !Html.substr(P, End - P).ends_with("/>")) ++Depth;
    P = End - 1;
  }
  return std::string_view::npos;
}

// Past the tag closing the element Name opened before From; npos when it is
// never closed.
size_t ElementEnd(std::string_view Html, std::string_view Name, size_t From) {
  const size_t Close = ClosingTag(Html, Name, From);
  return Close == std::string_view::npos ? Close : TagEnd(Html, Close);
}

// Where the first element carrying data-stemid between From and To begins,
// the opening tags just before it included (its list, say); npos without one.
size_t NestedEntry(std::string_view Html, size_t From, size_t To) {
  size_t Run = std::string_view::npos;  // start of the opening tags just passed
  size_t Previous = From;
  for (size_t P = Html.find('<', From); P < To; P = Html.find('<', P + 1)) {
    const size_t End = TagEnd(Html, P);
    if (End == std::string_view::npos || End > To) return std::string_view::npos;
    const std::string_view Tag = Html.substr(P, End - P);
    if (!IsNameChar(Tag[1])) {
      Run = std::string_view::npos;
    } else {
      if (Run == std::string_view::npos || Html.find_first_not_of(" \t\r\n", Previous) != P) Run = P;
      if (HasStemId(Tag)) return Run;
    }
    Previous = End;
    P = End - 1;
  }
  return std::string_view::npos;
}

// The name of the element whose opening tag is Tag.
std::string_view TagName(std::string_view Tag) {
  size_t NameEnd = 1;
  while (NameEnd < Tag.size() && IsTagNameChar(Tag[NameEnd])) ++NameEnd;
  return Tag.substr(1, NameEnd - 1);
}

}  // namespace

std::string StemIdHref(size_t N) { return "#stemid-" + std::to_string(N); }

std::string LinkStemIds(std::string_view Html) {
  std::string Out;
  Out.reserve(Html.size() + Html.size() / 8);
  size_t N = 0, Pos = 0;
  while (Pos < Html.size()) {
    const size_t Open = Html.find('<', Pos);
    if (Open == std::string_view::npos || Open + 1 >= Html.size() || !IsNameChar(Html[Open + 1])) {
      const size_t Next = Open == std::string_view::npos ? Html.size() : Open + 1;
      Out.append(Html.substr(Pos, Next - Pos));
      Pos = Next;
      continue;
    }
    Out.append(Html.substr(Pos, Open - Pos));
    const size_t End = TagEnd(Html, Open);
    if (End == std::string_view::npos) {  // unterminated: the rest as it is
      Out.append(Html.substr(Open));
      break;
    }
    const std::string_view Tag = Html.substr(Open, End - Open);
    const std::string_view Name = TagName(Tag);
    const size_t NameEnd = Name.size() + 1;
    Pos = End;
    if (!HasStemId(Tag) || Tag.ends_with("/>")) {
      Out.append(Tag);
      continue;
    }
    const std::string Href = "href=\"" + StemIdHref(N) + "\"";
    if (Name.size() == 1 && Lower(Name[0]) == 'a') {
      Out.append(Tag.substr(0, NameEnd)).append(" ").append(Href).append(Tag.substr(NameEnd));
      ++N;
      continue;
    }
    size_t Close = ClosingTag(Html, Name, End);
    if (Close == std::string_view::npos) {
      Out.append(Tag);
      continue;
    }
    // Links do not nest: an entry holding others links its own text only.
    Close = std::min(Close, NestedEntry(Html, End, Close));
    Out.append(Tag).append("<a ").append(Href).append(">");
    Out.append(Html.substr(End, Close - End)).append("</a>");
    Pos = Close;
    ++N;
  }
  return Out;
}

std::string DropHiddenElements(std::string_view Html, const std::vector<std::string_view>& Classes) {
  std::string Out;
  size_t Pos = 0;
  for (size_t Open = Html.find('<'); Open != std::string_view::npos; Open = Html.find('<', Open + 1)) {
    if (Open + 1 >= Html.size() || !IsNameChar(Html[Open + 1])) continue;
    const size_t End = TagEnd(Html, Open);
    if (End == std::string_view::npos) break;
    const std::string_view Tag = Html.substr(Open, End - Open);
    const size_t Close =
        Tag.ends_with("/>") || !HasClass(Tag, Classes) ? std::string_view::npos : ElementEnd(Html, TagName(Tag), End);
    if (Close == std::string_view::npos) {
      Open = End - 1;
      continue;
    }
    Out.append(Html.substr(Pos, Open - Pos));
    Pos = Close;
    Open = Close - 1;
  }
  Out.append(Html.substr(Pos));
  return Out;
}

}  // namespace Carvelin
