// Pieces the summary's coding dialogs share: a combo of coded values from
// one of the maker's lists, the buttons that open a browser, the HTML views
// of the online services, their requests and the validation messages.
#pragma once

#include <QDialog>
#include <QString>
#include <QTextBrowser>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Vantrel.HTTPClient.h"
#include "Vantrel.XML.XDSb.Synthese.h"

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace Carvelin {

// A combo whose item i shows the caption of Values[i]. A value chosen in a
// browser that the list does not hold is added, selected and reported once
// to the maker through PostBack.
struct TCodeList {
  QComboBox* Combo = nullptr;
  std::vector<Vantrel::TSystemValue> Values;
  std::string PostBack;

  void Load(std::string_view List, bool WithEmpty);
  void Show(const Vantrel::TSystemValue& Value);
  void Chosen(const Vantrel::TSystemValue& Value);
  // The selected value; nullptr when nothing is selected.
  const Vantrel::TSystemValue* Selected() const;
};

// A button opening the browser at Host; without a host it is disabled and
// says why.
QPushButton* BrowseButton(QWidget* Parent, const char* Name, const QString& Caption, const std::string& Host,
                          const QString& Unconfigured);

// Codes through a browser: Browse edits the selected value (empty when none
// is selected); a confirmed value goes to the list.
void BrowseInto(TCodeList& List, const std::function<bool(Vantrel::TSystemValue&)>& Browse);

// "CIM10..."-like buttons: the ICD-10 browser, disabled when it has no host.
QPushButton* CIM10Button(QWidget* Parent, const char* Name, const QString& Caption);

// "cbProblem": the problem labels sorted; Problems maps its indexes.
QComboBox* ProblemCombo(QWidget* Parent, Vantrel::TProblemKindList& Problems);

// A field with its button on the right.
QHBoxLayout* Beside(QWidget* Field, QWidget* Button);
// The entry editors' buttons on the right.
QHBoxLayout* DialogButtons(QPushButton* First, QPushButton* Second);

// The online browsers' layout: the search bar on top, the views one under
// the other taking the room, the service's address beside OK and Cancel.
void LayOutBrowser(QDialog* Dialog, QWidget* Search, QWidget* SearchButton, std::initializer_list<QWidget*> Views,
                   QWidget* Link, QWidget* OK, QWidget* Cancel);

// Shows Message and puts the focus on Field; always false.
bool Refuse(QWidget* Dialog, QWidget* Field, const QString& Message);
// The entry editors' checks: the date of Edit into Date (an empty text
// leaves 0 when Optional), and the ICD-10 code chosen in List; each refuses
// with its message and gives false / nullptr.
bool ReadEntryDate(QWidget* Dialog, QLineEdit* Edit, Vantrel::TDateTime& Date, bool Optional = false);
const Vantrel::TSystemValue* ChosenCIM10(QWidget* Dialog, const TCodeList& List);

// What a failed request says to the user: an unknown host, a service that
// does not answer and a refused secure connection in words, any other
// failure as its own text.
QString ServiceFailureText(const std::exception& E);
// Runs a browser's request; any failure is shown in a message box and the
// dialog stays open.
void Guarded(QWidget* Dialog, const std::function<void()>& Request);

// The services' answer as UTF-8 text; std::runtime_error on a status
// other than 200.
std::string CheckedAnswer(const Vantrel::THTTPClient& Client, std::string Answer);

// An HTML view of an outside service's answer: it never fetches an image
// or any other resource, and links only emit anchorClicked.
class TOfflineBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TOfflineBrowser(QWidget* Parent);
  QVariant loadResource(int Type, const QUrl& Name) override;
  // The text of the link whose target is Href; empty when none.
  QString AnchorText(const QString& Href) const;
  // The text of the block holding the link whose target is Href.
  QString AnchorBlockText(const QString& Href) const;
};

// Runs an entry editor on Entries[ItemIndex] (a new entry for an index out
// of the array); on OK the entry replaces that element or is appended.
template <class TForm, class TEntry>
bool EditEntry(TForm& Form, std::vector<TEntry>& Entries, int ItemIndex) {
  const bool Existing = ItemIndex >= 0 && size_t(ItemIndex) < Entries.size();
  Form.SetEntry(Existing ? Entries[size_t(ItemIndex)] : Form.Code);
  if (Form.exec() != QDialog::Accepted) return false;
  if (Existing)
    Entries[size_t(ItemIndex)] = Form.Code;
  else
    Entries.push_back(Form.Code);
  return true;
}

// "dd/mm/yyyy", empty for no date.
QString EntryDate(Vantrel::TDateTime Date);

}  // namespace Carvelin
