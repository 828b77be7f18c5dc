#include "Carvelin.FilingJournal.h"

#include <sqlite3.h>

#include "Vantrel.DateTime.h"
#include "Vantrel.SHA1.h"

namespace Carvelin {

using Vantrel::TSQLite3Stmt;

namespace {

// The pending row of Patient and UniqueID: its rowid and whether a sending
// of it had no certain answer; rowid 0 when there is none.
struct TPendingRow {
  int64_t rowid = 0;
  bool Incertain = false;
};

TPendingRow FindPending(TVaspoDatabase& Database, int64_t Patient, std::string_view UniqueID) {
  TSQLite3Stmt S;
  Database.Connection().PrepareSQL(
      "SELECT rowid, Incertain FROM Documents WHERE Patient = ? AND uniqueId = ? AND etat = 2", S);
  S.SetParamAsInt64(1, Patient);
  S.SetParamAsString(2, UniqueID);
  if (!S.Fetch()) return {};
  return {S.AsInt64(0), S.AsInt64(1) != 0};
}

bool Filed(TVaspoDatabase& Database, int64_t Patient, std::string_view UniqueID) {
  TSQLite3Stmt S;
  Database.Connection().PrepareSQL("SELECT 1 FROM Documents WHERE Patient = ? AND uniqueId = ? AND etat = 0", S);
  S.SetParamAsInt64(1, Patient);
  S.SetParamAsString(2, UniqueID);
  return S.Fetch();
}

void Stamp(TVaspoDatabase& Database, int64_t Rowid, Vantrel::TDateTime NowUTC) {
  TSQLite3Stmt S;
  Database.Connection().PrepareSQL("UPDATE Documents SET EnvoiUTC = ? WHERE rowid = ?", S);
  S.SetParamAsDateTime(1, NowUTC);
  S.SetParamAsInt64(2, Rowid);
  S.Fetch();
}

void MarkUncertain(TVaspoDatabase& Database, int64_t Rowid) {
  TSQLite3Stmt S;
  Database.Connection().PrepareSQL("UPDATE Documents SET Incertain = 1 WHERE rowid = ?", S);
  S.SetParamAsInt64(1, Rowid);
  S.Fetch();
}

// A filed row whose patient row is gone, or names another patient since,
// goes to the patient row that holds its INS now, or to none (0): a freed
// row number passes nothing to another patient. Answers its patient row.
int64_t Rehomed(TVaspoDatabase& Database, const TDocumentEnAttente& Row) {
  TSQLite3Stmt P;
  Database.Connection().PrepareSQL("SELECT rowid FROM Patients WHERE ?1 <> '' AND (INSN = ?1 OR INSC = ?1) LIMIT 1", P);
  P.SetParamAsString(1, Row.INS);
  const int64_t Patient = P.Fetch() ? P.AsInt64(0) : 0;
  TSQLite3Stmt S;
  Database.Connection().PrepareSQL("UPDATE Documents SET Patient = ? WHERE rowid = ?", S);
  S.SetParamAsInt64(1, Patient);
  S.SetParamAsInt64(2, Row.rowid);
  S.Fetch();
  return Patient;
}

std::string HexSHA1(std::string_view Bytes) {
  Vantrel::TSHA1Context Context;
  Vantrel::SHA1Init(Context);
  Vantrel::SHA1Update(Context, Bytes.data(), Bytes.size());
  return Vantrel::SHA1HexFinal(Context);
}

}  // namespace

std::string TFilingJournal::Sending(TVaspoDocument Row, const std::function<std::string()>& NewId) {
  // The same content pending for the patient under some id: sent again
  // under that id (a retry, an edit undone, a host's second request for the
  // same file), so that the service holds it once. A row left by the last
  // holder of a freed patient row number is no retry of the new one's: its
  // kept bytes name the other patient.
  TSQLite3Stmt S;
  FDatabase.Connection().PrepareSQL(
      "SELECT d.rowid, d.uniqueId FROM Documents d LEFT JOIN Patients pa ON pa.rowid = d.Patient "
      "WHERE d.Patient = ? AND d.Contenu = ? AND d.etat = 2 AND " +
          std::string(OwnDocumentSQL) + " ORDER BY d.uniqueId = ? DESC, d.rowid LIMIT 1",
      S);
  S.SetParamAsInt64(1, Row.Patient);
  S.SetParamAsString(2, Row.Contenu);
  S.SetParamAsString(3, Row.uniqueId);
  if (S.Fetch()) {
    // Still pending, so no sending of it had a certain answer (the program
    // may have died on one): only a look-up may settle it from now on.
    Stamp(FDatabase, S.AsInt64(0), FNow);
    MarkUncertain(FDatabase, S.AsInt64(0));
    return S.AsString(1);
  }
  // Another content pending under this id may be on the service already:
  // this one takes an id of its own.
  if (FindPending(FDatabase, Row.Patient, Row.uniqueId).rowid != 0)
    Row.uniqueId = NewId();
  else if (Filed(FDatabase, Row.Patient, Row.uniqueId))
    return Row.uniqueId;  // filed here already (a document that names itself, sent again): its row stays the one
  if (Row.INS.empty()) {
    TSQLite3Stmt P;
    FDatabase.Connection().PrepareSQL("SELECT INSN, INSC FROM Patients WHERE rowid = ?", P);
    P.SetParamAsInt64(1, Row.Patient);
    if (P.Fetch()) Row.INS = P.AsString(0).empty() ? P.AsString(1) : P.AsString(0);
  }
  Row.rowid = 0;
  Row.etat = EtatEnAttente;
  Row.Incertain = 0;
  Row.EnvoiUTC = FNow;
  FDatabase.SaveDocument(Row);
  return Row.uniqueId;
}

bool TFilingJournal::IsPending(int64_t Patient, std::string_view UniqueID) {
  return FindPending(FDatabase, Patient, UniqueID).rowid != 0;
}

std::string TFilingJournal::Kept(int64_t Patient, std::string_view UniqueID) {
  TSQLite3Stmt S;
  FDatabase.Connection().PrepareSQL(
      "SELECT Octets FROM Documents WHERE Patient = ? AND uniqueId = ? AND etat = 2 AND Octets IS NOT NULL", S);
  S.SetParamAsInt64(1, Patient);
  S.SetParamAsString(2, UniqueID);
  return S.Fetch() ? std::string(S.AsBytes(0)) : std::string();
}

void TFilingJournal::Keep(int64_t Patient, std::string_view UniqueID, std::string_view Bytes) {
  TSQLite3Stmt S;
  FDatabase.Connection().PrepareSQL(
      "UPDATE Documents SET Octets = ?, Empreinte = ?, Taille = ? WHERE Patient = ? AND uniqueId = ? AND etat = 2", S);
  S.SetParamAsBytes(1, Bytes);
  S.SetParamAsString(2, HexSHA1(Bytes));
  S.SetParamAsInt64(3, int64_t(Bytes.size()));
  S.SetParamAsInt64(4, Patient);
  S.SetParamAsString(5, UniqueID);
  S.Fetch();
}

TRowFate TFilingJournal::Answered(int64_t Patient, std::string_view UniqueID, TFilingOutcome Outcome) {
  const TPendingRow Pending = FindPending(FDatabase, Patient, UniqueID);
  switch (Outcome) {
    case TFilingOutcome::Filed:
      FDatabase.SettleDocument(Patient, UniqueID);
      return TRowFate::Filed;
    case TFilingOutcome::Uncertain:
      if (Pending.rowid != 0) MarkUncertain(FDatabase, Pending.rowid);
      return TRowFate::Pending;
    case TFilingOutcome::Refused:
      // This sending was refused; an earlier one may still be stored.
      if (Pending.Incertain) return TRowFate::StillPending;
      FDatabase.RemovePending(Patient, UniqueID);
      return TRowFate::Removed;
  }
  return TRowFate::Pending;
}

std::vector<TPendingLookUp> TFilingJournal::Pending(int64_t Praticien) {
  // A sending time ahead of the clock, or none, counts as now: the wait
  // starts again, it never lasts until the clock catches up.
  TSQLite3Stmt S;
  FDatabase.Connection().PrepareSQL(
      "UPDATE Documents SET EnvoiUTC = ?1 WHERE Praticien = ?2 AND etat = 2 AND "
      "(EnvoiUTC IS NULL OR EnvoiUTC = 0 OR EnvoiUTC > ?1)",
      S);
  S.SetParamAsDateTime(1, FNow);
  S.SetParamAsInt64(2, Praticien);
  S.Fetch();
  std::vector<TPendingLookUp> Rows;
  for (TDocumentEnAttente& Row : FDatabase.GetDocumentsEnAttente(Praticien)) Rows.push_back({std::move(Row)});
  return Rows;
}

void TFilingJournal::Settle(std::vector<TPendingLookUp>& Rows, std::vector<TPendingLookUp>& Told) {
  for (TPendingLookUp& L : Rows) {
    TDocumentEnAttente& Row = L.Row;
    if (L.Result == TLookUpResult::Found) {
      if (!Row.PatientConnu) Row.Patient = Rehomed(FDatabase, Row);
      FDatabase.SettleDocument(Row.Patient, Row.uniqueId);
      Row.etat = EtatDepose;
    } else if ((L.Result == TLookUpResult::Missing || L.Result == TLookUpResult::FoundElsewhere) &&
               FNow - Row.EnvoiUTC > MaxFilingWait) {
      // Under another patient only, the id is not this patient's document.
      FDatabase.RemovePending(Row.Patient, Row.uniqueId);
      Row.etat = EtatSupprime;
    } else if (L.Result == TLookUpResult::NotLookedUp && (Row.PatientConnu || !Row.INS.empty())) {
      continue;  // nothing to tell: looked up again at the next login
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
  if (D.PatientConnu)
    Line += ", patient " + D.Nom + " " + D.Prenom;
  else if (D.INS.empty())
    return Line + ", patient absent de la base locale : non vérifié, laissé en attente";
  else
    Line += ", patient d'INS " + D.INS + " absent de la base locale";
  if (D.etat == EtatDepose) return Line + " : bien déposé sur le DMP";
  if (D.etat == EtatSupprime) return Line + " : absent du DMP, retiré de la base locale";
  if (L.Result == TLookUpResult::FoundElsewhere)
    return Line + " : trouvé sur le DMP pour un autre patient, laissé en attente";
  const Vantrel::TDateTime Until = Vantrel::UTCToLocal(D.EnvoiUTC + MaxFilingWait);
  return Line + " : pas encore trouvé sur le DMP ; il sera recherché à chaque connexion et retiré de la base locale "
                "s'il est encore absent après le " +
         Vantrel::FormatDateTime("dd/mm/yyyy", Until) + " à " + Vantrel::FormatDateTime("hh:nn", Until) +
         ". D'ici là, consultez la liste des documents du patient sur le DMP avant de le déposer à nouveau";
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
