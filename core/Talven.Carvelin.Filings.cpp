/*
 * Links the filing windows to the filing journal. FilingContent digests a form. SettleAnswer
 * writes a service answer into the journal and chooses what the user is told. PendingRecords and
 * then LookUpPending check the rows still pending against the service, grouping them by patient so
 * that each patient costs one query. Every function works only on what it is handed.
 */
#include "Talven.Carvelin.Filings.h"

#include <algorithm>
#include <optional>

#include "Talven.Carvelin.ErrorCodes.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.SHA1.h"

namespace Talven {

using Carvelin::TFilingOutcome;
using Carvelin::TPendingLookUp;
using Carvelin::TRowFate;

std::string FilingContent(const TProprietesDocument& Prop, const std::string& Titre) {
  std::string Text;
  // Each field is written as its length, a colon and its bytes, so moving text between
  // neighbouring fields changes the digest: "ab","c" gives "2:ab1:c" while "a","bc" gives
  // "1:a2:bc".
  const auto Add = [&Text](const std::string& Field) { Text += std::to_string(Field.size()) + ":" + Field; };
  for (const std::string* Field : {&Titre, &Prop.Titre, &Prop.Commentaire, &Prop.TypeDocument, &Prop.CadreExercice,
                                   &Prop.Remplacer.UniqueID, &Prop.Document.Contenu})
    Add(*Field);
  // The treating doctor goes into the document (the medical summary's), as
  // do the dates the user set; a form without them digests as before.
  if (const std::optional<TMedecinTraitant>& M = Prop.MedecintTraitant)
    for (const std::string* Field : {&M->Nom, &M->Prenom, &M->RPPS, &M->Telephone, &M->EMail, &M->MSS}) Add(*Field);
  if (!Prop.DatesChoisies.empty()) Add(Prop.DatesChoisies);
  // The visibility bits and the MIME type close the text as two plain numbers.
  Text += std::to_string(Prop.Visibilite.Bits()) + ":" + std::to_string(int(Prop.Document.TypeMime));
  return Vantrel::SHA1Base64(Text);
}

Carvelin::TFilingJournal FilingJournal(Carvelin::TVaspoDatabase& Database, Vantrel::TDateTime LocalNow) {
  return Carvelin::TFilingJournal(Database, Vantrel::LocalToUTC(LocalNow));
}

int SettleAnswer(Carvelin::TFilingJournal& Journal, int64_t Patient, const std::string& UniqueId, int Error) {
  // Without a unique id there is no journal row to settle, so the answer passes through unchanged.
  if (UniqueId.empty()) return Error;
  // Only ERR_DEPOT_INCERTAIN and ERR_EXCEPTION count as uncertain; every other non-zero code is a
  // refusal. Whatever the outcome, if the journal reports the row as still pending, the answer
  // becomes ERR_DEPOT_EN_ATTENTE; any other fate passes Error through.
  const TFilingOutcome Outcome = Error == ERR_OK ? TFilingOutcome::Filed
                                 : Error == ERR_DEPOT_INCERTAIN || Error == ERR_EXCEPTION
                                     ? TFilingOutcome::Uncertain
                                     : TFilingOutcome::Refused;
  // Refused now, but an earlier sending may be stored: never "refused".
  return Journal.Answered(Patient, UniqueId, Outcome) == TRowFate::StillPending ? ERR_DEPOT_EN_ATTENTE : Error;
}

std::vector<TPendingRecord> PendingRecords(const std::vector<TPendingLookUp>& Rows,
                                           const std::function<char(std::string&)>& TypeOf) {
  std::vector<TPendingRecord> Records;
  for (size_t I = 0; I < Rows.size(); ++I) {
    const Carvelin::TDocumentEnAttente& Row = Rows[I].Row;
    // A row without an INS belongs to no record and is never looked up.
    if (Row.INS.empty()) continue;
    // Records are matched on the INS as filed, not on the trimmed one, and are kept in order of
    // first appearance: rows whose INS are A, B, A give record A with rows {0, 2} and record B
    // with row {1}.
    auto Record = std::ranges::find(Records, Row.INS, &TPendingRecord::Filed);
    if (Record == Records.end()) {
      std::string INS = Row.INS;
      // TypeOf runs once per distinct INS and works on a copy, so Filed keeps the original text
      // while INS may be trimmed.
      const char Type = TypeOf(INS);
      Record = Records.insert(Records.end(), {Row.INS, std::move(INS), Type, {}});
    }
    Record->Rows.push_back(I);
  }
  return Records;
}

void LookUpPending(IVaspoCNX& Session, const std::vector<TPendingRecord>& Records, std::vector<TPendingLookUp>& Rows) {
  for (const TPendingRecord& Record : Records) {
    std::shared_ptr<IDossierMedical> Dossier;
    // A patient whose record cannot be opened is skipped, and its rows keep whatever Result they
    // already had.
    if (Session.DossierExiste(Record.INS, Record.Type, Dossier) != ERR_OK || !Dossier) continue;
    std::vector<std::string> Ids;
    // The ids follow the record's row order; afterwards each row takes its own result out of the
    // single answer.
    for (const size_t I : Record.Rows) Ids.push_back(Rows[I].Row.uniqueId);
    std::vector<TDocumentDepose> Found;
    if (Dossier->GetDocumentsDeposes(Ids, Found) != ERR_OK) continue;
    for (const size_t I : Record.Rows) Rows[I].Result = Carvelin::LookUpResult(Found, Rows[I].Row.uniqueId);
  }
}

}  // namespace Talven
