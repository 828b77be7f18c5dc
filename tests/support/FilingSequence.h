// The common ground of the tests that run random sequences of filings over
// a real local base: the seed's choices, the steps as written, the first
// failure, the time zone (two zones an hour apart, as the spring clock
// change moves local time) and the base with two patients of the
// simulator's seed. A sequence derives from TSequence and writes its steps
// and checks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Carvelin.FilingJournal.h"
#include "Carvelin.SQLIteDataBase.h"
#include "TestSupport.h"
#include "Vantrel.DateTime.h"

namespace FilingSequence {

inline constexpr Vantrel::TDateTime Second = 1.0 / 86400, Hour = 1.0 / 24;
inline constexpr int64_t Praticien = 1;
inline constexpr const char* Zones[] = {"CET-1", "CEST-2"};

// Of the sendings a service holds (each with its Sent time), the earliest
// whose MaxFilingWait is over at Until: the service answers it before time
// passes on. None when none is due.
template <class THeld>
std::optional<size_t> DueFirst(const std::vector<THeld>& Held, Vantrel::TDateTime Until) {
  const auto First =
      std::min_element(Held.begin(), Held.end(), [](const THeld& A, const THeld& B) { return A.Sent < B.Sent; });
  if (First == Held.end() || First->Sent + Carvelin::MaxFilingWait > Until) return std::nullopt;
  return size_t(First - Held.begin());
}

class TSequence {
 protected:
  explicit TSequence(uint32_t Seed) : FRandom(Seed) {
    Open();
    for (const char* INS : {"284057511204537", "288125935020866"}) {
      Carvelin::TVaspoPatient P;
      P.Nom = "PATIENT";
      P.Prenom = INS;
      P.INSN = INS;
      P.Praticien = int32_t(Praticien);
      FDB.SavePatient(P);
      FPatients.push_back(P.rowid);
      FINSOf[P.rowid] = INS;
    }
    SetZone(0);
  }
  ~TSequence() {
    unsetenv("TZ");
    tzset();
  }

  // The base as the program opens it; the test's own file need not reach
  // the disk at each write (a death here is the program's, not the system's).
  void Open() {
    FDB.Init((FDir / "Carvelin2.db3").string());
    FDB.Connection().ExecSQL("PRAGMA synchronous = OFF");
  }
  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRandom); }
  void Log(const std::string& Text) { FSteps += "\n  " + Text; }
  void Fail(const std::string& Text) {
    if (FFailure.empty()) FFailure = Text;
  }
  void SetZone(int Zone) {
    FZone = Zone;
    setenv("TZ", Zones[Zone], 1);
    tzset();
  }
  // The local patient row of INS; 0 for none.
  int64_t PatientOf(const std::string& INS) const {
    for (const auto& [Row, Its] : FINSOf)
      if (Its == INS) return Row;
    return 0;
  }
  // Empty when every check held, else the failure and the steps.
  std::string Outcome() const { return FFailure.empty() ? std::string() : FFailure + "\nsteps:" + FSteps; }

  TestSupport::TempDir FDir;
  Carvelin::TVaspoDatabase FDB;
  std::mt19937 FRandom;
  std::vector<int64_t> FPatients;
  std::map<int64_t, std::string> FINSOf;  // each patient row's INS
  int FZone = 0;
  std::string FSteps, FFailure;
};

}  // namespace FilingSequence
