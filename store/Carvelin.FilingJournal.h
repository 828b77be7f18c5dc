// The journal of the filings made from the windows (the add-document form
// and each file of a batch, the vaccination note, a replacement, the
// medical summary, the Covid-19 form): one Documents row per unique id,
// written pending before the document is sent and kept, whatever happens
// to the program, until the service is known to hold the document (the row
// goes live, the version it replaces is marked deleted) or to lack it (the
// row is removed).
//
// A document keeps its unique id across the retries of its form: a second
// sending of the same id only stamps the row again, and the registry can
// tell a late store of the first sending from a second filing.
//
// Absent only when certain: a look-up that misses a document whose last
// sending is younger than MaxFilingWait leaves it pending, as the service
// may still be storing it. Rows whose patient row is gone are listed and
// kept, never looked up under another patient.
//
// User-interface thread only, over the main window's database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Carvelin.SQLIteDataBase.h"

namespace Carvelin {

// How long after its last sending a filing the service does not show may
// still be stored by it: the client gives up after its time-out (a minute
// by default), but a request the service has read goes on to the registry
// whatever became of the connection, behind queues and gateways whose own
// time-outs are minutes. An hour is far past all of them: a miss after it
// is an absence, a miss before it may be a filing still on its way.
inline constexpr double MaxFilingWait = 1.0 / 24;  // in days

// What a filing's answer says of its document.
enum class TFilingOutcome {
  Filed,     // the service holds it
  Refused,   // the service refused it: nothing stored
  Uncertain  // no readable answer: it may be stored, now or later
};

// What a look-up at the service found of a pending row.
enum class TLookUpResult {
  NotLookedUp,
  Found,
  Missing,
  FoundElsewhere  // under another patient: the row's patient is in doubt, it waits
};

// What the documents a look-up found (records with UniqueID, and
// CePatient when they name the looked-up patient) say of UniqueID.
template <class TFound>
TLookUpResult LookUpResult(const std::vector<TFound>& Found, std::string_view UniqueID) {
  TLookUpResult Result = TLookUpResult::Missing;
  for (const TFound& F : Found) {
    if (F.UniqueID != UniqueID) continue;
    if (F.CePatient) return TLookUpResult::Found;
    Result = TLookUpResult::FoundElsewhere;
  }
  return Result;
}

struct TPendingLookUp {
  TDocumentEnAttente Row;
  TLookUpResult Result = TLookUpResult::NotLookedUp;
};

class TFilingJournal {
 public:
  explicit TFilingJournal(TVaspoDatabase& Database) : FDatabase(Database) {}

  // Before a sending: the document's row, pending and stamped Now; a row
  // already pending under that id (a retry) is only stamped again.
  void Sending(TVaspoDocument Row, Vantrel::TDateTime Now);
  // The answer to a sending of UniqueID.
  void Answered(std::string_view UniqueID, TFilingOutcome Outcome);
  // The rows of Praticien waiting for a look-up, with what a look-up needs.
  std::vector<TPendingLookUp> Pending(int64_t Praticien);
  // Writes what a look-up found, row by row (a failing base stops there and
  // raises, what was written stays), and appends to Told each row the user
  // is to hear of: settled, missing, not yet found, or without a patient.
  void Settle(std::vector<TPendingLookUp>& Rows, Vantrel::TDateTime Now, std::vector<TPendingLookUp>& Told);

 private:
  TVaspoDatabase& FDatabase;
};

// What the user is told of the rows Told lists: one line each for the
// first MaxToldLines, then how many more; empty when there are none.
inline constexpr size_t MaxToldLines = 10;
std::string SettledText(const std::vector<TPendingLookUp>& Told);

}  // namespace Carvelin
