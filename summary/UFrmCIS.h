// A drug search in the public drug database: the answer's links give the
// drug's code, the text under the mouse its name.
#pragma once

#include <QDialog>

#include "Vantrel.HTTPClient.h"
#include "Vantrel.XML.XDSb.Synthese.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace Carvelin {

class TOfflineBrowser;

class TFrmCIS : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmCIS(QWidget* Parent);
  // On OK, Value := the chosen drug (code and name).
  static bool Edit(QWidget* Sender, Vantrel::TSystemValue& Value);

  void Search();

  QLineEdit* edSearch;
  QPushButton *btSearch, *btOK, *btCancel;
  TOfflineBrowser* wbResults;
  QLabel* lbLink;
  Vantrel::TSystemValue Value;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void LinkClicked(const QUrl& Link);

  Vantrel::THTTPClient http;
};

}  // namespace Carvelin
