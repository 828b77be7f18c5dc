// The journal of the filings made from the windows (the add-document form
// and each file of a batch, the vaccination note, a replacement, the
// medical summary, the Covid-19 form): one Documents row per patient and
// unique id, written pending before the document is sent and kept, whatever
// happens to the program, until the service is known to hold the document
// (the row goes live, the version it replaces is marked deleted) or to lack
// it (the row is removed).
//
// A document's fate is what the service's record holds, never the answer to
// one of its sendings. A row sent once without a certain answer is settled
// only by a look-up: a later sending's refusal leaves it pending. A retry of
// the same content keeps the id, so that the registry can tell a late store
// of the first sending from a second filing; a content edited since takes a
// new id, and the earlier row waits for its look-up.
//
// Absent only when certain: a look-up that misses a document whose last
// sending is younger than MaxFilingWait leaves it pending, as the service
// may still be storing it. Times are UTC, so that no change of the local
// clock shortens that wait; a sending time ahead of the clock counts as now.
// A row carries the INS it was filed for: a row whose patient row is gone,
// or now holds another patient, is looked up and named by that INS (a row
// of an earlier version without one waits, named by none).
//
// User-interface thread only, over the main window's database.
#pragma once

#include <functional>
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

// What became of a row after an answer.
enum class TRowFate {
  Filed,
  Removed,
  Pending,        // the answer said nothing certain
  StillPending    // refused, but an earlier sending may still be stored
};

// What a look-up at the service found of a pending row.
enum class TLookUpResult {
  NotLookedUp,
  Found,
  Missing,
  FoundElsewhere  // under another patient only: a miss for this one, told apart while it waits
};

// What the documents a look-up found (records with UniqueID, CePatient
// when they name the looked-up patient, and Live() for an entry that is
// not deprecated or deleted) say of UniqueID.
template <class TFound>
TLookUpResult LookUpResult(const std::vector<TFound>& Found, std::string_view UniqueID) {
  TLookUpResult Result = TLookUpResult::Missing;
  for (const TFound& F : Found) {
    if (F.UniqueID != UniqueID) continue;
    if (!F.CePatient) Result = TLookUpResult::FoundElsewhere;
    else if (F.Live()) return TLookUpResult::Found;
  }
  return Result;
}

struct TPendingLookUp {
  TDocumentEnAttente Row;
  TLookUpResult Result = TLookUpResult::NotLookedUp;
};

class TFilingJournal {
 public:
  // NowUTC: the clock's time, in UTC.
  TFilingJournal(TVaspoDatabase& Database, Vantrel::TDateTime NowUTC) : FDatabase(Database), FNow(NowUTC) {}

  // Before a sending: the document's row (its Patient, uniqueId, Contenu, a
  // digest of what is sent, and the INS it goes to; empty: its patient
  // row's), pending and stamped now. A row pending for that patient with the
  // same Contenu (a retry) is stamped again and marked uncertain (an
  // earlier sending of it had no certain answer, or none at all), and its id
  // is the one to send under; another Contenu pending under that id (the form edited since
  // a sending whose fate is not known) makes the document take the id NewId
  // gives, with a row of its own. Answers the id the document goes under.
  std::string Sending(TVaspoDocument Row, const std::function<std::string()>& NewId);
  // Whether UniqueID waits for a look-up for Patient.
  bool IsPending(int64_t Patient, std::string_view UniqueID);
  // The document's bytes as the first sending of UniqueID for Patient sent
  // them, kept on its pending row (empty when none were): every retry of
  // that id sends them again, so that the registry sees one document.
  std::string Kept(int64_t Patient, std::string_view UniqueID);
  // Keeps Bytes on the pending row of Patient and UniqueID, with their
  // SHA-1 (hexadecimal, as the registry's hash) and size, before they go out.
  void Keep(int64_t Patient, std::string_view UniqueID, std::string_view Bytes);
  // The answer to a sending of UniqueID for Patient.
  TRowFate Answered(int64_t Patient, std::string_view UniqueID, TFilingOutcome Outcome);
  // The rows of Praticien waiting for a look-up, with what a look-up needs.
  std::vector<TPendingLookUp> Pending(int64_t Praticien);
  // Writes what a look-up found, row by row (a failing base stops there and
  // raises, what was written stays), and appends to Told each row the user
  // is to hear of: settled, missing, not yet found, or not looked up.
  void Settle(std::vector<TPendingLookUp>& Rows, std::vector<TPendingLookUp>& Told);

 private:
  TVaspoDatabase& FDatabase;
  const Vantrel::TDateTime FNow;
};

// What the user is told of the rows Told lists: one line each for the
// first MaxToldLines, then how many more; empty when there are none.
inline constexpr size_t MaxToldLines = 10;
std::string SettledText(const std::vector<TPendingLookUp>& Told);

}  // namespace Carvelin
