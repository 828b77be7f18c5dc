/*
 * Shows one clinical document in a window of its own and acts on it through an IDocumentHost. The
 * constructor builds three tabs: the document, its description page and its properties.
 * SetDocument then fills them, and ShowContent picks one viewer from the content's signature or
 * MIME type. Pictures are decoded apart, and PDFs go to an embedded renderer or to an external
 * program through a temporary copy. The zoom and page boxes drive SetZoom and SetFrame, while the
 * properties tab compares each box with its bold "current" state to build the pending changes that
 * btAppliquerClick submits through the host. Download, export to an import folder and sending to a
 * registered host window all read the content through ReadContent, and ShowDocument creates,
 * fills, registers and shows the window in that order.
 */
#include "UDocument.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "Carvelin.Database.h"
#include "PDFium.Frame.h"
#include "ScreensTr.h"
#include "Talven.Carvelin.ClinicalDocuments.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "Talven.Carvelin.Utils.h"
#include "VCLPatches.h"
#include "Vantrel.ImageButtons.h"
#include "Vantrel.ImageIcons.h"
#include "Vantrel.JSON.h"
#include "Vantrel.QtText.h"
#include "Vantrel.RTF.h"
#include "Vantrel.SOAP.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.libPDFium23.h"

namespace Carvelin {

using namespace Talven;
using Vantrel::Q;

namespace {

// Zoom percentages offered by the zoom menu and walked by ZoomStep; they must stay ascending,
// because ZoomStep takes the first larger and the last smaller entry. SetZoom clamps to 10..6400,
// the two ends of this list.
constexpr int ZoomSteps[] = {10, 25, 50, 75, 100, 125, 150, 200, 400, 800, 1600, 2400, 3200, 6400};

// A paint box that answers clicks and, once it has the focus, keys.
class TClickBox : public TPaintBox {
 public:
  // Strong focus lets the box take focus by Tab or by click so that OnKey receives keys; the name
  // serves as both tooltip and accessible name, since the box shows no caption of its own.
  TClickBox(QWidget* Parent, const QString& Name) : TPaintBox(Parent) {
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(Name);
    setAccessibleName(Name);
  }
  // Called for every mouse button; the box itself reacts to no click.
  std::function<void(QMouseEvent*)> OnMouseDown;
  // True when the key was used.
  std::function<bool(int Key)> OnKey;

 protected:
  void mousePressEvent(QMouseEvent* Event) override {
    if (OnMouseDown) OnMouseDown(Event);
  }
  void keyPressEvent(QKeyEvent* Event) override {
    // A key the handler declines, or any key when no handler is set, goes on to the base class, so
    // unrelated keys keep their usual propagation.
    if (!OnKey || !OnKey(Event->key())) TPaintBox::keyPressEvent(Event);
  }
  void focusInEvent(QFocusEvent* Event) override {
    TPaintBox::focusInEvent(Event);
    // Repainted on each focus change so that PaintBoxFrame switches its border between the
    // highlight colour and grey.
    update();
  }
  void focusOutEvent(QFocusEvent* Event) override {
    TPaintBox::focusOutEvent(Event);
    update();
  }
};

// The font is copied, changed and set back, because QWidget::font returns a copy.
void SetBold(QWidget* Control, bool Bold) {
  QFont Font = Control->font();
  Font.setBold(Bold);
  Control->setFont(Font);
}

// Bold marks a box's state as the document currently has it: CheckAsCurrent sets bold together
// with the tick, and IsNewChoice and IsLifted compare the tick against it.
bool IsBold(const QWidget* Control) { return Control->font().bold(); }

// Checked and not the document's current state.
bool IsNewChoice(const QAbstractButton* Control) { return Control->isChecked() && !IsBold(Control); }
// Unticked where the document's state ticks it.
bool IsLifted(const QAbstractButton* Control) { return !Control->isChecked() && IsBold(Control); }

// Ticks and marks as current at once, so UpdatePendingChanges sees no change here until the user
// clicks.
void CheckAsCurrent(QAbstractButton* Control, bool Checked) {
  Control->setChecked(Checked);
  SetBold(Control, Checked);
}

// The box of the zoom and page boxes: white, light grey border, Text centred.
void PaintBoxFrame(QWidget* Box, QPainter& Canvas, const QString& Text) {
  // Shrunk by one pixel on the right and bottom so that drawRect's outline stays inside the
  // widget.
  const QRect R = Box->rect().adjusted(0, 0, -1, -1);
  Canvas.fillRect(R, Qt::white);
  Canvas.setPen(Box->hasFocus() ? Box->palette().color(QPalette::Highlight) : QColor(0xC0, 0xC0, 0xC0));
  Canvas.drawRect(R);
  Canvas.setPen(Qt::black);
  Canvas.drawText(R, Qt::AlignCenter, Text);
}

// A filled black triangle, used for the zoom dropdown arrow and for the two page arrows.
void PaintTriangle(QPainter& Canvas, QPointF A, QPointF B, QPointF C) {
  QPainterPath Path(A);
  Path.lineTo(B);
  Path.lineTo(C);
  Path.closeSubpath();
  Canvas.fillPath(Path, Qt::black);
}

}  // namespace

// ---- Picture ----

TPictureView::TPictureView(QWidget* Parent) : QWidget(Parent) {}

void TPictureView::SetImage(QImage Image) {
  // Reapplying the current zoom makes the fixed size follow the new image; a null image gives a
  // size of 0x0.
  FImage = std::move(Image);
  SetZoom(FZoom);
}

void TPictureView::SetZoom(double Zoom) {
  FZoom = Zoom;
  // The widget's size is the image size scaled by the percentage and rounded: 800x600 at 125 gives
  // 1000x750. The scroll area is not resizable, so this fixed size is what it scrolls over.
  setFixedSize(int(std::lround(FImage.width() * Zoom / 100)), int(std::lround(FImage.height() * Zoom / 100)));
  update();
}

void TPictureView::paintEvent(QPaintEvent* Event) {
  // Nothing is drawn until an image has been set.
  if (FImage.isNull()) return;
  // Only the exposed part, taken from the picture at its natural size.
  const QRectF Target = Event->rect();
  // Maps the exposed widget rectangle back to image pixels. At 200% Scale is 0.5, so an exposed
  // 100x100 at (40,20) reads 50x50 from (20,10). Only that part is drawn, which keeps repaints
  // cheap at large zooms.
  const double Scale = 100 / FZoom;
  const QRectF Source(Target.x() * Scale, Target.y() * Scale, Target.width() * Scale, Target.height() * Scale);
  QPainter Canvas(this);
  // Smoothed only when shrinking; enlarged pictures keep hard pixel edges.
  Canvas.setRenderHint(QPainter::SmoothPixmapTransform, FZoom < 100);
  Canvas.drawImage(Target, FImage, Source);
}

// ---- Buttons ----

TIconButton::TIconButton(QWidget* Parent) : Vantrel::TImageButton(Parent) {
  // Draws Icon at 24x24, centred in the button; the cast holds because this paint handler is
  // installed only by TIconButton's constructor.
  OnPaint = [](TImageButton* Self, QPainter& Canvas) {
    const QSize Size(24, 24);
    Canvas.drawPixmap((Self->width() - Size.width()) / 2, (Self->height() - Size.height()) / 2,
                      static_cast<TIconButton*>(Self)->Icon.pixmap(Size));
  };
}

// OnEnter runs after the base handling; Register uses it to ping the button's host window on
// hover.
void TRegisteredWindow::enterEvent(QEnterEvent* Event) {
  TIconButton::enterEvent(Event);
  if (OnEnter) OnEnter(this);
}

// ---- Window ----

TDocument::TDocument(QWidget* Owner, std::unique_ptr<IDocumentHost> Host)
    : QWidget(Owner, Qt::Window), FHost(std::move(Host)) {
  // The window deletes itself when closed, so close() in OnChanged and ibRemplacerClick ends its
  // life; for that reason SubmitChange guards its callback with a QPointer.
  setObjectName(QStringLiteral("TDocument"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(ScreensTr::tr("Document"));
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(PageControl);

  auto* DocumentTab = new QWidget;
  BuildDocumentTab(DocumentTab);
  PageControl->addTab(DocumentTab, ScreensTr::tr("Document"));
  // The description viewer gets an empty image resolver, unlike HtmlViewer2, which looks up images
  // inside the document.
  HtmlViewer1 = new TMediaBrowser(this, {});
  HtmlViewer1->setObjectName(QStringLiteral("HtmlViewer1"));
  CopyMenu(HtmlViewer1);
  PageControl->addTab(HtmlViewer1, ScreensTr::tr("Informations"));
  auto* PropertiesTab = new QWidget;
  // Built at its natural width first, so that its minimum size hint can size the window below.
  BuildPropertiesTab(PropertiesTab);
  // Its long captions scroll rather than widen the window past the screen.
  auto* PropertiesScroll = new QScrollArea;
  PropertiesScroll->setFrameShape(QFrame::NoFrame);
  PropertiesScroll->setWidgetResizable(true);
  PropertiesScroll->setWidget(PropertiesTab);
  PageControl->addTab(PropertiesScroll, ScreensTr::tr("Propriétés"));
  // Wide enough for them where the screen allows.
  const int Properties = PropertiesTab->minimumSizeHint().width() +
                         2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, PageControl) +
                         fontMetrics().averageCharWidth() * 2;
  // The window is at least 900x700, and wider when the properties tab wants more. For example, a
  // hint of 850, frame width 2 and average character width 7 give 868, so 900 wins. LoadFormState
  // runs after placement, so saved geometry overrides these defaults.
  PlaceOnScreen(this, QSize(std::max(900, Properties), 700));
  FHost->LoadFormState(this);
}

TDocument::~TDocument() = default;

// Builds the toolbar, the comment memo and a stack of viewers; ShowViewer later shows at most one
// viewer at a time.
void TDocument::BuildDocumentTab(QWidget* Tab) {
  auto* pnButtons = new QWidget(Tab);
  pnButtons->setObjectName(QStringLiteral("pnButtons"));
  pnButtons->setFixedHeight(40);
  auto* Buttons = new QHBoxLayout(pnButtons);
  Buttons->setContentsMargins(4, 4, 4, 4);
  // A shared factory for the host-imaged buttons: Index picks the picture in the host's image
  // list, and the hint serves as tooltip and accessible name.
  const auto Button = [&](QWidget* Parent, const char* Name, int Index, const QString& Hint) {
    auto* B = new Vantrel::TImageButton(Parent);
    B->setObjectName(QLatin1String(Name));
    B->SetImages(FHost->Images());
    B->SetImageIndex(Index);
    B->setFixedSize(32, 32);
    B->setToolTip(Hint);
    B->setAccessibleName(Hint);
    return B;
  };
  ibDownload = Button(pnButtons, "ibDownload", 24, ScreensTr::tr("Télécharger le document"));
  ibRemplacer = Button(pnButtons, "ibRemplacer", 26, ScreensTr::tr("Remplacer le document"));
  ibDelete = Button(pnButtons, "ibDelete", 25, ScreensTr::tr("Supprimer le document sur le DMP"));
  // With Shift held at the click, Download lets the document save itself instead of writing the
  // content read here.
  connect(ibDownload, &QAbstractButton::clicked, this,
          [this] { Download(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier); });
  connect(ibRemplacer, &QAbstractButton::clicked, this, &TDocument::ibRemplacerClick);
  connect(ibDelete, &QAbstractButton::clicked, this, &TDocument::ibDeleteClick);
  for (QWidget* B : {ibDownload, ibRemplacer, ibDelete}) Buttons->addWidget(B);
  // Kept so that Register can insert host-window buttons into this same row later.
  FButtons = Buttons;
  // The export button exists only when the host's import settings name a folder;
  // ExportToImportFolder builds its file names from that path.
  if (const Vantrel::TDocImport Settings = FHost->DocImport(); !Settings.Path.empty()) {
    DocImportButton = new TDocImportButton(pnButtons);
    DocImportButton->setObjectName(QStringLiteral("TDocImportButton"));
    DocImportButton->setFixedSize(32, 32);
    DocImportButton->setToolTip(Q(Settings.Hint));
    DocImportButton->setAccessibleName(DocImportButton->toolTip());
    DocImportButton->Icon = DocImportIcon(Q(Settings.Icon));
    connect(DocImportButton, &QAbstractButton::clicked, this, [this] {
      // ExportToImportFolder reports its own failures and then returns empty, so only a success is
      // announced here.
      if (const QString File = ExportToImportFolder(); !File.isEmpty())
        FHost->ShowInfo(ScreensTr::tr("Document %1 exporté").arg(File));
    });
    Buttons->addWidget(DocImportButton);
  }

  // Holds the zoom buttons and box; ShowViewer shows it only for viewers that zoom.
  pnZoom = new QWidget(pnButtons);
  pnZoom->setObjectName(QStringLiteral("pnZoom"));
  auto* ZoomLayout = new QHBoxLayout(pnZoom);
  ZoomLayout->setContentsMargins(0, 0, 0, 0);
  ibZoomOut = Button(pnZoom, "ibZoomOut", 31, ScreensTr::tr("Zoom arrière"));
  ibZoomIn = Button(pnZoom, "ibZoomIn", 30, ScreensTr::tr("Zoom avant"));
  connect(ibZoomOut, &QAbstractButton::clicked, this, [this] { ZoomStep(false); });
  connect(ibZoomIn, &QAbstractButton::clicked, this, [this] { ZoomStep(true); });
  ppZoom = new QMenu(this);
  ppZoom->setObjectName(QStringLiteral("ppZoom"));
  // One menu entry per step; Step is captured by value, so each entry sets its own percentage.
  for (int Step : ZoomSteps) {
    QAction* Item = ppZoom->addAction(QStringLiteral("%1%").arg(Step));
    Item->setData(Step);
    connect(Item, &QAction::triggered, this, [this, Step] { SetZoom(Step); });
  }
  auto* Zoom = new TClickBox(pnZoom, ScreensTr::tr("Niveau de zoom"));
  Zoom->OnPaint = [this](TPaintBox* Box, QPainter& Canvas) { PaintZoom(Box, Canvas); };
  Zoom->OnMouseDown = [this](QMouseEvent* Event) {
    // Only the left button opens the menu, at the pointer's position.
    if (Event->button() == Qt::LeftButton) ppZoom->popup(Event->globalPosition().toPoint());
  };
  Zoom->OnKey = [this, Zoom](int Key) {
    // Down, Space, Return and Enter open the menu under the box, as a dropdown would; any other
    // key is declined and passes on.
    if (Key != Qt::Key_Down && Key != Qt::Key_Space && Key != Qt::Key_Return && Key != Qt::Key_Enter) return false;
    ppZoom->popup(Zoom->mapToGlobal(Zoom->rect().bottomLeft()));
    return true;
  };
  pbZoom = Zoom;
  pbZoom->setObjectName(QStringLiteral("pbZoom"));
  pbZoom->setFixedSize(72, 24);
  ZoomLayout->addWidget(ibZoomOut);
  ZoomLayout->addWidget(pbZoom);
  ZoomLayout->addWidget(ibZoomIn);
  Buttons->addWidget(pnZoom);

  auto* Frame = new TClickBox(pnButtons, ScreensTr::tr("Choix de la page"));
  Frame->OnPaint = [this](TPaintBox* Box, QPainter& Canvas) { PaintFrame(Box, Canvas); };
  Frame->OnMouseDown = [this, Frame](QMouseEvent* Event) {
    // A click on the left half steps back and one on the right half steps forward. SetFrame clamps
    // the number, so clicking past either end does nothing.
    SetFrame(Event->position().x() < Frame->width() / 2.0 ? FCurFrame - 1 : FCurFrame + 1);
  };
  Frame->OnKey = [this](int Key) {
    if (Key != Qt::Key_Left && Key != Qt::Key_Right) return false;
    SetFrame(Key == Qt::Key_Left ? FCurFrame - 1 : FCurFrame + 1);
    return true;
  };
  pbFrame = Frame;
  pbFrame->setObjectName(QStringLiteral("pbFrame"));
  pbFrame->setFixedSize(96, 24);
  // Hidden until a decoded picture reports more than one frame.
  pbFrame->hide();
  Buttons->addWidget(pbFrame);
  Buttons->addStretch(1);

  // Has no parent here: the splitter below adopts it. SetDocument hides it when the document has
  // no comment.
  mmComment = new QPlainTextEdit;
  mmComment->setObjectName(QStringLiteral("mmComment"));
  mmComment->setReadOnly(true);

  auto* Viewers = FViewers = new QWidget;
  auto* ViewersLayout = new QVBoxLayout(Viewers);
  ViewersLayout->setContentsMargins(0, 0, 0, 0);
  // Resolves images named by the HTML page from the current document's parts. It returns an empty
  // view when there is no document or the lookup fails.
  HtmlViewer2 = new TMediaBrowser(Viewers, [this](std::string_view Name) {
    std::string_view Medium;
    return FDocument && FDocument->GetImage(Name, Medium) == ERR_OK ? Medium : std::string_view();
  });
  HtmlViewer2->setObjectName(QStringLiteral("HtmlViewer2"));
  CopyMenu(HtmlViewer2);
  RichEdit1 = new QTextEdit(Viewers);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setReadOnly(true);
  PlainText = new QPlainTextEdit(Viewers);
  PlainText->setObjectName(QStringLiteral("PlainText"));
  PlainText->setReadOnly(true);
  PlainText->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Without wrapping and with both bars always on, fixed-width text keeps its columns aligned.
  PlainText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  PlainText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  PlainText->document()->setDefaultFont(QFont(QStringLiteral("Courier New")));
  ScrollBox = new QScrollArea(Viewers);
  ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
  Image = new TPictureView(ScrollBox);
  Image->setObjectName(QStringLiteral("Image"));
  ScrollBox->setWidget(Image);
  // Not resizable: TPictureView's fixed size sets the scroll extent, which is how zooming produces
  // scroll bars.
  ScrollBox->setWidgetResizable(false);

  pnTooLarge = new QWidget(Viewers);
  pnTooLarge->setObjectName(QStringLiteral("pnTooLarge"));
  auto* TooLargeLayout = new QVBoxLayout(pnTooLarge);
  auto* TooLarge = new QLabel(
      ScreensTr::tr("Ce document est trop volumineux pour être affiché ici. Vous pouvez l'enregistrer et l'ouvrir "
                    "avec un autre logiciel."),
      pnTooLarge);
  TooLarge->setWordWrap(true);
  auto* Save = new QPushButton(ScreensTr::tr("Enregistrer le document..."), pnTooLarge);
  Save->setObjectName(QStringLiteral("btSaveTooLarge"));
  connect(Save, &QPushButton::clicked, this, [this] { Download(false); });
  TooLargeLayout->addWidget(TooLarge);
  TooLargeLayout->addWidget(Save, 0, Qt::AlignLeft);
  TooLargeLayout->addStretch(1);

  // FPDFium is still null here and is skipped. ShowPDF adds it to the same layout the first time a
  // PDF is shown. Every viewer starts hidden until ShowViewer picks one.
  for (QWidget* Viewer : AllViewers()) {
    if (!Viewer) continue;
    Viewer->setAccessibleName(ScreensTr::tr("Contenu du document"));
    ViewersLayout->addWidget(Viewer);
    Viewer->hide();
  }

  Splitter = new QSplitter(Qt::Vertical, Tab);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  Splitter->addWidget(mmComment);
  Splitter->addWidget(Viewers);
  Splitter->setStretchFactor(0, 0);
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({89, 600});  // the comment 89 high, the viewer the rest
  auto* Layout = new QVBoxLayout(Tab);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(pnButtons);
  Layout->addWidget(Splitter, 1);
}

// The boxes' bold font later marks the document's current state; see ShowVisibilities.
void TDocument::BuildPropertiesTab(QWidget* Tab) {
  auto* Layout = new QVBoxLayout(Tab);
  auto* Confidentialite = new QGroupBox(ScreensTr::tr(" Confidentialité du document"), Tab);
  auto* Boxes = new QVBoxLayout(Confidentialite);
  const auto Box = [&](const char* Name, const QString& Caption) {
    auto* B = new QCheckBox(Caption, Confidentialite);
    B->setObjectName(QLatin1String(Name));
    Boxes->addWidget(B);
    return B;
  };
  cbToutLeMonde = Box("cbToutLeMonde", ScreensTr::tr("Visible par toute personne autorisée à accéder aux documents "
                                                     "du dossier de votre patient"));
  cbPraticiens = Box("cbPraticiens",
                     ScreensTr::tr("Non visible par le patient : vous souhaitez que ce document ne soit pas visible "
                                   "par le patient car il nécessite une information préalable par un professionnel "
                                   "de santé"));
  cbPatient = Box("cbPatient", ScreensTr::tr("Masqué aux professionnels de santé: votre patient souhaite que ce "
                                             "document soit visible uniquement par son auteur et par le médecin "
                                             "traitant DMP"));
  cbInvisibleRL = Box("cbInvisibleRL",
                      ScreensTr::tr("Invisible aux représentants légaux: en accord avec votre patient mineur, vous "
                                    "souhaitez rendre invisible un document au représentant légal pour préserver le "
                                    "secret de ces informations"));
  // These are defaults before any document; ShowVisibilities resets every box from the document's
  // values.
  cbToutLeMonde->setChecked(true);
  // Starts disabled; ShowVisibilities enables it only when the document already carries that mask,
  // so it can be lifted here but never set.
  cbPraticiens->setEnabled(false);

  auto* pnArchivage = new QGroupBox(ScreensTr::tr(" Archivage"), Tab);
  auto* Radios = new QVBoxLayout(pnArchivage);
  rbApproved = new QRadioButton(ScreensTr::tr("Non archivé (toujours visible dans la liste des documents)"), pnArchivage);
  rbApproved->setObjectName(QStringLiteral("rbApproved"));
  rbArchived = new QRadioButton(
      ScreensTr::tr("Archivé (visible seulement si critère d'affichage des documents archivés sélectionné)"), pnArchivage);
  rbArchived->setObjectName(QStringLiteral("rbArchived"));
  rbApproved->setChecked(true);
  Radios->addWidget(rbApproved);
  Radios->addWidget(rbArchived);

  btAppliquer = new QPushButton(ScreensTr::tr("Appliquer"), Tab);
  btAppliquer->setObjectName(QStringLiteral("btAppliquer"));
  btAppliquer->setEnabled(false);
  Layout->addWidget(Confidentialite);
  Layout->addWidget(pnArchivage);
  Layout->addWidget(btAppliquer, 0, Qt::AlignRight);
  Layout->addStretch(1);

  // These four share ToutLeMondeClick. For the everyone box it keeps the three visibility choices
  // consistent; for all four it recomputes the pending changes.
  for (QAbstractButton* B : {static_cast<QAbstractButton*>(cbToutLeMonde), static_cast<QAbstractButton*>(cbInvisibleRL),
                             static_cast<QAbstractButton*>(rbApproved), static_cast<QAbstractButton*>(rbArchived)})
    connect(B, &QAbstractButton::clicked, this, &TDocument::ToutLeMondeClick);
  // Each mask passes the other as Other, so VisibiliteClick can untick it when the host does not
  // allow combining them.
  connect(cbPatient, &QAbstractButton::clicked, this, [this] { VisibiliteClick(cbPatient, cbPraticiens); });
  connect(cbPraticiens, &QAbstractButton::clicked, this, [this] { VisibiliteClick(cbPraticiens, cbPatient); });
  connect(btAppliquer, &QPushButton::clicked, this, &TDocument::btAppliquerClick);
}

// The menu is parented to the view and dies with it. Copy and select-all act on the view's own
// selection.
QMenu* TDocument::CopyMenu(QTextBrowser* View) {
  auto* Menu = new QMenu(View);
  Menu->setObjectName(QStringLiteral("ppCopy"));
  QAction* Copy = Menu->addAction(ScreensTr::tr("Copier"), View, &QTextEdit::copy);
  Copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  QAction* All = Menu->addAction(ScreensTr::tr("Tout selectionner"), View, &QTextEdit::selectAll);
  All->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  View->setContextMenuPolicy(Qt::CustomContextMenu);
  // The requested position is in viewport coordinates for a scroll area, hence the mapping from
  // the viewport rather than from the view.
  connect(View, &QWidget::customContextMenuRequested, Menu,
          [Menu, View](const QPoint& At) { Menu->popup(View->viewport()->mapToGlobal(At)); });
  return Menu;
}

// Must run before any other use of FDocument, since every method reads it without a null check;
// ShowDocument only calls it with a document. ShowContent must run before the save filter and name
// are built, because it sets FLabel and FExtension.
void TDocument::SetDocument(std::shared_ptr<IDocument> DOC, const QString& APatient, int64_t PatientId,
                            const std::string& INS) {
  FDocument = std::move(DOC);
  FPatient = APatient;
  // The window outlives the main window's change of record: it names its patient.
  setWindowTitle(APatient.isEmpty() ? ScreensTr::tr("Document")
                                    : ScreensTr::tr("Document - %1").arg(APatient));
  FPatientId = PatientId;
  FINS = INS;
  // Zoom is reset and the picture cleared so that nothing of an earlier content remains at its old
  // scale.
  FZoom = 100;
  Image->SetImage({});
  Image->SetZoom(100);
  ShowVisibilities();
  btAppliquer->setVisible(FHost->TypeCarte() == 0);

  const TDocumentInfo* Info = FDocument->GetInfo();
  mmComment->setPlainText(Q(Info->Commentaire));
  mmComment->setVisible(!Info->Commentaire.empty());

  if (std::string_view Header; FDocument->GetDescription(Header) == ERR_OK && !Header.empty())
    HtmlViewer1->ShowPage(Q(Header));
  ShowContent();
  // A label "Document PDF" and extension "pdf" give the filter "Document PDF (*.pdf)" and, for a
  // document named Report, "Report.pdf". When no viewer matched, both parts are empty.
  FSaveFilter = QStringLiteral("%1 (*.%2)").arg(FLabel, FExtension);
  FSaveName = Q(Info->Nom) + QLatin1Char('.') + FExtension;
}

// Bit 1 of Visibilite drives cbPatient, bit 2 cbPraticiens and bit 4 cbInvisibleRL; with neither
// of the first two set, cbToutLeMonde is ticked. For example, V = 5 ticks cbPatient and
// cbInvisibleRL and leaves cbToutLeMonde clear.
void TDocument::ShowVisibilities() {
  const TDocumentInfo* Info = FDocument->GetInfo();
  const int V = Info->Visibilite;
  CheckAsCurrent(cbPatient, V & 1);
  CheckAsCurrent(cbPraticiens, V & 2);
  cbPraticiens->setEnabled(V & 2);
  CheckAsCurrent(cbToutLeMonde, !(V & 3));
  cbInvisibleRL->setChecked(V & 4);
  // cbInvisibleRL is not marked bold. Its current state is kept as 1 or 0 in the "Tag" property,
  // which UpdatePendingChanges and btAppliquerClick compare against.
  cbInvisibleRL->setProperty("Tag", (V & 4) ? 1 : 0);
  // Only a professional who may see secrets can lift that mask; nobody sets it here.
  const TDossierInfo* Dossier = FHost->DossierInfo();
  cbInvisibleRL->setEnabled((V & 4) && (Dossier ? Dossier->Secret : 0) < 2);
  const bool Archived = Info->Statut == "Archived";
  CheckAsCurrent(rbArchived, Archived);
  CheckAsCurrent(rbApproved, !Archived);
  // -1 in each field means no pending change; Apply stays disabled until a click creates one.
  Visibilite = VisibleRL = Archivage = -1;
  btAppliquer->setEnabled(false);
}

// Clears the label, extension, viewers and frame state first. An unreadable or empty document
// therefore shows nothing of an earlier content and leaves an empty save filter.
void TDocument::ShowContent() {
  FLabel.clear();
  FExtension.clear();
  ShowViewer(nullptr, false);
  // The counter bump makes any decode still running for earlier content be ignored when it reports
  // back.
  ++FPictureRead;
  FPictureAwaited = false;
  FCurFrame = FFrameCount = 0;
  pbFrame->hide();
  std::string_view Content;
  if (FDocument->GetDocument(Content) != ERR_OK || Content.empty()) return;
  std::string Mime = FDocument->MimeType();
  // The content's signature takes precedence over the declared MIME type: two codes replace the
  // type with PDF and RTF. Another code is tried as PNG; if its header does not read, ShowByType
  // gets the declared type, and ShowPicture's error text remains only when that type matches
  // nothing.
  switch (Vantrel::FileTypeFromSignature(Content)) {
    case 1:
      Mime = "application/pdf";
      break;
    case 2:
      Mime = "text/rtf";
      break;
    case 6:
      if (ShowPicture(Content, "PNG")) {
        FLabel = ScreensTr::tr("Image PNG");
        FExtension = QStringLiteral("png");
        return;
      }
      break;
  }
  ShowByType(Mime, Content);
}

// Returns false, with label and extension left empty, when the MIME type matches no entry. The
// first entry matches through IsHtmlMediaType and the others through StartsText with the entry's
// type.
bool TDocument::ShowByType(const std::string& Mime, std::string_view Content) {
  struct TKind {
    const char* Mime;
    const char* Label;
    const char* Extension;
  };
  // The labels are only marked for translation in this static table; each is translated when
  // picked below.
  static constexpr TKind Kinds[] = {{"text/html", QT_TRANSLATE_NOOP("Carvelin_screens", "Document web"), "htm"},
                                    {"text/rtf", QT_TRANSLATE_NOOP("Carvelin_screens", "Document riche"), "rtf"},
                                    {"text/plain", QT_TRANSLATE_NOOP("Carvelin_screens", "Document texte"), "txt"},
                                    {"image/jpeg", QT_TRANSLATE_NOOP("Carvelin_screens", "Image JPEG"), "jpg"},
                                    {"image/tiff", QT_TRANSLATE_NOOP("Carvelin_screens", "Image TIFF"), "tif"},
                                    {"application/pdf", QT_TRANSLATE_NOOP("Carvelin_screens", "Document PDF"), "pdf"}};
  // Only what the renderer rebuilt as a page is shown or saved as one: the
  // same test of the type as its own.
  const auto Kind = std::find_if(std::begin(Kinds), std::end(Kinds), [&](const TKind& K) {
    return &K == std::begin(Kinds) ? Talven::IsHtmlMediaType(Mime) : Vantrel::StartsText(K.Mime, Mime);
  });
  if (Kind == std::end(Kinds)) return false;
  FLabel = ScreensTr::tr(Kind->Label);
  FExtension = QLatin1String(Kind->Extension);
  // The entry's position in Kinds picks the viewer, so these cases follow the table's order;
  // reordering one means reordering the other.
  switch (Kind - std::begin(Kinds)) {
    case 0:
      // Pages above MaxShownPageSize get the panel that only offers saving.
      if (Content.size() > MaxShownPageSize) {
        ShowTooLarge();
      } else {
        HtmlViewer2->ShowPage(Q(Content));
        ShowViewer(HtmlViewer2, false);
      }
      break;
    case 1:
      // The RTF is rebuilt as runs that keep only bold, italic and underline. A parse error's
      // message is shown as plain text instead.
      try {
        RichEdit1->clear();
        QTextCursor Cursor(RichEdit1->document());
        for (const Vantrel::TRTFRun& Run : Vantrel::RTFToRuns(Content)) {
          QTextCharFormat Format;
          Format.setFontWeight(Run.Bold ? QFont::Bold : QFont::Normal);
          Format.setFontItalic(Run.Italic);
          Format.setFontUnderline(Run.Underline);
          Cursor.insertText(Q(Run.Text), Format);
        }
        ShowViewer(RichEdit1, false);
      } catch (const Vantrel::ERTFError& E) {
        PlainText->setPlainText(QString::fromUtf8(E.what()));
        ShowViewer(PlainText, false);
      }
      break;
    case 2:
      // Decoded as UTF-8 when the document says it is, otherwise converted from Windows-1252.
      PlainText->setPlainText(Q(FDocument->IsUTF8() ? std::string(Content) : Vantrel::Windows1252ToUTF8(Content)));
      ShowViewer(PlainText, false);
      break;
    case 3:
      ShowPicture(Content, "JPEG");
      break;
    case 4:
      ShowPicture(Content, "TIFF");
      break;
    case 5:
      ShowPDF(Content);
      break;
  }
  return true;
}

// Returns false only when the header cannot be read, after showing why. Otherwise it shows a
// waiting message and returns true before decoding ends, and the callback fills the view.
bool TDocument::ShowPicture(std::string_view Content, const char* Format, int Frame) {
  const bool Tiff = qstrcmp(Format, "TIFF") == 0;
  // TIFF failures show this fixed text rather than the reader's own error string.
  const QString Unreadable = ScreensTr::tr("Image TIFF illisible");
  // A copy of its own: the reading may outlive the window and its document.
  QByteArray Data(Content.data(), qsizetype(Content.size()));
  QBuffer Buffer(&Data);
  // Reading the size needs only the header. An empty size means the format or header is
  // unreadable, so no decode is started.
  if (QImageReader Reader(&Buffer, Format); Reader.size().isEmpty()) {  // its header alone
    PlainText->setPlainText(Tiff ? Unreadable : Reader.errorString());
    ShowViewer(PlainText, false);
    return false;
  }
  // Set now so that a second click during decoding steps from the requested frame.
  FCurFrame = Frame;
  pbFrame->update();
  PlainText->setPlainText(ScreensTr::tr("Lecture de l'image en cours…"));
  ShowViewer(PlainText, false);
  FPictureAwaited = true;
  // Read holds the counter after this call's increment. Any later ShowPicture or ShowContent
  // increments it again, so a stale result returns at the first check.
  DecodePictureApart(this, Data, Frame, Tiff,
                     [this, Tiff, Unreadable, Read = ++FPictureRead](const TPagePicture& Picture) {
                       if (Read != FPictureRead) return;
                       FPictureAwaited = false;
                       FCurFrame = Picture.Frame;
                       FFrameCount = Picture.FrameCount;
                       pbFrame->setVisible(FFrameCount > 1);
                       pbFrame->update();
                       // When the decoder could not show the picture, the plain-text view gets the
                       // fixed unreadable text for a TIFF, or else the image's "Description" text.
                       if (Picture.Shown) {
                         Image->SetImage(Picture.Image);
                         ShowViewer(ScrollBox, true);
                         return;
                       }
                       PlainText->setPlainText(Tiff && !Picture.Readable
                                                   ? Unreadable
                                                   : Picture.Image.text(QStringLiteral("Description")));
                       ShowViewer(PlainText, false);
                     });
  return true;
}

// Without the PDF library, the document is written to a temporary file and opened externally.
void TDocument::ShowPDF(std::string_view Content) {
  if (!Vantrel::PDFiumAvailable()) {
    OpenPDFCopy(Content);
    return;
  }
  // Created once, on the first PDF, and added to FViewers; from then on AllViewers includes it and
  // SetZoom sends zoom to it.
  if (!FPDFium) {
    FPDFium = new TPDFiumFrame(FViewers);
    FPDFium->setObjectName(QStringLiteral("FPDFium"));
    FViewers->layout()->addWidget(FPDFium);
  }
  // Opened, drawn and read by a renderer process: the window never waits on the document.
  FPDFium->Open(QByteArray(Content.data(), qsizetype(Content.size())));
  FPDFium->SetZoom(float(FZoom));
  ShowViewer(FPDFium, true);
}

void TDocument::OpenPDFCopy(std::string_view Content) {
  // QTemporaryFile replaces the XXXXXX with unique characters and keeps the .pdf suffix, so the
  // system can pick a PDF reader. The file lives as long as FPDFCopy, because the other program
  // reads it after this returns.
  FPDFCopy = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/DMP-XXXXXX.pdf"));
  if (!FPDFCopy->open() || FPDFCopy->write(Content.data(), qint64(Content.size())) != qint64(Content.size()) ||
      !FPDFCopy->flush()) {
    PlainText->setPlainText(FPDFCopy->errorString());
    ShowViewer(PlainText, false);
    FPDFCopy.reset();
    return;
  }
  // Closed before opening, so the other program can read the written bytes; QTemporaryFile still
  // removes the file when the object is destroyed.
  FPDFCopy->close();
  // An external viewer has no zoom here.
  pnZoom->hide();
  const QString Path = FPDFCopy->fileName();
  OpenSaying(this, Path,
             ScreensTr::tr("Aucun programme de ce poste n'a pu ouvrir le document.\n"
                           "Il est enregistré, le temps que cette fenêtre reste ouverte, dans :\n%1\n"
                           "Ouvrez-le avec un lecteur de PDF.")
                 .arg(Path));
}

void TDocument::ShowTooLarge() { ShowViewer(pnTooLarge, false); }

// FPDFium is null until the first PDF; every caller skips null entries.
std::array<QWidget*, 6> TDocument::AllViewers() const {
  return {HtmlViewer2, RichEdit1, PlainText, ScrollBox, pnTooLarge, FPDFium};
}

// Shows exactly the given viewer and hides the others; nullptr hides them all. Zoom says whether
// the zoom panel applies to that viewer.
void TDocument::ShowViewer(QWidget* Viewer, bool Zoom) {
  for (QWidget* Other : AllViewers())
    if (Other) Other->setVisible(Other == Viewer);
  pnZoom->setVisible(Zoom);
}

// ---- Host windows ----

void TDocument::Register(const std::vector<QString>& AWindows) {
  // Matches buttons to the list of host windows by position: extra buttons are deleted, missing
  // ones created, and a button whose window is unchanged is left alone. Calling again with the
  // same list therefore changes nothing.
  while (FWindows.size() > AWindows.size()) {
    delete FWindows.back();
    FWindows.pop_back();
  }
  for (size_t I = 0; I < AWindows.size(); ++I) {
    if (I == FWindows.size()) {
      auto* Button = new TRegisteredWindow(this);
      Button->setObjectName(QStringLiteral("TRegisteredWindow%1").arg(I));
      Button->setFixedSize(32, 32);
      Button->SetImages(FHost->Images());
      // After the other buttons: before the zoom panel's room.
      FButtons->insertWidget(FButtons->indexOf(pnZoom), Button);
      connect(Button, &QAbstractButton::clicked, this, [this, Button] { SendToHostWindow(Button); });
      // Hovering pings the button's host window, and a window that does not answer loses its
      // button. The removal is queued, so it runs after the ping callback and the enter event have
      // returned.
      Button->OnEnter = [this](TRegisteredWindow* Entered) {
        FHost->PingHost(Entered->Window, Entered, [this, Entered](bool Alive) {
          if (!Alive)
            QMetaObject::invokeMethod(this, [this, Entered] { RemoveWindow(Entered); }, Qt::QueuedConnection);
        });
      };
      FWindows.push_back(Button);
    }
    TRegisteredWindow* Button = FWindows[I];
    if (Button->Window == AWindows[I]) continue;
    Button->Window = AWindows[I];
    // The program name and the tooltip are each cut to 512 characters, whatever the host returns.
    // The icon is looked up in the theme by that name, with a generic executable icon as fallback.
    const QString Name = FHost->HostProgramName(Button->Window).left(512);
    Button->setToolTip((ScreensTr::tr("Envoyer le document vers ") + Name).left(512));
    Button->setAccessibleName(Button->toolTip());
    Button->Icon = QIcon::fromTheme(Name, QIcon::fromTheme(QStringLiteral("application-x-executable")));
    Button->update();
  }
}

// Only a button still in FWindows is removed, so a second queued removal of the same button does
// nothing. deleteLater defers the deletion until its pending events are done.
void TDocument::RemoveWindow(TRegisteredWindow* Button) {
  const auto Found = std::find(FWindows.begin(), FWindows.end(), Button);
  if (Found == FWindows.end()) return;
  FWindows.erase(Found);
  Button->deleteLater();
}

// Writes the content to a temporary file and sends the host window a JSON description that names
// it. The file is removed only when the host's answer is 0; any other answer leaves it in place.
void TDocument::SendToHostWindow(TRegisteredWindow* Button) {
  std::string_view Content;
  if (!ReadContent(Content)) return;
  const std::string FileName = Vantrel::TempFileNameWithPrefix("DMP");
  // When a name was made but the write failed, the partial file is removed before the failure is
  // reported.
  if (FileName.empty() || !Vantrel::UTF8ToFile(FileName, Content)) {
    if (!FileName.empty()) std::remove(FileName.c_str());
    return SaveFailed(Q(FileName));
  }
  const TDocumentInfo* Info = FDocument->GetInfo();
  TRecvFileFromDMP Recv;
  Recv.UniqueID = Info->UniqueID;
  Recv.FileName = FileName;
  Recv.TypeMime = FDocument->MimeType();
  Recv.Title = Info->Nom;
  Recv.Date = ParseDateTimeFR(Info->DateCreation);
  Recv.INS = FINS;
  Recv.Categorie = Info->Categorie;
  Recv.TypeDoc = std::string(TypeDocumentCode(Info->Categorie));
  const QString Json = QString::fromStdU16String(Vantrel::UTF16::JSON::buildJSON(Recv));
  // The window itself is passed along with the callback, which reports the missing reply.
  FHost->SendRecvFile(Button->Window, Json, this, [this, FileName](int Answer) {
    if (Answer != 0) return;
    std::remove(FileName.c_str());
    FHost->ShowInfo(ScreensTr::tr("Pas de réponse de l'application"));
  });
}

// ---- Export ----

QIcon DocImportIcon(const QString& Setting) {
  // The setting is either "file" or "file,index". For example, "icons.ico,2" reads image 2 of
  // icons.ico, and a missing or non-numeric index means 0. With no readable picture, the theme's
  // export icon is used, and failing that, the application's icon.
  const qsizetype Comma = Setting.indexOf(QLatin1Char(','));
  const QString File = Comma < 0 ? Setting : Setting.left(Comma);
  bool Number = false;
  int Index = Comma < 0 ? 0 : Setting.mid(Comma + 1).trimmed().toInt(&Number);
  if (!Number) Index = 0;
  QImageReader Reader(File);
  if (!File.isEmpty() && (Index == 0 || Reader.jumpToImage(Index))) {
    const QImage Picture = Reader.read();
    if (!Picture.isNull()) return QIcon(QPixmap::fromImage(Picture));
  }
  // No picture of its own: the theme's export action, which says what the
  // button does, rather than a blank button.
  return QIcon::fromTheme(QStringLiteral("document-export"), QApplication::windowIcon());
}

namespace {

// A date of the document's texts as the import folder's format wants it;
// empty when it does not read.
std::string ImportDate(std::string_view Text) {
  Vantrel::TDateTime Date = 0;
  if (!Vantrel::ParseDateLoose(Text, Date)) return {};
  return Vantrel::FormatDateTime("yyyy-mm-ddThh:nn:ss.zzz", Date);
}

// Builds the XML description written beside each exported file. Patient fields come from the
// dossier when there is one and stay blank otherwise. Free-text fields pass through XMLEscape, and
// elements given Nil carry xsi:nil with no content.
std::string IncomingDocument(const TDocumentInfo& Info, const TDossierInfo* Dossier, const std::string& INS) {
  using Vantrel::XMLElement;
  using Vantrel::XMLEscape;
  // A default identity when there is no dossier, so the patient name and birth-date elements are
  // empty.
  const TIdentite Patient = Dossier ? Dossier->Patient.Identite : TIdentite();
  const std::string Nil = "xsi:nil=\"true\"";
  const std::string Children =
      XMLElement("WdiSource", "", "DMP") + XMLElement("WdiSourceDtTm", Nil, "") +
      XMLElement("WdiTimeStamp", "", Vantrel::XSDTimeNow()) + XMLElement("DocPageCount", "", "1") +
      XMLElement("TargetObjid", Nil, "") + XMLElement("PatientId", "", "INS" + INS) +
      XMLElement("PatientIdOrigin", "", "DMP") + XMLElement("PatientLastName", "", XMLEscape(Patient.NomUsage)) +
      XMLElement("PatientFirstName", "", XMLEscape(Patient.Prenom)) +
      XMLElement("PatientSocialSecurityId", "", Dossier ? Dossier->Patient.INSi.Code : std::string()) +
      XMLElement("PatientBirthDt", "", ImportDate(Patient.DateNaissance)) +
      XMLElement("DocSource", "", XMLEscape(Info.Auteur)) + XMLElement("DocTarget", "", "") +
      XMLElement("DocType", "", XMLEscape(Info.Categorie)) +
      XMLElement("EncounterDtTm", "", ImportDate(Info.DateCreation)) + XMLElement("ImportationDtTm", Nil, "") +
      XMLElement("DocTargetStatus", Nil, "") + XMLElement("DocComment", "", XMLEscape(Info.Commentaire)) +
      XMLElement("OriginalFileNames", "", XMLEscape(Info.Nom)) + XMLElement("OrderCode", "", "") +
      XMLElement("ProviderCode", "", "") + XMLElement("DocReference", "", Info.UniqueID) +
      XMLElement("SourceMetadata", "", XMLEscape(Info.DocumentSource)) +
      XMLElement("UserField1", "", "CARVELIN") + XMLElement("UserField2", "", "2021.06.29") +
      XMLElement("UserField3", "", "") + XMLElement("UserField4", "", "");
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>" +
         XMLElement("IncomingDocument",
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"",
                    Children);
}

}  // namespace

// Returns the path of the content file, or empty after reporting a failure.
QString TDocument::ExportToImportFolder() {
  std::string_view Content;
  if (!ReadContent(Content)) return {};
  const std::string Folder = FHost->DocImport().Path;
  // Takes the first DOCn whose .xml does not exist: with DOC0.xml and DOC1.xml present, the base
  // is DOC2. Only the .xml is checked. The folder is joined directly to the name, so the
  // configured path must end with a separator.
  int N = 0;
  while (QFileInfo::exists(Q(Folder + "DOC" + std::to_string(N) + ".xml"))) ++N;
  const std::string Base = Folder + "DOC" + std::to_string(N);
  const std::string ContentFile = Base + "." + FExtension.toStdString();
  // The description comes last, under its name only once whole: a host
  // watching the folder never reads half a pair.
  if (!Vantrel::UTF8ToFile(ContentFile, Content)) {
    // Nothing has been written under the .xml name yet, so nothing needs removing.
    SaveFailed(Q(ContentFile));
    return {};
  }
  const std::string Description = Base + ".xml";
  if (!Vantrel::UTF8ToFile(Description, IncomingDocument(*FDocument->GetInfo(), FHost->DossierInfo(), FINS))) {
    // The content file is removed, so a failed export leaves no file without its description.
    std::remove(ContentFile.c_str());
    SaveFailed(Q(Description));
    return {};
  }
  return Q(ContentFile);
}

void TDocument::ShowInFront() {
  show();
  raise();
  activateWindow();
}

// Goes through closeEvent, which always accepts, so the window closes and, with delete-on-close,
// is destroyed.
bool TDocument::CanClose() { return close(); }

void TDocument::closeEvent(QCloseEvent* Event) {
  // Saved on every close, the counterpart of LoadFormState in the constructor.
  FHost->SaveFormState(this);
  Event->accept();
}

// ---- Properties ----

void TDocument::ToutLeMondeClick() {
  // Ticking the everyone box clears both masks. Unticking it with no mask ticked re-ticks it,
  // because one of the three must hold. Clicks on cbInvisibleRL or the archive radios only need
  // the recomputation at the end.
  if (cbToutLeMonde->isChecked()) {
    cbPraticiens->setChecked(false);
    cbPatient->setChecked(false);
  } else if (!cbPraticiens->isChecked() && !cbPatient->isChecked()) {
    cbToutLeMonde->setChecked(true);
  }
  UpdatePendingChanges();
}

// Ticking a mask clears the everyone box and, unless the host's CumulVisibilite allows both, the
// other mask. Unticking the last mask falls back to the everyone box.
void TDocument::VisibiliteClick(QCheckBox* Box, QCheckBox* Other) {
  if (Box->isChecked()) {
    cbToutLeMonde->setChecked(false);
    if (!FHost->CumulVisibilite()) Other->setChecked(false);
  } else if (!Other->isChecked()) {
    cbToutLeMonde->setChecked(true);
  }
  UpdatePendingChanges();
}

// Each field is -1 for no change, or otherwise the value to send.
void TDocument::UpdatePendingChanges() {
  if (IsNewChoice(cbToutLeMonde)) {
    Visibilite = 0;
  } else {
    // A newly ticked mask counts toward the value sent: on a document with mask 2, ticking
    // cbPatient with combining allowed gives 1.
    Visibilite = (IsNewChoice(cbPraticiens) ? 2 : 0) + (IsNewChoice(cbPatient) ? 1 : 0);
    // Lifting one of two masks is a change as well: the mask kept is sent.
    if (Visibilite == 0 && (IsLifted(cbPraticiens) || IsLifted(cbPatient)))
      Visibilite = (cbPraticiens->isChecked() ? 2 : 0) + (cbPatient->isChecked() ? 1 : 0);
    // Unticking cbPatient on a document with both masks gives no new choice, so the kept mask
    // gives 2. Nothing new and nothing lifted gives -1.
    if (Visibilite == 0) Visibilite = -1;
  }
  // Compared with the stored "Tag" rather than with bold, because this box is never marked bold.
  const bool RLUnchanged = cbInvisibleRL->isChecked() == (cbInvisibleRL->property("Tag").toInt() == 1);
  // 4 when the box is now ticked, 0 when it has been unticked.
  VisibleRL = RLUnchanged ? -1 : cbInvisibleRL->isChecked() ? 4 : 0;
  // 0 for newly approved, 1 for newly archived, -1 when the checked radio is the current one.
  Archivage = IsNewChoice(rbApproved) ? 0 : IsNewChoice(rbArchived) ? 1 : -1;
  btAppliquer->setEnabled(Visibilite != -1 || VisibleRL != -1 || Archivage != -1);
}

// Asks up to three questions in order: lifting cbPraticiens, then any change of cbPatient, then
// any change of cbInvisibleRL. Declining any one of them applies nothing.
void TDocument::btAppliquerClick() {
  if (IsLifted(cbPraticiens) &&
      !FHost->Ask(ScreensTr::tr("Voulez-vous rendre ce document visible par le patient ?\rAttention, cette opération "
                                "est irréversible, le document ne pourra plus être invisible pour le patient."),
                  true))
    return;
  if (cbPatient->isChecked() != IsBold(cbPatient) &&
      !FHost->Ask(ScreensTr::tr("Voulez-vous réellement modifier la visibilité du document ?"), false))
    return;
  if (cbInvisibleRL->isChecked() != (cbInvisibleRL->property("Tag").toInt() == 1) &&
      !FHost->Ask(ScreensTr::tr("Voulez-vous rendre ce document visible aux représentants légaux du patient ?\r"
                                "Attention, cette opération est irréversible, le document ne pourra plus être de "
                                "nouveau invisible."),
                  true))
    return;
  // The service replaces the document's whole set of masks, so the set
  // sent is every box as it stands, not only the changed ones.
  const int V = Visibilite == -1 && VisibleRL == -1
                    ? -1
                    : (cbPatient->isChecked() ? 1 : 0) | (cbPraticiens->isChecked() ? 2 : 0) |
                          (cbInvisibleRL->isChecked() ? 4 : 0);
  const int Archive = Archivage;
  // For example, cbPatient and cbInvisibleRL ticked give V = 1|4 = 5, while V stays -1 when only
  // the archive changed, so SetVisibilite is skipped. The lambda holds its own shared pointer to
  // the document, so the document outlives the window if the window closes first. Archiving is
  // attempted only after a successful visibility change.
  SubmitChange([Document = FDocument, V, Archive] {
    int Result = ERR_OK;
    if (V != -1) Result = Document->SetVisibilite(V);
    if (Result == ERR_OK && Archive != -1) Result = Document->SetArchive(Archive == 1);
    return Result;
  });
}

// The host runs Change and reports its error code later; a false return from Submit means it
// refused to run it.
void TDocument::SubmitChange(std::function<int()> Change) {
  // The main window may be held by a job or a host's request since the
  // question: the doctor is told that nothing was done.
  if (!FHost->Submit(std::move(Change), [Self = QPointer<TDocument>(this)](int Error) {
        // The window may have been closed and deleted before the host reports back; the QPointer
        // then reads null.
        if (Self) Self->OnChanged(Error);
      }))
    FHost->ShowInfo(ScreensTr::tr("Une opération est en cours : réessayez quand elle sera terminée."));
}

// On success the host's document list is reloaded and the window closes, since its shown state is
// now out of date. On an error the window stays open, so the user can try again.
void TDocument::OnChanged(int Error) {
  if (Error != ERR_OK) return FHost->ShowError(Error);
  FHost->ReloadDocuments();
  close();
}

void TDocument::ibDeleteClick() {
  if (!FHost->Ask(ScreensTr::tr("Voulez-vous supprimer ce document du DMP ?\rAttention cette opération est "
                                "irréversible !"),
                  true))
    return;
  SubmitChange([Document = FDocument] { return Document->Supprimer(); });
}

void TDocument::ibRemplacerClick() {
  if (!FHost->Ask(
          ScreensTr::tr("Voulez-vous remplacer le document qui se trouve sur le DMP par une nouvelle version ?"),
          false))
    return;
  // Closes only when the host reports that the replacement was done.
  if (FHost->Replace(this, FDocument, FPatient, FPatientId)) close();
}

void TDocument::SaveFailed(const QString& Name) {
  FHost->ShowInfo(ScreensTr::tr("Le document n'a pas pu être enregistré dans %1").arg(Name));
}

// Reports a read error or an empty document itself, so callers only have to stop on false.
bool TDocument::ReadContent(std::string_view& Content) {
  if (const int Error = FDocument->GetDocument(Content); Error != ERR_OK) {
    FHost->ShowError(Error);
    return false;
  }
  if (Content.empty()) FHost->ShowInfo(ScreensTr::tr("Le document est vide"));
  return !Content.empty();
}

// Source, which Shift-click sets, skips reading the content and lets the document write the file
// itself. Any exception it throws counts as a failed save.
void TDocument::Download(bool Source) {
  std::string_view Content;
  if (!Source && !ReadContent(Content)) return;
  const QString Name = FHost->SaveFileName(this, FSaveFilter, FSaveName);
  // A cancelled dialog does nothing and reports nothing.
  if (Name.isEmpty()) return;
  bool Saved = true;
  if (Source) {
    try {
      FDocument->SaveToFile(Name.toStdString());
    } catch (const std::exception&) {
      Saved = false;
    }
  } else {
    // Written beside the chosen file first: a failed save leaves it whole.
    Saved = Vantrel::UTF8ToFile(Name.toStdString(), Content);
  }
  if (!Saved) SaveFailed(Name);
}

// ---- Zoom and pages ----

void TDocument::SetZoom(double Zoom) {
  // For example, 8000 becomes 6400. The box repaints the new value, and the zoom goes to the PDF
  // frame once it exists, otherwise to the picture.
  FZoom = std::clamp(Zoom, 10.0, 6400.0);
  pbZoom->update();
  if (FPDFium)
    FPDFium->SetZoom(float(FZoom));
  else
    Image->SetZoom(FZoom);
}

// Zooming in takes the first step above the current zoom; zooming out takes the last step below
// it. At 110, in gives 125 and out gives 100. At 6400 in stays at 6400, and at 10 out stays at 10,
// through the initial Next.
void TDocument::ZoomStep(bool In) {
  double Next = In ? ZoomSteps[std::size(ZoomSteps) - 1] : ZoomSteps[0];
  if (In) {
    for (int Step : ZoomSteps)
      if (Step > FZoom) {
        Next = Step;
        break;
      }
  } else {
    for (int Step : ZoomSteps)
      if (Step < FZoom) Next = Step;
  }
  SetZoom(Next);
}

// Clamped to 0..count-1, or to 0 when no frames are known. Returning on the same frame keeps
// clicks at either end from decoding again. The content is re-read and decoded as TIFF, and the
// page box is visible only after a decode reported more than one frame.
void TDocument::SetFrame(int Frame) {
  Frame = std::clamp(Frame, 0, std::max(FFrameCount - 1, 0));
  if (Frame == FCurFrame) return;
  std::string_view Content;
  if (FDocument->GetDocument(Content) == ERR_OK) ShowPicture(Content, "TIFF", Frame);
}

// The percentage is rounded, and a downward triangle 7 wide and 4 high sits 12 pixels from the
// right edge.
void TDocument::PaintZoom(TPaintBox* Box, QPainter& Canvas) {
  PaintBoxFrame(Box, Canvas, QStringLiteral("%1%").arg(std::lround(FZoom)));
  const double X = Box->width() - 12, Y = Box->height() / 2.0;
  PaintTriangle(Canvas, {X, Y - 2}, {X + 7, Y - 2}, {X + 3.5, Y + 2});
}

void TDocument::PaintFrame(TPaintBox* Box, QPainter& Canvas) {
  // The frame number is shown 1-based, as in "2/5". Its arrows sit at the two ends, matching the
  // halves that a click steps through.
  PaintBoxFrame(Box, Canvas, QStringLiteral("%1/%2").arg(FCurFrame + 1).arg(FFrameCount));
  const double Y = Box->height() / 2.0, W = Box->width();
  PaintTriangle(Canvas, {5, Y}, {10, Y - 4}, {10, Y + 4});
  PaintTriangle(Canvas, {W - 5, Y}, {W - 10, Y - 4}, {W - 10, Y + 4});
}

// The window deletes itself when closed, so no pointer is returned. SetDocument runs before show,
// so the first paint already has content, and Register relies on the toolbar that the constructor
// built.
void ShowDocument(QWidget* Owner, std::unique_ptr<IDocumentHost> Host, std::shared_ptr<IDocument> DOC,
                  const QString& Patient, int64_t PatientId, const std::string& INS,
                  const std::vector<QString>& Windows) {
  // With no document, no window is created, and Host is destroyed with its unique_ptr.
  if (!DOC) return;
  auto* Window = new TDocument(Owner, std::move(Host));
  Window->SetDocument(std::move(DOC), Patient, PatientId, INS);
  Window->Register(Windows);
  Window->show();
}

}  // namespace Carvelin
