#include "UFrmCIM10.StemId.h"

#include <algorithm>
#include <cctype>

namespace Carvelin {

namespace {

bool IsNameChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0; }

bool IsTagNameChar(char C) { return IsNameChar(C) || C == '-' || C == '_' || C == ':' || C == '.'; }

char Lower(char C) { return char(std::tolower(static_cast<unsigned char>(C))); }

size_t FindNoCase(std::string_view Text, std::string_view What, size_t From) {
  const auto It = std::search(Text.begin() + std::ptrdiff_t(std::min(From, Text.size())), Text.end(), What.begin(),
                              What.end(), [](char A, char B) { return Lower(A) == Lower(B); });
  return It == Text.end() ? std::string_view::npos : size_t(It - Text.begin());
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

// The tag carries the attribute data-stemid (outside quoted values).
bool HasStemId(std::string_view Tag) {
  constexpr std::string_view Attribute = "data-stemid";
  char Quote = 0;
  for (size_t I = 0; I < Tag.size(); ++I) {
    const char C = Tag[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if ((C == ' ' || C == '\t' || C == '\r' || C == '\n') && FindNoCase(Tag, Attribute, I + 1) == I + 1) {
      const size_t After = I + 1 + Attribute.size();
      if (After >= Tag.size() || !IsTagNameChar(Tag[After])) return true;
    }
  }
  return false;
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
    size_t NameEnd = 1;
    while (NameEnd < Tag.size() && IsTagNameChar(Tag[NameEnd])) ++NameEnd;
    const std::string_view Name = Tag.substr(1, NameEnd - 1);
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
    const size_t Close = FindNoCase(Html, "</" + std::string(Name), End);
    if (Close == std::string_view::npos) {
      Out.append(Tag);
      continue;
    }
    Out.append(Tag).append("<a ").append(Href).append(">");
    Out.append(Html.substr(End, Close - End)).append("</a>");
    Pos = Close;
    ++N;
  }
  return Out;
}

}  // namespace Carvelin
