#include "Vantrel.libPDFium23.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPaintDevice>
#include <QPdfDocument>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <set>
#include <tuple>

#include "Vantrel.libPDFium23.Confine.h"
#include "Vantrel.libPDFium23.Wire.h"

namespace Vantrel {

const char* const PDFEngineName = "QtPdf";

namespace {

using detail::TCallKind;

std::atomic<bool> EngineEnabled{true};

// A page is drawn in bands of at most this many device pixels, so that a
// printer page at 1200 dpi never needs one picture of the whole page.
constexpr qint64 BandPixels = 4 * 1024 * 1024;
// What is drawn ahead of the view of a large page: bands of whole tiles of
// this many rows.
constexpr int TileRows = 1024;
// A page tree listing itself among its own kids keeps QtPdf loading for ever.
constexpr int LoadWaitMs = 30000;
// A page, its text or a hit test: seconds even on a busy machine.
constexpr int CallWaitMs = 5000;
// What a paint waits for the drawings it asked: a frame's time.
constexpr int SettleMs = 16;
// Calls handed to the renderer ahead of its answers: one worked on, one waiting.
constexpr size_t CallsAhead = 2;
static_assert(BandPixels * 4 <= detail::SharedBytes / 2, "two calls out always find room");
// Where a drawing starts in the shared memory.
constexpr qint64 RoomAlignment = 64;
constexpr size_t KeptHits = 256;
constexpr char RendererName[] = "carvelin2-pdf-check";

int Bound(const char* Variable, int Default) {
  bool Ok = false;
  const int Ms = qEnvironmentVariableIntValue(Variable, &Ok);
  return Ok && Ms > 0 ? Ms : Default;
}

// Beside the running program, else where the build wrote it.
QString RendererPath() {
  const QString Beside = QCoreApplication::applicationDirPath() + '/' + RendererName;
  return QFileInfo(Beside).isExecutable() ? Beside : QStringLiteral(CARVELIN_PDF_CHECK);
}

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

// Whether the list or text about to be read announces no more than the
// message still holds: QDataStream makes room for the count first.
bool Announced(QDataStream& In, qint64 Each) {
  QIODevice& Device = *In.device();
  const qint64 At = Device.pos();
  quint32 Count = 0;
  In >> Count;
  Device.seek(At);
  return In.status() == QDataStream::Ok && (Count == 0xFFFFFFFF || qint64(Count) * Each <= Device.bytesAvailable() - 4);
}

// One band of a page as drawn: unturned scaled size and clip, turn, flags.
struct TDrawKey {
  int Page = 0;
  QSize Scaled;
  QRect Band;
  int Turn = 0;
  int Flags = 0;

  auto Tied() const {
    return std::make_tuple(Page, Scaled.width(), Scaled.height(), Band.x(), Band.y(), Band.width(), Band.height(), Turn,
                           Flags);
  }
  bool operator<(const TDrawKey& Other) const { return Tied() < Other.Tied(); }
  bool operator==(const TDrawKey& Other) const { return Tied() == Other.Tied(); }
};

// The bands of one way of showing a page (scaled size, turn, flags) differ
// only by their rectangle.
bool SameShowing(const TDrawKey& A, const TDrawKey& B) {
  return A.Page == B.Page && A.Scaled == B.Scaled && A.Turn == B.Turn && A.Flags == B.Flags;
}

// The bytes a band's picture may take: four per pixel, or one per grey
// pixel with lines of whole 32-bit words, whichever way the band is turned.
qint64 Room(const TDrawKey& Key) {
  const qint64 W = Key.Band.width(), H = Key.Band.height();
  return Key.Flags & PDF_GRAYSCALE ? std::max((W + 3) / 4 * 4 * H, (H + 3) / 4 * 4 * W) : W * H * 4;
}

// Where a band of unturned device pixels lies in the painter.
QRectF Placed(const QRect& Band, const QTransform& Turned, qreal Ratio) {
  return Turned.mapRect(QRectF(Band.left() / Ratio, Band.top() / Ratio, Band.width() / Ratio, Band.height() / Ratio));
}

// A band drawn, its picture left where the renderer wrote it.
struct TPiece {
  TDrawKey Key;
  QImage Image;  // over the shared memory
  qint64 Offset = 0;
};

using THitKey = std::tuple<int, double, double, double>;
using TRectsKey = std::tuple<int, int, int>;

struct TCall {
  quint32 Id = 0;
  TCallKind Kind = TCallKind::Open;
  int Page = -1;
  QByteArray Message;  // framed, sent again to a new renderer
  TDrawKey Draw;
  THitKey Hit;
  TRectsKey Rects;
  bool Reopen = false;   // opening again after the renderer was killed
  bool Ahead = false;    // a drawing fetched while the renderer is idle
  qint64 Offset = -1;    // of the drawing's room in the shared memory, once sent
  qint64 Room = 0;
  bool Retried = false;  // lost once with its renderer: a second loss fails it
};

// The order in which calls reach the renderer: the opening, then what the
// window shows or points at, then what it reads in bulk (a copy's texts,
// printing), so that a copy of every page never holds up the visible page,
// and last what is drawn ahead of the view.
int Priority(const TCall& Call) {
  switch (Call.Kind) {
    case TCallKind::Open: return 0;
    case TCallKind::Draw: return Call.Draw.Flags & PDF_ONCE ? 2 : Call.Ahead ? 3 : 1;
    case TCallKind::Hit:
    case TCallKind::Rects: return 1;
    case TCallKind::Text: return 2;
  }
  return 2;
}
constexpr int BulkPriority = 2;

// One open document and its renderer.
class TDocState : public QObject, public std::enable_shared_from_this<TDocState> {
  Q_OBJECT

 public:
  TDocState(const QByteArray& Bytes) : FBytes(Bytes) {
    FDeadline.setSingleShot(true);
    FDeadline.setTimerType(Qt::PreciseTimer);
    connect(&FDeadline, &QTimer::timeout, this, [this] { Lost(); });
  }
  ~TDocState() override {
    Stop();
    ForgetPassword();
  }

  bool IsLoaded() const { return FLoaded; }
  bool HasPage(int Index) const { return FLoaded && Index >= 0 && Index < FSizes.size(); }
  int PageCount() const { return FLoaded ? int(FSizes.size()) : 0; }
  QSizeF PointSize(int Index) const { return HasPage(Index) ? FSizes[Index] : QSizeF(); }
  const QByteArray& Bytes() const { return FBytes; }
  std::vector<int> Rotations;  // view rotation per page, 0 to 3

  // A copy of the password of its own, wiped in place once handed.
  void Open(const QByteArray& Password) {
    FPassword = QByteArray(Password.constData(), Password.size());
    FLocked = !Password.isEmpty();
    Ask(OpenCall(false));
  }

  // Ends the renderer: nothing more is asked or answered.
  void Close() {
    FClosed = true;
    FLoaded = false;
    Stop();
    FQueued.clear();
  }

  // The band's picture if drawn; asked for otherwise.
  const QImage* Band(const TDrawKey& Key) {
    const auto Found = std::find_if(FImages.begin(), FImages.end(), [&](const TPiece& Kept) { return Kept.Key == Key; });
    if (Found != FImages.end()) {
      FImages.splice(FImages.begin(), FImages, Found);
      return &FImages.front().Image;
    }
    if (!FAsked.count(Key)) AskDraw(Key, false);
    return nullptr;
  }

  // Draws in Dc what was drawn of Clip (unturned device pixels) for Showing,
  // each band where Turned and Ratio place it, white where nothing came
  // yet, and asks for the rest (one band or a few); Drawn once all of it
  // came. What is kept serves any view
  // that meets it: scrolling asks only for what came into view.
  TDrawState Show(QPainter& Dc, const TDrawKey& Showing, const QRect& Clip, const QTransform& Turned, qreal Ratio) {
    QRegion Missing(Clip);
    std::vector<std::list<TPiece>::iterator> Used;
    for (auto Piece = FImages.begin(); Piece != FImages.end() && !Missing.isEmpty(); ++Piece) {
      if (!SameShowing(Piece->Key, Showing) || !Missing.intersects(Piece->Key.Band)) continue;
      Dc.drawImage(Placed(Piece->Key.Band, Turned, Ratio), Piece->Image);
      Missing -= Piece->Key.Band;
      Used.push_back(Piece);
    }
    for (const auto& Piece : Used) FImages.splice(FImages.begin(), FImages, Piece);
    if (Missing.isEmpty()) return TDrawState::Drawn;
    for (const QRect& Part : Missing) Dc.fillRect(Placed(Part, Turned, Ratio), Qt::white);
    AskMissing(Showing, Missing, false);
    return TDrawState::Pending;
  }

  // Asks for what is neither drawn nor asked of Clip for Showing: now, or
  // Ahead, while the renderer has nothing else to do.
  void Fetch(const TDrawKey& Showing, const QRect& Clip, bool Ahead) {
    // A locked document is never drawn ahead: a drawing ahead that does not
    // end in time costs its renderer, and a new one cannot open it (the
    // password is not kept).
    if (Ahead && (FLocked || FNotAhead.count(Showing.Page))) return;
    QRegion Missing(Clip);
    for (const TPiece& Piece : FImages)
      if (SameShowing(Piece.Key, Showing)) Missing -= Piece.Key.Band;
    AskMissing(Showing, Missing, Ahead);
  }

  // A band drawn once (printing) is dropped, and not asked again until the
  // whole of its page was drawn (Finished).
  void Forget(const TDrawKey& Key) {
    for (auto Piece = FImages.begin(); Piece != FImages.end();)
      Piece = Piece->Key == Key ? Drop(Piece) : std::next(Piece);
    FConsumed.insert(Key);
    Pump();  // its room may be what a call waits for
  }
  bool Consumed(const TDrawKey& Key) const { return FConsumed.count(Key) != 0; }
  void Finished(const TDrawKey& Key) { FConsumed.erase(Key); }

  void Unask(bool Ahead) {
    std::erase_if(FQueued, [&](const TCall& Queued) {
      if (Queued.Kind != TCallKind::Draw || (Queued.Draw.Flags & PDF_ONCE) || (Queued.Ahead && !Ahead)) return false;
      FAsked.erase(Queued.Draw);
      return true;
    });
  }

  // The screen's drawings go (the zoom changed); printing keeps its bands.
  void DropDrawings() {
    Unask(true);
    for (auto Piece = FImages.begin(); Piece != FImages.end();)
      Piece = Piece->Key.Flags & PDF_ONCE ? std::next(Piece) : Drop(Piece);
    Pump();
  }

  bool Busy() const { return !FQueued.empty() || !FSent.empty(); }

  // Waits while the renderer works on drawings asked for a paint, taking
  // them as they come (IPDFium::Settle).
  void Settle() {
    const int Ms = Bound("CARVELIN_PDF_SETTLE_MS", SettleMs);
    QElapsedTimer Clock;
    Clock.start();
    FSettling = true;
    while (FRenderer && !FSent.empty() && ForPaint(FSent.front())) {
      const qint64 Left = Ms - Clock.elapsed();
      if (Left <= 0 || !FRenderer->waitForReadyRead(int(Left))) break;
    }
    FSettling = false;
    if (std::exchange(FChangedLater, false))
      QMetaObject::invokeMethod(this, [this] { emit Changed(); }, Qt::QueuedConnection);
  }

  bool DrawFailed(int Page) const { return FBroken || FDrawFailed.count(Page) != 0; }
  bool TextFailed(int Page) const { return FBroken || FTextFailed.count(Page) != 0; }

  // A page that failed is asked again when the user comes back to it.
  void RetryDrawing(int Page) {
    FDrawFailed.erase(Page);
    FNotAhead.erase(Page);
  }
  void RetryText(int Page) {
    if (!FTextFailed.erase(Page)) return;
    FTextsAsked.erase(Page);
    std::erase_if(FHitsAsked, [Page](const THitKey& Key) { return std::get<0>(Key) == Page; });
    std::erase_if(FRectsAsked, [Page](const TRectsKey& Key) { return std::get<0>(Key) == Page; });
  }

  // The page's text, or null after asking for it.
  const QString* Text(int Page) {
    if (const auto Found = FTexts.find(Page); Found != FTexts.end()) return &Found->second;
    if (!TextFailed(Page) && FTextsAsked.insert(Page).second) {
      TCall Call = NewCall(TCallKind::Text, Page);
      Call.Message = Message(Call, [&](QDataStream& Out) { Out << qint32(Page); });
      Ask(std::move(Call));
    }
    return nullptr;
  }

  int Hit(int Page, QPointF Point, double Tolerance) {
    if (TextFailed(Page)) return -1;
    const THitKey Key{Page, Point.x(), Point.y(), Tolerance};
    if (const auto Found = FHits.find(Key); Found != FHits.end()) return Found->second;
    if (FHitsAsked.insert(Key).second) {
      TCall Call = NewCall(TCallKind::Hit, Page);
      Call.Hit = Key;
      Call.Message = Message(Call, [&](QDataStream& Out) { Out << qint32(Page) << Point << Tolerance; });
      Ask(std::move(Call));
    }
    return PDF_PENDING;
  }

  const QList<QRectF>* Rects(int Page, int First, int Count) {
    if (TextFailed(Page)) return &FNoRects;
    const TRectsKey Key{Page, First, Count};
    if (const auto Found = FRects.find(Key); Found != FRects.end()) return &Found->second;
    if (FRectsAsked.insert(Key).second) {
      TCall Call = NewCall(TCallKind::Rects, Page);
      Call.Rects = Key;
      Call.Message = Message(Call, [&](QDataStream& Out) { Out << qint32(Page) << qint32(First) << qint32(Count); });
      Ask(std::move(Call));
    }
    return nullptr;
  }

 signals:
  void Loaded(int Result);
  void Changed();

 private:
  template <typename TFields>
  static QByteArray Message(const TCall& Call, TFields Fields) {
    QByteArray Body;
    QDataStream Out(&Body, QIODevice::WriteOnly);
    detail::Stream(Out) << quint8(Call.Kind) << Call.Id;
    Fields(Out);
    return detail::Frame(Body);
  }

  TCall NewCall(TCallKind Kind, int Page) {
    TCall Call;
    Call.Id = ++FLastId;
    Call.Kind = Kind;
    Call.Page = Page;
    return Call;
  }

  TCall OpenCall(bool Reopen) {
    TCall Call = NewCall(TCallKind::Open, -1);
    Call.Reopen = Reopen;
    Call.Message = Message(Call, [&](QDataStream& Out) { Out << FBytes; });
    return Call;
  }

  // The password goes to the renderer through the shared memory, never
  // through the pipe's buffers (Wire.h); a new renderer gets none.
  void HandPassword() {
    const quint32 Size = quint32(std::min<qsizetype>(FPassword.size(), detail::MaxPassword));
    if (FShared) {
      std::memcpy(FShared, &Size, sizeof Size);
      std::memcpy(FShared + sizeof Size, FPassword.constData(), Size);
    }
    ForgetPassword();
  }

  void ForgetPassword() {
    if (!FPassword.isEmpty()) explicit_bzero(FPassword.data(), size_t(FPassword.size()));
    FPassword.clear();
  }

  // Asks for the part of Missing not yet asked: its bounding rectangle, in
  // bands of at most BandPixels.
  void AskMissing(TDrawKey Key, QRegion Missing, bool Ahead) {
    for (const TDrawKey& Asked : FAsked)
      if (SameShowing(Asked, Key)) Missing -= Asked.Band;
    if (Missing.isEmpty()) return;
    const QRect Area = Missing.boundingRect();
    const int Height = int(std::clamp<qint64>(BandPixels / std::max(1, Area.width()), 1, Area.height()));
    for (int Y = Area.top(); Y <= Area.bottom(); Y += Height) {
      Key.Band = QRect(Area.left(), Y, Area.width(), std::min(Height, Area.bottom() + 1 - Y));
      AskDraw(Key, Ahead);
    }
  }

  void AskDraw(const TDrawKey& Key, bool Ahead) {
    FAsked.insert(Key);
    TCall Call = NewCall(TCallKind::Draw, Key.Page);
    Call.Draw = Key;
    Call.Ahead = Ahead;
    Ask(std::move(Call));
  }

  // A drawing's message names its room, given when it is sent.
  static QByteArray DrawMessage(const TCall& Call) {
    const TDrawKey& Key = Call.Draw;
    return Message(Call, [&](QDataStream& Out) {
      Out << qint32(Key.Page) << Key.Scaled << Key.Band << qint32(Key.Turn) << qint32(Key.Flags & ~PDF_ONCE) << Call.Offset
          << Call.Room;
    });
  }

  // Room of Bytes in the shared memory (its offset), the least recently used
  // screen drawings giving theirs when needed; printing bands give theirs
  // only when no call is out to free some. -1 when there is none yet.
  qint64 Take(qint64 Bytes) {
    Bytes = (Bytes + RoomAlignment - 1) / RoomAlignment * RoomAlignment;
    const auto Fit = [&]() -> qint64 {
      qint64 At = 0;
      for (const auto& [Offset, Size] : FUsed) {
        if (Offset - At >= Bytes) return At;
        At = Offset + Size;
      }
      return detail::SharedBytes - At >= Bytes ? At : -1;
    };
    qint64 At = -1;
    while ((At = Fit()) < 0) {
      auto Victim = std::find_if(FImages.rbegin(), FImages.rend(), [](const TPiece& P) { return !(P.Key.Flags & PDF_ONCE); });
      if (Victim == FImages.rend() && FSent.empty()) Victim = FImages.rbegin();
      if (Victim == FImages.rend()) return -1;
      Drop(std::prev(Victim.base()));
    }
    FUsed[At] = Bytes;
    return At;
  }

  std::list<TPiece>::iterator Drop(std::list<TPiece>::iterator Piece) {
    FUsed.erase(Piece->Offset);
    return FImages.erase(Piece);
  }

  void Ask(TCall Call) {
    if (FClosed || FBroken) return;
    const int Rank = Priority(Call);
    FQueued.insert(std::find_if(FQueued.begin(), FQueued.end(), [Rank](const TCall& Queued) { return Priority(Queued) > Rank; }),
                   std::move(Call));
    Pump();
  }

  void Pump() {
    if (FClosed || FQueued.empty()) return;
    if (!FRenderer) Start();
    bool Wrote = false;
    while (FRenderer && !FQueued.empty() && FSent.size() < CallsAhead) {
      TCall& Call = FQueued.front();
      // Bulk calls go one at a time: the visible page waits for one at most.
      if (Priority(Call) >= BulkPriority && !FSent.empty()) break;
      if (Call.Kind == TCallKind::Draw) {
        Call.Room = Room(Call.Draw);
        if ((Call.Offset = Take(Call.Room)) < 0) break;  // sent once an answer frees some
        Call.Message = DrawMessage(Call);
      }
      if (Call.Kind == TCallKind::Open) HandPassword();
      FRenderer->write(Call.Message);
      Wrote = true;
      FSent.push_back(std::move(Call));
      FQueued.pop_front();
      if (FSent.size() == 1) Arm();
    }
    // Into the pipe now: the event loop would first run what is pending
    // there (a repaint), and the renderer wait meanwhile.
    if (Wrote) FRenderer->waitForBytesWritten(0);
  }

  void Start() {
    // A new renderer first opens the document again (without the password,
    // which is not kept).
    if (FQueued.front().Kind != TCallKind::Open) FQueued.push_front(OpenCall(true));
    FRenderer = new QProcess(this);
    FRenderer->setStandardErrorFile(QProcess::nullDevice());
    // The shared memory: a fresh one per renderer, its descriptor inherited
    // by that program only (closed here once it started), above the standard
    // ones that the child's pipes replace.
    int Memory = memfd_create("carvelin-pdf", MFD_CLOEXEC);
    if (Memory >= 0 && Memory <= STDERR_FILENO) {
      const int Above = fcntl(Memory, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      close(Memory);
      Memory = Above;
    }
    void* Shared = Memory >= 0 && ftruncate(Memory, detail::SharedBytes) == 0
                       ? mmap(nullptr, detail::SharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, Memory, 0)
                       : MAP_FAILED;
    FShared = Shared == MAP_FAILED ? nullptr : static_cast<uchar*>(Shared);
    FRenderer->setChildProcessModifier([Memory, Parent = getpid()] { detail::ConfineRenderer(Memory, Parent); });
    connect(FRenderer, &QProcess::readyReadStandardOutput, this, [this] { Read(); });
    connect(FRenderer, &QProcess::finished, this, [this] { Lost(); });
    // Queued: a start that fails at once (no shared memory, no process)
    // says so inside start(), before Pump has sent the call that fails.
    connect(
        FRenderer, &QProcess::errorOccurred, this,
        [this, Process = QPointer<QProcess>(FRenderer)](QProcess::ProcessError Error) {
          if (Error == QProcess::FailedToStart && Process == FRenderer) Lost();
        },
        Qt::QueuedConnection);
    FRenderer->start(FShared ? RendererPath() : QString(), {QString::number(detail::RendererMemory)});
    if (Memory >= 0) close(Memory);
  }

  void Stop() {
    FDeadline.stop();
    if (!FRenderer) return;
    FRenderer->disconnect(this);
    FRenderer->kill();
    FRenderer->waitForFinished(1000);  // a killed process ends at once
    FRenderer->deleteLater();
    FRenderer = nullptr;
    FSize = -1;
    // The drawings lie in this renderer's memory: they go with it.
    FImages.clear();
    FUsed.clear();
    if (FShared) munmap(FShared, detail::SharedBytes);
    FShared = nullptr;
  }

  // A drawing ahead of the view gets a fifth of a call's time: what the
  // view asks may wait behind it.
  void Arm() {
    const TCall& Head = FSent.front();
    const int CallMs = Bound("CARVELIN_PDF_CALL_MS", CallWaitMs);
    FDeadline.start(Head.Kind == TCallKind::Open ? Bound("CARVELIN_PDF_LOAD_MS", LoadWaitMs)
                    : Head.Ahead                 ? std::max(1, CallMs / 5)
                                                 : CallMs);
  }

  void Read() {
    // A signal's receiver may close this document meanwhile.
    const auto Alive = shared_from_this();
    while (FRenderer) {
      if (FSize < 0) {
        if (FRenderer->bytesAvailable() < 4) return;
        FSize = detail::FramedSize(FRenderer->read(4), detail::MaxReply);
        if (FSize < 0) return Lost();
      }
      if (FRenderer->bytesAvailable() < FSize) return;
      const QByteArray Body = FRenderer->read(FSize);
      FSize = -1;
      if (FSent.empty()) return Lost();
      TCall Call = std::move(FSent.front());
      FSent.pop_front();
      if (!Answer(Call, Body)) {
        FSent.push_front(std::move(Call));
        return Lost();
      }
      if (FSent.empty()) FDeadline.stop();
      else if (FRenderer) Arm();
      Pump();
    }
  }

  static bool ForPaint(const TCall& Call) {
    return Call.Kind == TCallKind::Draw && !Call.Ahead && !(Call.Draw.Flags & PDF_ONCE);
  }

  void SayChanged() {
    if (FSettling) FChangedLater = true;
    else emit Changed();
  }

  // Takes the answer to Call; false when it is not one.
  bool Answer(const TCall& Call, const QByteArray& Body) {
    QDataStream In(Body);
    detail::Stream(In);
    quint8 Kind = 0;
    quint32 Id = 0;
    In >> Kind >> Id;
    if (Kind != quint8(Call.Kind) || Id != Call.Id) return false;
    switch (Call.Kind) {
      case TCallKind::Open: {
        qint32 Result = 0;
        QList<QSizeF> Sizes;
        In >> Result;
        if (!Announced(In, 2 * sizeof(double))) return false;
        In >> Sizes;
        if (In.status() != QDataStream::Ok) return false;
        if (Call.Reopen && Result != 0) {
          Fail(Call);
          SayChanged();
        }
        if (Call.Reopen) return true;
        const int Code = ErrorCode(Result);
        if (Code == PDF_ERR_SUCCESS) {
          FSizes = Sizes;
          Rotations.assign(size_t(Sizes.size()), 0);
          FLoaded = true;
        }
        emit Loaded(Code);
        return true;
      }
      case TCallKind::Draw: return Drawn(Call, In);
      case TCallKind::Text: {
        QString Text;
        if (!Announced(In, 1)) return false;
        In >> Text;
        if (In.status() != QDataStream::Ok) return false;
        FTexts[Call.Page] = Text;
        break;
      }
      case TCallKind::Hit: {
        qint32 Index = -1;
        In >> Index;
        if (In.status() != QDataStream::Ok) return false;
        if (FHits.size() >= KeptHits) FHits.clear();
        FHits[Call.Hit] = Index;
        FHitsAsked.erase(Call.Hit);
        break;
      }
      case TCallKind::Rects: {
        QList<QRectF> Boxes;
        if (!Announced(In, 4 * sizeof(double))) return false;
        In >> Boxes;
        if (In.status() != QDataStream::Ok) return false;
        if (FRects.size() >= KeptHits) FRects.clear();
        FRects[Call.Rects] = Boxes;
        FRectsAsked.erase(Call.Rects);
        break;
      }
    }
    SayChanged();
    return true;
  }

  // The picture lies in the call's room of the shared memory and is kept
  // there, painted from without a copy; drawings it covers whole go.
  bool Drawn(const TCall& Call, QDataStream& In) {
    qint32 Format = 0, Width = 0, Height = 0, Line = 0;
    In >> Format >> Width >> Height >> Line;
    if (In.status() != QDataStream::Ok || !In.atEnd()) return false;
    const bool Grey = Format == QImage::Format_Grayscale8;
    if ((!Grey && Format != QImage::Format_RGB32) || Width < 0 || Height < 0 || qint64(Width) * Height > BandPixels ||
        Line < Width * (Grey ? 1 : 4) || Line % 4 != 0 || qint64(Line) * Height > Call.Room)
      return false;
    FAsked.erase(Call.Draw);
    if (Width == 0 || Height == 0) {
      FUsed.erase(Call.Offset);
      FDrawFailed.insert(Call.Page);  // QtPdf drew nothing: not asked again
    } else {
      for (auto Piece = FImages.begin(); Piece != FImages.end();)
        Piece = SameShowing(Piece->Key, Call.Draw) && Call.Draw.Band.contains(Piece->Key.Band) ? Drop(Piece)
                                                                                               : std::next(Piece);
      FImages.push_front({Call.Draw, QImage(FShared + Call.Offset, Width, Height, Line, QImage::Format(Format)), Call.Offset});
    }
    SayChanged();
    return true;
  }

  // The call at the head was not answered in time (or the renderer died or
  // said something else): the renderer goes, the call is tried once more on
  // a new one and fails the second time; the others are asked again.
  void Lost() {
    const auto Alive = shared_from_this();
    if (FSent.empty()) {
      Stop();
      return;
    }
    const bool Started = FRenderer && FRenderer->error() != QProcess::FailedToStart;
    const bool Crashed = Started && FRenderer->state() == QProcess::NotRunning;
    TCall Head = std::move(FSent.front());
    FSent.pop_front();
    Stop();
    for (auto Call = FSent.rbegin(); Call != FSent.rend(); ++Call) FQueued.push_front(std::move(*Call));
    FSent.clear();
    if (Head.Kind == TCallKind::Open && !Head.Reopen) {
      // A crash of QtPdf on the document refuses it as damaged.
      FQueued.clear();
      emit Loaded(!Started ? PDF_ERR_UNKNOWN : Crashed ? PDF_ERR_FORMAT : PDF_ERR_TIMEOUT);
      return;
    }
    if (Head.Ahead) {
      // Not drawn ahead again until the page is shown; not failed.
      FAsked.erase(Head.Draw);
      FNotAhead.insert(Head.Page);
    } else if (!Head.Retried) {
      TCall Again = std::move(Head);
      Again.Retried = true;
      FQueued.push_front(std::move(Again));
    } else if (Head.Kind == TCallKind::Open) {
      // The document could not be opened again in time: what waited for it
      // fails, and is asked again when the user comes back to its page.
      for (const TCall& Waiting : std::exchange(FQueued, {})) Fail(Waiting);
    } else {
      Fail(Head);
    }
    SayChanged();
    Pump();
  }

  // Call failed: so does every other call of its page and kind. A reopening
  // that answered an error (the password is not kept) fails every call.
  void Fail(const TCall& Call) {
    const auto Drawing = [](const TCall& C) { return C.Kind == TCallKind::Draw; };
    if (Call.Kind == TCallKind::Open) {
      FBroken = true;
      Stop();
      FQueued.clear();
      FSent.clear();
      return;
    }
    (Drawing(Call) ? FDrawFailed : FTextFailed).insert(Call.Page);
    std::erase_if(FQueued, [&](const TCall& C) { return C.Page == Call.Page && Drawing(C) == Drawing(Call); });
    if (Drawing(Call)) std::erase_if(FAsked, [&](const TDrawKey& Key) { return Key.Page == Call.Page; });
  }

  QByteArray FBytes;
  QByteArray FPassword;  // until handed to the first renderer
  QList<QSizeF> FSizes;
  bool FLoaded = false;
  bool FClosed = false;
  bool FBroken = false;  // the document could not be opened again
  QProcess* FRenderer = nullptr;
  uchar* FShared = nullptr;  // the renderer's drawn bands
  std::map<qint64, qint64> FUsed;  // rooms of the shared memory taken: offset, bytes
  qint64 FSize = -1;  // of the answer being read
  QTimer FDeadline;
  bool FSettling = false;
  bool FChangedLater = false;
  quint32 FLastId = 0;
  std::deque<TCall> FQueued;
  std::deque<TCall> FSent;
  std::list<TPiece> FImages;  // the latest used first
  std::set<TDrawKey> FAsked;
  std::set<TDrawKey> FConsumed;
  std::set<int> FDrawFailed;
  std::set<int> FNotAhead;  // pages whose drawing ahead did not end in time
  bool FLocked = false;     // opened with a password
  std::set<int> FTextFailed;
  std::map<int, QString> FTexts;
  std::set<int> FTextsAsked;
  std::map<THitKey, int> FHits;
  std::set<THitKey> FHitsAsked;
  std::map<TRectsKey, QList<QRectF>> FRects;
  std::set<TRectsKey> FRectsAsked;
  const QList<QRectF> FNoRects;
};

class TPDFText final : public IPDFText {
 public:
  TPDFText(std::shared_ptr<TDocState> State, int Index, QString Text)
      : FState(std::move(State)), FIndex(Index), FText(std::move(Text)) {}

  int CharCount() override { return int(FText.size()); }

  int GetText(int First, int Count, char16_t* Buffer) override {
    if (First < 0 || Count <= 0 || First >= FText.size()) return 0;
    const int N = std::min<int>(Count, int(FText.size()) - First);
    std::copy_n(FText.utf16() + First, N, Buffer);
    return N;
  }

  int CharIndexAt(QPointF Point, double Tolerance) override {
    return FText.isEmpty() ? -1 : FState->Hit(FIndex, Point, Tolerance);
  }

  int RectCount(int First, int Count) override {
    FBoxes.clear();
    if (First < 0 || Count <= 0) return 0;
    const QList<QRectF>* Boxes = FState->Rects(FIndex, First, Count);
    if (!Boxes) return PDF_PENDING;
    FBoxes = *Boxes;
    return int(FBoxes.size());
  }

  bool GetRect(int Index, TRectD& Rect) override {
    if (Index < 0 || Index >= FBoxes.size()) return false;
    const QRectF& R = FBoxes[Index];
    Rect = {R.left(), R.top(), R.right(), R.bottom()};
    return true;
  }

 private:
  std::shared_ptr<TDocState> FState;
  int FIndex;
  QString FText;
  QList<QRectF> FBoxes;
};

class TPDFPageImpl final : public IPDFPage {
 public:
  TPDFPageImpl(std::shared_ptr<TDocState> State, int Index) : FState(std::move(State)), FIndex(Index) {}

  TDrawState Render(QPainter& Dc, const QRect& Target, int Rotation, int Flags) override {
    if (!FState->HasPage(FIndex) || FState->DrawFailed(FIndex)) return TDrawState::Failed;
    if (Target.isEmpty() || !Dc.device()) return TDrawState::Drawn;
    const QPaintDevice* Device = Dc.device();
    const QRectF DeviceArea(0, 0, Device->width(), Device->height());
    QRectF Shown = Dc.transform().inverted().mapRect(DeviceArea);
    if (Dc.hasClipping()) Shown &= Dc.clipBoundingRect();
    const QRect Visible = Shown.toAlignedRect() & Target;
    if (Visible.isEmpty()) return TDrawState::Drawn;
    const TPlacing Place = Placing(Target, Visible, Device->devicePixelRatioF(), Rotation, Flags);
    if (Place.Clip.isEmpty()) return TDrawState::Drawn;
    if (!(Flags & PDF_ONCE)) {
      const TDrawState State = FState->Show(Dc, Place.Key, Place.Clip, Place.Turned, Place.Ratio);
      return FState->DrawFailed(FIndex) ? TDrawState::Failed : State;
    }

    // Printing: each band drawn once, then dropped.
    TDrawState State = TDrawState::Drawn;
    std::vector<TDrawKey> Keys;
    const QRect& Clip = Place.Clip;
    const int BandHeight = int(std::clamp<qint64>(BandPixels / std::max(1, Clip.width()), 1, Clip.height()));
    for (int Y = Clip.top(); Y <= Clip.bottom(); Y += BandHeight) {
      TDrawKey& Key = Keys.emplace_back(Place.Key);
      Key.Band = QRect(Clip.left(), Y, Clip.width(), std::min(BandHeight, Clip.bottom() + 1 - Y));
      if (FState->Consumed(Key)) continue;
      const QImage* Image = FState->Band(Key);
      if (FState->DrawFailed(FIndex)) return TDrawState::Failed;
      if (!Image) {
        State = TDrawState::Pending;
        continue;
      }
      Dc.drawImage(Placed(Key.Band, Place.Turned, Place.Ratio), *Image);
      FState->Forget(Key);
    }
    if (State == TDrawState::Drawn)
      for (const TDrawKey& Key : Keys) FState->Finished(Key);
    return State;
  }

  void Ask(const QRect& Target, const QRect& Area, qreal Ratio, int Rotation, int Flags, bool Ahead) override {
    if (!FState->HasPage(FIndex) || FState->DrawFailed(FIndex) || Target.isEmpty()) return;
    const TPlacing Place = Placing(Target, Area & Target, Ratio, Rotation, Flags & ~PDF_ONCE);
    if (Place.Clip.isEmpty()) return;
    if (!Ahead) return FState->Fetch(Place.Key, Place.Clip, false);
    // Whole pages, or bands of whole tiles of a large one: fewer calls
    // serve more views.
    const int Rows = Place.Key.Scaled.height();
    int Top = 0, Bottom = Rows;
    if (qint64(Place.Clip.width()) * Rows > BandPixels) {
      Top = Place.Clip.top() / TileRows * TileRows;
      Bottom = std::min(Rows, (Place.Clip.bottom() / TileRows + 1) * TileRows);
    }
    FState->Fetch(Place.Key, QRect(Place.Clip.left(), Top, Place.Clip.width(), Bottom - Top), true);
  }

  std::shared_ptr<IPDFText> GetText() override {
    if (!FState->HasPage(FIndex)) return nullptr;
    const QString* Text = FState->Text(FIndex);
    return Text && !Text->isEmpty() ? std::make_shared<TPDFText>(FState, FIndex, *Text) : nullptr;
  }

  bool TextPending() override {
    return FState->HasPage(FIndex) && !FState->TextFailed(FIndex) && !FState->Text(FIndex);
  }

  bool TextFailed() override { return FState->HasPage(FIndex) && FState->TextFailed(FIndex); }
  void RetryDrawing() override { FState->RetryDrawing(FIndex); }
  void RetryText() override { FState->RetryText(FIndex); }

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
    const QSizeF Size = FState->PointSize(FIndex);
    return {A * Size.width(), B * Size.height()};
  }

  QPoint PageToDevice(const QRect& PageRect, double X, double Y) override {
    const QSizeF Size = FState->PointSize(FIndex);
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
  // The page drawn in Target, turned Rotation quarter turns more, on a
  // device of pixel ratio Ratio: the drawing's key (but its band), how
  // unturned device pixels lie in the painter, and the part Visible of
  // Target in unturned device pixels.
  struct TPlacing {
    TDrawKey Key;
    QTransform Turned;
    qreal Ratio = 1;
    QRect Clip;
  };

  TPlacing Placing(const QRect& Target, const QRect& Visible, qreal Ratio, int Rotation, int Flags) {
    TPlacing Place;
    const int Turn = (GetRotation() + Rotation) % 4;
    const QSizeF Unturned = Turn % 2 ? QSizeF(Target.height(), Target.width()) : QSizeF(Target.size());
    Place.Turned.translate(Target.left() + (Turn == 1 || Turn == 2 ? Target.width() : 0),
                           Target.top() + (Turn >= 2 ? Target.height() : 0));
    Place.Turned.rotate(90.0 * Turn);
    Place.Ratio = Ratio;
    const QSize Scaled(qRound(Unturned.width() * Ratio), qRound(Unturned.height() * Ratio));
    const QRectF VisibleUnturned = Place.Turned.inverted().mapRect(QRectF(Visible));
    Place.Clip = QRectF(VisibleUnturned.topLeft() * Ratio, VisibleUnturned.size() * Ratio).toAlignedRect() &
                 QRect(QPoint(0, 0), Scaled);
    Place.Key = TDrawKey{FIndex, Scaled, QRect(), Turn, Flags & (PDF_ANNOT | PDF_GRAYSCALE | PDF_ONCE)};
    return Place;
  }

  std::shared_ptr<TDocState> FState;
  int FIndex;
};

class TPDFium final : public IPDFium {
 public:
  TPDFium() : FState(std::make_shared<TDocState>(QByteArray())) {}
  ~TPDFium() override { FState->Close(); }

  void CloseDocument() override {
    // Pages handed out share the state: they answer empty from now on.
    FState->Close();
    FState = std::make_shared<TDocState>(QByteArray());
  }

  int LoadFromFile(const std::string& FileName, const char* Password) override {
    QFile File(QString::fromStdString(FileName));
    if (!File.open(QIODevice::ReadOnly)) {
      CloseDocument();
      return PDF_ERR_FILE;
    }
    return Load(File.readAll(), Password);
  }

  int LoadFromMemory(const void* Data, size_t Size, const char* Password) override {
    if (!Data || Size > size_t(std::numeric_limits<int>::max())) Size = 0;
    return Load(Size ? QByteArray(static_cast<const char*>(Data), qsizetype(Size)) : QByteArray(), Password);
  }

  int Load(const QByteArray& Bytes, const QByteArray& Password) override {
    CloseDocument();
    if (Bytes.isEmpty() || Bytes.size() > qsizetype(detail::MaxRequest / 2)) return PDF_ERR_FORMAT;
    FState = std::make_shared<TDocState>(Bytes);
    connect(FState.get(), &TDocState::Loaded, this, &IPDFium::Loaded);
    connect(FState.get(), &TDocState::Changed, this, &IPDFium::Changed);
    FState->Open(Password);
    return PDF_ERR_SUCCESS;
  }

  int GetPageCount() override { return FState->PageCount(); }

  bool GetPageSize(int Index, TPointsSize& Size) override {
    if (!FState->HasPage(Index)) return false;
    const QSizeF Points = FState->PointSize(Index);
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
    return FState->IsLoaded() && Stream.write(FState->Bytes()) == FState->Bytes().size();
  }

  void Unask(bool Ahead) override { FState->Unask(Ahead); }
  void DropDrawings() override { FState->DropDrawings(); }
  bool Busy() override { return FState->Busy(); }
  void Settle() override { FState->Settle(); }

 private:
  int Load(const QByteArray& Bytes, const char* Password) {
    QByteArray Secret(Password ? Password : "");
    const int Result = Load(Bytes, Secret);
    Secret.fill('\0');
    return Result;
  }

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

int PDF_Create(int Version, std::shared_ptr<IPDFium>& Out) {
  Out.reset();
  if (!EngineEnabled) return -1;
  if (Version != 23) return PDF_ERR_UNKNOWN;
  Out = std::make_shared<TPDFium>();
  return PDF_ERR_SUCCESS;
}

bool PDFiumAvailable() {
  if (!EngineEnabled || !QFileInfo(RendererPath()).isExecutable()) return false;
  // The probe is ours: QtPdf opens it here.
  static const bool Opens = [] {
    QByteArray Bytes = QByteArray::fromRawData(ProbeDocument, sizeof ProbeDocument - 1);
    QBuffer Device(&Bytes);
    Device.open(QIODevice::ReadOnly);
    QPdfDocument Probe;
    return detail::LoadPdf(Probe, Device, {}, LoadWaitMs) == 0 && Probe.pageCount() == 1;
  }();
  return Opens;
}

void SetPDFiumAvailable(bool Available) { EngineEnabled = Available; }

}  // namespace Vantrel

#include "Vantrel.libPDFium23.moc"
