// Laying out bounded pages in the document window's view (QTextBrowser at
// 1000 x 700): pages of hostile documents and the worst pages the bounds
// let through, against the page of the narrative fixture in the same run.
// Counters: "ms" the time from setHtml to a laid-out, painted view (target:
// under 500 in the optimised build), "ratio" that time over the fixture
// page's, "bytes" the bounded page's size. A page with pictures is shown by
// the document window's own view, off its thread: "ms" until it is settled,
// "held_ms" the longest the window's thread went without answering (target:
// well under 100).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTextBrowser>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

#include "BenchApp.h"
#include "Talven.Carvelin.ClinicalDocuments.h"
#include "Talven.Carvelin.HtmlBounds.h"
#include "TestSupport.h"
#include "UDocument.h"

namespace {

double LayOut(const std::string& Page) {
  Bench::App();
  QTextBrowser View;
  View.resize(1000, 700);
  QImage Target(View.size(), QImage::Format_ARGB32_Premultiplied);
  const auto Start = std::chrono::steady_clock::now();
  // As the document window's view writes it.
  View.setHtml(QString::fromStdString(Talven::HtmlPicturesInTheirBlocks(Page)));
  benchmark::DoNotOptimize(View.document()->size());
  View.render(&Target);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

std::string Section(const std::string& Text) {
  return "<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>Mesure</title><component><structuredBody><component>"
         "<section><title>S</title><text>" + Text + "</text></section></component></structuredBody></component>"
         "</ClinicalDocument>";
}

std::string NestedTables(int Depth, const std::string& Inner) {
  std::string S;
  for (int I = 0; I < Depth; ++I) S += "<table><tr><td>niveau " + std::to_string(I) + " ";
  S += Inner;
  for (int I = 0; I < Depth; ++I) S += "</td></tr></table>";
  return S;
}

std::string Repeated(std::string_view Unit, size_t Bytes) {
  std::string S;
  while (S.size() < Bytes) S += Unit;
  return S;
}

std::string Copies(std::string_view Unit, size_t Times) { return Repeated(Unit, Unit.size() * Times); }

Talven::TClinicalDocument Rendered(const std::string& XML) {
  Talven::TClinicalDocument D([] { return 45356.5; });
  D.Parse(XML);
  return D;
}

const std::string& Baseline() {
  static const std::string Page = std::string(
      Rendered(TestSupport::ReadFile(TestSupport::Fixture("cda/narrative.xml"))).NonXMLBody.Bytes());
  return Page;
}

void Measure(benchmark::State& State, const std::function<std::string()>& Make) {
  const std::string Page = Make();
  double Ms = 0, Base = 0;
  for (auto _ : State) {
    Ms = LayOut(Page);
    Base = LayOut(Baseline());
  }
  State.counters["ms"] = Ms;
  State.counters["ratio"] = Ms / Base;
  State.counters["bytes"] = double(Page.size());
}

void NestedTables20(benchmark::State& S) {
  Measure(S, [] { return std::string(Rendered(Section(NestedTables(20, "x"))).NonXMLBody.Bytes()); });
}
void NestedTables40(benchmark::State& S) {
  Measure(S, [] { return std::string(Rendered(Section(NestedTables(40, "x"))).NonXMLBody.Bytes()); });
}
void Name20MB(benchmark::State& S) {
  Measure(S, [] {
    return Rendered("<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><recordTarget><patientRole><patient><name><family>" +
                    Repeated("DURAND ", size_t(20) << 20) +
                    "</family></name></patient></patientRole></recordTarget></ClinicalDocument>")
        .HtmlStream;
  });
}
// The most the bounds let through: cells four tables deep, spans, text.
void WorstCells(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml(NestedTables(4, Repeated("<tr><td>cellule</td><td>valeur</td></tr>", 1 << 20))); });
}
void WorstSpans(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml(Repeated("<span class=\"c\">mot</span> ", 1 << 20)); });
}
// Grids the spans would make huge, and spans nested 4,000 deep.
void WorstColSpans(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml("<table>" + Repeated("<tr><td colspan=\"20000\">x</td><td>y</td></tr>", 1 << 20)); });
}
void WorstWidening(benchmark::State& S) {
  Measure(S, [] {
    return Talven::BoundHtml("<table>" + Repeated("<tr><td>ligne</td></tr>", 10 * 22) + "<tr>" + Repeated("<td>c</td>", 1 << 16));
  });
}
void WorstNesting(benchmark::State& S) {
  Measure(S, [] {
    std::string Text;
    for (int I = 0; I < 4000; ++I) Text += "<content>mot ";
    for (int I = 0; I < 4000; ++I) Text += "</content>";
    return std::string(Rendered(Section(Text)).NonXMLBody.Bytes());
  });
}
void WorstText(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml(Repeated("<p>" + std::string(200, 'a') + " b c d e f</p>\n", 4 << 20)); });
}

// Pages that froze the window before the bound knew them: a row dropped by
// the count of tags, runs without a break, paragraphs and items nested as
// the view nests them, the lines of a pre, a list of 100,000 items.
void WideRowThenRows(benchmark::State& S) {
  Measure(S, [] {
    std::string Rows = "<table><tr><td colspan=\"1000\">large</td></tr>";
    for (int I = 0; I < 20; ++I) Rows += "<tr><td>ligne " + std::to_string(I) + "</td><td>valeur</td></tr>";
    return std::string(Rendered(Section(Rows + "</table>")).NonXMLBody.Bytes());
  });
}
void LongWord(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml("<p>" + std::string(370000, 'a') + "</p>"); });
}
void MixedScripts(benchmark::State& S) {
  Measure(S, [] {
    return Talven::BoundHtml("<p>" + Repeated("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" "abc" "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", 384 << 10));
  });
}
void ParagraphHeadings(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml(Repeated("<p><h1>titre ", 2500 * 13)); });
}
void ParagraphDivs(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml(Repeated("<p>a<div>b ", 2500 * 11)); });
}
void ParagraphQuotes(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml(Repeated("<p><blockquote>c ", 2500 * 18)); });
}
void ItemsInContent(benchmark::State& S) {
  Measure(S, [] {
    std::string Text = "<list>";
    for (int I = 0; I < 2000; ++I) Text += "<item><content>point ";  // within the XML reader's depth
    for (int I = 0; I < 2000; ++I) Text += "</content></item>";
    return std::string(Rendered(Section(Text + "</list>")).NonXMLBody.Bytes());
  });
}
void PreLines(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml("<pre>" + Repeated("ligne\n", 190000 * 6) + "</pre>"); });
}
void ListItems(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml("<ul>" + Repeated("<li>point", 100000 * 9) + "</ul>"); });
}

// Shapes the layout fuzzer found: end tags that end nothing inside a style
// element, pictures after a long text of their block, text in a table of
// many columns, tables beside cells, elements left open.
void StyleEndTags(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml("<p><style>" + Copies("p{}pre</styl>a</spa>", 3500)); });
}
void PicturesAfterText(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml("<p>" + Copies(std::string(80, 'x') + " ", 3700) + Copies("<img>", 500)); });
}
void PicturesInOneBlock(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml("<p>" + Copies("mot <img src=\"a.png\"> ", 4000)); });
}
void NarrowColumns(benchmark::State& S) {
  Measure(S, [] {
    return Talven::BoundHtml("<table><tr><td colspan=\"1000\">x</td></tr><tr><td>" + Copies("a ", 190000));
  });
}
void TablesBesideCells(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml(Copies("<table><tr><td>a</td><td>b</td><table>", 2000)); });
}
void ElementsLeftOpen(benchmark::State& S) {
  Measure(S, [] { return Talven::BoundHtml(Copies("<ul><li>b<sub>", 20000)); });
}

// Four pictures of 5,600 x 5,600 in a report's narrative, shown by the
// document window's view: decoded and laid out off the window's thread.
void Pictures5600(benchmark::State& S) {
  Bench::App();
  QImage Picture(5600, 5600, QImage::Format_Indexed8);
  Picture.setColorTable({qRgb(0xD0, 0x18, 0x18)});
  Picture.fill(0);
  QByteArray Png;
  QBuffer Buffer(&Png);
  Buffer.open(QIODevice::WriteOnly);
  Picture.save(&Buffer, "PNG");
  const std::string Page = Talven::BoundHtml(
      "<h1>Compte rendu</h1><p>" + Copies("<img src=\"MM\">", 4) + "</p><p>Conclusion</p>");
  double Ms = 0, Held = 0;
  for (auto _ : S) {
    Carvelin::TMediaBrowser View(nullptr, [&](std::string_view) { return std::string_view(Png.data(), size_t(Png.size())); });
    View.resize(1000, 700);
    View.show();
    QElapsedTimer Since, Tick;
    qint64 Longest = 0;
    QTimer Beat;
    QObject::connect(&Beat, &QTimer::timeout, [&] { Longest = std::max(Longest, Tick.restart()); });
    Beat.start(5);
    Since.start();
    Tick.start();
    View.ShowPage(QString::fromStdString(Page));
    while (!View.Settled()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Longest = std::max(Longest, Tick.elapsed());
    Ms = double(Since.elapsed());
    Held = double(Longest);
  }
  S.counters["ms"] = Ms;
  S.counters["held_ms"] = Held;
  S.counters["bytes"] = double(Png.size() * 4);
}

}  // namespace

BENCHMARK(NestedTables20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NestedTables40)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Name20MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WorstCells)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WorstSpans)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WorstColSpans)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WorstWidening)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WorstNesting)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WorstText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WideRowThenRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LongWord)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MixedScripts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ParagraphHeadings)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ParagraphDivs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ParagraphQuotes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ItemsInContent)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PreLines)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ListItems)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(StyleEndTags)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PicturesAfterText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PicturesInOneBlock)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NarrowColumns)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TablesBesideCells)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ElementsLeftOpen)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Pictures5600)->Iterations(1)->Unit(benchmark::kMillisecond);
