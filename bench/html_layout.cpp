// Laying out bounded pages in the document window's view (QTextBrowser at
// 1000 x 700): pages of hostile documents and the worst pages the bounds
// let through, against the page of the narrative fixture in the same run.
// Counters: "ms" the time from setHtml to a laid-out, painted view (target:
// under 500 in the optimised build), "ratio" that time over the fixture
// page's, "bytes" the bounded page's size.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QTextBrowser>

#include <chrono>
#include <functional>
#include <string>

#include "BenchApp.h"
#include "Talven.Carvelin.ClinicalDocuments.h"
#include "Talven.Carvelin.HtmlBounds.h"
#include "TestSupport.h"

namespace {

double LayOut(const std::string& Page) {
  Bench::App();
  QTextBrowser View;
  View.resize(1000, 700);
  QImage Target(View.size(), QImage::Format_ARGB32_Premultiplied);
  const auto Start = std::chrono::steady_clock::now();
  View.setHtml(QString::fromStdString(Page));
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
