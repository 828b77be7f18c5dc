// The PDF engine interface the viewer frame and the print dialog use, served
// by QtPdf. Page points are QtPdf's (top-left origin, y down, the page's own
// /Rotate applied); a rotation set with IPDFPage::SetRotation is a view
// setting kept by the engine, applied on top of it.
#pragma once

#include <QObject>
#include <QPointF>
#include <QRect>

#include <cstddef>
#include <memory>
#include <string>

class QIODevice;
class QPainter;
class QProcess;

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

// The engine's name, as the viewer says it is missing.
extern const char* const PDFEngineName;

class IPDFText {
 public:
  virtual ~IPDFText() = default;
  virtual int CharCount() = 0;
  // Writes Count UTF-16 characters from First into Buffer; answers how many.
  virtual int GetText(int First, int Count, char16_t* Buffer) = 0;
  // The character nearest to Point within Tolerance points; negative when none.
  virtual int CharIndexAt(QPointF Point, double Tolerance) = 0;
  // The rectangles covering Count characters from First, read back with GetRect.
  virtual int RectCount(int First, int Count) = 0;
  virtual bool GetRect(int Index, TRectD& Rect) = 0;
};

class IPDFPage {
 public:
  virtual ~IPDFPage() = default;
  // Draws the page into Target (painter coordinates), only where Target meets
  // the painter's clip and device. Rotation 0 to 3 quarter turns clockwise.
  virtual void Render(QPainter& Dc, const QRect& Target, int Rotation, int Flags) = 0;
  // Null when the page has no text.
  virtual std::shared_ptr<IPDFText> GetText() = 0;
  virtual QPointF DeviceToPage(const QRect& PageRect, int X, int Y) = 0;
  virtual QPoint PageToDevice(const QRect& PageRect, double X, double Y) = 0;
  virtual int GetRotation() = 0;
  virtual void SetRotation(int Rotation) = 0;
};

class IPDFium {
 public:
  virtual ~IPDFium() = default;
  virtual void CloseDocument() = 0;
  virtual int LoadFromFile(const std::string& FileName, const char* Password) = 0;
  // The bytes are copied; the call returns once the document is ready. The
  // calling thread's event loop runs meanwhile (the document is tried in a
  // process of its own first), and a load or close made then wins.
  virtual int LoadFromMemory(const void* Data, size_t Size, const char* Password) = 0;
  // The same for a document a TPDFTrial opened: loaded here at once.
  virtual int LoadTried(const void* Data, size_t Size, const char* Password) = 0;
  virtual int GetPageCount() = 0;
  // Points, width and height swapped for an odd view rotation.
  virtual bool GetPageSize(int Index, TPointsSize& Size) = 0;
  virtual std::shared_ptr<IPDFPage> GetPage(int Index) = 0;
  // The bytes loaded, whatever the view rotation.
  virtual bool SaveToStream(QIODevice& Stream) = 0;
};

// QtPdf never finishes loading some documents, and then blocks every later
// call on any thread: a document is opened in this process only once a
// program of ours (pdf-check/) opened it. A trial runs that program without
// waiting; Done gives its load result once, PDF_ERR_TIMEOUT when it was
// still loading at the bound (30 s, CARVELIN_PDF_LOAD_MS for tests).
// Deleting the trial ends the program.
class TPDFTrial : public QObject {
  Q_OBJECT

 public:
  TPDFTrial(const QByteArray& Bytes, const QByteArray& Password, QObject* Parent = nullptr);

 signals:
  void Done(int Result);

 private:
  void Finish(int Result);

  QProcess* FChecker;
  bool FFinished = false;
};

// 0 and an engine for version 23; an error code otherwise.
int PDF_Create(int Version, std::shared_ptr<IPDFium>& Out);

// Whether the engine opens a built-in one-page document and the program
// that tries documents first is there.
bool PDFiumAvailable();
// Tests make the engine missing (PDF_Create then fails) and give it back.
void SetPDFiumAvailable(bool Available);

}  // namespace Vantrel
