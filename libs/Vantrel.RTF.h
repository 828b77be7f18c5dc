// Reads a rich-text (RTF) document into runs of text with their character
// style, for a read-only view. Only the text and the bold, italic and
// underline styles are kept: fonts, colours, pictures, objects and every
// other destination are skipped.
//
// The bytes come from outside: the input size, the group nesting and the
// \binN lengths are checked before use, and a document that breaks a limit
// throws ERTFError. \'hh is read as Windows-1252; \uN gives its character
// and skips its \ucN fallback.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

class ERTFError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t MaxRTFSize = size_t(64) << 20;
inline constexpr size_t MaxRTFDepth = 256;

struct TRTFRun {
  std::string Text;  // UTF-8; paragraphs and line breaks as LF, tabs as TAB
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
};

// The document's text as runs, consecutive runs differing in style.
// Throws ERTFError for a text that is not RTF or breaks a limit.
std::vector<TRTFRun> RTFToRuns(std::string_view Data);
// The runs' texts joined.
std::string RTFToText(std::string_view Data);

}  // namespace Vantrel
