/*
 * Lets the user pick an ICD-10 code from an online browser service in a modal dialog. It has two
 * views, one shown at a time. The first is a concept tree filled from the service's JSON: roots
 * once, children fetched on first expand, and opened on the current code by walking its parent
 * chain. The second is an HTML result view for text searches, whose entries become links. A code
 * is chosen by a double click or Enter/OK on a non-root tree node, or by clicking a result link;
 * Choose stores it in Code and accepts. Edit runs Open, then the dialog, and copies Code back only
 * when accepted.
 */
#include "UFrmCIM10.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "SummaryCoding.h"
#include "SummaryTr.h"
#include "SummaryWidgets.h"
#include "Talven.Carvelin.Hosts.h"
#include "Talven.Carvelin.HtmlBounds.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "UFrmCIM10.StemId.h"
#include "UFrmSynthese.Values.h"
#include "VCLPatches.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

using Vantrel::Q;

namespace {

constexpr std::string_view BrowsePath = "/browse10/2008/fr/";
// 4 << 20 bytes, that is 4 MiB: the largest answer body the http client takes.
constexpr size_t MaxAnswer = size_t(4) << 20;

constexpr const char* ResultsHead =
    "<html><head><style type=\"text/css\">"
    ".tableWrapper, .searchresultwaitimg { display: none }"
    "ul { margin: 0px; padding: 0px; padding-left: 20px }"
    "ul.toplevel { padding-left: 4px }"
    ".elink { cursor: pointer }"
    "em.found { font-weight: bold; font-style: normal; color: #d45800 }"
    "li { list-style: none; padding: 5px }"
    "a { text-decoration: none; color: gray }"
    "</style></head><body>";

// Returns the text up to the first space: "A00 Cholera" gives "A00"; a text without a space is
// returned whole.
QString NodeCode(const QTreeWidgetItem* Node) { return Node->text(0).section(QLatin1Char(' '), 0, 0); }

QTreeWidgetItem* ConceptNode(const TCIM10JSON& Concept) {
  auto* Node = new QTreeWidgetItem(QStringList(Q(Concept.label)));
  // LoadChildren fetches only for nodes showing the indicator, so leaves never cause a request.
  Node->setChildIndicatorPolicy(Concept.isLeaf ? QTreeWidgetItem::DontShowIndicator
                                                : QTreeWidgetItem::ShowIndicator);
  return Node;
}

void CollapseAll(QTreeWidgetItem* Node) {
  for (int I = 0; I < Node->childCount(); ++I) CollapseAll(Node->child(I));
  Node->setExpanded(false);
}

std::string ReplaceAll(std::string Text, std::string_view From, std::string_view To) {
  // The next search starts past the inserted To, so a To that contains From is not replaced again.
  for (size_t P = Text.find(From); P != std::string::npos; P = Text.find(From, P + To.size()))
    Text.replace(P, From.size(), To);
  return Text;
}

}  // namespace

bool ChooseCIM10(const QString& Text, Vantrel::TSystemValue& Value) {
  const qsizetype Space = Text.indexOf(QLatin1Char(' '));
  const QString Code = Space < 0 ? Text : Text.left(Space);
  // An empty code, or one containing '-', is refused and Value is left unchanged.
  if (Code.isEmpty() || Code.contains(QLatin1Char('-'))) return false;
  QString Title = Space < 0 ? QString() : Text.mid(Space + 1);
  // A title starting with '*' loses its first three characters: the '*' and the two after it.
  if (Title.startsWith(QLatin1Char('*'))) Title = Title.mid(3);
  // For example, "J45 Asthme" gives Code "J45" and Title "Asthme"; "J45" alone gives an empty
  // title.
  Value = {Code.toStdString(), Title.toStdString()};
  return true;
}

TFrmCIM10::TFrmCIM10(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(SummaryTr::tr("Codification CIM10 en ligne"));
  resize(640, 520);
  http.SetExchangeTimeout(ServiceTimeoutMs);
  http.SetMaxBodySize(MaxAnswer);
  edSearch = Named(new QLineEdit(this), "edSearch", SummaryTr::tr("Recherche par libellé"));
  edSearch->setToolTip(SummaryTr::tr("Recherche par libellé"));
  btSearch = Named(new QPushButton(SummaryTr::tr("Rechercher"), this), "btSearch", SummaryTr::tr("Rechercher"));
  wbResults = Named(new TOfflineBrowser(this), "wbResults", SummaryTr::tr("Résultats de la recherche"));
  QFont Font(QStringLiteral("Tahoma"));
  Font.setPixelSize(15);  // 11 points at 96 dpi; another face stands in when Tahoma is absent
  wbResults->document()->setDefaultFont(Font);
  tvConcepts = Named(new QTreeWidget(this), "tvConcepts", SummaryTr::tr("Chapitres de la CIM10"));
  tvConcepts->setHeaderHidden(true);
  tvConcepts->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The result view shows first; ShowRoots and Search switch between the two views.
  tvConcepts->hide();
  const QString Site = Q(BrowserURL({}));
  lbLink = Named(new QLabel(this), "lbLink", SummaryTr::tr("Adresse du navigateur CIM10"));
  lbLink->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(Site.toHtmlEscaped()));
  lbLink->setOpenExternalLinks(true);
  MakeOKCancel(this, btOK, btCancel, "btCancel", [this] { btOKClick(); });

  LayOutBrowser(this, edSearch, btSearch, {wbResults, tvConcepts}, lbLink, btOK, btCancel);

  connect(btSearch, &QPushButton::clicked, this, [this] { Search(); });
  connect(edSearch, &QLineEdit::returnPressed, this, [this] { Search(); });
  connect(tvConcepts, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* Node) { LoadChildren(Node); });
  connect(tvConcepts, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Node) {
    // Roots never choose; when Choose refuses the node's text, the double click expands the node
    // instead.
    if (Node->parent() && Node->isSelected() && !Choose(Node->text(0))) Node->setExpanded(true);
  });
  connect(wbResults, &QTextBrowser::anchorClicked, this, [this](const QUrl& Link) { ResultClicked(Link); });
  // Enter in the search edit searches, it does not close the dialog; in the tree it is OK.
  btOK->setAutoDefault(false);
  btOK->setDefault(false);
  tvConcepts->installEventFilter(this);
}

// Return or Enter in the tree acts as OK and is consumed; every other event goes on to QDialog.
bool TFrmCIM10::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == tvConcepts && Event->type() == QEvent::KeyPress) {
    const int Key = static_cast<QKeyEvent*>(Event)->key();
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
      btOKClick();
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

std::string TFrmCIM10::BrowserURL(std::string_view Path) const {
  return Talven::HostsConfig().CIM10 + std::string(BrowsePath) + std::string(Path);
}

std::vector<TCIM10JSON> TFrmCIM10::Concepts(std::string_view Path) {
  const std::string URL = BrowserURL(Path);
  Talven::SetSystemProxy(http, URL);
  std::vector<TCIM10JSON> Read;
  // The body, passed through CheckedAnswer, must parse as a JSON list of concepts.
  Vantrel::JSON::parseJSON(CheckedAnswer(http, http.RequestUTF8("GET", URL, std::nullopt)), Read);
  return Read;
}

void TFrmCIM10::ShowRoots() {
  // Roots are fetched only when the tree is empty; later calls just collapse every branch and keep
  // the children already loaded.
  if (tvConcepts->topLevelItemCount() > 0) {
    for (int I = 0; I < tvConcepts->topLevelItemCount(); ++I) CollapseAll(tvConcepts->topLevelItem(I));
  } else {
    for (const TCIM10JSON& C : Concepts("JsonGetRootConcepts?useHtml=False")) tvConcepts->addTopLevelItem(ConceptNode(C));
  }
  wbResults->hide();
  tvConcepts->show();
}

void TFrmCIM10::LoadChildren(QTreeWidgetItem* Node) {
  // Children are fetched once: not when some are already there, and not for a node without the
  // indicator.
  if (Node->childCount() > 0 || Node->childIndicatorPolicy() != QTreeWidgetItem::ShowIndicator) return;
  Guarded(this, [&] {
    const std::vector<TCIM10JSON> Children =
        Concepts("JsonGetChildrenConcepts?ConceptId=" + Vantrel::TURL::Encode(NodeCode(Node).toStdString()) +
                 "&useHtml=false&showAdoptedChildren=true");
    for (const TCIM10JSON& C : Children) Node->addChild(ConceptNode(C));
    // An empty answer removes the indicator, so expanding the node again makes no request.
    if (Children.empty()) Node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
  });
}

void TFrmCIM10::Open(const Vantrel::TSystemValue& Value) {
  Code = Value;
  edSearch->clear();
  Guarded(this, [&] {
    ShowRoots();
    // Without a code, the tree stays at its collapsed roots.
    if (Value.Code.empty()) return;
    const std::string URL =
        BrowserURL("JsonGetParentConceptIDsToRoot?ConceptId=" + Vantrel::TURL::Encode(Value.Code));
    Talven::SetSystemProxy(http, URL);
    std::string Answer = http.RequestUTF8("GET", URL, std::nullopt);
    // A code from elsewhere (the maker's lists) that the browser does not know: its chapters only.
    if (http.ResponseCode() == 404) return;
    std::vector<std::string> Chain;
    Vantrel::JSON::parseJSON(CheckedAnswer(http, std::move(Answer)), Chain);
    QTreeWidgetItem* Expanded = nullptr;
    // Chain is walked from its last id to its first. Each id is looked for among the previous
    // match's children, and the first among the top-level items. With ids [c, b, a], c is matched
    // at the top, then b under c, then a under b.
    for (auto Id = Chain.rbegin(); Id != Chain.rend(); ++Id) {
      const int Count = Expanded ? Expanded->childCount() : tvConcepts->topLevelItemCount();
      QTreeWidgetItem* Match = nullptr;
      for (int I = 0; I < Count; ++I) {
        QTreeWidgetItem* Node = Expanded ? Expanded->child(I) : tvConcepts->topLevelItem(I);
        // The first node with the id is kept; every sibling, a later duplicate included, is
        // collapsed.
        if (!Match && NodeCode(Node) == Q(*Id))
          Match = Node;
        else
          CollapseAll(Node);
      }
      // The walk stops at the first id not found; the deepest match found so far becomes current.
      if (!Match) break;
      // Expanding emits itemExpanded, whose LoadChildren fetches the children that the next id is
      // looked for in.
      Match->setExpanded(true);
      Expanded = Match;
    }
    if (Expanded) tvConcepts->setCurrentItem(Expanded);
  });
}

void TFrmCIM10::Search() {
  const QString Text = edSearch->text();
  Guarded(this, [&] {
    // An empty search returns to the tree.
    if (Text.isEmpty()) {
      ShowRoots();
      return;
    }
    tvConcepts->hide();
    wbResults->show();
    const std::string URL = BrowserURL("AdvancedSearch2");
    Talven::SetSystemProxy(http, URL);
    const std::string Answer = CheckedAnswer(http, http.PostMultipart(URL, {{"SearchText", Text.toStdString()},
                                                                            {"Search_Title", "true"},
                                                                            {"Search_Synonym", "true"},
                                                                            {"Search_Definition", "false"},
                                                                            {"Search_Inclusion", "false"},
                                                                            {"Search_Exclusion", "false"}}));
    // The service's English no-result text is shown in French.
    const std::string Shown = ReplaceAll(Answer, "No results found!", "Aucun résultat trouvé");
    // These are the same classes that the style in ResultsHead hides.
    const std::string Visible = DropHiddenElements(Shown, {"tableWrapper", "searchresultwaitimg"});
    // Laid out on the window's thread: bounded first, links made.
    wbResults->setHtml(Q(Talven::BoundHtml(ResultsHead + LinkStemIds(Visible) + "</body></html>")));
  });
}

bool TFrmCIM10::Choose(const QString& Text) {
  Vantrel::TSystemValue Value;
  // On refusal the dialog stays open and Code keeps its value.
  if (!ChooseCIM10(Text, Value)) return false;
  Code = Value;
  accept();
  return true;
}

void TFrmCIM10::ResultClicked(const QUrl& Link) {
  const QString Href = Link.toString();
  // Only result links made by LinkStemIds are chosen, from their anchor text; other links are
  // ignored.
  if (Href.startsWith(QLatin1String("#stemid-"))) Choose(wbResults->AnchorText(Href));
}

void TFrmCIM10::btOKClick() {
  // A chapter (a root, numbered in roman figures) is no code, as with a double click.
  const QTreeWidgetItem* Node = tvConcepts->currentItem();
  // OK is also refused while the result view is shown, when nothing is current or selected, or
  // when Choose refuses the text.
  if (tvConcepts->isHidden() || !Node || !Node->isSelected() || !Node->parent() || !Choose(Node->text(0)))
    Refuse(this, tvConcepts, SummaryTr::tr("Veuillez choisir une rubrique CIM10"));
}

bool TFrmCIM10::Edit(QWidget* Sender, Vantrel::TSystemValue& CIM10) {
  TFrmCIM10 Form(Sender);
  Form.Open(CIM10);
  // CIM10 is changed only when the dialog is accepted.
  if (Form.exec() != Accepted) return false;
  CIM10 = Form.Code;
  return true;
}

}  // namespace Carvelin
