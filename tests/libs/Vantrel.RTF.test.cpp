/*
 * Checks RTFToText against hand-written expectations, one table row per RTF construct, each
 * pairing a source with the exact UTF-8 text expected. A second test reads styled runs with
 * RTFToRuns and checks that the text is split wherever bold, italic or underline changes. A third
 * test checks the limits: group depth, input size, \bin lengths and non-RTF input, which must
 * raise ERTFError.
 */
#include "Vantrel.RTF.h"

#include <gtest/gtest.h>

using namespace Vantrel;

namespace {

// Name is streamed on failure to identify the row; RTF and Text view string literals, so they stay
// valid for the whole run.
struct TextCase {
  const char* Name;
  std::string_view RTF;
  std::string_view Text;
};

const TextCase TextCases[] = {
    {"windows_1252_bytes", R"({\rtf1 \'e9t\'e9 \'80 \'9c \'a0})", "été € œ \xC2\xA0"},
    {"raw_high_byte_is_1252", "{\\rtf1 caf\xE9}", "café"},
    {"unicode_with_fallback", R"({\rtf1\uc1 \u8364?x})", "€x"},
    {"negative_unicode", R"({\rtf1 \u-3913?})", "\xEF\x82\xB7"},
    {"fallback_of_two", R"({\rtf1\uc2 \u233\'e9\'e9x})", "éx"},
    {"fallback_of_none", R"({\rtf1\uc0 \u223 x})", "ßx"},
    {"fallback_counts_a_control_word", R"({\rtf1\uc1 \u233\b x})", "éx"},
    {"fallback_stops_at_group_end", R"({\rtf1\uc3 {\u233?}x})", "éx"},
    {"uc_restored_after_group", R"({\rtf1\uc1 {\uc0 \u233}\u232?})", "éè"},
    {"surrogate_pair", R"({\rtf1 \u-10179?\u-8704?})", "\xF0\x9F\x98\x80"},
    {"lone_high_surrogate", R"({\rtf1 \u-10179?x})", "\xEF\xBF\xBDx"},
    {"escaped_symbols", R"({\rtf1 \{\}\\\~\-\_})", "{}\\\xC2\xA0\xE2\x80\x91"},
    {"breaks_and_tabs", "{\\rtf1 a\\par b\\line c\\tab d\\\ne}", "a\nb\nc\td\ne"},
    {"line_ends_are_not_text", "{\\rtf1 a\r\nb}", "ab"},
    {"named_symbols", R"({\rtf1 \emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote})",
     "—–•‘’“”"},
    {"known_destinations_skipped",
     R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red1;}{\info{\title T}}{\header H}{\pict 89504e47}x})", "x"},
    {"unknown_starred_destination_skipped", R"({\rtf1{\*\nouveau cache}x})", "x"},
    {"unknown_plain_word_keeps_text", R"({\rtf1{\nouveau vu}})", "vu"},
    {"field_shows_its_result", R"({\rtf1{\field{\*\fldinst HYPERLINK "u"}{\fldrslt lien}}})", "lien"},
    {"binary_data_skipped", "{\\rtf1{\\pict\\bin3 }}}}x}", "x"},
    {"binary_outside_picture_not_text", "{\\rtf1 \\bin2 ab c}", " c"},
    {"text_after_document_ignored", R"({\rtf1 a}b)", "a"},
    {"unclosed_groups_keep_text", R"({\rtf1 {a{b)", "ab"},
    {"bad_hex_escape_ignored", R"({\rtf1 \'zz x})", " x"},
    {"long_parameter_clamped", R"({\rtf1\uc99999999999999999999 \u233 x})", "é"},
};

}  // namespace

// A failing row does not stop the loop; its Name tells which one failed.
TEST(RTF, text_of_each_construct) {
  for (const TextCase& C : TextCases) EXPECT_EQ(RTFToText(C.RTF), C.Text) << C.Name;
}

TEST(RTF, runs_carry_their_style) {
  // "e" and "a" share a style but are kept as two runs, and \plain clears every flag before "i".
  const auto Runs = RTFToRuns(R"({\rtf1 a{\b b\i c}{\ul d\ulnone e}\b f\b0 g\i h\plain i})");
  struct Want {
    std::string_view Text;
    bool Bold, Italic, Underline;
  };
  const Want Wanted[] = {{"a", false, false, false}, {"b", true, false, false}, {"c", true, true, false},
                         {"d", false, false, true},  {"e", false, false, false}, {"f", true, false, false},
                         {"g", false, false, false}, {"h", false, true, false},  {"i", false, false, false}};
  // "e" and "a" share a style but are not adjacent; "g" follows "f" in another style.
  ASSERT_EQ(Runs.size(), std::size(Wanted));
  // The index is streamed so that a mismatch names the run that differs.
  for (size_t I = 0; I < Runs.size(); ++I) {
    EXPECT_EQ(Runs[I].Text, Wanted[I].Text) << I;
    EXPECT_EQ(Runs[I].Bold, Wanted[I].Bold) << I;
    EXPECT_EQ(Runs[I].Italic, Wanted[I].Italic) << I;
    EXPECT_EQ(Runs[I].Underline, Wanted[I].Underline) << I;
  }
}

TEST(RTF, outside_limits_are_refused) {
  // With the outer \rtf1 group counted, Deep opens MaxRTFDepth + 1 groups and Bearable exactly
  // MaxRTFDepth. Neither closes its groups, which reading allows.
  const std::string Deep = "{\\rtf1" + std::string(MaxRTFDepth, '{') + "x";
  const std::string Bearable = "{\\rtf1" + std::string(MaxRTFDepth - 1, '{') + "x";
  EXPECT_EQ(RTFToText(Bearable), "x");
  EXPECT_THROW(RTFToText(Deep), ERTFError);
  // Five bytes are asked for but only four follow, so this throws. Four bytes consume the input
  // exactly and leave no text.
  EXPECT_THROW(RTFToText("{\\rtf1 \\bin5 abcd"), ERTFError);
  EXPECT_EQ(RTFToText("{\\rtf1 \\bin4 abcd"), "");
  EXPECT_THROW(RTFToText("%PDF-1.4"), ERTFError);
  EXPECT_THROW(RTFToText(""), ERTFError);
  // The header "{\rtf1 " is 7 bytes and resize pads it with 'x'. At MaxRTFSize bytes the input is
  // accepted and every padding 'x' comes back: MaxRTFSize - 7 characters. One byte more is
  // refused.
  std::string Huge = "{\\rtf1 ";
  Huge.resize(MaxRTFSize + 1, 'x');
  EXPECT_THROW(RTFToText(Huge), ERTFError);
  Huge.resize(MaxRTFSize);
  EXPECT_EQ(RTFToText(Huge).size(), MaxRTFSize - 7);
}
