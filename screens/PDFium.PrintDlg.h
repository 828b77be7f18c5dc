// The print dialog of the PDF viewer frame: printer, copies, pages, scale,
// several pages per sheet, orientation, grey, outlines and a "DUPLICATA"
// mark, with a live preview of one sheet drawn by the frame.
#pragma once

#include <QDialog>
#include <QPageLayout>

#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "PDFium.Frame.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace Carvelin {

// Start and stop of each range of a page list such as "1,3-5,8-"; an open
// range stops at INT_MAX.
std::vector<std::pair<int, int>> ParsePageRanges(const QString& Text);

class TPrintDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* PdfFilePrinter = "Fichier PDF";

  explicit TPrintDlg(TPDFiumFrame* Frame);
  ~TPrintDlg() override;
  static int Execute(TPDFiumFrame* Frame);

  // Tests name the file that "Fichier PDF" writes instead of asking for it.
  static void SetPdfFileName(const QString& FileName);

  const TPDFPrintOptions& Options() const { return FOptions; }
  // Whether the current sheet (or that of Options) is printed landscape.
  bool SheetLandscape() const;
  bool SheetLandscape(const TPDFPrintOptions& Options) const;
  // Starts printing, false when it cannot; Printed follows. The sheets are
  // drawn as the renderer answers. Pages that failed before are asked
  // anew; one the renderer could not draw in time is said, and the
  // printing did not succeed.
  bool PrintDocument();

 signals:
  void Printed(bool Ok);

 private:
  void BuildPageList();
  void UpdateNavigator();
  void MoveSheet(int Step);
  void PrinterChanged();
  void ReadPaper();
  void UpdateScale();
  void UpdateLabels();
  void TabChanged();
  void PaintPreview(QWidget* Box);
  bool PaperLandscape() const;       // the printer's paper, as "Propriétés" left it
  QSizeF PaperPagePixels() const;    // the printable page as the paper lies
  QSizeF PrinterPagePixels() const;  // the printable page, turned for a landscape sheet
  // 1 when the sheet of Options lies turned on the paper.
  int PrintRotation(const TPDFPrintOptions& Options) const;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void PrintSheets();
  void EndPrinting(bool Ok);

  TPDFiumFrame* FPDFFrame;
  TPDFPrintOptions FOptions;
  float FPrintScale = 1;
  std::unique_ptr<QPrinter> FPrinter;
  // The printing under way: its options, sheets, the next sheet and that
  // sheet's progress.
  struct TPrinting {
    TPDFPrintOptions Options;
    int Sheets = 0;
    int Repeats = 1;
    int Total = 0;
    int Next = 0;
    TSheetProgress Sheet;
    std::unique_ptr<QPainter> Dc;
  };
  std::unique_ptr<TPrinting> FPrinting;
  bool FCloseWhenPrinted = false;  // printing started by "Imprimer"

  QComboBox* cbPrinters;
  QPushButton* btProperties;
  QSpinBox* seCopies;
  QCheckBox* cbGrouped;
  QCheckBox* cbAnnotations;
  QCheckBox* cbDuplicata;
  QRadioButton* rbAllPages;
  QRadioButton* rbCurrentPage;
  QRadioButton* rbCustomPages;
  QLineEdit* edPages;
  QComboBox* cbOddPages;
  QRadioButton* rbAuto;
  QRadioButton* rbPortrait;
  QRadioButton* rbLandscape;
  QComboBox* cbRectoVerso;
  QCheckBox* cbGrayscale;
  QCheckBox* cbCenter;
  QTabWidget* pcLayout;
  QRadioButton* rbScale;
  QRadioButton* rbRealSize;
  QRadioButton* rbReduice;
  QRadioButton* rbCustomScale;
  QLineEdit* edCustomScale;
  QComboBox* cbSheets;
  QComboBox* cbPageOrder;
  QCheckBox* cbPageContour;
  QLabel* lbScale;
  QLabel* lbPageSize;
  QWidget* pbPreview;
  QToolButton* btFirst;
  QToolButton* btPrev;
  QLineEdit* edPage;
  QToolButton* btNext;
  QToolButton* btLast;
  QPushButton* btPrint;
  QPushButton* btCancel;
};

}  // namespace Carvelin
