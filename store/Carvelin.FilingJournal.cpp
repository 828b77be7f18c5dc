#include "Carvelin.FilingJournal.h"

#include <sqlite3.h>

#include "Vantrel.DateTime.h"

namespace Carvelin {

using Vantrel::TSQLite3Stmt;

void TFilingJournal::Sending(TVaspoDocument Row, Vantrel::TDateTime Now) {
  TSQLite3Stmt S;
  FDatabase.Connection().PrepareSQL("UPDATE Documents SET Envoi = ? WHERE uniqueId = ? AND etat = 2", S);
  S.SetParamAsDateTime(1, Now);
  S.SetParamAsString(2, Row.uniqueId);
  S.Fetch();
  if (sqlite3_changes(FDatabase.Connection().Handle()) > 0) return;
  Row.rowid = 0;
  Row.etat = EtatEnAttente;
  Row.Envoi = Now;
  FDatabase.SaveDocument(Row);
}

void TFilingJournal::Answered(std::string_view UniqueID, TFilingOutcome Outcome) {
  if (Outcome == TFilingOutcome::Filed) FDatabase.SettleDocument(UniqueID);
  if (Outcome == TFilingOutcome::Refused) FDatabase.RemovePending(UniqueID);
}

std::vector<TPendingLookUp> TFilingJournal::Pending(int64_t Praticien) {
  std::vector<TPendingLookUp> Rows;
  for (TDocumentEnAttente& Row : FDatabase.GetDocumentsEnAttente(Praticien)) Rows.push_back({std::move(Row)});
  return Rows;
}

void TFilingJournal::Settle(std::vector<TPendingLookUp>& Rows, Vantrel::TDateTime Now,
                            std::vector<TPendingLookUp>& Told) {
  for (TPendingLookUp& L : Rows) {
    TDocumentEnAttente& Row = L.Row;
    if (!Row.PatientConnu) {
      Told.push_back(L);
      continue;
    }
    if (L.Result == TLookUpResult::Found) {
      FDatabase.SettleDocument(Row.uniqueId);
      Row.etat = EtatDepose;
    } else if (L.Result == TLookUpResult::Missing && Now - Row.Envoi > MaxFilingWait) {
      FDatabase.RemovePending(Row.uniqueId);
      Row.etat = EtatSupprime;
    } else if (L.Result == TLookUpResult::NotLookedUp) {
      continue;  // nothing to tell
    }
    Told.push_back(L);
  }
}

namespace {

std::string ToldLine(const TPendingLookUp& L) {
  const TDocumentEnAttente& D = L.Row;
  TVaspoVaccin Vaccin;
  const std::string Titre = D.TypeDoc == TypeDocVaccination && ReadVaccin(D.titre, Vaccin)
                                ? std::string(LibelleNoteVaccination) + " " + Vaccin.Caption()
                                : D.titre;
  std::string Line = "\n- « " + Titre + " » du " + Vantrel::FormatDateTime("dd/mm/yyyy", D.date);
  if (!D.PatientConnu)
    return Line + ", patient absent de la base locale : non vérifié, laissé en attente";
  Line += ", patient " + D.Nom + " " + D.Prenom;
  if (D.etat == EtatDepose) return Line + " : bien déposé sur le DMP";
  if (D.etat == EtatSupprime) return Line + " : absent du DMP, retiré de la base locale";
  if (L.Result == TLookUpResult::FoundElsewhere)
    return Line + " : trouvé sur le DMP pour un autre patient, laissé en attente";
  return Line + " : pas encore trouvé sur le DMP, vérifié à nouveau plus tard";
}

}  // namespace

std::string SettledText(const std::vector<TPendingLookUp>& Told) {
  if (Told.empty()) return {};
  std::string Text = "Dépôts non confirmés, vérifiés auprès du DMP :";
  for (size_t I = 0; I < Told.size() && I < MaxToldLines; ++I) Text += ToldLine(Told[I]);
  if (Told.size() > MaxToldLines)
    Text += "\n… et " + std::to_string(Told.size() - MaxToldLines) + " autre(s) dépôt(s)";
  return Text;
}

}  // namespace Carvelin
