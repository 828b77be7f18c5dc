// The fate of a filing over random sequences: the filing journal on a real
// base, with the client core's rule for an "already known" answer, against
// a model of the service that stores, refuses, holds and stores late,
// looks up, and has entries replaced from elsewhere. A document is built
// with the time of its first sending in the run, which a death forgets;
// the bytes a row keeps are sent instead. After every step the service
// and the base must agree.
//
// A fixed set of seeds runs here; CARVELIN_FILING_SEEDS=N runs N more,
// from random seeds. A failure prints its seed and its steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "Carvelin.FilingJournal.h"
#include "FilingSequence.h"
#include "TestSupport.h"
#include "Talven.Carvelin.Types.h"
#include "Vantrel.DateTime.h"

namespace {

using namespace Carvelin;
using namespace FilingSequence;
using Vantrel::TDateTime;

// What the service holds under an id; replaced from elsewhere, it is no
// longer live.
struct TEntry {
  int64_t Patient = 0;
  std::string Content, Bytes;
  bool Live = true;
};

// A sending the service holds back: stored or dropped before MaxFilingWait.
struct THeld {
  std::string UniqueId;
  int64_t Patient = 0;
  std::string Content, Bytes;
  TDateTime Sent = 0;
  bool Stores = false;
};

// A form open on a patient: its content changes with each edit, its id is
// the one the journal gave it.
struct TForm {
  int64_t Patient = 0;
  int Number = 0, Version = 0;
  std::string UniqueId;
  bool Copied = false;  // the copy of a form filed in the other record
  std::string Content() const { return "form " + std::to_string(Number) + " v" + std::to_string(Version); }
};

enum class TTold { Nothing, Filed, Refused, Uncertain, Pending };

class TModel : TSequence {
 public:
  explicit TModel(uint32_t Seed) : TSequence(Seed) {}

  // Runs Steps random steps; empty when every check held, else the failure.
  std::string Run(int Steps) {
    for (int I = 0; I < Steps && FFailure.empty(); ++I) {
      Step();
      Check();
    }
    return Outcome();
  }

 private:
  TDateTime FUTC = 46000.5;  // the true time
  std::map<std::string, TEntry> FService;
  std::vector<THeld> FHeld;
  std::optional<TForm> FForm;
  std::optional<TForm> FLost;  // the form a death or a login closed: its document may be sent again
  int FForms = 0, FIds = 0;
  using TKey = std::pair<int64_t, std::string>;  // a patient and an id
  // The last thing the user was told of a row, and of which content.
  std::map<TKey, std::pair<TTold, std::string>> FTold;
  std::map<std::string, TDateTime> FBuilt;  // by id, the time its document is built with in this run
  // The bytes of the first sending of each row (by patient and id) while it lasts.
  std::map<std::pair<int64_t, std::string>, std::string> FFirstSent;
  std::set<TKey> FRows;  // the local rows after the last step

  TDateTime Local() const { return Vantrel::UTCToLocal(FUTC); }

  void Step() {
    switch (Pick(14)) {
      case 0:
      case 1:
      case 2:
        return Ok();
      case 3:
        if (FForm) {
          ++FForm->Version;
          Log("edit: " + FForm->Content());
        }
        return;
      case 4:
      case 5:
        return Release();
      case 6:
        return Death();
      case 12:
        return Replace();
      case 13:
        return SecondRecord();
      case 7:
      case 8:
        return LogIn(Pick(4) != 0);
      case 9:
        SetZone(1 - FZone);
        Log(std::string("zone ") + Zones[FZone]);
        return;
      default:
        return Wait(Pick(3) == 0 ? Hour * (1 + Pick(60) / 60.0) : Second * (1 + Pick(600)));
    }
  }

  // The program dies: its forms and what it built in memory are gone.
  void Death() {
    Log("death");
    Close();
    FBuilt.clear();
    FDB.Close();
    Open();
  }
  void Close() {
    if (FForm) FLost = FForm;
    FForm.reset();
  }

  // Time passes; the service stores or drops what it held before the bound.
  void Wait(TDateTime Span) {
    Log("wait " + std::to_string(int(Span / Second)) + " s");
    const TDateTime Until = FUTC + Span;
    while (const std::optional<size_t> Due = DueFirst(FHeld, Until)) Release(*Due);
    FUTC = Until;
  }

  void Release() {
    if (!FHeld.empty()) Release(size_t(Pick(int(FHeld.size()))));
  }
  void Release(size_t I) {
    const THeld H = FHeld[I];
    FHeld.erase(FHeld.begin() + long(I));
    Log("service " + std::string(H.Stores ? "stores" : "drops") + " held " + H.UniqueId);
    if (H.Stores && !FService.contains(H.UniqueId)) FService[H.UniqueId] = {H.Patient, H.Content, H.Bytes};
  }

  // Another professional replaces a document of the record: its entry is
  // deprecated.
  void Replace() {
    if (FService.empty()) return;
    auto E = std::next(FService.begin(), Pick(int(FService.size())));
    Log("replaced elsewhere: " + E->first);
    E->second.Live = false;
  }

  // The same document (one content, one id, as a document that names
  // itself) filed in the other patient's record.
  void SecondRecord() {
    if (!FForm || FForm->Copied) return;
    TForm Other = *FForm;
    Other.Patient = FPatients[FPatients[0] == Other.Patient ? 1 : 0];
    Other.Copied = true;
    Log("the same document for the other patient");
    FForm = Other;
    Ok();
  }

  // The registry's entry of an id as a look-up reads it, for Patient: a
  // content stands for its bytes (the same content, the same bytes).
  static Talven::TDocumentDepose Entry(const std::string& Id, const TEntry& E, int64_t Patient) {
    return {Id, {}, E.Patient == Patient, E.Live ? "Approved" : "Deprecated", E.Bytes, int64_t(E.Bytes.size())};
  }

  // The bytes a sending of the form's document carries: those its row
  // kept, else built now (with the time of the id's first sending in this
  // run) and kept before they go out.
  std::string Bytes(const TForm& F) {
    TFilingJournal Journal(FDB, FUTC);
    if (std::string Kept = Journal.Kept(F.Patient, F.UniqueId); !Kept.empty()) return Kept;
    const TDateTime Built = FBuilt.try_emplace(F.UniqueId, FUTC).first->second;
    std::string Made = F.Content() + " @" + std::to_string(int64_t(Built / Second));
    Journal.Keep(F.Patient, F.UniqueId, Made);
    return Made;
  }

  void Ok() {
    if (!FForm && FLost && Pick(2) == 0) {
      // The same document in a new form (a host sends the same file again).
      FForm = *FLost;
      FForm->UniqueId = "2.25." + std::to_string(++FIds);
      Log("the same document again, in a new form");
    }
    FLost.reset();
    if (!FForm) FForm = TForm{FPatients[size_t(Pick(2))], ++FForms, 0, "2.25." + std::to_string(++FIds)};
    TForm& F = *FForm;
    TVaspoDocument Row;
    Row.Patient = int32_t(F.Patient);
    Row.Praticien = int32_t(Praticien);
    Row.uniqueId = F.UniqueId;
    Row.titre = F.Content();
    Row.TypeDoc = "11488-4";
    Row.date = Local();
    Row.Contenu = F.Content();
    F.UniqueId = TFilingJournal(FDB, FUTC).Sending(Row, [this] { return "2.25." + std::to_string(++FIds); });
    const std::string Sent = Bytes(F);
    FTold[{F.Patient, F.UniqueId}] = {TTold::Nothing, F.Content()};
    const auto [First, New] = FFirstSent.try_emplace({F.Patient, F.UniqueId}, Sent);
    if (!New && First->second != Sent)
      Fail("a retry of " + F.UniqueId + " sends other bytes than the first sending of its row");
    const int Answer = Pick(10);
    static const char* const Names[] = {"fails before sending", "refused",      "stored + OK",
                                        "stored + unreadable",  "stored + time-out", "held, stores",
                                        "held, drops",          "stored + OK",  "held, stores, death before the answer",
                                        "held, drops, death before the answer"};
    Log("OK " + F.UniqueId + " (" + F.Content() + "): " + Names[Answer]);
    TFilingOutcome Outcome = TFilingOutcome::Refused;
    if (Answer >= 8) {
      FHeld.push_back({F.UniqueId, F.Patient, F.Content(), Sent, FUTC, Answer == 8});
      return Death();
    }
    if (Answer >= 5 && Answer <= 6) {
      FHeld.push_back({F.UniqueId, F.Patient, F.Content(), Sent, FUTC, Answer == 5});
      Outcome = TFilingOutcome::Uncertain;
    } else if (Answer >= 2) {
      if (const auto Known = FService.find(F.UniqueId); Known != FService.end()) {
        Log("  already known");
        const bool This = Entry(F.UniqueId, Known->second, F.Patient).Holds(Sent, int64_t(Sent.size()));
        Outcome = This ? TFilingOutcome::Filed : TFilingOutcome::Refused;
      } else {
        FService[F.UniqueId] = {F.Patient, F.Content(), Sent};
        Outcome = Answer == 2 || Answer == 7 ? TFilingOutcome::Filed : TFilingOutcome::Uncertain;
      }
    }
    const TRowFate Fate = TFilingJournal(FDB, FUTC).Answered(F.Patient, F.UniqueId, Outcome);
    const std::string Id = F.UniqueId;
    if (Fate == TRowFate::Filed) {
      FTold[{F.Patient, Id}] = {TTold::Filed, F.Content()};
      const auto Held = FService.find(Id);
      if (Held == FService.end() || Held->second.Content != F.Content() || Held->second.Patient != F.Patient)
        Fail("told filed, the service does not hold " + F.Content() + " under " + Id);
      FFirstSent.erase({F.Patient, Id});
      FForm.reset();
    } else {
      FTold[{F.Patient, Id}] = {Fate == TRowFate::Removed ? TTold::Refused : TTold::Uncertain, F.Content()};
      if (Fate == TRowFate::Removed) FFirstSent.erase({F.Patient, Id});
    }
  }

  void LogIn(bool LookUpsWork) {
    Log(std::string("login, look-ups ") + (LookUpsWork ? "answer" : "fail"));
    Close();  // a new session closes the record's forms
    std::vector<TPendingLookUp> Rows = TFilingJournal(FDB, FUTC).Pending(Praticien);
    for (TPendingLookUp& L : Rows) {
      if (!LookUpsWork || !L.Row.PatientConnu) continue;
      std::vector<Talven::TDocumentDepose> Found;
      if (const auto E = FService.find(L.Row.uniqueId); E != FService.end())
        Found.push_back(Entry(E->first, E->second, PatientOf(L.Row.INS)));
      L.Result = LookUpResult(Found, L.Row.uniqueId);
    }
    std::vector<TPendingLookUp> Told;
    TFilingJournal(FDB, FUTC).Settle(Rows, Told);
    for (const TPendingLookUp& L : Told)
      if (L.Row.etat == EtatSupprime) {
        FTold[{L.Row.Patient, L.Row.uniqueId}] = {TTold::Refused, L.Row.titre};
        FFirstSent.erase({L.Row.Patient, L.Row.uniqueId});
      } else if (L.Row.etat == EtatDepose) {
        FFirstSent.erase({L.Row.Patient, L.Row.uniqueId});
        if (FLost && FLost->Patient == L.Row.Patient && FLost->Content() == L.Row.titre)
          FLost.reset();  // told filed: the user sends it no more
      }
    // The service stores nothing later than the bound after its sending: a
    // look-up that answers after it leaves nothing pending.
    if (!LookUpsWork) return;
    Vantrel::TSQLite3Stmt S;
    FDB.Connection().PrepareSQL("SELECT uniqueId FROM Documents WHERE etat = 2 AND EnvoiUTC < ?", S);
    S.SetParamAsDateTime(1, FUTC - MaxFilingWait);
    while (S.Fetch()) Fail("row " + S.AsString(0) + " still pending after a look-up past the bound");
  }

  struct TRow {
    int64_t Patient;
    std::string Content;
    int Etat;
  };
  std::multimap<std::string, TRow> Rows() {
    std::multimap<std::string, TRow> Result;
    Vantrel::TSQLite3Stmt S;
    FDB.Connection().PrepareSQL("SELECT uniqueId, Patient, titre, etat FROM Documents", S);
    while (S.Fetch()) Result.insert({S.AsString(0), {S.AsInt64(1), S.AsString(2), int(S.AsInt64(3))}});
    return Result;
  }

  // A replaced entry is no longer the record's document: the checks of
  // what the service holds are of live entries.
  void Check() {
    const auto Local = Rows();
    std::set<TKey> Now;
    for (const auto& [Id, Row] : Local) Now.insert({Row.Patient, Id});
    for (const auto& [Id, E] : FService) {
      if (!E.Live) continue;
      const auto [First, Last] = Local.equal_range(Id);
      const auto OfPatient = [Patient = E.Patient](const auto& R) { return R.second.Patient == Patient; };
      const auto Its = std::count_if(First, Last, OfPatient);
      if (Its != 1) {
        Fail("the service holds " + Id + " with " + std::to_string(Its) + " local row(s) of its patient");
        continue;
      }
      const TRow& Row = std::find_if(First, Last, OfPatient)->second;
      if (Row.Etat == EtatSupprime) Fail("the service holds " + Id + ", its row says deleted");
      if (FTold[{E.Patient, Id}] == std::pair(TTold::Refused, E.Content))
        Fail("the user was told " + Id + " was not filed, the service holds it");
    }
    for (const auto& [Id, Row] : Local) {
      if (Row.Etat != EtatDepose) continue;
      const auto E = FService.find(Id);
      if (E == FService.end() || E->second.Content != Row.Content || E->second.Patient != Row.Patient)
        Fail("row " + Id + " says filed (" + Row.Content + "), the service does not hold that");
    }
    // A row goes only when the service can no longer hold its document.
    for (const TKey& Key : FRows) {
      if (Now.contains(Key)) continue;
      const auto& [Patient, Id] = Key;
      const bool InFlight = std::ranges::any_of(
          FHeld, [&Key](const THeld& H) { return H.UniqueId == Key.second && H.Patient == Key.first && H.Stores; });
      const auto E = FService.find(Id);
      if (InFlight || (E != FService.end() && E->second.Live && E->second.Patient == Patient))
        Fail("row " + Id + " removed while the service holds or may store it");
    }
    FRows = std::move(Now);
    std::map<TKey, int> Contents;
    for (const auto& [Id, E] : FService)
      if (E.Live && ++Contents[{E.Patient, E.Content}] > 1) Fail("the service holds " + E.Content + " twice");
  }
};

void RunSeed(uint32_t Seed) {
  TModel Model(Seed);
  const std::string Failure = Model.Run(150);
  EXPECT_EQ(Failure, "") << "seed " << Seed;
}

// The suite's seeds.
TEST(FilingModel, the_service_and_the_base_agree_over_random_sequences) {
  for (uint32_t Seed = 1; Seed <= 150; ++Seed) RunSeed(Seed);
}

// More, from random seeds, when asked.
TEST(FilingModel, more_seeds_when_asked) {
  const char* More = std::getenv("CARVELIN_FILING_SEEDS");
  if (!More) GTEST_SKIP() << "CARVELIN_FILING_SEEDS=N runs N more sequences";
  std::random_device Device;
  for (int I = 0; I < std::atoi(More); ++I) RunSeed(Device());
}

}  // namespace
