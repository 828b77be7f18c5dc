/*
 * Builds the drug-search dialog. The typed label is posted to the drug database's autocomplete
 * service, and its HTML answer is wrapped in a small style sheet, bounded and shown in the results
 * browser. Choosing a drug happens in two halves that share Value. The event filter records in
 * Value.Name the text of the block under a mouse release, or under the focused link on Enter. The
 * anchor click that follows sets Value.Code from an info link and accepts. Edit runs the dialog
 * modally and copies Value out only on OK.
 */
#include "UFrmCIS.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBlock>

#include "SummaryCoding.h"
#include "SummaryTr.h"
#include "SummaryWidgets.h"
#include "Talven.Carvelin.Hosts.h"
#include "Talven.Carvelin.HtmlBounds.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "UFrmSynthese.Values.h"
#include "VCLPatches.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

using Vantrel::Q;

namespace {

// 4 MiB (4 << 20 bytes) for the answer's body, four times what the value lists allow, since a
// search answer is a whole HTML list.
constexpr size_t MaxAnswer = size_t(4) << 20;
// Prefix of the links that carry a drug's code. LinkClicked keeps what follows its 7 characters,
// so "#!info-1234" gives the code "1234".
constexpr const char* InfoLink = "#!info-";

constexpr const char* ResultsHead =
    "<html><head><style type=\"text/css\">"
    "body { background-color: white; font-family: Verdana, Arial; color: gray; font-size: 14px }"
    "a { text-decoration: none; color: gray }"
    "ul { padding: 0px; margin: 0px }"
    "li { list-style: none; padding: 4px }"
    "</style></head><body>";

}  // namespace

TFrmCIS::TFrmCIS(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(SummaryTr::tr("Recherche de spécialité médicamenteuse"));
  resize(640, 520);
  // The client is configured once here and reused by every Search, so every request has the shared
  // service time-out and the 4 MiB limit.
  http.SetExchangeTimeout(ServiceTimeoutMs);
  http.SetMaxBodySize(MaxAnswer);
  edSearch = Named(new QLineEdit(this), "edSearch", SummaryTr::tr("Recherche par libellé"));
  edSearch->setToolTip(SummaryTr::tr("Recherche par libellé"));
  btSearch = Named(new QPushButton(SummaryTr::tr("Rechercher"), this), "btSearch", SummaryTr::tr("Rechercher"));
  wbResults = Named(new TOfflineBrowser(this), "wbResults", SummaryTr::tr("Résultats de la recherche"));
  // Both filters are needed: key presses reach the browser widget itself, while mouse releases
  // reach its viewport.
  wbResults->installEventFilter(this);
  wbResults->viewport()->installEventFilter(this);
  const QString Site = Q(Talven::HostsConfig().Medicaments);
  lbLink = Named(new QLabel(this), "lbLink", SummaryTr::tr("Adresse de la base de médicaments"));
  lbLink->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(Site.toHtmlEscaped()));
  lbLink->setOpenExternalLinks(true);
  MakeOKCancel(this, btOK, btCancel, "btCancel", [this] { accept(); });
  // OK is neither default nor auto-default, so the Enter that runs Search from edSearch does not
  // also close the dialog.
  btOK->setAutoDefault(false);
  btOK->setDefault(false);

  LayOutBrowser(this, edSearch, btSearch, {wbResults}, lbLink, btOK, btCancel);

  connect(btSearch, &QPushButton::clicked, this, [this] { Search(); });
  connect(edSearch, &QLineEdit::returnPressed, this, [this] { Search(); });
  connect(wbResults, &QTextBrowser::anchorClicked, this, [this](const QUrl& Link) { LinkClicked(Link); });
}

void TFrmCIS::Search() {
  Guarded(this, [&] {
    const std::string URL = Talven::HostsConfig().Medicaments + "/autocomplete";
    Talven::SetSystemProxy(http, URL);
    const std::string Answer = CheckedAnswer(
        http, http.Post(URL, Vantrel::TFormFields{{"typedString", edSearch->text().trimmed().toStdString()},
                                                  {"searchType", "medicine"},
                                                  {"searchMode", "1"}}));
    // A copy of the last answer in the working folder, for support.
    QFile Copy(QStringLiteral("response.html"));
    // The copy is best effort: when the file cannot be opened it is skipped without failing the
    // search.
    if (Copy.open(QIODevice::WriteOnly | QIODevice::Truncate)) Copy.write(Answer.data(), qint64(Answer.size()));
    // Laid out on the window's thread: bounded first.
    wbResults->setHtml(Q(Talven::BoundHtml(ResultsHead + Answer + "</body></html>")));
  });
}

bool TFrmCIS::eventFilter(QObject* Watched, QEvent* Event) {
  // The text block under the mouse names the drug; a link on it then gives the code.
  if (Watched == wbResults->viewport() && Event->type() == QEvent::MouseButtonRelease) {
    const QPoint At = static_cast<QMouseEvent*>(Event)->position().toPoint();
    const QString Name = wbResults->cursorForPosition(At).block().text().trimmed();
    if (!Name.isEmpty()) Value.Name = Name.toStdString();
  }
  // From the keyboard, the link that has the focus is in the block that names the drug.
  if (Watched == wbResults && Event->type() == QEvent::KeyPress) {
    const int Key = static_cast<QKeyEvent*>(Event)->key();
    const QString Name = wbResults->textCursor().block().text().trimmed();
    // Only Enter with a selection names the drug. A link reached with Tab selects its text in the
    // cursor, and other keys leave Value.Name as it was.
    if ((Key == Qt::Key_Return || Key == Qt::Key_Enter) && wbResults->textCursor().hasSelection() && !Name.isEmpty())
      Value.Name = Name.toStdString();
  }
  // The event is never consumed, so the browser still handles the release or key and emits
  // anchorClicked after Value.Name has been set.
  return QDialog::eventFilter(Watched, Event);
}

void TFrmCIS::LinkClicked(const QUrl& Link) {
  const QString Href = Link.toString();
  // Any other link is ignored and the dialog stays open.
  if (!Href.startsWith(QLatin1String(InfoLink))) return;
  Value.Code = Href.mid(7).toStdString();
  accept();
}

bool TFrmCIS::Edit(QWidget* Sender, Vantrel::TSystemValue& Value) {
  TFrmCIS Form(Sender);
  // Value is copied out only on accept, which both a code link and OK give. OK with no link
  // clicked returns whatever Value holds: possibly only a name, or nothing.
  if (Form.exec() != Accepted) return false;
  Value = Form.Value;
  return true;
}

}  // namespace Carvelin
