// The online ICD-10 browser (French 2008 edition): the chapters as a tree
// loaded on demand, and a search whose results are chosen by a click.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "Vantrel.HTTPClient.h"
#include "Vantrel.JSON.UTF8.h"
#include "Vantrel.XML.XDSb.Synthese.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Carvelin {

class TOfflineBrowser;

// A concept as the browser describes it: "code title".
struct TCIM10JSON {
  std::string label;
  bool isLeaf = false;  // a code without sub-codes: nothing to expand
};
VANTREL_RECORD(TCIM10JSON, VANTREL_FIELD(label), VANTREL_FIELD(isLeaf))

// The value an entry's text gives: the code before the first space and the
// title after it (after three more characters when the title starts with
// '*'); false for a chapter or block range (a code holding '-').
bool ChooseCIM10(const QString& Text, Vantrel::TSystemValue& Value);

class TFrmCIM10 : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmCIM10(QWidget* Parent);
  // Starts on CIM10's code; on OK the chosen code and title replace it.
  static bool Edit(QWidget* Sender, Vantrel::TSystemValue& CIM10);

  // The tree shown on Value's code, its ancestors expanded.
  void Open(const Vantrel::TSystemValue& Value);
  void Search();
  void btOKClick();

  QLineEdit* edSearch;
  QPushButton *btSearch, *btOK, *btCancel;
  TOfflineBrowser* wbResults;
  QTreeWidget* tvConcepts;
  QLabel* lbLink;
  Vantrel::TSystemValue Code;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  std::string BrowserURL(std::string_view Path) const;
  std::vector<TCIM10JSON> Concepts(std::string_view Path);
  void ShowRoots();
  void LoadChildren(QTreeWidgetItem* Node);
  // Takes Text as the value and closes with OK; false when refused.
  bool Choose(const QString& Text);
  void ResultClicked(const QUrl& Link);

  Vantrel::THTTPClient http;
};

}  // namespace Carvelin
