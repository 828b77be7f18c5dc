/*
 * Builds the patient search panel and four result columns, then runs each search through the base
 * frame's RunSearch. A click first reads the controls into the member criteria (GetCriteres), then
 * copies them into a TRecherchePatients that a query lambda sends with the host's session. A
 * result lambda stores the list and hands its count, or a no-match message, to ShowResult. The row
 * methods all read from List, which ReleaseList resets.
 */
#include "UFramePatients.h"

#include <QHBoxLayout>

#include "ScreensTr.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

using namespace Talven;
using Vantrel::Q;

TFramePatients::TFramePatients(QWidget* AOwner, ISearchHost& Host)
    : TSearchFrame(AOwner, Host, new QWidget) {
  setObjectName(QStringLiteral("FramePatients"));
  pnSearch = FSearchPanel;
  pnSearch->setObjectName(QStringLiteral("pnSearch"));
  // Each edit gets its hint as tooltip, placeholder and accessible name alike.
  const auto Edit = [this](const char* Name, const QString& Hint) {
    auto* E = new QLineEdit(pnSearch);
    E->setObjectName(QLatin1String(Name));
    E->setToolTip(Hint);
    E->setPlaceholderText(Hint);
    E->setAccessibleName(Hint);
    return E;
  };
  edNom = Edit("edNom", ScreensTr::tr("Nom d'usage"));
  edPrenom = Edit("edPrenom", ScreensTr::tr("Prénom"));
  cbSexe = new QComboBox(pnSearch);
  cbSexe->setObjectName(QStringLiteral("cbSexe"));
  // GetCriteres casts the selected index straight to TSexe, so these items must stay in the enum's
  // order.
  cbSexe->addItems({ScreensTr::tr("Tous"), ScreensTr::tr("Homme"), ScreensTr::tr("Femme"), ScreensTr::tr("Inconnu")});
  cbSexe->setCurrentIndex(0);
  cbNaissance = new QCheckBox(ScreensTr::tr("Né(e) le"), pnSearch);
  cbNaissance->setObjectName(QStringLiteral("cbNaissance"));
  dtNaissance = new TDateTimePicker(pnSearch);
  dtNaissance->setObjectName(QStringLiteral("dtNaissance"));
  dtNaissance->SetKind(TDateTimePicker::dtkDate);
  dtNaissance->SetParseInput(true);  // a birth date is typed
  dtNaissance->SetDateTime(Vantrel::DateOf(Vantrel::Now()));
  cbNomPartiel = new QCheckBox(ScreensTr::tr("Nom \"approchant\""), pnSearch);
  cbNomPartiel->setObjectName(QStringLiteral("cbNomPartiel"));
  btSearch = new QPushButton(ScreensTr::tr("Rechercher"), pnSearch);
  btSearch->setObjectName(QStringLiteral("btSearch"));
  auto* Row = new QHBoxLayout(pnSearch);
  for (QWidget* W : std::initializer_list<QWidget*>{edNom, edPrenom, cbSexe, cbNaissance, dtNaissance, cbNomPartiel,
                                                    btSearch})
    Row->addWidget(W);
  Row->addStretch(1);
  connect(btSearch, &QPushButton::clicked, this, [this] { btSearchClick(); });
  FFirstFocus = edNom;

  // Four sections, one for each text that RowTexts returns, in the same order.
  AddSection(ScreensTr::tr("Nom d'usage"), 200);
  AddSection(ScreensTr::tr("Nom de famille"), 200);
  AddSection(ScreensTr::tr("Prénom"), 150);
  AddSection(ScreensTr::tr("Né(e) le"), 120);
  ListBox->setAccessibleName(ScreensTr::tr("Patients trouvés"));
}

void TFramePatients::GetCriteres() {
  // The shown rows are emptied before the new criteria are read.
  ListBox->SetCount(0);
  Nom = edNom->text().trimmed().toStdString();
  Prenom = edPrenom->text().trimmed().toStdString();
  // A checked birth date of 3 March 1980 gives "19800303"; an unchecked box gives "".
  Naissance = cbNaissance->isChecked() ? Vantrel::FormatDateTime("yyyymmdd", dtNaissance->DateTime()) : std::string();
  // With no item selected the index is -1, and max turns it into 0.
  Sexe = static_cast<TSexe>(std::max(cbSexe->currentIndex(), 0));
  NomPartiel = cbNomPartiel->isChecked();
}

void TFramePatients::btSearchClick() {
  GetCriteres();
  // The criteria are copied into the query, so later edits to the members cannot change a running
  // search.
  const TRecherchePatients Criteres{Nom, Prenom, Naissance, Sexe, NomPartiel};
  RunSearch<IPatientList>(
      [CNX = FHost.SearchSession(), Criteres](std::shared_ptr<IPatientList>& Found) {
        return CNX ? CNX->GetPatients(Criteres, Found) : ERR_SESSION;
      },
      [this](int Error, std::shared_ptr<IPatientList> Found) {
        // The result replaces the previous list even on error; a null list counts as 0 rows.
        List = std::move(Found);
        ShowResult(Error, List ? List->GetCount() : 0, ScreensTr::tr("Aucun dossier trouvé avec ces critères"));
      });
}

// Null when there is no list or no item at Index.
const TPatientInfo* TFramePatients::RowPatient(int Index) {
  const TPatientItem* Item = List ? List->GetItem(Index) : nullptr;
  return Item ? &Item->Patient : nullptr;
}

QStringList TFramePatients::RowTexts(int Index) {
  const TPatientInfo* Patient = RowPatient(Index);
  if (!Patient) return {};
  const TIdentite& Id = Patient->Identite;
  return {Q(Id.NomUsage), Q(Id.NomNaissance), Q(Id.Prenom), Q(Id.DateNaissance)};
}

TSearchFrame::TLookup TFramePatients::RowDossier(int Index) { return ListLookup(List, Index); }

}  // namespace Carvelin
