// Bounds HTML before a rich-text view lays it out on the window's thread.
//
// The view (QTextDocument) lays a table out again for every pass over the
// table around it, so its time about doubles with each level of nesting
// (20 levels: seconds; 40: minutes), and it grows with every element and
// every byte. Pages come from documents and services of others: BoundHtml
// keeps any page within the numbers below, so that it lays out in a fraction
// of a second.
//
// - Tables deeper than HtmlMaxTableDepth, and lists (ul, ol, dl) deeper than
//   HtmlMaxListDepth, are written flat: their own tags and those of their
//   rows, cells and items go (a row or an item starts a new line, a cell is
//   set off by a space); their text and every other tag stay, attributes
//   included.
// - Other elements (spans, paragraphs, list items, links...) nested more
//   than HtmlMaxInlineDepth deep lose their tags; their text stays (an
//   item on a line of its own). A view resolves each nested element
//   against all those around it: 4,000 nested spans take seconds. They
//   nest as the view nests them: a paragraph ends the one open only when
//   no other block lies between (a heading or a division inside a
//   paragraph nests in it), an item ends only the item open (what the last
//   item left open stays open around the next).
// - At most HtmlMaxOpen tables and lists, and as many other elements, are
//   followed open, kept or not (an end tag is looked for among those open:
//   this reader's own time grows with the tags times the elements
//   followed). Past them a start tag goes as past the depth, and is only
//   counted: the next end tag of its kind ends it, whatever its name.
// - A list holds at most HtmlMaxListItems items, further ones are lines:
//   the view makes a list in time that grows faster than the square of
//   its items.
// - A table is as costly as its grid: the view makes a cell for every row
//   and column that no cell covers (a cell with colspan="20000" gives each
//   row 20,000 columns). A cell's spans are written as the numbers read
//   (as HTML reads them: up to HtmlMaxColSpan and HtmlMaxRowSpan), and each
//   place of a table's grid counts as a start tag: a row counts the table's
//   width, and a cell that widens the table counts the new columns of every
//   row so far. A span that does not fit is narrowed, a cell or row that
//   does not fit goes whole, its cells and end tags too. A cell outside a
//   row, or a row or cell outside a table, goes too: the view would make
//   it a table of its own. A table inside a table but outside its cells is
//   written flat: the view nests each such table in the one before.
// - At most HtmlMaxElements start tags and HtmlMaxSize bytes are written.
//   Inside n tables (n >= 2) a tag or a byte counts 2^(n-1) times, as the
//   view lays it out about that many times. Past the tags, further tags go and
//   their text stays; past the bytes, the page ends with HtmlCutNote. A
//   byte of text also counts once more for every HtmlNarrowColumns columns
//   of the tables around it (their widths multiplied), up to
//   HtmlMaxNarrowing times: in narrow columns the view lays out a line for
//   every word or two. A cell that widens its table counts the table's text
//   so far again for its new columns; when that does not fit, its span
//   stays within the table's width. What
//   else the view makes a block of counts as a tag: a line where white-space
//   keeps lines (a pre, a style that sets white-space), a paragraph
//   separator or a frame's mark in text; past the count, a line separator
//   in a pre, else a space.
// - At most HtmlMaxImages pictures are written, further ones go: the view
//   takes time that grows with the square of the pictures of a block
//   (4,000 pictures in a paragraph: seconds).
// - Style sheets hold at most HtmlMaxStyleRules rules: a style element, a
//   link, and each brace or comma in a sheet's text count one. Past them a
//   style element goes with its text, a link goes, and a sheet's further
//   text goes: the view matches each rule against every element of the
//   page (1,000 rules and 4,000 elements: a second). For each element it
//   also looks at every sheet for each element around it: a sheet after
//   the first counts as HtmlSheetTags tags (33 sheets on a page of 5,000
//   elements nested 40 deep: 25 seconds). A sheet that goes with the count
//   of tags or the depth takes its text along. Where a style element
//   is the innermost one open, an end tag that ends nothing goes: the view
//   ignores it, but reads the whole sheet again at each (3,000 of them
//   after a sheet of 100 rules: seconds).
// - A run of text without a break opportunity gets one (a zero-width
//   space) every HtmlMaxRun bytes, between characters and outside
//   references: the view lays a run out in time that grows with the square
//   of its length (a word of 370,000 letters: seconds). In a nobr, and
//   once a style mentions white-space (nowrap), a space is no break
//   opportunity for the view, so none here either.
// - A change of direction between letters of a text (right to left, then
//   left to right, or back) counts HtmlDirectionChange bytes more: the
//   view lays out each run of one direction on its own (Hebrew and Latin
//   letters one by one over 384 KB: most of a second).
//
// Tags are written again from what was read (name as written, then each
// attribute as name="value" with '"', '<' and '>' escaped), a '<' that opens
// no tag becomes "&lt;", and processing instructions and declarations that
// hold a '<' go, so that the view reads the same tags as this reader does
// (a view's table is never one that was not counted). A page within the
// bounds whose tags are so written already, as the renderer's are, comes
// out unchanged. Text is copied as it stands: references are kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Talven {

inline constexpr int HtmlMaxTableDepth = 4;
inline constexpr int HtmlMaxListDepth = 8;
inline constexpr int HtmlMaxInlineDepth = 32;
inline constexpr int HtmlMaxColSpan = 1000;
inline constexpr int HtmlMaxRowSpan = 65534;
inline constexpr size_t HtmlMaxListItems = 1000;
inline constexpr size_t HtmlMaxImages = 500;
inline constexpr size_t HtmlMaxPictureText = size_t(1) << 20;
inline constexpr size_t HtmlMaxOpen = 256;
inline constexpr size_t HtmlMaxStyleRules = 100;
inline constexpr size_t HtmlMaxElements = 5000;
inline constexpr size_t HtmlSheetTags = HtmlMaxElements / 4;
inline constexpr size_t HtmlMaxSize = size_t(384) << 10;
inline constexpr size_t HtmlMaxRun = 512;
inline constexpr size_t HtmlDirectionChange = 32;
inline constexpr size_t HtmlNarrowColumns = 32;
inline constexpr size_t HtmlMaxNarrowing = 8;

// Ends a page cut at HtmlMaxSize.
inline constexpr std::string_view HtmlCutNote =
    " [\xE2\x80\xA6] <p><strong>La suite de ce document est trop longue pour \xC3\xAAtre affich\xC3\xA9"
    "e.</strong></p>";

std::string BoundHtml(std::string_view Html);

// The view puts a picture that follows the end of a block (a paragraph, a
// heading, a list) at the end of that block, where HTML starts a new one:
// a report's picture then stands beside the last line of the paragraph
// above it, and a picture wider than the view makes that line as tall as
// itself, its text in the middle, out of sight. An empty division written
// before such a picture gives it, and what follows it up to the next
// block, a block of its own; nothing else changes.
std::string HtmlPicturesInTheirBlocks(std::string_view Html);

// A colspan or rowspan value as HTML reads it (leading digits after spaces,
// 1 when none or 0), at most Max.
int HtmlSpan(std::string_view Value, int Max);

// The size of the longest prefix of S of at most Max bytes that cuts neither
// a UTF-8 sequence nor a character reference.
size_t HtmlCutPoint(std::string_view S, size_t Max);

// An attribute of a tag, as written: the value without its quotes.
struct THtmlAttribute {
  std::string_view Name;
  std::string_view Value;
};

// One piece of HTML text.
struct THtmlToken {
  enum class TKind { Text, Tag, Lt, Comment, Declaration };
  TKind Kind = TKind::Text;
  std::string_view Source;  // the bytes it covers
  std::string_view Name;    // a tag's name, as written (ASCII letters and digits)
  bool End = false;         // an end tag
};

// Reads HTML loosely: a tag is '<' or "</"
// and a letter, up to the first '>' outside a quoted value; "<!--" opens a
// comment up to "-->"; "<!", "<?" and "</" followed by no letter open a
// declaration up to '>'; any other '<' opens nothing.
class THtmlReader {
 public:
  explicit THtmlReader(std::string_view Html) : S(Html) {}
  // The next piece into T; false at the end, and at a tag that the text
  // ends inside (the view drops it).
  bool Next(THtmlToken& T);
  // The attributes of the tag Next gave last.
  const std::vector<THtmlAttribute>& Attributes() const { return Attrs; }
  // Moves past the next What (ASCII lower case, compared without case), or to the end.
  void SkipPast(std::string_view What);

 private:
  size_t ReadAttributes(size_t From);

  std::string_view S;
  size_t I = 0;
  std::vector<THtmlAttribute> Attrs;
};

bool IsHtmlSpace(char C);

}  // namespace Talven
