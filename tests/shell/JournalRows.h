// Local rows planted as the filing journal writes them for a window's
// filing of Props (its patient row from Props.PatientId).
#pragma once

#include <string>

#include "Carvelin.FilingJournal.h"
#include "DMP2Main.h"

namespace JournalRows {

// The row of UniqueId sent At (0: now by the window's clock), then
// answered by Outcome.
inline void Plant(Carvelin::TDMPMain& Main, const std::string& UniqueId, const Talven::TProprietesDocument& Props,
                  Carvelin::TFilingOutcome Outcome, Vantrel::TDateTime At = 0) {
  if (At == 0) At = Main.Today();
  Carvelin::TVaspoDocument Row;
  Row.Patient = std::stoi(Props.PatientId);
  Row.Praticien = int32_t(Main.FPraticien.rowid);
  Row.uniqueId = UniqueId;
  Row.titre = Props.Titre;
  Row.TypeDoc = Props.TypeDocument;
  Row.date = At;
  Row.Remplace = Props.Remplacer.UniqueID;
  Row.Contenu = UniqueId;  // each planted row a document of its own
  Carvelin::TFilingJournal Journal(Main.Database, Vantrel::LocalToUTC(At));
  Journal.Sending(Row, [] { return std::string(); });
  Journal.Answered(Row.Patient, UniqueId, Outcome);
}

}  // namespace JournalRows
