// What the windows' filings hand between the client core and the filing
// journal (Carvelin.FilingJournal), without a window: the digest of what a
// form sends, what the answer to a sending makes of its row and tells the
// user, and the look-up of the rows still pending, one query per record.
// The main window runs these on its base and clock; nothing here keeps
// state of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Carvelin.FilingJournal.h"
#include "Talven.Carvelin.Types.h"

namespace Talven {

// A digest of what a filing sends, as its form gives it: the same for a
// retry, another once the form is edited. Of the dates only those the user
// set count (DatesChoisies): a form dates what he left blank from the time
// of its first sending, and a form opened again for the same file (a
// host's second request) dates it anew, the same document all the same. A
// retry resends the bytes of the first sending, so whatever the user can
// change must be in the digest.
std::string FilingContent(const TProprietesDocument& Prop, const std::string& Titre);

// The journal over Database at the local time LocalNow: it keeps UTC.
Carvelin::TFilingJournal FilingJournal(Carvelin::TVaspoDatabase& Database, Vantrel::TDateTime LocalNow);

// The answer Error to the sending of UniqueId for Patient, written to its
// row: accepted, the row goes live; refused, it goes unless an earlier
// sending may be stored; an answer that may hide an acceptance (none came,
// or a failure of our own) leaves it pending for a look-up. Answers what
// the user is to be told: Error, or ERR_DEPOT_EN_ATTENTE for a refusal
// whose row waits. A failing base raises (Vantrel::ESQLite3Error).
int SettleAnswer(Carvelin::TFilingJournal& Journal, int64_t Patient, const std::string& UniqueId, int Error);

// One patient's pending rows as a look-up takes them.
struct TPendingRecord {
  std::string Filed;  // the INS as the rows carry it
  std::string INS;
  char Type = 0;
  std::vector<size_t> Rows;  // indices in the journal's list
};

// The records to look Rows up in: each row under the INS it was filed for,
// whether or not its patient row is still there; a row without one (an
// earlier version's whose patient row is gone) under no one. TypeOf gives
// an INS's type letter (and may trim the INS).
std::vector<TPendingRecord> PendingRecords(const std::vector<Carvelin::TPendingLookUp>& Rows,
                                           const std::function<char(std::string&)>& TypeOf);

// Job thread: each record once, and all of its rows in one query; a record
// that cannot be looked up leaves its rows not looked up.
void LookUpPending(IVaspoCNX& Session, const std::vector<TPendingRecord>& Records,
                   std::vector<Carvelin::TPendingLookUp>& Rows);

}  // namespace Talven
