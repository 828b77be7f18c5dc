// The HTML bounds' cost paid later: the bounded page, its pictures in their
// blocks as the document window's view writes them, is set into a rich-text
// document as wide as the document window's view, in its font, laid out and
// its first view painted. libFuzzer's -timeout and -rss_limit_mb are the
// checks: a page the bound lets through must lay out in a fraction of a
// second and within memory.
//
// An input holding two NUL bytes is a pattern, A\0B\0C: the page is A, then
// B repeated until the page reaches PatternSize, then C. Small seeds so
// reach the pages whose cost grows with their size (a word of 370,000
// letters, 100,000 list items), and the fuzzer mutates their units.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "Talven.Carvelin.HtmlBounds.h"

namespace {

// Past the bound's size, so that a pattern reaches its cut.
constexpr size_t PatternSize = size_t(512) << 10;

// The document window's view: 1000 x 700, a serif font.
constexpr int ViewWidth = 1000, ViewHeight = 700;

// Answers no resource: a page's pictures and style sheets are not read
// from the disk.
class TPage : public QTextDocument {
 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// libFuzzer's -timeout interrupts the input's thread with a signal, and its
// handler allocates: interrupted inside the allocator (the view allocates
// all along), it waits forever on the allocator's lock. A watchdog thread
// ends an input a tenth sooner instead, from outside: its abort is
// reported as a crash with the input saved.
using TClock = std::chrono::steady_clock;
std::atomic<TClock::rep> InputStart{0};  // 0: no input running

void Watch(int Seconds) {
  const auto Limit = std::chrono::milliseconds(Seconds * 900);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const TClock::rep Start = InputStart.load();
    // (the same input still running: this thread may have waited for the cores)
    if (Start != 0 && TClock::now() - TClock::time_point(TClock::duration(Start)) > Limit && InputStart == Start) {
      fprintf(stderr, "fuzz_html_layout: the page took more than %d ms to lay out\n", Seconds * 900);
      abort();
    }
  }
}

// The -timeout given to libFuzzer (its own default: 1200 s).
int Timeout(int Argc, char** Argv) {
  int Seconds = 1200;
  for (int I = 1; I < Argc; ++I)
    if (std::string_view(Argv[I]).starts_with("-timeout=")) Seconds = std::atoi(Argv[I] + 9);
  return Seconds;
}

std::string Expanded(std::string_view In) {
  const size_t First = In.find('\0');
  const size_t Second = First == std::string_view::npos ? First : In.find('\0', First + 1);
  if (Second == std::string_view::npos) return std::string(In);
  const std::string_view Unit = In.substr(First + 1, Second - First - 1);
  std::string Page(In.substr(0, First));
  do Page.append(Unit);
  while (!Unit.empty() && Page.size() < PatternSize);
  Page.append(In.substr(Second + 1));
  return Page;
}

}  // namespace

// A lighter allocator than the sanitizer's default: the view allocates at
// every step of a layout, and its cost, not a fault of ours, is measured
// here (the bound's own faults are fuzz_html_bounds' to find).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:malloc_context_size=2"; }

// Leaks of the system's libraries (fonts, the platform plugin) at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libQt6Gui.so\nleak:libQt6Core.so\nleak:libfreetype.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication App(*Argc, *Argv);
  if (const int Seconds = Timeout(*Argc, *Argv); Seconds > 0) std::thread(Watch, Seconds).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  InputStart = TClock::now().time_since_epoch().count();
  // The page as the document window's view lays it out.
  const std::string Page = Talven::HtmlPicturesInTheirBlocks(
      Talven::BoundHtml(Expanded(std::string_view(reinterpret_cast<const char*>(Data), Size))));
  TPage Doc;
  QFont Font(QStringLiteral("Times New Roman"));
  Font.setStyleHint(QFont::Serif);
  Doc.setDefaultFont(Font);
  Doc.setTextWidth(ViewWidth);
  Doc.setHtml(QString::fromUtf8(Page.data(), qsizetype(Page.size())));
  if (Doc.size().height() < 0) abort();  // the whole page laid out, as the view's scroll bar needs
  QImage View(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
  View.fill(Qt::white);
  QPainter Painter(&View);
  Doc.drawContents(&Painter, QRectF(0, 0, ViewWidth, ViewHeight));
  InputStart = 0;
  return 0;
}
