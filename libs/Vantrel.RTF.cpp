#include "Vantrel.RTF.h"

#include <algorithm>
#include <iterator>
#include <cstdint>

#include "Vantrel.ByteReader.h"
#include "Vantrel.UTF8.Utils.h"

namespace Vantrel {

namespace {

// Destinations whose content is never text for the reader; any other
// destination marked \* is skipped too.
constexpr std::string_view SkippedDestinations[] = {
    "annotation", "atnauthor",  "atnid",      "author",    "blipuid",       "bkmkend",    "bkmkstart",
    "colortbl",   "colorschememapping",       "comment",   "datastore",     "docvar",     "fldinst",
    "filetbl",    "fonttbl",    "footer",     "footerf",   "footerl",       "footerr",    "footnote",
    "generator",  "header",     "headerf",    "headerl",   "headerr",       "info",       "keywords",
    "latentstyles", "listoverridetable",      "listtable", "nonshppict",    "object",     "objdata",
    "operator",   "pgdsctbl",   "pict",       "private",   "revtbl",        "rsidtbl",    "stylesheet",
    "subject",    "themedata",  "title",      "xmlnsdecl"};

struct TSymbol {
  std::string_view Word;
  uint32_t CodePoint;
};

// Control words that write one character in place of themselves: \par and \row become a newline,
// and \cell becomes a tab.
constexpr TSymbol Symbols[] = {{"par", '\n'},
                                              {"line", '\n'},
                                              {"sect", '\n'},
                                              {"page", '\n'},
                                              {"row", '\n'},
                                              {"tab", '\t'},
                                              {"cell", '\t'},
                                              {"emdash", 0x2014},
                                              {"endash", 0x2013},
                                              {"bullet", 0x2022},
                                              {"lquote", 0x2018},
                                              {"rquote", 0x2019},
                                              {"ldblquote", 0x201C},
                                              {"rdblquote", 0x201D}};

// Control words are at most 32 letters and parameters fit in 16 bits
// signed; longer runs are read whole but clamped.
constexpr size_t MaxParamDigits = 10;

bool IsLetter(uint8_t C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(uint8_t C) { return C >= '0' && C <= '9'; }

// Returns -1 for a non-hex byte, so a \' escape with a bad digit writes nothing.
int HexValue(uint8_t C) {
  if (IsDigit(C)) return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Copied onto the stack at '{' and restored at '}'. Skip is inherited, so everything nested in a
// skipped destination stays skipped.
struct TGroupState {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Skip = false;
  int UC = 1;  // fallback characters after \uN
};

class TRTFReader {
 public:
  explicit TRTFReader(std::string_view Data) : FIn(Data) {}

  std::vector<TRTFRun> Read() {
    // The text must begin with "{\rtf", otherwise reading throws before any run is made.
    if (!FIn.Rest().starts_with("{\\rtf")) throw ERTFError("Ce document n'est pas au format RTF");
    uint8_t C = 0;
    while (FIn.ReadU8(C)) {
      switch (C) {
        case '{':
          // The depth check comes before the push, so the stack never holds more than MaxRTFDepth
          // states.
          if (FStack.size() >= MaxRTFDepth) throw ERTFError("Document RTF trop imbriqué");
          FStack.push_back(FState);
          FGroupStart = true;
          // \* counts only as the first item of a group, so each new group starts without it.
          FIgnorable = false;
          FFallback = 0;
          break;
        case '}':
          // Never empty here: the text starts with the document's group,
          // and its end is the end of reading.
          FState = FStack.back();
          FStack.pop_back();
          // Closing the outermost group ends reading, and any bytes after it are ignored.
          if (FStack.empty()) return std::move(FRuns);
          FGroupStart = false;
          FFallback = 0;
          break;
        case '\\':
          Control();
          break;
        // Raw line breaks are not text. Only \par, a backslash before a line break, and similar
        // control words write one.
        case '\r':
        case '\n':
          break;
        default:
          FGroupStart = false;
          Byte(C);
      }
    }
    return std::move(FRuns);  // unclosed groups: what was read stands
  }

 private:
  void Control() {
    uint8_t C = 0;
    if (!FIn.ReadU8(C)) return;
    if (IsLetter(C)) return Word();
    // FGroupStart stays set, so the word after \* is still tested as the group's destination.
    if (C == '*') {
      FIgnorable = true;
      return;
    }
    FGroupStart = false;
    switch (C) {
      case '\'': {
        uint8_t H = 0, L = 0;
        // Both hex digits are needed. For example, \'e9 gives byte 0xE9, which Byte decodes as
        // Windows-1252.
        if (FIn.ReadU8(H) && FIn.ReadU8(L) && HexValue(H) >= 0 && HexValue(L) >= 0)
          Byte(uint8_t(HexValue(H) << 4 | HexValue(L)));
        return;
      }
      case '\\':
      case '{':
      case '}':
        return Byte(C);
      case '~':
        return Char(0xA0);
      case '_':
        return Char(0x2011);
      case '\r':
      case '\n':
        return Char('\n');
      default:  // \- and the other symbols write nothing
        return Fallback();
    }
  }

  void Word() {
    const std::string_view Start = FIn.Rest();
    size_t Len = 1;  // the letter already read
    uint8_t C = 0;
    while (FIn.Peek(C) && IsLetter(C)) {
      FIn.ReadU8(C);
      ++Len;
    }
    // Start begins after the first letter, which was already read, so the name is rebuilt one byte
    // earlier.
    const std::string_view Name(Start.data() - 1, Len);
    bool HasParam = false;
    int64_t Param = 0;
    bool Negative = false;
    if (FIn.Peek(C) && C == '-') {
      FIn.ReadU8(C);
      Negative = true;
    }
    size_t Digits = 0;
    while (FIn.Peek(C) && IsDigit(C)) {
      FIn.ReadU8(C);
      HasParam = true;
      // Digits past the tenth are consumed but ignored, so Param stays below 10^10 and cannot
      // overflow int64_t.
      if (++Digits <= MaxParamDigits) Param = Param * 10 + (C - '0');
    }
    if (Negative) Param = -Param;
    // A single space ends a control word and is not text.
    if (FIn.Peek(C) && C == ' ') FIn.ReadU8(C);

    if (Name == "bin") return Binary(HasParam ? Param : 0);
    // Only the group's first control word can mark it as a skipped destination.
    if (FGroupStart) {
      FGroupStart = false;
      if (FIgnorable ||
          std::find(std::begin(SkippedDestinations), std::end(SkippedDestinations), Name) !=
              std::end(SkippedDestinations))
        FState.Skip = true;
    }
    if (Name == "u" && HasParam) return Unicode(Param);
    if (FFallback > 0) return Fallback();
    // \b and \b1 turn the style on, and \b0 turns it off.
    const bool On = !HasParam || Param != 0;
    if (Name == "b") {
      FState.Bold = On;
    } else if (Name == "i") {
      FState.Italic = On;
    } else if (Name == "ul") {
      FState.Underline = On;
    } else if (Name == "ulnone") {
      FState.Underline = false;
    } else if (Name == "plain") {
      FState.Bold = FState.Italic = FState.Underline = false;
    } else if (Name == "uc") {
      FState.UC = int(std::clamp<int64_t>(Param, 0, 255));
    } else {
      for (const TSymbol& S : Symbols)
        if (S.Word == Name) return Char(S.CodePoint);
    }
  }

  // \binN: N raw bytes that are never text.
  void Binary(int64_t N) {
    if (N < 0) N = 0;
    // A count past the end of the input throws instead of skipping.
    if (uint64_t(N) > FIn.Remaining()) throw ERTFError("Document RTF tronqué");
    FIn.Skip(size_t(N));
    if (FFallback > 0) --FFallback;
  }

  void Unicode(int64_t N) {
    FFallback = 0;
    // Negative parameters are signed 16-bit units. For example, -4064 becomes 61472, which is
    // 0xF020.
    uint32_t Unit = uint32_t(N < 0 ? N + 65536 : N) & 0xFFFF;
    if (Unit >= 0xDC00 && Unit <= 0xDFFF && FHigh) {
      Unit = 0x10000 + ((FHigh - 0xD800) << 10) + (Unit - 0xDC00);
      FHigh = 0;
    } else if (Unit >= 0xD800 && Unit <= 0xDBFF) {
      FHigh = Unit;
      // A high surrogate also starts its own fallback, so its replacement characters are dropped
      // before the low surrogate arrives.
      FFallback = FState.UC;
      return;
    }
    Char(Unit);
    FFallback = FState.UC;
  }

  // One item of a \uN fallback: dropped.
  void Fallback() {
    if (FFallback > 0) --FFallback;
  }

  void Byte(uint8_t B) {
    uint32_t CodePoint = B;
    // A byte below 0x80 is its own code point.
    if (B >= 0x80) ReadUTF8(Windows1252ToUTF8(std::string_view(reinterpret_cast<const char*>(&B), 1)), CodePoint);
    Char(CodePoint);
  }

  // One item of text, unless it belongs to a \uN fallback.
  void Char(uint32_t CodePoint) {
    if (FFallback > 0) return Fallback();
    // A high surrogate with no low one after it becomes U+FFFD, written before the next character.
    if (FHigh) {  // a high surrogate with no low one after it
      FHigh = 0;
      Append(0xFFFD);
    }
    Append(CodePoint);
  }

  void Append(uint32_t CodePoint) {
    if (FState.Skip) return;
    // A new run starts only when formatting differs from the last run, so no run is ever empty.
    if (FRuns.empty() || FRuns.back().Bold != FState.Bold || FRuns.back().Italic != FState.Italic ||
        FRuns.back().Underline != FState.Underline)
      FRuns.push_back({{}, FState.Bold, FState.Italic, FState.Underline});
    AppendUTF8(FRuns.back().Text, CodePoint);
  }

  TByteReader FIn;
  TGroupState FState;
  std::vector<TGroupState> FStack;
  std::vector<TRTFRun> FRuns;
  bool FGroupStart = false;  // no control word or text yet in this group
  bool FIgnorable = false;   // \* seen at the start of this group
  int FFallback = 0;         // fallback items still to drop
  uint32_t FHigh = 0;        // pending high surrogate of a \uN pair
};

}  // namespace

std::vector<TRTFRun> RTFToRuns(std::string_view Data) {
  // The size limit is checked before any parsing.
  if (Data.size() > MaxRTFSize) throw ERTFError("Document RTF trop volumineux");
  return TRTFReader(Data).Read();
}

// The formatting is dropped and only the text of the runs is kept, in order.
std::string RTFToText(std::string_view Data) {
  std::string Text;
  for (const TRTFRun& Run : RTFToRuns(Data)) Text += Run.Text;
  return Text;
}

}  // namespace Vantrel
