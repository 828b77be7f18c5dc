#include "Talven.Carvelin.HtmlBounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Vantrel.UTF8.Utils.h"

using namespace Talven;

namespace {

size_t Count(std::string_view S, std::string_view What) {
  size_t N = 0;
  for (size_t P = S.find(What); P != std::string_view::npos; P = S.find(What, P + 1)) ++N;
  return N;
}

std::string Repeated(std::string_view Unit, size_t Times) {
  std::string S;
  for (size_t I = 0; I < Times; ++I) S += Unit;
  return S;
}

// Depth tables, each holding a cell with its level's text, an entry of the
// coding dialogs (data-stemid, a "#!info-" link, a class) and the next table.
std::string NestedTables(int Depth) {
  std::string S;
  for (int I = 0; I < Depth; ++I)
    S += "<table class=\"t\"><tr><td DATA-STEMID=\"S" + std::to_string(I) + "\">niveau " + std::to_string(I) +
         " <a href=\"#!info-" + std::to_string(I) + "\" class=\"elink\">lien</a></td><td>";
  for (int I = 0; I < Depth; ++I) S += "</td></tr></table>";
  return S;
}

// Each text of Texts is in Out, in that order.
void ExpectInOrder(std::string_view Out, const std::vector<std::string>& Texts) {
  size_t At = 0;
  for (const std::string& T : Texts) {
    const size_t P = Out.find(T, At);
    ASSERT_NE(P, std::string_view::npos) << T;
    At = P + T.size();
  }
}

// The renderer's pages and the coding dialogs' answers are far within the
// bounds: not one byte changes.
TEST(HtmlBounds, pages_within_bounds_come_out_unchanged) {
  for (const char* Name : {"cda/header.html", "cda/narrative.html", "cda/narrative.body.html"}) {
    const std::string Page = TestSupport::ReadFile(TestSupport::Fixture(Name));
    ASSERT_FALSE(Page.empty()) << Name;
    EXPECT_EQ(BoundHtml(Page), Page) << Name;
  }
  for (const std::string& Page : {
           std::string("<ul class=\"toplevel\"><li><a href=\"#stemid-0\" class=\"elink\" data-stemid=\"A01\">A01 "
                       "Fi\xC3\xA8vre &amp; typho\xC3\xAF" "de</a></li></ul>"),
           std::string("<ul class=\"results\"><li><a href=\"#!info-69340582\">P\xC3\x89NICILLINE</a></li></ul>"),
           std::string("<!-- a < b --><p>x &lt; y</p>"),
           NestedTables(HtmlMaxTableDepth)})
    EXPECT_EQ(BoundHtml(Page), Page);
}

// Past the depth, tables and lists are written flat: their own tags go, the
// text, links, classes and data-stemid attributes stay in order.
TEST(HtmlBounds, deep_tables_and_lists_are_written_flat_keeping_text_and_tags) {
  for (const int Depth : {20, 40}) {
    SCOPED_TRACE(Depth);
    const std::string Out = BoundHtml(NestedTables(Depth));
    EXPECT_EQ(Count(Out, "<table"), size_t(HtmlMaxTableDepth));
    EXPECT_EQ(Count(Out, "</table>"), size_t(HtmlMaxTableDepth));
    EXPECT_EQ(Count(Out, "<td"), size_t(2 * HtmlMaxTableDepth));
    std::vector<std::string> Texts;
    for (int I = 0; I < Depth; ++I) {
      Texts.push_back("niveau " + std::to_string(I) + " ");
      Texts.push_back("<a href=\"#!info-" + std::to_string(I) + "\" class=\"elink\">lien</a>");
    }
    ExpectInOrder(Out, Texts);
    EXPECT_NE(Out.find("<td DATA-STEMID=\"S3\">"), std::string::npos);
  }
  std::string Lists;
  for (int I = 0; I < 20; ++I) Lists += "<ol><li class=\"c\">point " + std::to_string(I);
  for (int I = 0; I < 20; ++I) Lists += "</li></ol>";
  const std::string Out = BoundHtml(Lists);
  EXPECT_EQ(Count(Out, "<ol>"), size_t(HtmlMaxListDepth));
  EXPECT_EQ(Count(Out, "</ol>"), size_t(HtmlMaxListDepth));
  EXPECT_EQ(Count(Out, "<li class=\"c\">"), size_t(HtmlMaxListDepth));
  std::vector<std::string> Texts;
  for (int I = 0; I < 20; ++I) Texts.push_back("point " + std::to_string(I));
  ExpectInOrder(Out, Texts);
  EXPECT_EQ(Count(Out, "<br>point"), size_t(20 - HtmlMaxListDepth));  // each flat item on its own line
}

// A closing table closes the lists opened in it, and a table closed again
// counts once: the depth follows what the view has open.
TEST(HtmlBounds, closing_follows_what_is_open) {
  std::string Closed;
  for (int I = 0; I < 40; ++I) Closed += "<table><tr><td><ul><li>x</table></table>";
  const std::string Out = BoundHtml(Closed);
  EXPECT_EQ(Count(Out, "<table>"), size_t(40));
  EXPECT_EQ(Count(Out, "<ul>"), size_t(40));
  const std::string Stray = BoundHtml("</table></ul><table><tr><td>a</td></tr></table>");
  EXPECT_EQ(Stray, "<table><tr><td>a</td></tr></table>");
  EXPECT_EQ(BoundHtml("<ol><ul><li>x</ol>y"), "<ol><ul><li>x</ul></ol>y");  // the list of that name
  // Past the lists followed, each end still ends one.
  const std::string Lists = BoundHtml(Repeated("<ul><li>z", 1000) + Repeated("</ul>", 1000) + "<ol><li>w</li></ol>");
  EXPECT_EQ(Count(Lists, "</ul>"), size_t(HtmlMaxListDepth));
  EXPECT_TRUE(Lists.ends_with("</ul><ol><li>w</li></ol>"));
  // A list written flat closes the table kept inside it: its end is written.
  const std::string Inner = BoundHtml("<ol><ol><ol><ol><ol><ol><ol><ol><ol><table><tr><td>x</ol>y");
  EXPECT_TRUE(Inner.ends_with("<table><tr><td>x</table><br>y")) << Inner;
}

// Past the element count, tags go and their text stays; inside tables each
// element counts more.
TEST(HtmlBounds, elements_past_the_count_leave_their_text) {
  std::string Spans;
  for (size_t I = 0; I < 2 * HtmlMaxElements; ++I) Spans += "<span class=\"c\">w</span>";
  const std::string Out = BoundHtml(Spans);
  EXPECT_EQ(Count(Out, "<span"), HtmlMaxElements);
  EXPECT_EQ(Count(Out, "w"), 2 * HtmlMaxElements);
  const std::string Deep = BoundHtml("<table><tr><td><table><tr><td><table><tr><td>" + Spans.substr(Spans.size() / 2));
  EXPECT_LE(Count(Deep, "<span"), HtmlMaxElements / 4);
  EXPECT_EQ(Count(Deep, "w"), HtmlMaxElements);
}

// A table's grid (rows by columns, as the view makes it: a row as wide as
// its table, a cell past the width widening every row so far, a cell
// covered from above pushed right) counts against the tags, with the spans
// written as the numbers counted.
size_t GridPlaces(std::string_view Out) {
  THtmlReader R(Out);
  THtmlToken T;
  size_t Places = 0, Rows = 0, Width = 0, Column = 0;
  std::vector<size_t> CoveredTo;
  while (R.Next(T)) {
    if (T.Kind != THtmlToken::TKind::Tag || T.End) continue;
    const std::string Name = Vantrel::LowerCaseASCII(T.Name);
    if (Name == "table") {
      Places += Rows * Width;
      Rows = Width = Column = 0;
      CoveredTo.clear();
    } else if (Name == "tr") {
      ++Rows;
      Column = 0;
    } else if (Name == "td" || Name == "th") {
      size_t ColSpan = 1, RowSpan = 1;
      for (const THtmlAttribute& A : R.Attributes()) {
        if (A.Name == "colspan") ColSpan = std::stoul(std::string(A.Value));
        if (A.Name == "rowspan") RowSpan = std::stoul(std::string(A.Value));
      }
      while (Column < CoveredTo.size() && CoveredTo[Column] >= Rows) ++Column;
      Width = std::max(Width, Column + ColSpan);
      CoveredTo.resize(std::max(CoveredTo.size(), Width), 0);
      for (size_t C = Column; C < Column + ColSpan; ++C) CoveredTo[C] = std::max(CoveredTo[C], Rows + RowSpan - 1);
      Column += ColSpan;
    }
  }
  return Places + Rows * Width;
}

}  // namespace

TEST(HtmlBounds, table_grids_count_against_the_tags) {
  const auto Rows = [](size_t N, const std::string& Row) {
    std::string S = "<table>";
    for (size_t I = 0; I < N; ++I) S += "<tr>" + Row + "<td>ligne " + std::to_string(I) + "</td></tr>";
    return S;
  };
  std::string Wide = "<tr>";
  for (int I = 0; I < 300; ++I) Wide += "<td>c</td>";
  const struct {
    const char* Name;
    std::string In;
  } Cases[] = {
      {"colspan=20000 in 100 rows", Rows(100, "<td colspan=\"20000\">x</td>")},
      {"colspan=1000 in 2000 rows", Rows(2000, "<td COLSPAN=1000>x</td>")},
      {"a wide row after 300 narrow ones", Rows(300, "") + Wide},
      {"rowspan=65534 in every row", Rows(200, "<td rowspan=\"65534\">x</td>")},
      {"a table in a cell", Rows(20, "<td><table>" + Rows(50, "<td colspan=\"500\">y</td>") + "</table></td>")},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Out = BoundHtml(C.In);
    EXPECT_LE(GridPlaces(Out) + Count(Out, "<t"), HtmlMaxElements);
    EXPECT_NE(Out.find("ligne 0"), std::string::npos);
    EXPECT_NE(Out.find("ligne 19"), std::string::npos);
    const std::string_view Kept = std::string_view(Out).substr(0, Out.size() - (Out.ends_with(HtmlCutNote) ? HtmlCutNote.size() : 0));
    EXPECT_EQ(BoundHtml(Kept), Kept);
  }
  // Spans as HTML reads them, within its bounds; a span that does not fit
  // is narrowed.
  const struct {
    const char* In;
    const char* Out;
  } Spans[] = {
      {"<table><tr><td colspan=\" +12x\">", "<table><tr><td colspan=\"12\">"},
      {"<table><tr><td colspan=\"0\" rowspan=\"abc\">", "<table><tr><td colspan=\"1\" rowspan=\"1\">"},
      {"<table><tr><th ColSpan=99999999999999999999 ROWSPAN=\"99999\">",
       "<table><tr><th ColSpan=\"1000\" ROWSPAN=\"65534\">"},
      {"<table><tr><td>a<tr><td colspan=\"3000\">b", "<table><tr><td>a<tr><td colspan=\"1000\">b"},
      {"<table><tr><td>a<tr><td>b<tr><td>c<tr><td>d<tr><td colspan=\"1000\">e",
       "<table><tr><td>a<tr><td>b<tr><td>c<tr><td>d<tr><td colspan=\"997\">e"},  // 1 + (5000 - 15 - 1) / 5
  };
  for (const auto& C : Spans) EXPECT_EQ(BoundHtml(C.In), C.Out) << C.In;
}

// Elements nested past the depth lose their tags, not their text; a
// paragraph ends the one before it, and a cell the elements left open in it.
TEST(HtmlBounds, deep_nesting_is_written_flat_keeping_text) {
  std::string Deep;
  for (int I = 0; I < 4000; ++I) Deep += "<span class=\"c\">mot" + std::to_string(I) + " ";
  for (int I = 0; I < 4000; ++I) Deep += "</span>";
  const std::string Out = BoundHtml(Deep);
  EXPECT_EQ(Count(Out, "<span"), size_t(HtmlMaxInlineDepth));
  EXPECT_EQ(Count(Out, "</span>"), size_t(HtmlMaxInlineDepth));
  std::vector<std::string> Texts;
  for (int I = 0; I < 4000; ++I) Texts.push_back("mot" + std::to_string(I) + " ");
  ExpectInOrder(Out, Texts);
  std::string Unclosed;
  for (int I = 0; I < 100; ++I) Unclosed += "<p>a<b>b</b>";
  EXPECT_EQ(BoundHtml(Unclosed), Unclosed);
  std::string Cells = "<table><tr>";
  for (int I = 0; I < 100; ++I) Cells += "<td><i>x";
  EXPECT_EQ(BoundHtml(Cells), Cells);
  const std::string Mixed = "<b><i>x</b>y</i>z";  // the end of b ends i: the stray end stays, as the view ignores it
  EXPECT_EQ(BoundHtml(Mixed), Mixed);
}

// Past the size, the page ends between two characters, outside a reference,
// and says that the rest is not shown.
TEST(HtmlBounds, size_past_the_bound_ends_the_page_with_its_note) {
  for (const std::string_view Unit : {"\xC3\xA9", "&amp;", "a\xE2\x82\xAC", "<b>x</b>"}) {
    SCOPED_TRACE(Unit);
    std::string Long;
    while (Long.size() < 4 * HtmlMaxSize) Long += Unit;  // tags past the count leave only their text
    const std::string Out = BoundHtml(Long);
    ASSERT_TRUE(Out.ends_with(HtmlCutNote));
    const std::string_view Kept = std::string_view(Out).substr(0, Out.size() - HtmlCutNote.size());
    EXPECT_LE(Kept.size(), HtmlMaxSize);
    EXPECT_GT(Kept.size(), HtmlMaxSize / 2);
    EXPECT_TRUE(Vantrel::IsValidUTF8(Kept));  // (each unit makes runs broken by a zero-width space)
    EXPECT_EQ(Count(Kept, "&"), Count(Kept, "&amp;"));
  }
  // Inside four tables a byte counts eight times.
  const std::string Deep = BoundHtml("<table><tr><td><table><tr><td><table><tr><td><table><tr><td>" +
                                     std::string(HtmlMaxSize, 'x'));
  EXPECT_LT(Count(Deep, "x"), HtmlMaxSize / 8);
}

// The view reads a '<' followed by spaces, unquoted values holding '<' and
// declarations its own way: each comes out written so that any reader sees
// the same tags as this one.
TEST(HtmlBounds, markup_is_written_as_it_was_read) {
  const struct {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"< table>x", "&lt; table>x"},
      {"a < b", "a &lt; b"},
      {"<span title=a<table>x</span>", "<span title=\"a&lt;table\">x</span>"},
      {"<table><TR><TD Class='x\"y' nowrap>", "<table><TR><TD Class=\"x&quot;y\" nowrap=\"\">"},
      {"<br/><img src=i.png />", "<br><img src=\"i.png\">"},
      {"<a \"onclick=x\" <b=1>y</a>", "<a>y</a>"},
      {"<?php <table> ?>z", " ?>z"},
      {"<!DOCTYPE html><!x <table>>", "<!DOCTYPE html>>"},
      {"</ table>w", "w"},
      {"<!-- <table> -->v", "<!-- <table> -->v"},
      {"x<table class=\"a", "x"},
      {"<p title='1>2'>t</P >", "<p title=\"1&gt;2\">t</P>"},
      // Halves of a character or a reference around markup that goes stay apart.
      {"\xEF</>\xB7\x90", "\xEF\xE2\x80\x8B\xB7\x90"},
      {"a&#x20<?x>29;b", "a&#x20\xE2\x80\x8B" "29;b"},
  };
  for (const auto& C : Cases) EXPECT_EQ(BoundHtml(C.In), C.Out) << C.In;
}

TEST(HtmlBounds, cut_points_keep_characters_and_references_whole) {
  const struct {
    const char* S;
    size_t Max, Cut;
  } Cases[] = {
      {"abc", 5, 3},         {"abc", 2, 2},        {"\xC3\xA9t\xC3\xA9", 1, 0}, {"\xC3\xA9t\xC3\xA9", 4, 3},
      {"a&amp;b", 4, 1},     {"a&amp;b", 6, 6},    {"a&#233;", 6, 1},           {"a & b", 3, 2},
      {"\xF0\x9F\x98\x80", 3, 0}, {"", 0, 0},
  };
  for (const auto& C : Cases) EXPECT_EQ(HtmlCutPoint(C.S, C.Max), C.Cut) << C.S << " " << C.Max;
}

namespace {

// The page's text pieces between tags (references and all).
std::vector<std::string_view> Texts(std::string_view Page) {
  std::vector<std::string_view> Out;
  THtmlReader R(Page);
  THtmlToken T;
  while (R.Next(T))
    if (T.Kind == THtmlToken::TKind::Text) Out.push_back(T.Source);
  return Out;
}

// The longest run of text without a space or a zero-width space, across
// tags that do not end it (as the view sees a word: "<b>a</b>b" is one).
// Where spaces do not break (a nobr), only zero-width spaces and tags do.
size_t LongestRun(std::string_view Page, bool SpacesBreak = true) {
  static constexpr std::string_view Breaks[] = {"<br", "<p", "</p", "<li", "</li", "<td", "</td", "<tr", "</tr",
                                                "<div", "</div", "<h1", "</h1", "<pre", "</pre"};
  size_t Longest = 0, Run = 0;
  for (size_t I = 0; I < Page.size();) {
    if (Page[I] == '<') {
      const std::string_view Rest = Page.substr(I);
      if (std::any_of(std::begin(Breaks), std::end(Breaks), [&](std::string_view B) { return Rest.starts_with(B); }))
        Run = 0;
      I = std::min(Page.find('>', I), Page.size() - 1) + 1;
    } else if ((SpacesBreak && IsHtmlSpace(Page[I])) || Page.substr(I).starts_with("\xE2\x80\x8B")) {
      Run = 0;
      I += IsHtmlSpace(Page[I]) ? 1 : 3;
    } else {
      Longest = std::max(Longest, ++Run);
      ++I;
    }
  }
  return Longest;
}

std::string WithoutRunBreaks(std::string S) {
  for (size_t P; (P = S.find("\xE2\x80\x8B")) != std::string::npos;) S.erase(P, 3);
  return S;
}

}  // namespace

// The view lays out a run of text without a break opportunity in time that
// grows with the square of its length: every run gets one each HtmlMaxRun
// bytes (a zero-width space, between characters, outside references), and
// the text is otherwise the same. Runs within the bound stay as they are.
TEST(HtmlBounds, long_runs_get_break_opportunities) {
  const std::string Mixed = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" "abc" "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";
  const struct {
    const char* Name;
    std::string Unit;
    size_t Times;
    size_t Changes = 0;  // of direction, in a unit
  } Cases[] = {
      {"one word of 370,000 letters", "a", 370000},
      {"Hebrew, Latin and Arabic with no space", Mixed, 384 * 1024 / Mixed.size(), 2},
      {"references", "&amp;&#233;", 20000},
      {"a word across inline tags", "<b>x</b><i>y</i>", 20000},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string In = "<p>" + Repeated(C.Unit, C.Times) + "</p>";
    const std::string Out = BoundHtml(In);
    EXPECT_LE(LongestRun(Out), HtmlMaxRun);
    const bool Cut = Out.ends_with(HtmlCutNote);
    std::string InText, OutText;
    for (const std::string_view T : Texts(In)) InText += T;
    for (const std::string_view T : Texts(std::string_view(Out).substr(0, Out.size() - (Cut ? HtmlCutNote.size() : 0))))
      OutText += T;
    OutText = WithoutRunBreaks(OutText);
    std::erase(OutText, ' ');  // (tags past the count leave a space)
    if (Cut) {
      EXPECT_TRUE(InText.starts_with(OutText));
      // (a change of direction counts HtmlDirectionChange bytes more)
      EXPECT_GT(OutText.size(), HtmlMaxSize * C.Unit.size() / (C.Unit.size() + C.Changes * HtmlDirectionChange) / 2);
    } else {
      EXPECT_EQ(OutText, InText);
    }
    EXPECT_TRUE(Vantrel::IsValidUTF8(Out));
    EXPECT_EQ(Count(Out, "&"), Count(Out, "&amp;") + Count(Out, "&#233;"));
  }
  const std::string Words = "<p>" + Repeated(std::string(HtmlMaxRun, 'a') + " ", 100) + "</p><td>" +
                            std::string(HtmlMaxRun, 'b') + "</td><td>" + std::string(HtmlMaxRun, 'c') + "</td>";
  EXPECT_EQ(BoundHtml("<table><tr>" + Words), "<table><tr>" + Words);
}

// The view lays out each run of one direction on its own: a change of
// direction between letters counts HtmlDirectionChange bytes more, and
// neutral characters between letters change nothing.
TEST(HtmlBounds, changes_of_direction_count_more) {
  const struct {
    const char* Name;
    std::string Unit;
    size_t Changes;
  } Cases[] = {
      {"Hebrew and Latin", "\xD7\xA9" "D", 2},
      {"Arabic and digits, spaces between", "\xD9\x85 1 ", 2},
      {"Arabic presentation forms and Latin", "\xEF\xBB\xB7" "ab", 2},
      {"Hebrew only, spaces between", "\xD7\xA9\xD7\x9C ", 0},
      {"Latin and variation selectors", "ab\xEF\xB8\x80", 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Out = BoundHtml("<p>" + Repeated(C.Unit, HtmlMaxSize / C.Unit.size() + 1000));
    const size_t Units = HtmlMaxSize / (C.Unit.size() + C.Changes * HtmlDirectionChange);
    ASSERT_TRUE(Out.ends_with(HtmlCutNote));
    const size_t Kept = Count(Out, C.Unit);
    EXPECT_LE(Kept, Units + 1);                // (the first letter changes nothing)
    EXPECT_GE(Kept, Units * 9 / 10);  // (less the break opportunities)
  }
}

// In a nobr, and where a style may set white-space (nowrap), a space is no
// break opportunity for the view: words and spaces make one run, which
// gets its break opportunities as a long word does.
TEST(HtmlBounds, runs_go_on_across_spaces_that_do_not_break) {
  for (const std::string Around : {"<nobr>", "<span style=\"white-space: nowrap\">",
                                   "<style>span { white-space: nowrap }</style><span>"}) {
    SCOPED_TRACE(Around);
    const std::string Out = BoundHtml("<p>" + Around + Repeated("abc def ", 40000));
    std::string_view Text = std::string_view(Out).substr(Out.find("abc"));
    size_t Longest = 0;
    for (size_t At; (At = Text.find("\xE2\x80\x8B")) != std::string_view::npos; Text.remove_prefix(At + 3))
      Longest = std::max(Longest, At);
    EXPECT_LE(std::max(Longest, Text.size()), HtmlMaxRun);
    EXPECT_EQ(WithoutRunBreaks(Out.substr(Out.find("abc"))), Repeated("abc def ", 40000));
  }
  const std::string Closed = "<p><nobr>abc</nobr> " + Repeated("abc def ", 1000) + "</p>";
  EXPECT_EQ(BoundHtml(Closed), Closed);
  // Nor is a space the bound writes itself: for a tag that goes (a cell
  // outside a table), or for a block's mark past the count of tags.
  for (const std::string Around : {"<nobr>", "<style>span { white-space: nowrap }</style><span>"}) {
    for (const std::string Stray : {"<td>", "&#x2029;"}) {
      SCOPED_TRACE(Around + Stray);
      const std::string Out = BoundHtml("<p>" + Around + Repeated("abcdefghij" + Stray, 20000));
      const std::string_view Text = std::string_view(Out).substr(Out.find("abc"));
      EXPECT_LE(LongestRun(Text, false), HtmlMaxRun + Stray.size());  // (a block's mark stays in its run)
      EXPECT_EQ(BoundHtml(Out), Out);
    }
  }
}

// A row that does not fit (past the count of tags, or as wide as a table
// whose width does not fit again) goes whole: its cells and its end tag
// too, else the view makes each cell a table of its own inside the last.
// A cell outside a row, or a row or cell outside a table, goes the same way.
TEST(HtmlBounds, rows_that_do_not_fit_go_whole) {
  // Cells and row ends written while no written row is open, by the view's reading.
  const auto Strays = [](std::string_view Page) {
    THtmlReader R(Page);
    THtmlToken T;
    size_t N = 0;
    std::vector<bool> InRow;  // per open table
    while (R.Next(T)) {
      if (T.Kind != THtmlToken::TKind::Tag) continue;
      const std::string Name = Vantrel::LowerCaseASCII(T.Name);
      if (Name == "table") {
        if (T.End && !InRow.empty()) InRow.pop_back();
        if (!T.End) InRow.push_back(false);
      } else if (Name == "tr" || Name == "td" || Name == "th") {
        const bool Open = !InRow.empty() && InRow.back();
        if (Name != "tr" || T.End) N += Open ? 0 : 1;
        if (Name == "tr" && !InRow.empty()) InRow.back() = !T.End;
      } else if ((Name == "tbody" || Name == "thead" || Name == "tfoot" || Name == "caption") && !InRow.empty()) {
        InRow.back() = false;  // the view ends the row open
      }
    }
    return N;
  };
  std::string Rows;
  for (int I = 0; I < 20; ++I) Rows += "<tr><td>ligne " + std::to_string(I) + "</td><td>valeur</td></tr>";
  const struct {
    const char* Name;
    std::string In;
  } Cases[] = {
      {"one wide row, then rows", "<table><tr><td colspan=\"1000\">large</td></tr>" + Rows + "</table>"},
      {"rows past the count of tags", Repeated("<b>x</b>", HtmlMaxElements - 3) + "<table>" + Rows + "</table>"},
      {"a cell after a row's end", "<table><tr><td>a</td></tr><td>b</td><td>c</td></table>"},
      {"a cell before any row", "<table><td>a</td></table>"},
      {"cells and rows outside a table", "<td>a</td><tr><td>b</td></tr>"},
      {"a cell after the body's start", "<table><tr><td>a<tbody><td>b</table>"},
      // The view nests each table outside a cell in the one before: they are flat.
      {"tables in a table", "<table>" + Repeated("<table><tr><td>ligne 19</td></tr></table>", 30) + "</table>"},
      {"tables in a row", "<table><tr><td>a</td>" + Repeated("<table><tr><td>valeur</td></tr></table>", 30)},
      // A cell that goes ends nothing: the view never sees it.
      {"elements around cells that go", "<table>" + Repeated("<i>a<td>", 2 * HtmlMaxInlineDepth)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Out = BoundHtml(C.In);
    EXPECT_EQ(Strays(Out), 0u) << Out;
    EXPECT_LE(Count(Out, "<table"), 1u);
    const bool Cut = Out.ends_with(HtmlCutNote);
    for (const char* Text : {"ligne 19", "valeur"}) {
      if (!Cut && C.In.find(Text) != std::string::npos) {
        EXPECT_NE(Out.find(Text), std::string::npos) << Text;
      }
    }
    const std::string_view Kept = std::string_view(Out).substr(0, Out.size() - (Cut ? HtmlCutNote.size() : 0));
    EXPECT_EQ(BoundHtml(Kept), Kept);
  }
}

// Elements nest as the view nests them, and count so: a paragraph ends the
// one open only when no block lies between (a heading, a division or a
// quotation in a paragraph nests in it), an item ends only the item open
// (what the last item left open stays open around the next), and a list
// holds at most HtmlMaxListItems items (the view makes a list in time that
// grows faster than the square of its items). Past those, tags go and
// their text stays, items and rows on lines of their own.
TEST(HtmlBounds, paragraphs_and_items_nest_as_the_view_nests_them) {
  const struct {
    const char* Unit;
    const char* Tag;  // written at most HtmlMaxInlineDepth times
  } Deep[] = {
      {"<p><h1>titre ", "<h1>"},        {"<p>a<div>b ", "<div>"},
      {"<p><blockquote>c ", "<blockquote>"}, {"<span>x<li>y ", "<span>"},
      {"<li><b>point ", "<b>"},
  };
  for (const auto& C : Deep) {
    SCOPED_TRACE(C.Unit);
    const std::string Out = BoundHtml("<ul>" + Repeated(C.Unit, 2500));
    EXPECT_LE(Count(Out, C.Tag), size_t(HtmlMaxInlineDepth));
    EXPECT_EQ(Count(WithoutRunBreaks(Out), " "), 2500u);  // each level's text
    EXPECT_EQ(BoundHtml(Out), Out);
  }
  // Siblings stay siblings, whatever lies inside them.
  for (const std::string Unit : {"<p>a<b>b<i>c", "<li>a<p>b</li>", "<div><p>a</div>"}) {
    const std::string Page = "<ul>" + Repeated(Unit, 200) + "</ul>";
    EXPECT_EQ(BoundHtml(Page), Page) << Unit;
  }
  // A paragraph whose tag went past the count ends nothing: the view does
  // not see it (here the style element stays open, and an end tag that ends
  // nothing inside it goes).
  const std::string Past = BoundHtml("<p><style>" + Repeated("<br>", HtmlMaxElements) + "<p></d>");
  EXPECT_EQ(Count(Past, "</d>"), 0u);
  EXPECT_TRUE(BoundHtml(Past) == Past);
  const std::string Items = BoundHtml("<ul>" + Repeated("<li>point", 100000) + "</ul>");
  EXPECT_EQ(Count(Items, "<li>"), HtmlMaxListItems);
  EXPECT_EQ(Count(Items, "<br>point"), HtmlMaxElements - HtmlMaxListItems - 1);
  EXPECT_GT(Count(Items, " point"), 10000u);  // past the count of tags
}

// Each line of a preformatted element is a block of the view's: lines count
// against the tags, and past them they are lines of one block (line
// separators). A style may set white-space as a pre does: past it, every
// line counts. A paragraph separator or a frame's mark in text, as a
// character or a reference, is a block too: past the count, a space.
TEST(HtmlBounds, preformatted_lines_count_against_the_tags) {
  for (const std::string Pre : {"<pre>", "<p style=\"White-Space: pre-wrap\">",
                                "<style>p { white-space: pre }</style><p>"}) {
    const std::string Out = BoundHtml(Pre + Repeated("ligne\n", 190000) + "</pre>");
    EXPECT_EQ(Count(Out, "\n"), HtmlMaxElements - Count(Pre, "<") + Count(Pre, "</")) << Pre;
    EXPECT_GT(Count(Out, "\xE2\x80\xA8ligne"), 10000u) << Pre;
  }
  // A style sheet sets white-space from the text after it as written: a
  // second pass counts the same lines (a line counted shows in the spans).
  const std::string Sheet =
      BoundHtml("<s><style>\n< white-space<table><tr><r><tr><r><tr><td colspan=2000><c><td colspan=2000\">");
  EXPECT_EQ(BoundHtml(Sheet), Sheet);
  // From the end of the word, wherever the text around it was split: a
  // second pass reads the sheet as one text (in a nobr, the line after the
  // word is a block only where white-space is set).
  for (const std::string Mention : {"white-space<=", "p { White-Space: pre } <="}) {
    const std::string Out = BoundHtml("<p><nobr><style>" + Mention + Repeated("x", 400) + "\n" + Repeated("y", 200));
    EXPECT_EQ(BoundHtml(Out), Out) << Mention;
  }
  for (const std::string Block : {"\xE2\x80\xA9", "&#x2029;", "&#8233", "\xEF\xB7\x90", "&#xfdd1;"}) {
    const std::string Out = BoundHtml("<p>" + Repeated("ligne" + Block, 20000));
    EXPECT_EQ(Count(Out, Block), HtmlMaxElements - 1) << Block;
    EXPECT_LE(LongestRun(Out), HtmlMaxRun) << Block;  // a block's mark is no space
    EXPECT_GT(Count(Out, "ligne "), 10000u) << Block;
  }
  const std::string Lines = "<pre>" + Repeated("ligne\n", 1000) + "</pre><p>" + Repeated("mot\n", 10000) + "</p>";
  EXPECT_EQ(BoundHtml(Lines), Lines);  // within the count, and lines outside a pre are not counted
}

// An end tag that ends nothing, and a table's sections and columns, are no
// break in a run of text for the view: the text on either side is one run,
// and gets its break opportunities as one.
TEST(HtmlBounds, runs_go_on_across_tags_the_view_does_not_break_at) {
  const std::string Letters = "abcdefghijklmnop";
  for (const char* Around : {"<b>", "<table><tr><td>"}) {
    for (const char* Tag : {"</h5>", "</p>", "</div>", "</li>", "</font>", "<tbody>", "<thead>", "<col>"}) {
      SCOPED_TRACE(std::string(Around) + Tag);
      const std::string Out = BoundHtml(Around + Repeated(Letters + Tag, 2000));
      std::string Text;
      for (const std::string_view T : Texts(Out)) Text += T;
      EXPECT_EQ(WithoutRunBreaks(Text), Repeated(Letters, 2000));
      EXPECT_LE(LongestRun(Text), HtmlMaxRun);
    }
  }
}

// Elements the view lays out in time that grows with the square of their
// number: pictures (in a paragraph), and the empty elements it does not
// know, in which it nests what follows. At most HtmlMaxImages pictures are
// written; the others nest as elements do, at most HtmlMaxInlineDepth deep.
// The view's own empty elements stay.
TEST(HtmlBounds, pictures_and_elements_the_view_nests_are_bounded) {
  const std::string Pictures = BoundHtml("<p>" + Repeated("mot <img src=\"a.png\" alt=\"image\"> ", 4000) + "</p>");
  EXPECT_EQ(Count(Pictures, "<img"), HtmlMaxImages);
  EXPECT_EQ(Count(Pictures, "mot "), 4000u);
  for (const char* Tag : {"base href=\"x\"", "wbr", "input", "embed", "area", "param", "source", "track", "col", "colgroup"}) {
    const std::string Out = BoundHtml(Repeated(std::string("<span>mot</span> <") + Tag + ">", 4000));
    EXPECT_EQ(Count(Out, "<" + std::string(Tag) + ">"), size_t(HtmlMaxInlineDepth)) << Tag;
    EXPECT_EQ(Count(Out, "mot"), 4000u) << Tag;
  }
  for (const std::string& Page : {"<p>" + Repeated("a<br>b<hr><meta name=\"x\">", 1000) + "</p>",
                                 "<p>" + Repeated("<img src=\"a.png\">", HtmlMaxImages) + "</p>"})
    EXPECT_EQ(BoundHtml(Page), Page);
}

// A table's section inside a list of one of its cells leaves the cell in
// the view, which moves it to the table: a table that follows lies beside
// the cells, and is written flat.
TEST(HtmlBounds, tables_after_a_section_in_a_cells_list_are_written_flat) {
  const std::string Out =
      BoundHtml("<table><tr><td>x" + Repeated("<ul><li>e<tbody><h2>+<table><tr><td>f</li></table></ul>", 16));
  EXPECT_EQ(Count(Out, "<table"), 1u);
  EXPECT_EQ(Count(Out, "f"), 16u);
  const std::string Kept = "<table><tr><td><ul><li><table><tr><td>f</td></tr></table></li></ul></td></tr></table>";
  EXPECT_EQ(BoundHtml(Kept), Kept);
}

// Columns share the view's width: the text of a table of many columns lays
// out a line for every word or two. Past HtmlNarrowColumns columns (those
// of the tables around multiplied) a byte of text counts more, and a cell
// that would widen a table past what its text so far allows stays within it.
TEST(HtmlBounds, text_in_narrow_columns_counts_more) {
  const std::string Words = Repeated("a ", 150000);
  const auto Row = [](size_t Cells) { return "<tr>" + Repeated("<td>x</td>", Cells) + "</tr>"; };
  const std::string Wide = "<table><tr><td colspan=\"1000\">x</td></tr><tr><td>" + Words + "</td></tr></table>";
  const std::string Out = BoundHtml(Wide);
  EXPECT_TRUE(Out.ends_with(HtmlCutNote));
  EXPECT_LE(Count(Out, "a "), HtmlMaxSize / HtmlMaxNarrowing / 2);
  const std::string Nested = "<table>" + Row(8) + "<tr><td><table>" + Row(8) + "<tr><td>" + Words;
  EXPECT_TRUE(BoundHtml(Nested).ends_with(HtmlCutNote));
  // Widened after its text: the cell keeps to the table's width.
  const std::string Late = BoundHtml("<table><tr><td>" + Words + "</td><td colspan=\"1000\">x</td></tr></table>");
  EXPECT_EQ(Late.find("colspan"), std::string::npos);
  EXPECT_EQ(Count(Late, "a "), Words.size() / 2);
  for (const std::string& Page : {"<table>" + Row(HtmlNarrowColumns) + "<tr><td>" + Words + "</td></tr></table>",
                                  "<table>" + Row(200) + "<tr><td>" + Repeated("a ", 10000) + "</td></tr></table>",
                                  "<table><tr><td>" + Repeated("a ", 10000) + "</td><td colspan=\"1000\">x</td></tr></table>"})
    EXPECT_EQ(BoundHtml(Page), Page);
}

// The view goes over the text of a picture's block before it as it sets
// the picture: past HtmlMaxPictureText bytes of it, summed over the
// pictures, a picture goes; a new block starts the count again, a line
// break does not.
TEST(HtmlBounds, pictures_count_the_text_of_their_block_before_them) {
  const std::string Text = Repeated(std::string(80, 'x') + " ", 3700);  // about 300 KB
  const std::string Pictures = Repeated("<img src=\"a.png\">", HtmlMaxImages);
  for (const std::string Between : {"", "<br>", "a<br>b"}) {
    const std::string Out = BoundHtml("<p>" + Text + Between + Pictures + "</p>");
    SCOPED_TRACE(Between);
    EXPECT_EQ(Count(Out, "<img"), HtmlMaxPictureText / Text.size());
    EXPECT_NE(Out.find(Text), std::string::npos);
  }
  for (const std::string Between : {"</p><p>", "<div>", "<table><tr><td>", "</td><td>"}) {
    const std::string Page = "<table><tr><td><p>" + Text + Between + Pictures;
    EXPECT_EQ(BoundHtml(Page), Page) << Between;
  }
}

// The view matches every rule of the page's style sheets against each of
// its elements: the sheets hold at most HtmlMaxStyleRules rules (a brace or
// a comma, a style element or a link each count one). Past them a style
// element goes with its text, a link goes, a sheet's further text goes.
TEST(HtmlBounds, style_sheets_hold_a_bounded_count_of_rules) {
  const std::string Spans = "<p>" + Repeated("<span>a</span> ", 1000) + "</p>";
  const struct {
    const char* Name;
    std::string Sheets;
  } Cases[] = {
      {"one sheet of many rules", "<style>" + Repeated("p { color: red }\n", 1000) + "</style>"},
      {"many sheets of one rule", Repeated("<style>p { color: red }</style>", 1000)},
      {"selectors", "<style>" + Repeated("p, ", 1000) + "b { color: red }</style>"},
      {"links", Repeated("<link rel=\"stylesheet\" href=\"s.css\"></link>", 1000)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Out = BoundHtml(C.Sheets + Spans);
    EXPECT_LE(Count(Out, "{") + Count(Out, ",") + Count(Out, "<style") + Count(Out, "<link"), HtmlMaxStyleRules);
    EXPECT_TRUE(Out.ends_with(Spans));  // no sheet's text shows
    EXPECT_EQ(BoundHtml(Out), Out);
  }
}

// For each element, the view looks at every sheet for each element around
// it: a sheet after the first counts as HtmlSheetTags tags, and one that
// goes takes its text along.
TEST(HtmlBounds, sheets_after_the_first_count_as_many_tags) {
  const std::string Spans = Repeated("<span>a</span> ", 1000);
  const std::string Out = BoundHtml(Repeated("<style>body { color: red }</style>", 33) + Spans);
  const size_t Sheets = 1 + (HtmlMaxElements - 1000) / (HtmlSheetTags + 1);
  EXPECT_EQ(Count(Out, "<style>"), Sheets);
  EXPECT_EQ(Count(Out, "color: red"), Sheets);
  EXPECT_TRUE(Out.ends_with(Spans));
  const std::string Links = BoundHtml(Repeated("<link rel=\"stylesheet\" href=\"s.css\">", 33) + Spans);
  EXPECT_EQ(Count(Links, "<link"), Sheets);
}

// The view reads a style element's whole sheet again at each end tag while
// the style element is the innermost open, even one that ends nothing:
// those go. End tags that end an element, or come after the sheet, stay.
TEST(HtmlBounds, end_tags_that_end_nothing_go_inside_a_style_element) {
  const std::string Unclosed = BoundHtml("<p><style>" + Repeated("p{}pre</styl>a</spa></br></tbody>", 3500));
  for (const char* Tag : {"</styl>", "</spa>", "</br>", "</tbody>"}) EXPECT_EQ(Count(Unclosed, Tag), 0u) << Tag;
  for (const std::string Page : {"<b><style>p{}</b>apr\xC3\xA8s</spa>", "<b><table><tr><td><style>p{}</b>x</td></tr></table>",
                                 "<style>p{}</style></spa>", "<style>p{}<span>a</spa></span></style>"})
    EXPECT_EQ(BoundHtml(Page), Page);
}

// A picture after the end of a paragraph, a heading, a list or a division
// that held something gets an empty division before it, once for its run;
// a picture in a paragraph, or after text, a line, a table, a rule or an
// empty block, stays as it is.
TEST(HtmlBounds, pictures_after_a_block_are_given_their_own) {
  const struct {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"<div><p>Flux</p><img src=\"MM1\"><p>Fin</p></div>", "<div><p>Flux</p><div></div><img src=\"MM1\"><p>Fin</p></div>"},
      {"<p>a</p><img src=\"1\"><img src=\"2\">suite", "<p>a</p><div></div><img src=\"1\"><img src=\"2\">suite"},
      {"<H3>Titre</H3>\n <SPAN><IMG SRC=\"1\"></SPAN>", "<H3>Titre</H3>\n <SPAN><div></div><IMG SRC=\"1\"></SPAN>"},
      {"<ul><li>un</li></ul><!-- x --><img src=\"1\">", "<ul><li>un</li></ul><!-- x --><div></div><img src=\"1\">"},
      {"<p>a</p></span></div><img src=\"1\">", "<p>a</p></span></div><div></div><img src=\"1\">"},
      {"<p>Voir <img src=\"1\"> ici</p>", nullptr},
      {"<p>a</p>texte <img src=\"1\">", nullptr},
      {"<p>a</p><br><img src=\"1\">", nullptr},
      {"<p>a</p><div></div><img src=\"1\">", nullptr},
      {"<p>a</p><hr><img src=\"1\">", nullptr},
      {"<table><tr><td><p>a</p></td></tr></table><img src=\"1\">", nullptr},
      {"<p>a</p><td><img src=\"1\">", nullptr},
      {"<p>a</p>&lt;<img src=\"1\">", nullptr},
      {"<p>a</p><img src=\"1\"", nullptr},  // a tag the text ends inside
      {"", nullptr},
  };
  for (const auto& C : Cases) {
    const std::string Out = HtmlPicturesInTheirBlocks(C.In);
    EXPECT_EQ(Out, C.Out ? C.Out : C.In) << C.In;
    EXPECT_EQ(HtmlPicturesInTheirBlocks(Out), Out) << C.In;
  }
}
