// The fate of a filing over random sequences: the filing journal on a real
// base, with the client core's rule for an "already known" answer, against
// a model of the service that stores, refuses, holds and stores late, and
// looks up. After every step the service and the base must agree.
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

// What the service holds under an id.
struct TEntry {
  int64_t Patient = 0;
  std::string Content;
};

// A sending the service holds back: stored or dropped before MaxFilingWait.
struct THeld {
  std::string UniqueId;
  int64_t Patient = 0;
  std::string Content;
  TDateTime Sent = 0;
  bool Stores = false;
};

// A form open on a patient: its content changes with each edit, its id is
// the one the journal gave it.
struct TForm {
  int64_t Patient = 0;
  int Number = 0, Version = 0;
  std::string UniqueId;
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
  int FForms = 0, FIds = 0;
  std::map<std::string, TTold> FTold;  // by id, the last thing the user was told
  std::set<std::string> FRows;         // the ids with a local row after the last step

  TDateTime Local() const { return Vantrel::UTCToLocal(FUTC); }

  void Step() {
    switch (Pick(12)) {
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
        Log("death");
        FForm.reset();
        FDB.Close();
        Open();
        return;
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
    if (H.Stores && !FService.contains(H.UniqueId)) FService[H.UniqueId] = {H.Patient, H.Content};
  }

  // The registry's entry of an id as a look-up reads it, for Patient: a
  // content stands for its bytes (the same content, the same bytes).
  static Talven::TDocumentDepose Entry(const std::string& Id, const TEntry& E, int64_t Patient) {
    return {Id, {}, E.Patient == Patient, "Approved", E.Content, int64_t(E.Content.size())};
  }

  void Ok() {
    if (!FForm) {
      FForm = TForm{FPatients[size_t(Pick(2))], ++FForms, 0, "2.25." + std::to_string(++FIds)};
    }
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
    const int Answer = Pick(8);
    static const char* const Names[] = {"fails before sending", "refused", "stored + OK",  "stored + unreadable",
                                        "stored + time-out",    "held, stores", "held, drops", "stored + OK"};
    Log("OK " + F.UniqueId + " (" + F.Content() + "): " + Names[Answer]);
    TFilingOutcome Outcome = TFilingOutcome::Refused;
    if (Answer >= 5 && Answer <= 6) {
      FHeld.push_back({F.UniqueId, F.Patient, F.Content(), FUTC, Answer == 5});
      Outcome = TFilingOutcome::Uncertain;
    } else if (Answer >= 2) {
      if (const auto Known = FService.find(F.UniqueId); Known != FService.end()) {
        Log("  already known");
        const bool This = Entry(F.UniqueId, Known->second, F.Patient).Holds(F.Content(), int64_t(F.Content().size()));
        Outcome = This ? TFilingOutcome::Filed : TFilingOutcome::Refused;
      } else {
        FService[F.UniqueId] = {F.Patient, F.Content()};
        Outcome = Answer == 2 || Answer == 7 ? TFilingOutcome::Filed : TFilingOutcome::Uncertain;
      }
    }
    const TRowFate Fate = TFilingJournal(FDB, FUTC).Answered(F.Patient, F.UniqueId, Outcome);
    const std::string Id = F.UniqueId;
    if (Fate == TRowFate::Filed) {
      FTold[Id] = TTold::Filed;
      const auto Held = FService.find(Id);
      if (Held == FService.end() || Held->second.Content != F.Content() || Held->second.Patient != F.Patient)
        Fail("told filed, the service does not hold " + F.Content() + " under " + Id);
      FForm.reset();
    } else {
      FTold[Id] = Fate == TRowFate::Removed ? TTold::Refused : TTold::Uncertain;
    }
  }

  void LogIn(bool LookUpsWork) {
    Log(std::string("login, look-ups ") + (LookUpsWork ? "answer" : "fail"));
    FForm.reset();  // a new session closes the record's forms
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
      if (L.Row.etat == EtatSupprime) FTold[L.Row.uniqueId] = TTold::Refused;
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

  void Check() {
    const auto Local = Rows();
    std::set<std::string> Now;
    for (const auto& [Id, Row] : Local) Now.insert(Id);
    for (const auto& [Id, E] : FService) {
      const auto [First, Last] = Local.equal_range(Id);
      const auto OfPatient = [Patient = E.Patient](const auto& R) { return R.second.Patient == Patient; };
      const auto Its = std::count_if(First, Last, OfPatient);
      if (Its != 1) {
        Fail("the service holds " + Id + " with " + std::to_string(Its) + " local row(s) of its patient");
        continue;
      }
      const TRow& Row = std::find_if(First, Last, OfPatient)->second;
      if (Row.Etat == EtatSupprime) Fail("the service holds " + Id + ", its row says deleted");
      if (FTold[Id] == TTold::Refused) Fail("the user was told " + Id + " was not filed, the service holds it");
    }
    for (const auto& [Id, Row] : Local) {
      if (Row.Etat != EtatDepose) continue;
      const auto E = FService.find(Id);
      if (E == FService.end() || E->second.Content != Row.Content)
        Fail("row " + Id + " says filed (" + Row.Content + "), the service does not hold that");
    }
    // A row goes only when the service can no longer hold its document.
    for (const std::string& Id : FRows) {
      if (Now.contains(Id)) continue;
      const bool InFlight =
          std::ranges::any_of(FHeld, [&](const THeld& H) { return H.UniqueId == Id && H.Stores; });
      if (InFlight || FService.contains(Id)) Fail("row " + Id + " removed while the service holds or may store it");
    }
    FRows = std::move(Now);
    std::map<std::string, int> Contents;
    for (const auto& [Id, E] : FService)
      if (++Contents[E.Content] > 1) Fail("the service holds " + E.Content + " twice");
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
