/*
 * Searches the records the service lists from a chosen day, by authorisation date or by last
 * document added, and gives the base search frame each result row's patient, texts and record.
 * btSearchClick stores the criteria in DateUTC and Mode and runs the query through RunSearch with
 * the host's session taken when the search starts. Its completion keeps the result in List, which
 * RowPatient, RowTexts and RowDossier read by index.
 */
#include "UFrameDossiers.h"

#include <QHBoxLayout>

#include "ScreensTr.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

using namespace Talven;
using Vantrel::Q;

TFrameDossiers::TFrameDossiers(QWidget* AOwner, ISearchHost& Host)
    : TSearchFrame(AOwner, Host, new QWidget) {
  setObjectName(QStringLiteral("FrameDossiers"));
  // The search row is built inside the panel the base frame received.
  pnSearch = FSearchPanel;
  pnSearch->setObjectName(QStringLiteral("pnSearch"));
  cbDateMode = new QComboBox(pnSearch);
  cbDateMode->setObjectName(QStringLiteral("cbDateMode"));
  cbDateMode->addItems({ScreensTr::tr("Date d'autorisation"), ScreensTr::tr("Dernier document ajouté")});
  // The item order must follow the enum order, because btSearchClick casts the index straight to
  // TDateMode.
  cbDateMode->setCurrentIndex(0);
  Label1 = new QLabel(ScreensTr::tr("à partir du"), pnSearch);
  dtDate = new TDateTimePicker(pnSearch);
  dtDate->setObjectName(QStringLiteral("dtDate"));
  dtDate->SetKind(TDateTimePicker::dtkDate);
  dtDate->SetParseInput(true);  // typed, rather than a click per month back in the calendar
  // Defaults to three months before today, at midnight.
  dtDate->SetDateTime(Vantrel::IncMonth(Vantrel::DateOf(Vantrel::Now()), -3));
  Label1->setBuddy(dtDate);
  btSearch = new QPushButton(ScreensTr::tr("Rechercher les dossiers"), pnSearch);
  btSearch->setObjectName(QStringLiteral("btSearch"));
  auto* Row = new QHBoxLayout(pnSearch);
  for (QWidget* W : std::initializer_list<QWidget*>{cbDateMode, Label1, dtDate, btSearch}) Row->addWidget(W);
  Row->addStretch(1);
  connect(btSearch, &QPushButton::clicked, this, [this] { btSearchClick(); });
  FFirstFocus = dtDate;

  AddSection(ScreensTr::tr("Nom d'usage"), 150);
  AddSection(ScreensTr::tr("Nom de famille"), 150);
  AddSection(ScreensTr::tr("Prénom"), 100);
  AddSection(ScreensTr::tr("Né(e) le"), 80);
  AddSection(ScreensTr::tr("INS"), 150);
  AddSection(ScreensTr::tr("MT"), 50);
  // The service's dates carry their time: each column shows it whole.
  const int DateWidth = ListBox->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00")) + 12;
  AddSection(ScreensTr::tr("Modifié"), std::max(115, DateWidth));
  AddSection(ScreensTr::tr("Accès"), std::max(115, DateWidth));
  AddSection(ScreensTr::tr("Document"), std::max(100, DateWidth));
  ListBox->setAccessibleName(ScreensTr::tr("Dossiers trouvés"));
}

void TFrameDossiers::btSearchClick() {
  // The old rows are cleared before the search, so none stays on screen during it.
  ListBox->SetCount(0);
  // DateOf drops the time, so the search starts at local midnight converted to universal time. At
  // UTC+1, that is 23:00 of the previous day.
  DateUTC = Vantrel::FormatDateTime("yyyymmddhhnnss", Vantrel::LocalToUTC(Vantrel::DateOf(dtDate->DateTime())));
  // currentIndex is -1 when nothing is selected, and that becomes the first item's mode.
  Mode = static_cast<TDateMode>(std::max(cbDateMode->currentIndex(), 0));
  RunSearch<IDossierList>(
      [CNX = FHost.SearchSession(), Date = DateUTC, DateMode = Mode](std::shared_ptr<IDossierList>& Found) {
        return CNX ? CNX->GetDossiers(Date, DateMode, Found) : ERR_SESSION;
      },
      [this](int Error, std::shared_ptr<IDossierList> Found) {
        // List is replaced even on error. A null result counts as zero rows.
        List = std::move(Found);
        ShowResult(Error, List ? List->GetCount() : 0, ScreensTr::tr("Aucun dossier trouvé pour cette date"));
      });
}

const TPatientInfo* TFrameDossiers::RowPatient(int Index) {
  // With no list or an index out of range, there is no patient.
  const TDossierItem* Item = List ? List->GetItem(Index) : nullptr;
  return Item ? &Item->Patient : nullptr;
}

QStringList TFrameDossiers::RowTexts(int Index) {
  const TDossierItem* Item = List ? List->GetItem(Index) : nullptr;
  if (!Item) return {};
  const TIdentite& Id = Item->Patient.Identite;
  const std::string& INS = Item->Patient.INSi.Code;
  return {Q(Id.NomUsage),
          Q(Id.NomNaissance),
          Q(Id.Prenom),
          Q(Id.DateNaissance),
          INS.empty() ? ScreensTr::tr("(NIR indisponible)") : Q(INS),
          Item->StatutMT ? ScreensTr::tr("Oui") : ScreensTr::tr("Non"),
          Q(Item->DateModification),
          Q(Item->DateDernierAcces),
          Q(Item->DateDernierDocument)};
}

TSearchFrame::TLookup TFrameDossiers::RowDossier(int Index) { return ListLookup(List, Index); }

}  // namespace Carvelin
