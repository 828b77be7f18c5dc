/*
 * The shared pieces of the coding dialogs. TCodeList fills a combo from a named list, selects
 * values in it and posts a browsed value to PostBack. Free functions build the browse buttons and
 * layouts and check entries, refusing with a message box. Guarded and ServiceFailureText turn
 * failed requests into messages, and TOfflineBrowser shows a service's HTML without fetching
 * anything. Combos grow to their content, so after each selection KeepOnScreen pulls a shown
 * window that got wider back inside its screen.
 */
#include "SummaryCoding.h"

#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "SummaryTr.h"
#include "SummaryWidgets.h"
#include "Talven.Carvelin.Hosts.h"
#include "UFrmSynthese.Values.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.HTTPClient.h"
#include "Vantrel.QtText.h"
#include "Vantrel.SysUtils.h"

namespace Carvelin {

using Vantrel::Q;

namespace {

// A shown dialog that a longer caption widened is moved back inside its
// screen: its buttons, on the right, stay within reach.
void KeepOnScreen(QWidget* Window) {
  // A hidden window is not moved; only a visible one can have been pushed off screen.
  if (!Window->isVisible()) return;
  if (QLayout* Layout = Window->layout()) Layout->activate();  // the new width now
  const QRect Area = Window->screen()->availableGeometry();
  QRect Frame = Window->frameGeometry();
  // The right edge is aligned first, then the left. A frame wider than the area thus ends flush
  // left. Example: area 0..1919 and frame 100..2100 move to -82..1919, then to 0..2000.
  if (Frame.right() > Area.right()) Frame.moveRight(Area.right());
  if (Frame.left() < Area.left()) Frame.moveLeft(Area.left());
  Window->move(Frame.topLeft());
}

}  // namespace

void TCodeList::Load(std::string_view List, bool WithEmpty) {
  // A long drug or pathology name shows whole: the box, and its dialog, grow
  // to the longest caption, up to half the screen.
  Combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Minimum makes the size hint the least width, so the layout can widen the box to the longest
  // caption that AdjustToContents reports.
  Combo->setSizePolicy(QSizePolicy::Minimum, Combo->sizePolicy().verticalPolicy());
  Combo->setMaximumWidth(Combo->screen()->availableGeometry().width() / 2);
  LoadSystemValues(Combo, Values, List, WithEmpty);
}

void TCodeList::Show(const Vantrel::TSystemValue& Value) {
  SelectSystemValue(Combo, Values, Value);
  KeepOnScreen(Combo->window());
}

void TCodeList::Chosen(const Vantrel::TSystemValue& Value) {
  // Only a true result from SelectSystemValue, meaning a value the list did not hold and has now
  // added, is posted to PostBack; Show never posts.
  if (SelectSystemValue(Combo, Values, Value)) PostSystemValue(PostBack, Value);
  KeepOnScreen(Combo->window());
}

const Vantrel::TSystemValue* TCodeList::Selected() const {
  const int Index = Combo->currentIndex();
  // An index of -1 (an empty combo or no current item) gives nullptr, and so does an index past
  // Values.
  return Index >= 0 && size_t(Index) < Values.size() ? &Values[size_t(Index)] : nullptr;
}

QPushButton* BrowseButton(QWidget* Parent, const char* Name, const QString& Caption, const std::string& Host,
                          const QString& Unconfigured) {
  auto* Button = new QPushButton(Caption, Parent);
  Button->setObjectName(QString::fromLatin1(Name));
  Button->setAccessibleName(Caption);
  if (Host.empty()) {
    Button->setEnabled(false);
    Button->setToolTip(Unconfigured);
  }
  return Button;
}

void BrowseInto(TCodeList& List, const std::function<bool(Vantrel::TSystemValue&)>& Browse) {
  // "(vide)" stands for no value: its caption is no name to start from.
  const Vantrel::TSystemValue* Current = List.Selected();
  Vantrel::TSystemValue Value = Current && !Current->Code.empty() ? *Current : Vantrel::TSystemValue();
  if (Browse(Value)) List.Chosen(Value);
}

QPushButton* CIM10Button(QWidget* Parent, const char* Name, const QString& Caption) {
  return BrowseButton(Parent, Name, Caption, Talven::HostsConfig().CIM10,
                      SummaryTr::tr("Le navigateur CIM10 n'est pas configuré"));
}

QComboBox* ProblemCombo(QWidget* Parent, Vantrel::TProblemKindList& Problems) {
  Vantrel::FillProblemKinds(Problems);
  // Sorting Problems itself keeps combo item i on Problems[i], so callers map the combo index
  // straight back. Locale-aware comparison orders accented labels the way the user reads them.
  std::sort(Problems.begin(), Problems.end(), [](const auto& A, const auto& B) {
    return QString::localeAwareCompare(Q(A.Label), Q(B.Label)) < 0;
  });
  auto* Combo = Named(new QComboBox(Parent), "cbProblem", SummaryTr::tr("Nature du problème"));
  for (const auto& Item : Problems) Combo->addItem(Q(Item.Label));
  return Combo;
}

QHBoxLayout* Beside(QWidget* Field, QWidget* Button) {
  auto* Row = new QHBoxLayout;
  Row->addWidget(Field, 1);
  Row->addWidget(Button);
  return Row;
}

QHBoxLayout* DialogButtons(QPushButton* First, QPushButton* Second) {
  auto* Row = new QHBoxLayout;
  Row->addStretch();
  Row->addWidget(First);
  Row->addWidget(Second);
  return Row;
}

void LayOutBrowser(QDialog* Dialog, QWidget* Search, QWidget* SearchButton, std::initializer_list<QWidget*> Views,
                   QWidget* Link, QWidget* OK, QWidget* Cancel) {
  auto* SearchBar = new QHBoxLayout;
  SearchBar->addWidget(Search, 1);
  SearchBar->addWidget(SearchButton);
  auto* Bottom = new QHBoxLayout;
  Bottom->addWidget(Link, 1);
  Bottom->addWidget(OK);
  Bottom->addWidget(Cancel);
  auto* Layout = new QVBoxLayout(Dialog);
  Layout->addLayout(SearchBar);
  for (QWidget* View : Views) Layout->addWidget(View, 1);
  Layout->addLayout(Bottom);
}

bool Refuse(QWidget* Dialog, QWidget* Field, const QString& Message) {
  QMessageBox::warning(Dialog, Dialog->windowTitle(), Message);
  Field->setFocus();
  // Returning false lets a check end with "return Refuse(...)", as ReadEntryDate does.
  return false;
}

bool ReadEntryDate(QWidget* Dialog, QLineEdit* Edit, Vantrel::TDateTime& Date, bool Optional) {
  // Date is reset before parsing, so an optional empty text leaves 0, which EntryDate shows as
  // empty.
  Date = 0;
  const QString Text = Edit->text().trimmed();
  if ((Optional && Text.isEmpty()) || Vantrel::ParseDateLoose(Text.toStdString(), Date)) return true;
  return Refuse(Dialog, Edit, SummaryTr::tr("Date invalide"));
}

const Vantrel::TSystemValue* ChosenCIM10(QWidget* Dialog, const TCodeList& List) {
  const Vantrel::TSystemValue* Chosen = List.Selected();
  if (!Chosen) Refuse(Dialog, List.Combo, SummaryTr::tr("Veuillez choisir un code CIM10"));
  return Chosen;
}

QString ServiceFailureText(const std::exception& E) {
  // The socket's own text says nothing to the user.
  if (const auto* Socket = dynamic_cast<const Vantrel::ESocketError*>(&E))
    return Socket->Func().starts_with("getaddrinfo")
               ? SummaryTr::tr("Le service est introuvable : vérifiez son adresse dans la configuration.")
               : SummaryTr::tr("Le service ne répond pas : réessayez plus tard.");
  if (dynamic_cast<const Vantrel::ESSLError*>(&E))
    return SummaryTr::tr("La connexion sécurisée au service a échoué : %1").arg(Q(E.what()));
  return Q(E.what());
}

// On success it returns at once. Any exception, including one that is not a std::exception,
// becomes a critical message titled with the dialog's title, and the dialog is left open.
void Guarded(QWidget* Dialog, const std::function<void()>& Request) {
  QString Failure;
  try {
    Request();
    return;
  } catch (const std::exception& E) {
    Failure = ServiceFailureText(E);
  } catch (...) {
    Failure = SummaryTr::tr("Erreur inconnue");
  }
  QMessageBox::critical(Dialog, Dialog->windowTitle(), Failure);
}

std::string CheckedAnswer(const Vantrel::THTTPClient& Client, std::string Answer) {
  // Only exactly 200 passes: a 204 or a redirect status raises too, with the code in the message.
  if (Client.ResponseCode() != 200)
    throw std::runtime_error(
        SummaryTr::tr("Le service est indisponible pour le moment (code %1) : réessayez plus tard.")
            .arg(Client.ResponseCode())
            .toStdString());
  return Answer;
}

TOfflineBrowser::TOfflineBrowser(QWidget* Parent) : QTextBrowser(Parent) {
  // Links never navigate: a click only emits anchorClicked for the dialog to handle.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  QPalette P = palette();
  P.setColor(QPalette::Base, Qt::white);
  setPalette(P);
}

// An empty result for every request is what stops images, style sheets and other resources from
// ever being fetched.
QVariant TOfflineBrowser::loadResource(int, const QUrl&) { return {}; }

namespace {

// The first fragment of the link whose target is Href.
QTextFragment FindAnchor(const QTextDocument* Document, const QString& Href) {
  // Blocks and their fragments are scanned in document order, so the earliest matching fragment is
  // returned; if none matches, an invalid fragment is returned.
  for (QTextBlock B = Document->begin(); B.isValid(); B = B.next())
    for (auto It = B.begin(); !It.atEnd(); ++It)
      if (It.fragment().charFormat().anchorHref() == Href) return It.fragment();
  return {};
}

}  // namespace

QString TOfflineBrowser::AnchorText(const QString& Href) const {
  QString Text;
  for (QTextBlock B = document()->begin(); B.isValid(); B = B.next())
    for (auto It = B.begin(); !It.atEnd(); ++It)
      if (It.fragment().charFormat().anchorHref() == Href) Text += It.fragment().text();
  return Text.trimmed();
}

QString TOfflineBrowser::AnchorBlockText(const QString& Href) const {
  const QTextFragment F = FindAnchor(document(), Href);
  // The whole block around the first matching fragment is returned, not just the link; an invalid
  // fragment gives an empty text.
  return F.isValid() ? document()->findBlock(F.position()).text().trimmed() : QString();
}

QString EntryDate(Vantrel::TDateTime Date) {
  // Any value up to 1, including 0 as left by an optional empty date, counts as no date and shows
  // empty.
  return Date > 1 ? Q(Vantrel::FormatDateTime("dd/mm/yyyy", Date)) : QString();
}

}  // namespace Carvelin
