// The PDF viewer frame against QtPdf itself: painting one 1280 × 800 view of
// a 200-page document at 100 %, 800 % and 6400 % through TPDFiumFrame, from
// the paint that asks the renderer process until the view is painted with
// what it sent, and QPdfDocument::render of the same clip in this process
// in the same run; then scrolling through 100 pages a view at a time, each
// view painted before the next. Only the visible clip of each page is drawn,
// so time and memory should stay close to QtPdf's own clip (targets, on the
// median of the five repetitions: ratio within 1.3, within 1.5 at 6400 %;
// the window's peak heap growth within 3 times the view's pixels; the
// renderer's peak resident memory under 80 MB). A repetition's time is the
// median of its seven views: one view is a few milliseconds, which a
// machine's hiccup can double. Each view painted finds
// nothing drawn before it (the zoom went there and back) and the renderer
// idle; the frame keeps what the renderer drew in memory shared with it,
// outside the heap, under its own bound (cache_bound_MB).
// Printing 100 pages 4 per sheet to "Fichier PDF" reports its time and peak
// heap (target: under 256 MB).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "HeapCount.h"
#include "PDFium.PrintDlg.h"
#include "Vantrel.libPDFium23.Wire.h"

namespace {

QApplication& App() {
  static int Argc = 1;
  static char Name[] = "bench_pdf_view";
  static char* Argv[] = {Name, nullptr};
  static QApplication* Instance = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(Argc, Argv);
  }();
  return *Instance;
}

// A4 pages of text lines on a tinted background.
QByteArray Document(int Pages) {
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  QPdfWriter Writer(&Buffer);
  Writer.setResolution(72);
  Writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
  QPainter Painter(&Writer);
  for (int Page = 0; Page < Pages; ++Page) {
    if (Page > 0) Writer.newPage();
    Painter.fillRect(QRect(0, 0, 595, 842), QColor::fromHsv(Page * 37 % 360, 40, 250));
    for (int Line = 0; Line < 60; ++Line)
      Painter.drawText(40, 40 + Line * 13, QString("Page %1, ligne %2 : compte rendu de consultation").arg(Page + 1).arg(Line + 1));
  }
  Painter.end();
  return Bytes;
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point Start) { return std::chrono::duration<double, std::milli>(Clock::now() - Start).count(); }

double Median(std::vector<double> Times) {
  if (Times.empty()) return 0;
  std::nth_element(Times.begin(), Times.begin() + Times.size() / 2, Times.end());
  return Times[Times.size() / 2];
}

constexpr QSize View(1280, 800);
constexpr int Bound = 120000;

// Waits for the frame's signal (or the bound).
template <typename TSignal>
void Await(Carvelin::TPDFiumFrame& Frame, TSignal Signal) {
  QEventLoop Loop;
  QObject::connect(&Frame, Signal, &Loop, &QEventLoop::quit);
  QTimer::singleShot(Bound, &Loop, &QEventLoop::quit);
  Loop.exec();
}

// Until the renderer has nothing left to draw, ahead of the view included.
void AwaitIdle(Carvelin::TPDFiumFrame& Frame) {
  while (Frame.Busy()) Await(Frame, &Carvelin::TPDFiumFrame::Answers);
}

void Open(Carvelin::TPDFiumFrame& Frame, const QByteArray& Bytes) {
  Frame.LoadFromMemory(Bytes.constData(), size_t(Bytes.size()));
  Await(Frame, &Carvelin::TPDFiumFrame::Opened);
}

// Paints the view into Target until the renderer sent every visible part.
void PaintView(Carvelin::TPDFiumFrame& Frame, QImage& Target) {
  Frame.Invalidate();
  Frame.viewport()->render(&Target);
  while (Frame.Drawing()) {
    Await(Frame, &Carvelin::TPDFiumFrame::Answers);
    Frame.viewport()->render(&Target);
  }
}

// The renderer's peak resident memory: the frame's child process.
double RendererPeakMB() {
  const QString Children = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
  QFile List("/proc/self/task/" + Children + "/children");
  if (!List.open(QIODevice::ReadOnly)) return 0;
  double Peak = 0;
  for (const QByteArray& Pid : List.readAll().split(' ')) {
    QFile Status("/proc/" + QString::fromLatin1(Pid.trimmed()) + "/status");
    if (Pid.trimmed().isEmpty() || !Status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& Line : Status.readAll().split('\n'))
      if (Line.startsWith("VmHWM:")) Peak = std::max(Peak, Line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024);
  }
  return Peak;
}

// A frame of the view's size, shown before it opens Bytes: nothing is
// painted or asked before the caller's first paint.
std::unique_ptr<Carvelin::TPDFiumFrame> OpenedFrame(const QByteArray& Bytes) {
  auto Frame = std::make_unique<Carvelin::TPDFiumFrame>(nullptr);
  Frame->resize(View + QSize(Frame->verticalScrollBar()->sizeHint().width(), Frame->horizontalScrollBar()->sizeHint().height()));
  Frame->show();  // the view gets its size when shown
  QApplication::processEvents();
  Open(*Frame, Bytes);
  return Frame;
}

void BM_PdfViewPaint(benchmark::State& State) {
  App();
  static const QByteArray Bytes = Document(200);
  const float Zoom = float(State.range(0));
  const auto Opened = OpenedFrame(Bytes);
  Carvelin::TPDFiumFrame& Frame = *Opened;
  Frame.SetZoom(Zoom);
  Frame.GoPage(100);
  Frame.horizontalScrollBar()->setValue(Frame.horizontalScrollBar()->maximum() / 2);
  QImage Target(Frame.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  QPdfDocument Peer;
  QBuffer PeerBuffer(const_cast<QByteArray*>(&Bytes));
  PeerBuffer.open(QIODevice::ReadOnly);
  Peer.load(&PeerBuffer);
  const double Scale = Zoom / 100 * Frame.viewport()->logicalDpiY() / 72;
  const QSize Scaled(int(595 * Scale), int(842 * Scale));
  QPdfDocumentRenderOptions Options;
  Options.setScaledSize(Scaled);
  Options.setScaledClipRect(QRect(QPoint(std::max(0, Scaled.width() / 2 - View.width() / 2), 0),
                                  Target.size().boundedTo(Scaled)));
  std::vector<double> Ours, Theirs;
  long long OurPeak = 0, TheirPeak = 0;
  for (auto _ : State) {
    // A view a pixel off the last, drawn anew: once the renderer finished
    // drawing ahead, what was drawn goes with a zoom there and back.
    State.PauseTiming();
    AwaitIdle(Frame);
    const int Top = Frame.verticalScrollBar()->value(), Left = Frame.horizontalScrollBar()->value();
    Frame.SetZoom(Zoom / 2);
    Frame.SetZoom(Zoom);
    Frame.horizontalScrollBar()->setValue(Left);
    Frame.verticalScrollBar()->setValue(Top + 1);
    State.ResumeTiming();
    HeapCount::ResetPeak();
    long long Before = (long long)HeapCount::HeldBytes();
    auto Start = Clock::now();
    PaintView(Frame, Target);
    Ours.push_back(Ms(Start));
    OurPeak = std::max(OurPeak, HeapCount::Peak.load() - Before);
    // QtPdf's clip is timed once the renderer, drawing ahead of the view
    // painted, is idle again: the two never share the machine.
    State.PauseTiming();
    AwaitIdle(Frame);
    State.ResumeTiming();
    HeapCount::ResetPeak();
    Before = (long long)HeapCount::HeldBytes();
    Start = Clock::now();
    const QImage Clip = Peer.render(100, Options.scaledClipRect().size(), Options);
    Theirs.push_back(Ms(Start));
    TheirPeak = std::max(TheirPeak, HeapCount::Peak.load() - Before);
    benchmark::DoNotOptimize(Clip);
  }
  const double ViewBytes = double(Target.width()) * Target.height() * 4;
  State.counters["ms_frame"] = Median(Ours);
  State.counters["ms_qtpdf"] = Median(Theirs);
  State.counters["ratio"] = Median(Ours) / std::max(Median(Theirs), 0.001);
  State.counters["peak_MB_frame"] = OurPeak / 1e6;
  State.counters["peak_MB_qtpdf"] = TheirPeak / 1e6;
  State.counters["peak_per_view"] = OurPeak / ViewBytes;
  State.counters["cache_bound_MB"] = Vantrel::detail::SharedBytes / 1e6;
  State.counters["renderer_peak_MB"] = RendererPeakMB();
}
BENCHMARK(BM_PdfViewPaint)->Arg(100)->Arg(800)->Arg(6400)->Unit(benchmark::kMillisecond)->Iterations(7)->Repetitions(5);

// Scrolling a 100-page document at 100 %, one view at a time, against QtPdf
// rendering the same clips of the same pages.
void BM_PdfViewScroll(benchmark::State& State) {
  App();
  static const QByteArray Bytes = Document(100);
  const auto Opened = OpenedFrame(Bytes);
  Carvelin::TPDFiumFrame& Frame = *Opened;
  Frame.SetZoom(100);
  QImage Target(Frame.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  QPdfDocument Peer;
  QBuffer PeerBuffer(const_cast<QByteArray*>(&Bytes));
  PeerBuffer.open(QIODevice::ReadOnly);
  Peer.load(&PeerBuffer);
  QScrollBar* Bar = Frame.verticalScrollBar();
  double Ours = 0, Theirs = 0;
  for (auto _ : State) {
    Bar->setValue(0);
    PaintView(Frame, Target);
    const auto Start = Clock::now();
    int Views = 0;
    for (; Bar->value() < Bar->maximum(); ++Views) {
      Bar->setValue(Bar->value() + Target.height());
      PaintView(Frame, Target);
    }
    Ours = Ms(Start);
    // The same views through QtPdf: the clip of each page a view shows.
    const double Scale = Frame.viewport()->logicalDpiY() / 72.0;
    const int PageHeight = int(842 * Scale) + 5;
    const QSize Scaled(int(595 * Scale), int(842 * Scale));
    const auto PeerStart = Clock::now();
    for (int V = 1; V <= Views; ++V) {
      const int Top = V * Target.height();
      for (int Page = Top / PageHeight; Page <= (Top + Target.height()) / PageHeight && Page < 100; ++Page) {
        const int From = std::max(0, Top - Page * PageHeight), To = std::min(Scaled.height(), Top + Target.height() - Page * PageHeight);
        if (To <= From) continue;
        QPdfDocumentRenderOptions Options;
        Options.setScaledSize(Scaled);
        Options.setScaledClipRect(QRect(0, From, Scaled.width(), To - From));
        benchmark::DoNotOptimize(Peer.render(Page, Options.scaledClipRect().size(), Options));
      }
    }
    Theirs = Ms(PeerStart);
    State.counters["views"] = Views;
  }
  State.counters["ms_frame"] = Ours;
  State.counters["ms_qtpdf"] = Theirs;
  State.counters["ratio"] = Ours / std::max(Theirs, 0.001);
  State.counters["renderer_peak_MB"] = RendererPeakMB();
}
BENCHMARK(BM_PdfViewScroll)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_PdfPrintFourPerSheet(benchmark::State& State) {
  App();
  static const QByteArray Bytes = Document(100);
  Carvelin::TPDFiumFrame Frame(nullptr);
  Open(Frame, Bytes);
  QTemporaryDir Dir;
  Carvelin::TPrintDlg::SetPdfFileName(Dir.filePath("out.pdf"));
  double Time = 0;
  long long Peak = 0;
  for (auto _ : State) {
    Carvelin::TPrintDlg Dialog(&Frame);
    auto* Printers = Dialog.findChild<QComboBox*>("cbPrinters");
    Printers->setCurrentIndex(Printers->count() - 1);
    Dialog.findChild<QTabWidget*>("pcLayout")->setCurrentIndex(1);
    Dialog.findChild<QComboBox*>("cbSheets")->setCurrentText("4");
    HeapCount::ResetPeak();
    const long long Before = (long long)HeapCount::HeldBytes();
    const auto Start = Clock::now();
    bool Printed = false;
    QObject::connect(&Dialog, &Carvelin::TPrintDlg::Printed, [&Printed](bool Ok) { Printed = Ok; });
    QEventLoop Loop;
    QObject::connect(&Dialog, &Carvelin::TPrintDlg::Printed, &Loop, &QEventLoop::quit);
    if (Dialog.PrintDocument()) Loop.exec();
    if (!Printed) State.SkipWithError("printing failed");
    Time = Ms(Start);
    Peak = HeapCount::Peak.load() - Before;
  }
  Carvelin::TPrintDlg::SetPdfFileName({});
  State.counters["ms_print"] = Time;
  State.counters["peak_MB"] = Peak / 1e6;
  State.counters["renderer_peak_MB"] = RendererPeakMB();
}
BENCHMARK(BM_PdfPrintFourPerSheet)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
