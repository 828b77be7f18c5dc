// Our rich-text reading against unrtf's on the same documents: unrtf's HTML
// rendition (which keeps every \uN character) is read back to text by
// Python's HTML parser, and both texts are compared with their blanks
// collapsed.
#include "Vantrel.RTF.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace Vantrel;

namespace {

// The text of unrtf's page body, blanks (no-break spaces included) collapsed.
const char* BodyText = R"(
import html.parser, sys
class Body(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.inside, self.parts = False, []
    def handle_starttag(self, tag, attrs):
        self.inside = self.inside or tag == 'body'
    def handle_data(self, data):
        if self.inside: self.parts.append(data)
p = Body()
p.feed(sys.stdin.read())
sys.stdout.write(' '.join(''.join(p.parts).replace('\xa0', ' ').split()))
)";

std::string Collapsed(std::string_view Text) {
  std::string Out;
  bool Blank = false;
  for (size_t I = 0; I < Text.size(); ++I) {
    const bool NoBreak = Text.substr(I, 2) == "\xC2\xA0";
    if (NoBreak || Text[I] == ' ' || Text[I] == '\t' || Text[I] == '\n' || Text[I] == '\r') {
      Blank = true;
      I += NoBreak;
      continue;
    }
    if (Blank && !Out.empty()) Out += ' ';
    Blank = false;
    Out += Text[I];
  }
  return Out;
}

}  // namespace

TEST(RTFPeer, text_agrees_with_unrtf) {
  SKIP_UNLESS_TOOL("unrtf");
  for (const char* Name : {"rtf/letter.rtf", "rtf/unicode.rtf", "rtf/skipped.rtf"}) {
    const auto Path = TestSupport::Fixture(Name);
    const auto Unrtf = TestSupport::Run({"unrtf", "--html", Path.string()});
    ASSERT_EQ(Unrtf.Status, 0) << Unrtf.Err;
    const auto Text = TestSupport::RunPython(BodyText, {}, Unrtf.Out);
    ASSERT_EQ(Text.Status, 0) << Text.Err;
    ASSERT_FALSE(Text.Out.empty()) << Name;
    EXPECT_EQ(Collapsed(RTFToText(TestSupport::ReadFile(Path))), Text.Out) << Name;
  }
}
