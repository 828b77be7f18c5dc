// The PDF engine interface the viewer frame and the print dialog use, served
// by QtPdf. Page points are QtPdf's (top-left origin, y down, the page's own
// /Rotate applied); a rotation set with IPDFPage::SetRotation is a view
// setting kept by the engine, applied on top of it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointF>
#include <QRect>

#include <cstddef>
#include <memory>
#include <string>

class QIODevice;
class QPainter;

namespace Vantrel {

struct TPointsSize {
  float cx = 0;
  float cy = 0;
};

struct TRectD {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
};

// Load results.
constexpr int PDF_ERR_SUCCESS = 0;
constexpr int PDF_ERR_UNKNOWN = 1;
constexpr int PDF_ERR_FILE = 2;
constexpr int PDF_ERR_FORMAT = 3;
constexpr int PDF_ERR_PASSWORD = 4;  // a password is required or wrong
constexpr int PDF_ERR_SECURITY = 5;
constexpr int PDF_ERR_TIMEOUT = 7;   // still loading at the load bound: never opened

// Render flags.
constexpr int PDF_ANNOT = 1;
constexpr int PDF_GRAYSCALE = 8;
constexpr int PDF_ONCE = 16;  // each part is drawn once, then forgotten (printing)

// What the renderer answers while a call is on its way.
constexpr int PDF_PENDING = -2;

// The engine's name, as the viewer says it is missing.
extern const char* const PDFEngineName;

enum class TDrawState { Drawn, Pending, Failed };

// A page's text, read once; positions and boxes are asked of the renderer
// and answered later (PDF_PENDING meanwhile, IPDFium::Changed when they come).
class IPDFText {
 public:
  virtual ~IPDFText() = default;
  virtual int CharCount() = 0;
  // Writes Count UTF-16 characters from First into Buffer; answers how many.
  virtual int GetText(int First, int Count, char16_t* Buffer) = 0;
  // The character nearest to Point within Tolerance points; -1 when none.
  virtual int CharIndexAt(QPointF Point, double Tolerance) = 0;
  // The rectangles covering Count characters from First, read back with GetRect.
  virtual int RectCount(int First, int Count) = 0;
  virtual bool GetRect(int Index, TRectD& Rect) = 0;
};

class IPDFPage {
 public:
  virtual ~IPDFPage() = default;
  // Draws what the renderer drew of the page in Target (painter coordinates),
  // only where Target meets the painter's clip and device, and asks for the
  // rest (on screen, white where nothing came yet). Rotation 0 to 3 quarter turns clockwise. Failed once the renderer
  // could not draw the page in time.
  virtual TDrawState Render(QPainter& Dc, const QRect& Target, int Rotation, int Flags) = 0;
  // Asks for the part Area of the page drawn in Target on a device of pixel
  // ratio Ratio, as Render would: at once (a paint about to draw it), or
  // Ahead, drawn while the renderer has nothing else to do, with the rest
  // of the page or of its tile row, so that a view scrolled to finds it (a
  // drawing ahead that does not end within a fifth of a call's deadline is
  // dropped, and its page not drawn ahead again until RetryDrawing).
  virtual void Ask(const QRect& Target, const QRect& Area, qreal Ratio, int Rotation, int Flags, bool Ahead) = 0;
  // The page's text once read; null while it is asked and when the page has
  // none (TextPending tells which).
  virtual std::shared_ptr<IPDFText> GetText() = 0;
  virtual bool TextPending() = 0;
  // Whether the renderer could not read the page's text in time.
  virtual bool TextFailed() = 0;
  // A call is tried on a second renderer when its first died or stalled;
  // failing again, it fails its page until these ask for the page anew (the
  // user came back to it).
  virtual void RetryDrawing() = 0;
  virtual void RetryText() = 0;
  virtual QPointF DeviceToPage(const QRect& PageRect, int X, int Y) = 0;
  virtual QPoint PageToDevice(const QRect& PageRect, double X, double Y) = 0;
  virtual int GetRotation() = 0;
  virtual void SetRotation(int Rotation) = 0;
};

// The engine: every call that reads the document's contents goes to a
// program of ours (pdf-check/), one per open document, and is answered
// through the signals; the calling thread never waits on it. Each call has a
// deadline (opening 30 s, CARVELIN_PDF_LOAD_MS; any other 5 s,
// CARVELIN_PDF_CALL_MS): past it the program is killed, the call fails and
// the next one starts the program again.
class IPDFium : public QObject {
  Q_OBJECT

 public:
  virtual void CloseDocument() = 0;
  // Start opening; PDF_ERR_SUCCESS once started (Loaded gives the result),
  // else the reason it could not start.
  virtual int LoadFromFile(const std::string& FileName, const char* Password) = 0;
  virtual int LoadFromMemory(const void* Data, size_t Size, const char* Password) = 0;
  // The same for bytes the caller keeps: shared, not copied.
  virtual int Load(const QByteArray& Bytes, const QByteArray& Password) = 0;
  virtual int GetPageCount() = 0;
  // Points, width and height swapped for an odd view rotation.
  virtual bool GetPageSize(int Index, TPointsSize& Size) = 0;
  virtual std::shared_ptr<IPDFPage> GetPage(int Index) = 0;
  // The bytes loaded, whatever the view rotation.
  virtual bool SaveToStream(QIODevice& Stream) = 0;
  // Drops the screen drawings asked for and not yet begun: a view about to
  // be painted asks again for what it still shows; those asked ahead of the
  // view (IPDFPage::Prefetch) go too when Ahead, else they stay queued.
  virtual void Unask(bool Ahead) = 0;
  // Drops what was drawn or asked for the screen (the zoom changed). What
  // is drawn is kept, bounded, and serves every view that meets it.
  virtual void DropDrawings() = 0;
  // Whether calls are asked and not yet answered.
  virtual bool Busy() = 0;
  // Waits a frame's time (16 ms, CARVELIN_PDF_SETTLE_MS) at most for the
  // drawings a paint asked for (IPDFPage::Ask, not ahead), taking those that
  // come, so that a page drawn that fast is painted with no note before it;
  // Changed follows from the event loop, never inside the paint.
  virtual void Settle() = 0;

 signals:
  void Loaded(int Result);
  // Something asked for came (or failed): draw again, ask again.
  void Changed();
};

// 0 and an engine for version 23; an error code otherwise.
int PDF_Create(int Version, std::shared_ptr<IPDFium>& Out);

// Whether the engine opens a built-in one-page document and the renderer
// program is there.
bool PDFiumAvailable();
// Tests make the engine missing (PDF_Create then fails) and give it back.
void SetPDFiumAvailable(bool Available);

}  // namespace Vantrel
