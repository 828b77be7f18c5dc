/*
 * The print dialog: its controls fill a TPDFPrintOptions (FOptions), and each change goes through
 * BuildPageList or UpdateScale, which update the sheet navigator and labels and repaint the
 * preview. The preview and the printout are both drawn by the frame's PrintPreview, which draws
 * one sheet of the page list at a time. Printing copies FOptions into a TPrinting run that
 * PrintSheets carries forward sheet by sheet. When the frame answers Pending, printing stops and
 * resumes on the frame's Answers signal, and EndPrinting finishes the run and emits Printed.
 */
#include "PDFium.PrintDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "ScreensTr.h"
#include "VCLPatches.h"

namespace Carvelin {

namespace {

// Holds the name set by SetPdfFileName. It is one value shared by every dialog; when it is empty,
// PrintDocument asks the user for a file name.
QString& PdfFileName() {
  static QString Name;
  return Name;
}

// "%2f": two decimals with a decimal comma, whatever the locale.
QString Figure(double Value) { return QString::number(Value, 'f', 2).replace('.', ','); }

// The preview's drawing area in pixels. The widget is 30 and 10 pixels larger, and PaintPreview's
// offsets of 15 and 5 centre the drawing area inside it.
constexpr int PreviewWidth = 290;
constexpr int PreviewHeight = 380;
// The pages a PDF file holds are pictures: print quality, not the
// 1200 dpi of a high-resolution printer.
constexpr int PdfFileDpi = 300;

}  // namespace

// Turns the text of the Pages field into (Start, Stop) pairs; for example "2-4, 7; 9-" gives
// (2,4), (7,7) and (9,INT_MAX). Ranges are kept as typed, reversed ones included, and text with no
// digits gives an empty list.
std::vector<std::pair<int, int>> ParsePageRanges(const QString& Text) {
  std::vector<std::pair<int, int>> Ranges;
  qsizetype I = 0;
  const qsizetype N = Text.size();
  auto Number = [&](int& Value) {
    const qsizetype Start = I;
    long long Read = 0;
    while (I < N && Text[I].isDigit() && Text[I].unicode() < 128) {
      Read = std::min<long long>(Read * 10 + (Text[I].unicode() - '0'), INT_MAX);
      ++I;
    }
    Value = int(Read);
    return I > Start;
  };
  for (;;) {
    while (I < N && !(Text[I].isDigit() && Text[I].unicode() < 128)) ++I;
    int Start = 0;
    if (!Number(Start)) break;
    while (I < N && (Text[I] == ' ' || Text[I] == '\t')) ++I;
    int Stop = Start;
    // Only spaces and tabs are skipped before the dash; the number must follow the dash at once.
    // "9-" gives an open range up to INT_MAX, and "3 - 5" gives (3,INT_MAX) and then (5,5).
    if (I < N && Text[I] == '-') {
      ++I;
      if (!Number(Stop)) Stop = INT_MAX;
    }
    Ranges.emplace_back(Start, Stop);
  }
  return Ranges;
}

// Every later dialog prints to this file without asking, until a different name is set.
void TPrintDlg::SetPdfFileName(const QString& FileName) { PdfFileName() = FileName; }

int TPrintDlg::Execute(TPDFiumFrame* Frame) {
  TPrintDlg Dialog(Frame);
  return Dialog.exec();
}

// The printer is created at high resolution. Its paper size is read from the start, through
// PrinterChanged at the end of the constructor.
TPrintDlg::TPrintDlg(TPDFiumFrame* Frame)
    : QDialog(Frame), FPDFFrame(Frame), FPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  setObjectName("TPrintDlg");
  setWindowTitle(ScreensTr::tr("Imprimer"));
  setFixedSize(720, 634);
  auto* Grid = new QGridLayout(this);

  auto* Top = new QGridLayout;
  Top->addWidget(new QLabel(ScreensTr::tr("Imprimante"), this), 0, 0);
  cbPrinters = new QComboBox(this);
  cbPrinters->setObjectName("cbPrinters");
  // The default printer is selected when it is in the list; findText gives -1 otherwise, which
  // selects the first entry. When there is no default printer at all, the last entry, the PDF
  // file, is selected.
  const QString Default = QPrinterInfo::defaultPrinterName();
  for (const QPrinterInfo& Info : QPrinterInfo::availablePrinters()) cbPrinters->addItem(Info.printerName());
  // The PDF file entry must stay last, because PrinterChanged and PrintDocument recognise it by
  // its position.
  cbPrinters->addItem(ScreensTr::tr(PdfFilePrinter));
  cbPrinters->setCurrentIndex(std::max(0, cbPrinters->findText(Default)));
  if (Default.isEmpty()) cbPrinters->setCurrentIndex(cbPrinters->count() - 1);
  Top->addWidget(cbPrinters, 0, 1);
  btProperties = new QPushButton(ScreensTr::tr("Propriétés"), this);
  btProperties->setObjectName("btProperties");
  Top->addWidget(btProperties, 0, 2);
  Top->addWidget(new QLabel(ScreensTr::tr("Copies :"), this), 1, 0);
  seCopies = new QSpinBox(this);
  seCopies->setObjectName("seCopies");
  seCopies->setRange(1, 999);
  seCopies->setAccessibleName(ScreensTr::tr("Copies"));
  Top->addWidget(seCopies, 1, 1);
  cbGrouped = new QCheckBox(ScreensTr::tr("Assembler"), this);
  cbGrouped->setObjectName("cbGrouped");
  cbAnnotations = new QCheckBox(ScreensTr::tr("Imprimer les annotations"), this);
  cbAnnotations->setObjectName("cbAnnotations");
  cbAnnotations->setChecked(true);
  cbDuplicata = new QCheckBox(ScreensTr::tr("Duplicata"), this);
  cbDuplicata->setObjectName("cbDuplicata");
  Top->addWidget(cbGrouped, 1, 2);
  Top->addWidget(cbAnnotations, 2, 1);
  Top->addWidget(cbDuplicata, 2, 2);
  Grid->addLayout(Top, 0, 0, 1, 2);

  auto* Left = new QVBoxLayout;
  auto* PagesBox = new QGroupBox(ScreensTr::tr("Pages à imprimer"), this);
  auto* PagesLay = new QGridLayout(PagesBox);
  rbAllPages = new QRadioButton(ScreensTr::tr("Tous"), PagesBox);
  rbAllPages->setObjectName("rbAllPages");
  rbAllPages->setChecked(true);
  rbCurrentPage = new QRadioButton(ScreensTr::tr("Page active"), PagesBox);
  rbCurrentPage->setObjectName("rbCurrentPage");
  rbCustomPages = new QRadioButton(ScreensTr::tr("Pages"), PagesBox);
  rbCustomPages->setObjectName("rbCustomPages");
  edPages = new QLineEdit("1", PagesBox);
  edPages->setObjectName("edPages");
  edPages->setEnabled(false);
  edPages->setAccessibleName(ScreensTr::tr("Pages à imprimer"));
  cbOddPages = new QComboBox(PagesBox);
  cbOddPages->setObjectName("cbOddPages");
  cbOddPages->addItems({ScreensTr::tr("Pages paires et impaires"), ScreensTr::tr("Pages impaires"), ScreensTr::tr("Pages paires")});
  PagesLay->addWidget(rbAllPages, 0, 0);
  PagesLay->addWidget(rbCurrentPage, 1, 0);
  PagesLay->addWidget(rbCustomPages, 2, 0);
  PagesLay->addWidget(edPages, 2, 1);
  PagesLay->addWidget(new QLabel(ScreensTr::tr("Pages impaires ou paires:"), PagesBox), 3, 0);
  PagesLay->addWidget(cbOddPages, 3, 1);
  Left->addWidget(PagesBox);

  auto* OrientBox = new QGroupBox(ScreensTr::tr("Orientation:"), this);
  auto* OrientLay = new QVBoxLayout(OrientBox);
  rbAuto = new QRadioButton(ScreensTr::tr("Portrait/paysage automatique"), OrientBox);
  rbAuto->setObjectName("rbAuto");
  rbAuto->setChecked(true);
  rbPortrait = new QRadioButton(ScreensTr::tr("Portrait"), OrientBox);
  rbPortrait->setObjectName("rbPortrait");
  rbLandscape = new QRadioButton(ScreensTr::tr("Paysage"), OrientBox);
  rbLandscape->setObjectName("rbLandscape");
  OrientLay->addWidget(rbAuto);
  OrientLay->addWidget(rbPortrait);
  OrientLay->addWidget(rbLandscape);
  OrientLay->addWidget(new QLabel(ScreensTr::tr("Impression recto/verso:"), OrientBox));
  cbRectoVerso = new QComboBox(OrientBox);
  cbRectoVerso->setObjectName("cbRectoVerso");
  cbRectoVerso->addItems({ScreensTr::tr("(Par défaut)"), ScreensTr::tr("Bords longs"), ScreensTr::tr("Bords courts")});
  OrientLay->addWidget(cbRectoVerso);
  cbGrayscale = new QCheckBox(ScreensTr::tr("Imprimer en niveaux de gris (noir et blanc)"), OrientBox);
  cbGrayscale->setObjectName("cbGrayscale");
  cbCenter = new QCheckBox(ScreensTr::tr("Centrer dans la page"), OrientBox);
  cbCenter->setObjectName("cbCenter");
  cbCenter->setChecked(true);
  OrientLay->addWidget(cbGrayscale);
  OrientLay->addWidget(cbCenter);
  Left->addWidget(OrientBox);

  pcLayout = new QTabWidget(this);
  pcLayout->setObjectName("pcLayout");
  auto* ScaleTab = new QWidget;
  auto* ScaleLay = new QGridLayout(ScaleTab);
  rbScale = new QRadioButton(ScreensTr::tr("Ajuster"), ScaleTab);
  rbScale->setObjectName("rbScale");
  rbScale->setChecked(true);
  rbRealSize = new QRadioButton(ScreensTr::tr("Taille réelle"), ScaleTab);
  rbRealSize->setObjectName("rbRealSize");
  rbReduice = new QRadioButton(ScreensTr::tr("Réduire les pages hors format"), ScaleTab);
  rbReduice->setObjectName("rbReduice");
  rbCustomScale = new QRadioButton(ScreensTr::tr("Echelle personnalisée"), ScaleTab);
  rbCustomScale->setObjectName("rbCustomScale");
  edCustomScale = new QLineEdit("100", ScaleTab);
  edCustomScale->setObjectName("edCustomScale");
  edCustomScale->setEnabled(false);
  ScaleLay->addWidget(rbScale, 0, 0);
  ScaleLay->addWidget(rbRealSize, 1, 0);
  ScaleLay->addWidget(rbReduice, 2, 0);
  ScaleLay->addWidget(rbCustomScale, 3, 0);
  ScaleLay->addWidget(edCustomScale, 3, 1);
  ScaleLay->addWidget(new QLabel("%", ScaleTab), 3, 2);
  pcLayout->addTab(ScaleTab, ScreensTr::tr("Echelle"));
  auto* SheetTab = new QWidget;
  auto* SheetLay = new QGridLayout(SheetTab);
  cbSheets = new QComboBox(SheetTab);
  cbSheets->setObjectName("cbSheets");
  cbSheets->addItems({"2", "4", "6", "9", "16"});
  cbPageOrder = new QComboBox(SheetTab);
  cbPageOrder->setObjectName("cbPageOrder");
  cbPageOrder->addItems({ScreensTr::tr("Horizontale"), ScreensTr::tr("Horizontale inversée"), ScreensTr::tr("Verticale"),
                         ScreensTr::tr("Verticale inversée")});
  cbPageContour = new QCheckBox(ScreensTr::tr("Imprimer le contour"), SheetTab);
  cbPageContour->setObjectName("cbPageContour");
  SheetLay->addWidget(new QLabel(ScreensTr::tr("Pages par feuille:"), SheetTab), 0, 0);
  SheetLay->addWidget(cbSheets, 0, 1);
  SheetLay->addWidget(new QLabel(ScreensTr::tr("Ordre des pages:"), SheetTab), 1, 0);
  SheetLay->addWidget(cbPageOrder, 1, 1);
  SheetLay->addWidget(cbPageContour, 2, 0, 1, 2);
  pcLayout->addTab(SheetTab, ScreensTr::tr("Mise en page"));
  Left->addWidget(pcLayout);
  Grid->addLayout(Left, 1, 0);

  auto* Right = new QVBoxLayout;
  lbScale = new QLabel(ScreensTr::tr("Echelle: 100%"), this);
  lbScale->setObjectName("lbScale");
  lbPageSize = new QLabel("21 x 29 cm", this);
  lbPageSize->setObjectName("lbPageSize");
  pbPreview = new QWidget(this);
  pbPreview->setObjectName("pbPreview");
  pbPreview->setFixedSize(PreviewWidth + 30, PreviewHeight + 10);
  // The dialog's eventFilter paints this widget through PaintPreview.
  pbPreview->installEventFilter(this);
  Right->addWidget(lbScale);
  Right->addWidget(lbPageSize);
  Right->addWidget(pbPreview);
  auto* Nav = new QHBoxLayout;
  // Step -2 goes to the first sheet, -1 to the previous one, 1 to the next and 2 to the last;
  // MoveSheet interprets these values.
  auto NavButton = [&](const char* Name, const QString& Glyph, int Step) {
    auto* Button = new QToolButton(this);
    Button->setObjectName(Name);
    Button->setText(Glyph);
    connect(Button, &QToolButton::clicked, this, [this, Step] { MoveSheet(Step); });
    return Button;
  };
  btFirst = NavButton("btFirst", "|◀", -2);
  btPrev = NavButton("btPrev", "◀", -1);
  edPage = new QLineEdit("1 / 1", this);
  edPage->setObjectName("edPage");
  edPage->installEventFilter(this);
  btNext = NavButton("btNext", "▶", 1);
  btLast = NavButton("btLast", "▶|", 2);
  for (QWidget* W : std::initializer_list<QWidget*>{btFirst, btPrev, edPage, btNext, btLast}) Nav->addWidget(W);
  Right->addLayout(Nav);
  Grid->addLayout(Right, 1, 1);

  auto* Bottom = new QHBoxLayout;
  Bottom->addStretch();
  btPrint = new QPushButton(ScreensTr::tr("Imprimer"), this);
  btPrint->setObjectName("btPrint");
  btPrint->setDefault(true);
  btCancel = new QPushButton(ScreensTr::tr("Annuler"), this);
  btCancel->setObjectName("btCancel");
  Bottom->addWidget(btPrint);
  Bottom->addWidget(btCancel);
  Grid->addLayout(Bottom, 2, 0, 1, 2);

  // Choosing other pages changes both the list and the scale, because the fit scale depends on the
  // current sheet's first page.
  auto Refresh = [this] {
    BuildPageList();
    UpdateScale();
  };
  // The toggled signal fires for the button switched off as well as for the one switched on, so
  // one choice runs Refresh twice.
  for (QRadioButton* B : {rbAllPages, rbCurrentPage, rbCustomPages})
    connect(B, &QRadioButton::toggled, this, [this, Refresh] {
      edPages->setEnabled(rbCustomPages->isChecked());
      Refresh();
    });
  connect(edPages, &QLineEdit::textChanged, this, Refresh);
  connect(cbOddPages, &QComboBox::currentIndexChanged, this, Refresh);
  for (QRadioButton* B : {rbAuto, rbPortrait, rbLandscape})
    connect(B, &QRadioButton::toggled, this, [this] {
      FOptions.Orientation = rbPortrait->isChecked() ? 1 : rbLandscape->isChecked() ? 2 : 0;
      UpdateScale();
    });
  for (QRadioButton* B : {rbScale, rbRealSize, rbReduice, rbCustomScale})
    connect(B, &QRadioButton::toggled, this, [this] { UpdateScale(); });
  connect(edCustomScale, &QLineEdit::textChanged, this, [this] { UpdateScale(); });
  // After editing, the field shows the scale actually used: text that cannot be read, or zero,
  // becomes "100,00".
  connect(edCustomScale, &QLineEdit::editingFinished, this,
          [this] { edCustomScale->setText(Figure(FOptions.PageScale * 100)); });
  // Binds a check box to a bool member of FOptions through a pointer to member. These options do
  // not change the scale, so only the preview is repainted.
  auto Option = [this](QCheckBox* Box, bool TPDFPrintOptions::*Field) {
    connect(Box, &QCheckBox::toggled, this, [this, Field](bool On) {
      FOptions.*Field = On;
      pbPreview->update();
    });
  };
  Option(cbGrayscale, &TPDFPrintOptions::GrayScale);
  Option(cbCenter, &TPDFPrintOptions::Center);
  Option(cbAnnotations, &TPDFPrintOptions::Annotations);
  Option(cbDuplicata, &TPDFPrintOptions::Duplicata);
  // The layout tab, the pages-per-sheet combo and the contour box all go through TabChanged. It
  // sets PagePerSheet from the tab that is showing.
  connect(pcLayout, &QTabWidget::currentChanged, this, &TPrintDlg::TabChanged);
  connect(cbSheets, &QComboBox::currentIndexChanged, this, &TPrintDlg::TabChanged);
  // The page order only moves pages between cells, so the scale stays as it is.
  connect(cbPageOrder, &QComboBox::currentIndexChanged, this, [this](int Order) {
    FOptions.PageOrder = Order;
    pbPreview->update();
  });
  connect(cbPageContour, &QCheckBox::toggled, this, &TPrintDlg::TabChanged);
  connect(cbPrinters, &QComboBox::currentIndexChanged, this, &TPrintDlg::PrinterChanged);
  // The page setup dialog edits FPrinter's page layout directly, so the paper is read again
  // afterwards.
  connect(btProperties, &QPushButton::clicked, this, [this] {
    QPageSetupDialog Setup(FPrinter.get(), this);
    if (Setup.exec() == QDialog::Accepted) {
      ReadPaper();
      UpdateScale();
    }
  });
  // Reads the sheet number before the '/' of a text such as "3/7 (9)". With 4 pages per sheet,
  // sheet 3 starts at list position 9, and the value is taken only if that position exists.
  // textEdited fires only for user edits, not for UpdateNavigator's setText.
  connect(edPage, &QLineEdit::textEdited, this, [this](const QString& Text) {
    bool Ok = false;
    const int Sheet = Text.section('/', 0, 0).trimmed().toInt(&Ok);
    const int Position = (Sheet - 1) * FOptions.PagePerSheet + 1;
    if (Ok && Sheet >= 1 && Position <= int(FOptions.Pages.size())) {
      FOptions.PageNumber = Position;
      UpdateScale();
    }
  });
  // A non-null FPrinting means a run is already going. FCloseWhenPrinted makes the Printed handler
  // close the dialog after a run that succeeded.
  connect(btPrint, &QPushButton::clicked, this, [this] {
    if (FPrinting) return;
    FCloseWhenPrinted = true;
    btPrint->setEnabled(false);
    if (!PrintDocument()) EndPrinting(false);
  });
  connect(this, &TPrintDlg::Printed, this, [this](bool Ok) {
    btPrint->setEnabled(true);
    if (std::exchange(FCloseWhenPrinted, false) && Ok) accept();
  });
  // Pages the renderer has since drawn show in the preview, and a run left Pending continues with
  // the same sheet.
  connect(Frame, &TPDFiumFrame::Answers, this, [this] {
    pbPreview->update();
    if (FPrinting) PrintSheets();
  });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

  // PrinterChanged reads the paper first. The page list is built after it, and UpdateScale then
  // recomputes the scale with both known.
  PrinterChanged();
  BuildPageList();
  UpdateScale();
  // Centres the dialog over the owner's window.
  if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
}

TPrintDlg::~TPrintDlg() = default;

// Rebuilds Pages from scratch each time. The current-page choice uses the frame's 1-based page
// number, and a PageNumber outside the new list falls back to 1.
void TPrintDlg::BuildPageList() {
  FOptions.Pages.clear();
  FOptions.PageCount = FPDFFrame->PageCount();
  FOptions.PageType = cbOddPages->currentIndex();
  if (rbCurrentPage->isChecked()) FOptions.AddPages(FPDFFrame->PageNumber(), FPDFFrame->PageNumber());
  else if (rbCustomPages->isChecked())
    for (const auto& [Start, Stop] : ParsePageRanges(edPages->text())) FOptions.AddPages(Start, Stop);
  else FOptions.AddPages(1, FOptions.PageCount);
  if (FOptions.PageNumber <= 0 || FOptions.PageNumber > int(FOptions.Pages.size())) FOptions.PageNumber = 1;
  UpdateNavigator();
}

// Count rounds up: 10 pages at 4 per sheet make 3 sheets. The sheet number also rounds up, so
// PageNumber 5 gives sheet 2 and PageNumber 6 gives sheet 3, and PageNumber is then snapped to
// that sheet's first position. An empty list reads "0/0".
void TPrintDlg::UpdateNavigator() {
  const int P = FOptions.PagePerSheet, L = int(FOptions.Pages.size());
  const int Count = (P + L - 1) / P;
  const int Sheet = std::min((FOptions.PageNumber + P - 2) / P + 1, Count);
  FOptions.PageNumber = P * (Sheet - 1) + 1;
  QString Text = QString("%1/%2").arg(Sheet).arg(Count);
  const int First = FOptions.CurrentPage();
  // Adds the number of the sheet's first page when it differs from the sheet number, for example
  // "2/3 (5)"; a page number of 0 is never shown.
  if (First != 0 && First != Sheet) Text += QString(" (%1)").arg(First);
  // The text is not replaced while the user is typing in the field.
  if (edPage->text() != Text && !edPage->hasFocus()) edPage->setText(Text);
  btFirst->setEnabled(FOptions.PageNumber > 1);
  btPrev->setEnabled(FOptions.PageNumber > 1);
  btNext->setEnabled(Sheet < Count);
  btLast->setEnabled(Sheet < Count);
}

// With 10 pages at 4 per sheet, "last" sets position 7, which UpdateNavigator (called through
// UpdateScale) rounds up to sheet 3 at position 9. "Previous" from position 9 gives 5, which is
// sheet 2.
void TPrintDlg::MoveSheet(int Step) {
  const int P = FOptions.PagePerSheet, L = int(FOptions.Pages.size());
  switch (Step) {
    case -2: FOptions.PageNumber = 1; break;
    case -1: FOptions.PageNumber -= P; break;
    case 1: FOptions.PageNumber += P; break;
    default: FOptions.PageNumber = L - P + 1; break;
  }
  FOptions.PageNumber = std::max(FOptions.PageNumber, 1);
  UpdateScale();
}

// Paint events of the preview are consumed so the widget's own painting does not run.
bool TPrintDlg::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == pbPreview && Event->type() == QEvent::Paint) {
    PaintPreview(pbPreview);
    return true;
  }
  // The field is cleared so that its text always differs from the label. The update is queued so
  // it runs once focus has left, when hasFocus is false and UpdateNavigator rewrites the text.
  if (Watched == edPage && Event->type() == QEvent::FocusOut) {
    edPage->clear();
    QMetaObject::invokeMethod(this, [this] { UpdateNavigator(); }, Qt::QueuedConnection);
  }
  return QDialog::eventFilter(Watched, Event);
}

// The last entry writes a PDF at PdfFileDpi. Any other entry selects the printer of that name in
// the native format.
void TPrintDlg::PrinterChanged() {
  if (cbPrinters->currentIndex() == cbPrinters->count() - 1) {
    FPrinter->setOutputFormat(QPrinter::PdfFormat);
    FPrinter->setResolution(PdfFileDpi);
  } else {
    FPrinter->setOutputFormat(QPrinter::NativeFormat);
    FPrinter->setPrinterName(cbPrinters->currentText());
  }
  ReadPaper();
  UpdateScale();
}

// Stores the paper in tenths of a millimetre: A4 gives 2100 by 2970. An invalid size stores 0,
// which UpdateLabels reports as an unknown size and which makes PaintPreview draw nothing.
void TPrintDlg::ReadPaper() {
  const QPageLayout Layout = FPrinter->pageLayout();
  if (!Layout.pageSize().isValid()) {
    FOptions.PaperWidth = FOptions.PaperHeight = 0;
    return;
  }
  // As the paper comes out: turned when "Propriétés" made it landscape.
  const QSizeF Millimetres = Layout.fullRect(QPageLayout::Millimeter).size();
  FOptions.PaperWidth = int(std::lround(Millimetres.width() * 10));
  FOptions.PaperHeight = int(std::lround(Millimetres.height() * 10));
}

bool TPrintDlg::SheetLandscape() const { return SheetLandscape(FOptions); }

// The value is 1 when the sheet's orientation differs from the paper's, meaning the sheet is laid
// on the paper turned.
int TPrintDlg::PrintRotation(const TPDFPrintOptions& Options) const {
  return SheetLandscape(Options) != PaperLandscape() ? 1 : 0;
}

// The sheet's orientation depends on PagePerSheet: with 2 or 6 pages it is the opposite of the
// chosen orientation. Automatic mode uses landscape for 2 or 6 pages per sheet, or when the
// sheet's first page is landscape.
bool TPrintDlg::SheetLandscape(const TPDFPrintOptions& Options) const {
  const int P = Options.PagePerSheet;
  switch (Options.Orientation) {
    case 1: return P == 2 || P == 6;
    case 2: return P == 1 || P == 4 || P == 9 || P == 16;
    default: return P == 2 || P == 6 || FPDFFrame->IsLandscape(Options.CurrentPage());
  }
}

bool TPrintDlg::PaperLandscape() const { return FPrinter->pageLayout().orientation() == QPageLayout::Landscape; }

// The printable area in device pixels at the printer's resolution, as the paper is fed.
QSizeF TPrintDlg::PaperPagePixels() const {
  return FPrinter->pageLayout().paintRectPixels(FPrinter->resolution()).size();
}

// The same area laid in the sheet's orientation, transposed when sheet and paper differ.
QSizeF TPrintDlg::PrinterPagePixels() const {
  return SheetLandscape() != PaperLandscape() ? PaperPagePixels().transposed() : PaperPagePixels();
}

// The fit scale compares the printable area in inches with the current sheet's first page (72
// points per inch). For example, 4800 by 6600 pixels at 600 dpi is 8 by 11 inches; against a 612
// by 792 point page, the ratios min(8/8.5, 11/11) give 0.941. "Shrink oversized" caps the scale at
// 1.
void TPrintDlg::UpdateScale() {
  FOptions.PageSize = rbRealSize->isChecked() ? 1 : rbReduice->isChecked() ? 2 : rbCustomScale->isChecked() ? 3 : 0;
  edCustomScale->setEnabled(FOptions.PageSize == 3);
  UpdateNavigator();
  const int First = FOptions.CurrentPage();
  if (FOptions.PageSize == 3) {
    bool Ok = false;
    // A decimal comma is accepted: "87,5" gives 0.875. Unreadable text, or a value of 0 or less,
    // gives 1.
    const double Value = edCustomScale->text().replace(',', '.').toDouble(&Ok);
    FOptions.PageScale = Ok && Value > 0 ? float(Value / 100) : 1;
  } else if (FOptions.PageSize == 1 || First == 0) {
    FOptions.PageScale = 1;
  } else {
    const QSizeF Sheet = PrinterPagePixels();
    const double Dpi = FPrinter->resolution();
    float Scale = float(std::min(Sheet.width() / Dpi / (FPDFFrame->PageWidth(First) / 72),
                                 Sheet.height() / Dpi / (FPDFFrame->PageHeight(First) / 72)));
    FOptions.PageScale = FOptions.PageSize == 2 ? std::min(Scale, 1.0f) : Scale;
  }
  UpdateLabels();
  pbPreview->update();
}

// Tenths of a millimetre divided by 100 give centimetres: 2100 shows as "21,00". With actual size,
// the label shows the page size instead, at 0.03528 cm per point: 595 points give "20,99".
void TPrintDlg::UpdateLabels() {
  if (FOptions.PaperWidth <= 0) lbPageSize->setText(ScreensTr::tr("Taille de page inconnue"));
  else lbPageSize->setText(QString("%1 x %2 cm").arg(Figure(FOptions.PaperWidth / 100.0), Figure(FOptions.PaperHeight / 100.0)));
  const int First = FOptions.CurrentPage();
  if (FOptions.PageSize == 1)
    lbScale->setText(ScreensTr::tr("Document: %1 x %2 cm")
                         .arg(Figure(FPDFFrame->PageWidth(First) * 0.03528), Figure(FPDFFrame->PageHeight(First) * 0.03528)));
  else lbScale->setText(ScreensTr::tr("Echelle: %1%").arg(Figure(FOptions.PageScale * 100)));
}

// Tab 1 is the layout tab, and while it shows, PagePerSheet comes from the combo, with 2 when its
// text cannot be read. The scale tab always prints one page per sheet with no contour. A document
// with no pages leaves the options as they are.
void TPrintDlg::TabChanged() {
  if (FPDFFrame->PageCount() == 0) return;
  if (pcLayout->currentIndex() == 1) {
    FOptions.PageContour = cbPageContour->isChecked();
    bool Ok = false;
    FOptions.PagePerSheet = cbSheets->currentText().toInt(&Ok);
    if (!Ok) FOptions.PagePerSheet = 2;
  } else {
    FOptions.PageContour = false;
    FOptions.PagePerSheet = 1;
  }
  UpdateScale();
}

// Converts the paper to screen pixels at the widget's logical dpi: 21 cm at 96 dpi is about 794
// pixels. It is then scaled by FPrintScale to fit the 290 by 380 area and centred in the widget.
void TPrintDlg::PaintPreview(QWidget* Box) {
  QPainter Dc(Box);
  const double ScreenDpi = Box->logicalDpiX();
  QSizeF Paper(FOptions.PaperWidth / 100.0 / 2.54 * ScreenDpi, FOptions.PaperHeight / 100.0 / 2.54 * ScreenDpi);
  if (Paper.isEmpty()) return;
  // The paper as printed; portrait paper under a landscape sheet is shown
  // turned, the way the sheet is read.
  const bool Turned = SheetLandscape() && !PaperLandscape();
  // Portrait paper under a landscape sheet is already drawn turned, so the preview then uses
  // rotation 0. In every other case it takes PrintRotation's value.
  if (Turned) Paper.transpose();
  FPrintScale = float(std::min(PreviewWidth / Paper.width(), PreviewHeight / Paper.height()));
  const QSizeF Shown = Paper * FPrintScale;
  const QRectF PaperRect(15 + (PreviewWidth - Shown.width()) / 2, 5 + (PreviewHeight - Shown.height()) / 2, Shown.width(),
                         Shown.height());
  Dc.setPen(Qt::gray);
  Dc.setBrush(QColor(211, 211, 211));
  Dc.drawRect(PaperRect);
  // Converts printer pixels to preview pixels, so the white printable area keeps its true
  // proportion of the paper, placed at the page layout's margins.
  const double ToScreen = FPrintScale * ScreenDpi / FPrinter->resolution();
  const QMarginsF Margins = FPrinter->pageLayout().marginsPoints();
  const QSizeF Page = (Turned ? PaperPagePixels().transposed() : PaperPagePixels()) * ToScreen;
  const QRect Printable = QRectF(PaperRect.topLeft() + QPointF(Margins.left(), Margins.top()) / 72 * ScreenDpi * FPrintScale, Page)
                              .toRect();
  Dc.fillRect(Printable, Qt::white);
  if (FOptions.CurrentPage() != 0) {
    TPDFPrintOptions Options = FOptions;
    Options.Rotation = Turned ? 0 : PrintRotation(Options);
    // The preview's pixels per point, for both axes, with drawing clipped to the printable area.
    const double Scale = FPrintScale * ScreenDpi / 72;
    Dc.setClipRect(Printable);
    FPDFFrame->PrintPreview(Dc, Printable, Options, Scale, Scale);
  }
}

// For a PDF, it uses the fixed name or asks for one; returning false when there is none ends the
// run as failed. Duplex is set only when the printer lists that mode, and "(Par défaut)" leaves
// the driver's setting.
bool TPrintDlg::PrintDocument() {
  const bool ToFile = cbPrinters->currentIndex() == cbPrinters->count() - 1;
  if (ToFile) {
    QString Name = PdfFileName();
    if (Name.isEmpty()) Name = AskSaveFileName(this, ScreensTr::tr("Imprimer"), {}, QStringLiteral("PDF (*.pdf)"));
    if (Name.isEmpty()) return false;
    FPrinter->setOutputFileName(Name);
  } else {
    const QPrinterInfo Info = QPrinterInfo::printerInfo(FPrinter->printerName());
    const QPrinter::DuplexMode Wanted = cbRectoVerso->currentIndex() == 1   ? QPrinter::DuplexLongSide
                                        : cbRectoVerso->currentIndex() == 2 ? QPrinter::DuplexShortSide
                                                                           : QPrinter::DuplexAuto;
    if (Wanted != QPrinter::DuplexAuto && Info.supportedDuplexModes().contains(Wanted)) FPrinter->setDuplex(Wanted);
  }
  FPrinter->setColorMode(FOptions.GrayScale ? QPrinter::GrayScale : QPrinter::Color);
  const int Copies = seCopies->value();
  int Passes = 1, Repeats = 1;
  // A driver that makes copies gets the count and collation itself. Otherwise grouped copies
  // repeat the whole run (Passes), and ungrouped copies repeat each sheet (Repeats).
  if (!ToFile && FPrinter->supportsMultipleCopies()) {
    FPrinter->setCopyCount(Copies);
    FPrinter->setCollateCopies(cbGrouped->isChecked());
  } else if (cbGrouped->isChecked()) {
    Passes = Copies;
  } else {
    Repeats = Copies;
  }
  for (int Number : FOptions.Pages)
    if (const auto Page = FPDFFrame->EnginePage(Number - 1)) Page->RetryDrawing();
  FPrinting = std::make_unique<TPrinting>();
  TPrinting& Run = *FPrinting;
  Run.Options = FOptions;
  // Sheets rounds up: 5 pages at 2 per sheet make 3 sheets.
  Run.Sheets = (int(FOptions.Pages.size()) + FOptions.PagePerSheet - 1) / FOptions.PagePerSheet;
  Run.Repeats = Repeats;
  Run.Total = Passes * Run.Sheets * Repeats;
  Run.Dc = std::make_unique<QPainter>();
  PrintSheets();
  return true;
}

// The paper keeps the printer's orientation, as the tray feeds it: a sheet
// of the other orientation is laid on it turned.
void TPrintDlg::PrintSheets() {
  // Run.Next and Run.Sheet survive between calls, so a call after Pending picks up the same sheet.
  // An empty Sheet.Cells marks a sheet not yet started.
  TPrinting& Run = *FPrinting;
  QPainter& Dc = *Run.Dc;
  for (; Run.Next < Run.Total; ++Run.Next) {
    TPDFPrintOptions& Options = Run.Options;
    if (Run.Sheet.Cells.empty()) {
      // Maps a step to its sheet. With 3 sheets and 2 ungrouped copies (Repeats 2), Next 0 to 5
      // gives sheets 0,0,1,1,2,2. With grouped copies (Passes 2) it gives 0,1,2,0,1,2.
      Options.PageNumber = Run.Next / Run.Repeats % Run.Sheets * Options.PagePerSheet + 1;
      Options.Rotation = PrintRotation(Options);
      // The painter is started on the first sheet, and each later sheet opens a new printer page.
      // Either failure ends the run.
      if (!Dc.isActive() ? !Dc.begin(FPrinter.get()) : !FPrinter->newPage()) return EndPrinting(false);
    }
    // The sheet starts at 0,0, the painter's origin on the printer, with the printer's pixels per
    // point for scale.
    const QRect Page(QPoint(0, 0), FPrinter->pageLayout().paintRectPixels(FPrinter->resolution()).size());
    const double Scale = FPrinter->resolution() / 72.0;
    if (FPDFFrame->PrintPreview(Dc, Page, Options, Scale, Scale, &Run.Sheet) == Vantrel::TDrawState::Pending) return;
    // Only the cells are reset; Failed keeps collecting pages over the whole run for EndPrinting.
    Run.Sheet.Cells.clear();
  }
  // With no sheets the painter never started, so the run ends as failed.
  EndPrinting(Dc.isActive() && Dc.end());
}

// Ends the painter if it is still active. The failed page numbers are sorted with duplicates
// removed, so each is named once. The note is shown only after a run that succeeded, and Printed
// reports success only when every page was drawn.
void TPrintDlg::EndPrinting(bool Ok) {
  std::vector<int> Failed;
  if (FPrinting) {
    if (FPrinting->Dc->isActive()) FPrinting->Dc->end();
    Failed = FPrinting->Sheet.Failed;
    std::sort(Failed.begin(), Failed.end());
    Failed.erase(std::unique(Failed.begin(), Failed.end()), Failed.end());
  }
  FPrinting.reset();
  if (Ok && !Failed.empty())
    ShowNote(this, PagesSaid(Failed,
                             ScreensTr::tr("La page %1 n'a pas pu être dessinée à temps : une note la remplace dans "
                                           "ce qui a été imprimé."),
                             ScreensTr::tr("Les pages %1 n'ont pas pu être dessinées à temps : une note les remplace "
                                           "dans ce qui a été imprimé.")));
  emit Printed(Ok && Failed.empty());
}

}  // namespace Carvelin
