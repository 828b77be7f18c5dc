#include "Vantrel.libPDFium23.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPaintDevice>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Vantrel.libPDFium23.Load.h"

namespace Vantrel {

const char* const PDFEngineName = "QtPdf";

namespace {

std::atomic<bool> EngineEnabled{true};

// A page rendered in bands of at most this many device pixels, so that a
// printer page at 600 dpi never needs one picture of the whole page.
constexpr qint64 BandPixels = 4 * 1024 * 1024;
// The bound on a trial (a page tree listing itself among its own kids keeps
// QtPdf loading for ever); CARVELIN_PDF_LOAD_MS shortens it for tests.
constexpr int LoadWaitMs = 30000;
constexpr char CheckerName[] = "carvelin2-pdf-check";

int LoadBound() {
  bool Ok = false;
  const int Ms = qEnvironmentVariableIntValue("CARVELIN_PDF_LOAD_MS", &Ok);
  return Ok && Ms > 0 ? Ms : LoadWaitMs;
}

// Beside the running program, else where the build wrote it.
QString CheckerPath() {
  const QString Beside = QCoreApplication::applicationDirPath() + '/' + CheckerName;
  return QFileInfo(Beside).isExecutable() ? Beside : QStringLiteral(CARVELIN_PDF_CHECK);
}

struct TDocState {
  // QtPdf reads the device lazily: the bytes and the device outlive the document.
  QByteArray Bytes;
  QBuffer Device;
  QPdfDocument Document;
  std::vector<int> Rotations;  // view rotation per page, 0 to 3
  bool Loaded = false;

  bool HasPage(int Index) const { return Loaded && Index >= 0 && Index < int(Rotations.size()); }
};

QRectF BoundsOf(const QPolygonF& Polygon) { return Polygon.boundingRect(); }

class TPDFText final : public IPDFText {
 public:
  TPDFText(std::shared_ptr<TDocState> State, int Index, int Count)
      : FState(std::move(State)), FIndex(Index), FCount(Count) {}

  int CharCount() override { return FCount; }

  int GetText(int First, int Count, char16_t* Buffer) override {
    if (!FState->HasPage(FIndex) || First < 0 || Count <= 0) return 0;
    const QString Text = FState->Document.getSelectionAtIndex(FIndex, First, Count).text();
    const int N = std::min<int>(Count, int(Text.size()));
    std::memcpy(Buffer, Text.utf16(), size_t(N) * sizeof(char16_t));
    return N;
  }

  int CharIndexAt(QPointF Point, double Tolerance) override {
    if (!FState->HasPage(FIndex) || FCount == 0) return -1;
    const QRectF First = CharBox(0);
    const QRectF Last = CharBox(FCount - 1);
    // QtPdf hit-tests both ends of a selection: anchored on the first
    // character, the selection ends next to the character under the point
    // (after it when the point is past its middle).
    const QPdfSelection Selection = FState->Document.getSelection(FIndex, First.center(), Point);
    if (Selection.isValid()) {
      const int Caret = Selection.startIndex() == 0 ? Selection.endIndex() : Selection.startIndex();
      if (Caret >= FCount) return FCount - 1;
      return Caret > 0 && Distance(CharBox(Caret - 1), Point) < Distance(CharBox(Caret), Point) ? Caret - 1 : Caret;
    }
    // On the first character, between lines or past the text: the nearer end
    // of the text, when the tolerance allows.
    const double ToFirst = Distance(First, Point), ToLast = Distance(Last, Point);
    if (ToFirst <= Tolerance && ToFirst <= ToLast) return 0;
    if (ToLast <= Tolerance) return FCount - 1;
    return -1;
  }

  int RectCount(int First, int Count) override {
    FRects.clear();
    if (FState->HasPage(FIndex) && First >= 0 && Count > 0)
      for (const QPolygonF& Polygon : FState->Document.getSelectionAtIndex(FIndex, First, Count).bounds())
        FRects.push_back(BoundsOf(Polygon));
    return int(FRects.size());
  }

  bool GetRect(int Index, TRectD& Rect) override {
    if (Index < 0 || Index >= int(FRects.size())) return false;
    const QRectF& R = FRects[size_t(Index)];
    Rect = {R.left(), R.top(), R.right(), R.bottom()};
    return true;
  }

 private:
  QRectF CharBox(int Index) const {
    const QList<QPolygonF> Bounds = FState->Document.getSelectionAtIndex(FIndex, Index, 1).bounds();
    return Bounds.isEmpty() ? QRectF() : BoundsOf(Bounds.first());
  }

  static double Distance(const QRectF& Box, QPointF Point) {
    if (Box.isNull()) return std::numeric_limits<double>::infinity();
    const double DX = std::max({Box.left() - Point.x(), 0.0, Point.x() - Box.right()});
    const double DY = std::max({Box.top() - Point.y(), 0.0, Point.y() - Box.bottom()});
    return std::hypot(DX, DY);
  }

  std::shared_ptr<TDocState> FState;
  int FIndex;
  int FCount;
  std::vector<QRectF> FRects;
};

class TPDFPageImpl final : public IPDFPage {
 public:
  TPDFPageImpl(std::shared_ptr<TDocState> State, int Index) : FState(std::move(State)), FIndex(Index) {}

  // QtPdf renders a clip of the page unturned; each band is turned in
  // memory, so that a printed sheet holds its pictures the way they lie.
  void Render(QPainter& Dc, const QRect& Target, int Rotation, int Flags) override {
    if (!FState->HasPage(FIndex) || Target.isEmpty() || !Dc.device()) return;
    const QPaintDevice* Device = Dc.device();
    const QRectF DeviceArea(0, 0, Device->width(), Device->height());
    QRectF Shown = Dc.transform().inverted().mapRect(DeviceArea);
    if (Dc.hasClipping()) Shown &= Dc.clipBoundingRect();
    const QRect Visible = Shown.toAlignedRect() & Target;
    if (Visible.isEmpty()) return;

    const int Turn = (GetRotation() + Rotation) % 4;
    const QSizeF Unturned = Turn % 2 ? QSizeF(Target.height(), Target.width()) : QSizeF(Target.size());
    QTransform Turned;
    Turned.translate(Target.left() + (Turn == 1 || Turn == 2 ? Target.width() : 0),
                     Target.top() + (Turn >= 2 ? Target.height() : 0));
    Turned.rotate(90.0 * Turn);
    const qreal Ratio = Device->devicePixelRatioF();
    // The visible part in unturned device pixels.
    const QSize Scaled(qRound(Unturned.width() * Ratio), qRound(Unturned.height() * Ratio));
    const QRectF VisibleUnturned = Turned.inverted().mapRect(QRectF(Visible));
    const QRect Clip = QRectF(VisibleUnturned.topLeft() * Ratio, VisibleUnturned.size() * Ratio).toAlignedRect() &
                       QRect(QPoint(0, 0), Scaled);
    if (Clip.isEmpty()) return;

    QPdfDocumentRenderOptions Options;
    QPdfDocumentRenderOptions::RenderFlags RenderFlags;
    if (Flags & PDF_ANNOT) RenderFlags |= QPdfDocumentRenderOptions::RenderFlag::Annotations;
    if (Flags & PDF_GRAYSCALE) RenderFlags |= QPdfDocumentRenderOptions::RenderFlag::Grayscale;
    Options.setRenderFlags(RenderFlags);
    Options.setScaledSize(Scaled);
    const QTransform Quarter = QTransform().rotate(90.0 * Turn);
    const int BandHeight = int(std::clamp<qint64>(BandPixels / std::max(1, Clip.width()), 1, Clip.height()));
    for (int Y = Clip.top(); Y <= Clip.bottom(); Y += BandHeight) {
      const QRect Band(Clip.left(), Y, Clip.width(), std::min(BandHeight, Clip.bottom() + 1 - Y));
      Options.setScaledClipRect(Band);
      QImage Image = FState->Document.render(FIndex, Band.size(), Options);
      if (Image.isNull()) break;
      // Converted in place: drawing a straight-alpha picture would copy it.
      if (Flags & PDF_GRAYSCALE) Image = Image.convertToFormat(QImage::Format_Grayscale8);
      else Image.convertTo(QImage::Format_ARGB32_Premultiplied);
      if (Turn != 0) Image = Image.transformed(Quarter);
      Image.setDevicePixelRatio(Ratio);
      const QRectF Drawn(Band.left() / Ratio, Band.top() / Ratio, Band.width() / Ratio, Band.height() / Ratio);
      Dc.drawImage(Turned.mapRect(Drawn).topLeft(), Image);
    }
  }

  std::shared_ptr<IPDFText> GetText() override {
    if (!FState->HasPage(FIndex)) return nullptr;
    const int Count = FState->Document.getAllText(FIndex).endIndex();
    if (Count <= 0) return nullptr;
    return std::make_shared<TPDFText>(FState, FIndex, Count);
  }

  // The page's view rotation r turns QtPdf's point (A, B), as fractions of
  // the page, into the fractions (U, V) of the rectangle shown.
  QPointF DeviceToPage(const QRect& PageRect, int X, int Y) override {
    if (!FState->HasPage(FIndex) || PageRect.isEmpty()) return {};
    const double U = double(X - PageRect.left()) / PageRect.width();
    const double V = double(Y - PageRect.top()) / PageRect.height();
    double A = U, B = V;
    switch (GetRotation()) {
      case 1: A = V, B = 1 - U; break;
      case 2: A = 1 - U, B = 1 - V; break;
      case 3: A = 1 - V, B = U; break;
      default: break;
    }
    const QSizeF Size = FState->Document.pagePointSize(FIndex);
    return {A * Size.width(), B * Size.height()};
  }

  QPoint PageToDevice(const QRect& PageRect, double X, double Y) override {
    if (!FState->HasPage(FIndex)) return {};
    const QSizeF Size = FState->Document.pagePointSize(FIndex);
    if (Size.isEmpty()) return {};
    const double A = X / Size.width(), B = Y / Size.height();
    double U = A, V = B;
    switch (GetRotation()) {
      case 1: U = 1 - B, V = A; break;
      case 2: U = 1 - A, V = 1 - B; break;
      case 3: U = B, V = 1 - A; break;
      default: break;
    }
    return {PageRect.left() + qRound(U * PageRect.width()), PageRect.top() + qRound(V * PageRect.height())};
  }

  int GetRotation() override { return FState->HasPage(FIndex) ? FState->Rotations[size_t(FIndex)] : 0; }

  void SetRotation(int Rotation) override {
    if (FState->HasPage(FIndex)) FState->Rotations[size_t(FIndex)] = ((Rotation % 4) + 4) % 4;
  }

 private:
  std::shared_ptr<TDocState> FState;
  int FIndex;
};

// A LoadPdf result as a load result.
int ErrorCode(int Loaded) {
  switch (QPdfDocument::Error(Loaded)) {
    case QPdfDocument::Error::None: return PDF_ERR_SUCCESS;
    case QPdfDocument::Error::FileNotFound: return PDF_ERR_FILE;
    case QPdfDocument::Error::InvalidFileFormat: return PDF_ERR_FORMAT;
    case QPdfDocument::Error::IncorrectPassword: return PDF_ERR_PASSWORD;
    case QPdfDocument::Error::UnsupportedSecurityScheme: return PDF_ERR_SECURITY;
    default: return PDF_ERR_UNKNOWN;
  }
}

// Tries Bytes apart, the calling thread's event loop running meanwhile.
int LoadApart(const QByteArray& Bytes, const QByteArray& Password) {
  TPDFTrial Trial(Bytes, Password);
  int Result = PDF_ERR_UNKNOWN;
  QEventLoop Loop;
  QObject::connect(&Trial, &TPDFTrial::Done, &Loop, [&](int Tried) {
    Result = Tried;
    Loop.quit();
  });
  Loop.exec();
  return Result;
}

class TPDFium final : public IPDFium {
 public:
  TPDFium() : FState(std::make_shared<TDocState>()) {}
  ~TPDFium() override { CloseDocument(); }

  void CloseDocument() override {
    // Pages handed out share the state: they answer empty from now on.
    FState->Loaded = false;
    FState->Rotations.clear();
    FState->Document.close();
    FState = std::make_shared<TDocState>();
  }

  int LoadFromFile(const std::string& FileName, const char* Password) override {
    QFile File(QString::fromStdString(FileName));
    if (!File.open(QIODevice::ReadOnly)) return PDF_ERR_FILE;
    const QByteArray Bytes = File.readAll();
    return LoadFromMemory(Bytes.constData(), size_t(Bytes.size()), Password);
  }

  int LoadFromMemory(const void* Data, size_t Size, const char* Password) override {
    return Load(Data, Size, Password, true);
  }

  int LoadTried(const void* Data, size_t Size, const char* Password) override {
    return Load(Data, Size, Password, false);
  }

  int Load(const void* Data, size_t Size, const char* Password, bool TryApart) {
    CloseDocument();
    if (!Data || Size == 0 || Size > size_t(std::numeric_limits<int>::max())) return PDF_ERR_FORMAT;
    QByteArray Bytes(static_cast<const char*>(Data), qsizetype(Size));
    const QByteArray Secret = Password ? QByteArray(Password) : QByteArray();
    if (TryApart) {
      // The window's loop runs during the trial: a later load or a close
      // replaces FState, and this load then gives way.
      const std::shared_ptr<TDocState> Waiting = FState;
      const int Tried = LoadApart(Bytes, Secret);
      if (Waiting != FState) return PDF_ERR_UNKNOWN;
      if (Tried != PDF_ERR_SUCCESS) return Tried;
    }
    return LoadHere(std::move(Bytes), Secret);
  }

  // Opens Bytes in this process.
  int LoadHere(QByteArray Bytes, const QByteArray& Password) {
    TDocState& State = *FState;
    State.Bytes = std::move(Bytes);
    State.Device.setBuffer(&State.Bytes);
    State.Device.open(QIODevice::ReadOnly);
    const int Result = ErrorCode(detail::LoadPdf(State.Document, State.Device, QString::fromUtf8(Password), LoadWaitMs));
    if (Result != PDF_ERR_SUCCESS) {
      CloseDocument();
      return Result;
    }
    State.Loaded = true;
    State.Rotations.assign(size_t(std::max(0, State.Document.pageCount())), 0);
    return PDF_ERR_SUCCESS;
  }

  int GetPageCount() override { return int(FState->Rotations.size()); }

  bool GetPageSize(int Index, TPointsSize& Size) override {
    if (!FState->HasPage(Index)) return false;
    const QSizeF Points = FState->Document.pagePointSize(Index);
    const bool Turned = FState->Rotations[size_t(Index)] % 2 == 1;
    Size.cx = float(Turned ? Points.height() : Points.width());
    Size.cy = float(Turned ? Points.width() : Points.height());
    return true;
  }

  std::shared_ptr<IPDFPage> GetPage(int Index) override {
    if (!FState->HasPage(Index)) return nullptr;
    return std::make_shared<TPDFPageImpl>(FState, Index);
  }

  bool SaveToStream(QIODevice& Stream) override {
    return FState->Loaded && Stream.write(FState->Bytes) == FState->Bytes.size();
  }

 private:
  std::shared_ptr<TDocState> FState;
};

// One empty A4 page.
constexpr char ProbeDocument[] =
    "%PDF-1.4\n"
    "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
    "trailer<</Root 1 0 R>>\n"
    "%%EOF\n";

}  // namespace

TPDFTrial::TPDFTrial(const QByteArray& Bytes, const QByteArray& Password, QObject* Parent)
    : QObject(Parent), FChecker(new QProcess(this)) {
  FChecker->setStandardOutputFile(QProcess::nullDevice());
  FChecker->setStandardErrorFile(QProcess::nullDevice());
  connect(FChecker, &QProcess::finished, this, [this](int Code, QProcess::ExitStatus Status) {
    // A crash of QtPdf on the document refuses it as damaged.
    Finish(Status == QProcess::CrashExit ? PDF_ERR_FORMAT : ErrorCode(Code));
  });
  connect(FChecker, &QProcess::errorOccurred, this, [this](QProcess::ProcessError Error) {
    if (Error == QProcess::FailedToStart) Finish(PDF_ERR_UNKNOWN);
  });
  QTimer::singleShot(LoadBound(), this, [this] { Finish(PDF_ERR_TIMEOUT); });
  FChecker->start(CheckerPath(), {});
  FChecker->write(QByteArray::number(Password.size()) + '\n' + Password);
  FChecker->write(Bytes);
  FChecker->closeWriteChannel();
}

void TPDFTrial::Finish(int Result) {
  if (FFinished) return;
  FFinished = true;
  FChecker->disconnect(this);
  if (FChecker->state() != QProcess::NotRunning) {
    FChecker->kill();
    FChecker->waitForFinished();
  }
  // Queued: a program that fails to start is said inside start(), before
  // the owner could connect.
  QMetaObject::invokeMethod(this, [this, Result] { emit Done(Result); }, Qt::QueuedConnection);
}

int PDF_Create(int Version, std::shared_ptr<IPDFium>& Out) {
  Out.reset();
  if (!EngineEnabled) return -1;
  if (Version != 23) return PDF_ERR_UNKNOWN;
  Out = std::make_shared<TPDFium>();
  return PDF_ERR_SUCCESS;
}

bool PDFiumAvailable() {
  if (!EngineEnabled || !QFileInfo(CheckerPath()).isExecutable()) return false;
  // The probe is ours: it needs no trying apart.
  TPDFium Engine;
  return Engine.LoadHere(QByteArray::fromRawData(ProbeDocument, sizeof ProbeDocument - 1), {}) == 0 &&
         Engine.GetPageCount() == 1;
}

void SetPDFiumAvailable(bool Available) { EngineEnabled = Available; }

}  // namespace Vantrel
