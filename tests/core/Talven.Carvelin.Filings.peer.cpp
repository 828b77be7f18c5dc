// The fate of a window's filing over random sequences, end to end: the
// filing journal on a real base and the real client core (a SoftHSM2 CPS
// card) filing into the national-service simulator and looking its registry
// up, as the main window's filings and its login's settling run them. The
// simulator is scripted to answer each sending one way: stored and answered,
// stored with an unreadable answer, stored with no answer in time, held and
// then stored or refused, refused, or already known with a look-up that
// fails; a sending may also fail before it goes out. Between sendings the
// form is edited, the program dies (the base opened again, the core made
// anew), the user logs in (look-ups that answer or fail), the time zone
// moves an hour either way or the clock is set back an hour, and in some
// sequences a second record is filed with the same document. Time is the
// test's: the journal runs on a clock the test moves, and the simulator
// stores or refuses each held sending before that clock is an hour past it.
//
// After every step the simulator's own list of what it holds is the truth:
// - every document it holds has exactly one local row, for its patient,
//   filed or pending;
// - no row says filed, nor is the user told so, for a document or a content
//   it does not hold;
// - no row goes while it holds the document or a held sending may store it;
// - it never holds one form's content twice;
// - the user is never left told "refused" for a document it holds.
//
// A fixed set of seeds runs here; CARVELIN_FILING_SIM_SEEDS=N runs N more,
// from random seeds. A failure prints its seed and its steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "CpsToken.h"
#include "FilingSequence.h"
#include "SimulatorTest.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Filings.h"
#include "Talven.Carvelin.Objects.h"
#include "TestSupport.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.SOAP.h"

namespace {

using namespace Talven;
using Carvelin::MaxFilingWait;
using Carvelin::TPendingLookUp;
using namespace FilingSequence;
using TestSupport::TCpsToken;
using Vantrel::TDateTime;

constexpr std::string_view InstanceOID = "2.25.329800735698586629295641978511506172918";
constexpr std::string_view Provide = "ProvideAndRegisterDocumentSetRequest";

// How the simulator is to answer the next sending.
enum class TAnswer { StoredOk, Unreadable, TimeOut, HeldStores, HeldRefused, Refused, KnownLookUpFails, NotSent };
constexpr const char* AnswerNames[] = {"stored + OK",      "stored + unreadable", "stored + time-out",
                                       "held, then stored", "held, then refused", "refused",
                                       "a look-up of a known id fails", "fails before sending"};

// A sending the simulator holds; the list of them keeps the simulator's
// order, so that a place in it names the one to let go.
struct THeld {
  int64_t Patient = 0;
  std::string UniqueId;
  TDateTime Sent = 0;  // on the true clock
  bool Stores = false;
};

// A form open on a patient: its content changes with each edit, its id is
// the one the journal gave it.
struct TForm {
  int64_t Patient = 0;
  int Number = 0, Version = 0;
  std::string UniqueId;
  bool Copy = false;  // another record's document, under its id
  std::string Title() const { return "Compte rendu " + std::to_string(Number) + " v" + std::to_string(Version); }
};

enum class TTold { Nothing, Filed, Refused, Uncertain };

// What the simulator holds of one document.
struct TStored {
  std::string UniqueId, INS, Status, Title;
};

using TKey = std::pair<int64_t, std::string>;  // patient row, unique id

class TFilings : TSequence {
 public:
  TFilings(uint32_t Seed, SimTest::TSimulator& Sim) : TSequence(Seed), FSim(Sim), FSameDocument(Seed % 3 == 0) {
    StartCore();
  }

  // Runs Steps random steps; empty when every check held, else the failure.
  std::string Run(int Steps) {
    for (int I = 0; I < Steps && FFailure.empty(); ++I) {
      Step();
      if (FFailure.empty()) Check();
    }
    // What the simulator still holds is answered before the next sequence.
    while (!FHeld.empty()) Release(0);
    return Outcome();
  }

 private:
  SimTest::TSimulator& FSim;
  const bool FSameDocument;  // a second record may be filed with the same document
  std::shared_ptr<TCarvelin> FRoot;
  std::shared_ptr<IVaspoCPS> FCPS;
  std::map<int64_t, std::shared_ptr<IDossierMedical>> FDossiers;
  TDateTime FUTC = 46000.5;  // the true time
  TDateTime FOffset = 0;     // the program's clock against it
  std::vector<THeld> FHeld;  // in the order the simulator holds them
  std::optional<TForm> FForm, FLastSent;
  int FForms = 0;
  std::map<TKey, TTold> FTold;  // the last thing the user was told of each row
  std::set<TKey> FRows;         // the rows after the last step

  // The program's clock, local time, as the main window's.
  Carvelin::TFilingJournal Journal() { return FilingJournal(FDB, Vantrel::UTCToLocal(FUTC + FOffset)); }

  // A new core with the card's session, as a new start of the program (or
  // after a call given up, whose abort holds for the core's life).
  void StartCore() {
    FDossiers.clear();
    FCPS.reset();
    FRoot = TCarvelin::Create();
    FRoot->SetInstanceOID(InstanceOID);
    int Count = 0;
    if (FRoot->SetCryptoLib(TCpsToken::SoftHSM()) != ERR_OK || FRoot->GetCPS(0, FCPS) != ERR_OK ||
        FCPS->SetCode("1234") != ERR_OK || FCPS->GetActivites(Count) != ERR_OK)
      Fail("the card's session did not open: " + FRoot->GetErrDetail());
  }
  std::shared_ptr<IDossierMedical> Dossier(int64_t Patient) {
    std::shared_ptr<IDossierMedical>& D = FDossiers[Patient];
    if (!D && FCPS->DossierExiste(FINSOf[Patient], 'T', D) != ERR_OK) Fail("record not opened: " + FRoot->GetErrDetail());
    return D;
  }

  void Step() {
    switch (Pick(14)) {
      case 0:
      case 1:
      case 2:
      case 3:
        return Ok();
      case 4:
        if (FForm) {
          ++FForm->Version;
          Log("edit: " + FForm->Title());
        }
        return;
      case 5:
      case 6:
        return Release();
      case 7:
        Log("death");
        FForm.reset();
        FDB.Close();
        Open();
        return StartCore();
      case 8:
      case 9:
        return LogIn(Pick(4) != 0);
      case 10:
        SetZone(1 - FZone);
        Log(std::string("zone ") + Zones[FZone]);
        return;
      case 11:
        if (FOffset == 0) {
          FOffset = -Hour;
          Log("clock set back 1 h");
        }
        return;
      default:
        return Wait(Pick(3) == 0 ? Hour * (1 + Pick(60) / 60.0) : Second * (1 + Pick(600)));
    }
  }

  // ---- the simulator ----

  void Rules(const std::string& Rules) { FSim.SetRules(Rules); }
  size_t Held() const {
    static const std::regex Count(R"re("held": (\d+))re");
    std::smatch M;
    const std::string Health = FSim.Control("GET", "/health");
    return std::regex_search(Health, M, Count) ? std::stoul(M[1].str()) : 0;
  }
  size_t Sendings() const {
    size_t N = 0;
    for (const std::string& E : FSim.Log())
      if (E.find(Provide) != std::string::npos) ++N;
    return N;
  }
  void WaitUntil(const std::function<bool()>& Done, const char* What) {
    if (!TestSupport::WaitFor(Done)) Fail(std::string("the simulator never ") + What);
  }
  std::vector<TStored> Stored() const {
    static const std::regex Entry(
        R"re(\{"unique_id": "([^"]*)", "ins": "([^"]*)", "status": "([^"]*)", "title": "([^"]*)")re");
    const std::string Answer = FSim.Control("GET", "/documents/filed");
    std::vector<TStored> Found;
    for (auto M = std::sregex_iterator(Answer.begin(), Answer.end(), Entry); M != std::sregex_iterator(); ++M)
      Found.push_back({(*M)[1].str(), (*M)[2].str(), (*M)[3].str(), (*M)[4].str()});
    return Found;
  }

  // Time passes; the simulator stores or refuses what it held before the bound.
  void Wait(TDateTime Span) {
    Log("wait " + std::to_string(int(Span / Second)) + " s");
    const TDateTime Until = FUTC + Span;
    while (const std::optional<size_t> Due = FFailure.empty() ? DueFirst(FHeld, Until) : std::nullopt) Release(*Due);
    FUTC = Until;
  }
  void Release() {
    if (!FHeld.empty()) Release(size_t(Pick(int(FHeld.size()))));
  }
  void Release(size_t I) {
    const THeld H = FHeld[I];
    FHeld.erase(FHeld.begin() + long(I));
    Log("the simulator lets held " + H.UniqueId + (H.Stores ? " go on" : " be refused"));
    const size_t Before = Sendings();
    FSim.Control("POST", "/rules/release", "{\"index\": " + std::to_string(I) + "}");
    WaitUntil([&] { return Sendings() > Before; }, "answered a released sending");
  }

  // ---- the window ----

  TProprietesDocument Props(const TForm& F) const {
    TProprietesDocument P;
    P.Titre = F.Title();
    P.Document = {"%PDF-1.4 " + F.Title(), TTypeMime::ApplicationPDF};
    P.PatientId = std::to_string(F.Patient);
    P.TypeDocument = "11488-4";
    P.DateDocument = "01/03/2025 10:30";
    P.CadreExercice = "AMBULATOIRE";
    P.UniqueID = F.UniqueId;
    return P;
  }

  TForm NewForm() {
    // The document last sent, under its id, for the other record.
    if (FSameDocument && FLastSent && Pick(2) == 0) {
      TForm F = *std::exchange(FLastSent, std::nullopt);
      F.Patient = F.Patient == FPatients[0] ? FPatients[1] : FPatients[0];
      F.Copy = true;
      Log("the same document for the other record");
      return F;
    }
    return TForm{FPatients[size_t(Pick(2))], ++FForms, 0, {}};
  }

  void Ok() {
    if (!FForm) FForm = NewForm();
    TForm& F = *FForm;
    TProprietesDocument Prop = Props(F);
    if (Prop.UniqueID.empty()) Prop.UniqueID = Objects::FilingUniqueID(Prop);
    // The row first, as the window writes it once the job is accepted.
    Carvelin::TVaspoDocument Row;
    Row.Patient = int32_t(F.Patient);
    Row.Praticien = int32_t(Praticien);
    Row.uniqueId = Prop.UniqueID;
    Row.titre = Prop.Titre;
    Row.TypeDoc = Prop.TypeDocument;
    Row.date = Vantrel::UTCToLocal(FUTC + FOffset);
    Row.Contenu = FilingContent(Prop, Prop.Titre);
    F.UniqueId = Prop.UniqueID = Journal().Sending(Row, [] { return Vantrel::NewOIDUUID(); });
    const auto Answer = TAnswer(Pick(8));
    Log("OK " + F.UniqueId + " (" + F.Title() + ", patient " + std::to_string(F.Patient) + "): " +
        AnswerNames[int(Answer)]);
    const int Error = Send(F, Prop, Answer);
    Carvelin::TFilingJournal Answered = Journal();
    const int Told = SettleAnswer(Answered, F.Patient, F.UniqueId, Error);
    Log("  told " + std::to_string(Told));
    const TKey Key{F.Patient, F.UniqueId};
    if (!F.Copy) FLastSent = F;
    if (Told == ERR_OK) {
      FTold[Key] = TTold::Filed;
      if (!std::ranges::any_of(Stored(), [&](const TStored& S) {
            return S.UniqueId == F.UniqueId && S.INS == FINSOf[F.Patient] && S.Title == F.Title();
          }))
        Fail("told filed, the simulator does not hold " + F.Title() + " under " + F.UniqueId);
      FForm.reset();
    } else {
      FTold[Key] = Told == ERR_DEPOT_INCERTAIN || Told == ERR_DEPOT_EN_ATTENTE || Told == ERR_EXCEPTION
                       ? TTold::Uncertain
                       : TTold::Refused;
    }
  }

  // The sending of Prop answered as Answer: the core's code.
  int Send(const TForm& F, const TProprietesDocument& Prop, TAnswer Answer) {
    if (Answer == TAnswer::NotSent) return ERR_CONNEXION;
    const std::shared_ptr<IDossierMedical> D = Dossier(F.Patient);
    if (!D) return ERR_CONNEXION;
    static const std::string Repository = R"({"match": {"service": "repository"}, "times": 1, )";
    switch (Answer) {
      case TAnswer::Unreadable: Rules("[" + Repository + R"("garbled": true}])"); break;
      case TAnswer::TimeOut: Rules("[" + Repository + R"("trickle_ms": 200}])"); break;
      case TAnswer::HeldStores: Rules("[" + Repository + R"("hold": true}])"); break;
      case TAnswer::HeldRefused: Rules("[" + Repository + R"("hold": true, "soap_fault": {"reason": "Refus"}}])"); break;
      case TAnswer::Refused: Rules("[" + Repository + R"("soap_fault": {"reason": "Refus"}}])"); break;
      case TAnswer::KnownLookUpFails:
        Rules(R"([{"match": {"service": "registry"}, "times": 1, "soap_fault": {"reason": "Indisponible"}}])");
        break;
      default: break;
    }
    const bool GivenUp = Answer == TAnswer::TimeOut || Answer == TAnswer::HeldStores || Answer == TAnswer::HeldRefused;
    const size_t HeldBefore = FHeld.size(), SentBefore = GivenUp ? Sendings() : 0;
    int Error = ERR_GENERAL;
    std::string Filed;
    std::thread Job([&] { Error = D->AddDocument(Prop, Filed); });
    if (GivenUp) {
      // No answer in time: the core gives the call up.
      if (Answer == TAnswer::TimeOut)
        WaitUntil([&] { return Sendings() > SentBefore; }, "read the sending");
      else
        WaitUntil([&] { return Held() > HeldBefore; }, "held the sending");
      FRoot->AbortCalls();
    }
    Job.join();
    Rules("[]");
    if (Answer == TAnswer::HeldStores || Answer == TAnswer::HeldRefused)
      FHeld.push_back({F.Patient, F.UniqueId, FUTC, Answer == TAnswer::HeldStores});
    if (GivenUp) StartCore();
    Log("  the core answers " + std::to_string(Error));
    return Error;
  }

  // The login's settling of the rows still pending.
  void LogIn(bool LookUpsWork) {
    Log(std::string("login, look-ups ") + (LookUpsWork ? "answer" : "fail"));
    FForm.reset();  // a new session closes the record's forms
    std::vector<TPendingLookUp> Rows = Journal().Pending(Praticien);
    if (Rows.empty()) return;
    if (!LookUpsWork) Rules(R"([{"match": {"service": "registry"}, "soap_fault": {"reason": "Indisponible"}}])");
    LookUpPending(*FCPS, PendingRecords(Rows, [](std::string&) { return 'T'; }), Rows);
    Rules("[]");
    std::vector<TPendingLookUp> Told;
    Journal().Settle(Rows, Told);
    for (const TPendingLookUp& L : Told) {
      Log("  " + L.Row.uniqueId + ": etat " + std::to_string(L.Row.etat));
      if (L.Row.etat == Carvelin::EtatSupprime) FTold[{L.Row.Patient, L.Row.uniqueId}] = TTold::Refused;
    }
  }

  // ---- the checks ----

  struct TRow {
    std::string Title;
    int Etat;
  };
  std::multimap<TKey, TRow> Rows() {
    std::multimap<TKey, TRow> Result;
    Vantrel::TSQLite3Stmt S;
    FDB.Connection().PrepareSQL("SELECT Patient, uniqueId, titre, etat FROM Documents", S);
    while (S.Fetch()) Result.insert({{S.AsInt64(0), S.AsString(1)}, {S.AsString(2), int(S.AsInt64(3))}});
    return Result;
  }
  void Check() {
    const auto Local = Rows();
    const std::vector<TStored> Service = Stored();
    std::set<TKey> Now;
    for (const auto& [Key, Row] : Local) Now.insert(Key);
    std::map<std::string, int> Contents;
    for (const TStored& S : Service) {
      const TKey Key{PatientOf(S.INS), S.UniqueId};
      const std::string Named = S.UniqueId + " (" + S.Title + ") for " + S.INS;
      if (++Contents[S.INS + " " + S.Title] > 1) Fail("the simulator holds " + S.Title + " twice for " + S.INS);
      if (S.Status != "Approved") continue;
      const auto [First, Last] = Local.equal_range(Key);
      const auto Its = std::distance(First, Last);
      if (Its != 1) {
        Fail("the simulator holds " + Named + ", with " + std::to_string(Its) + " local row(s) of its patient");
        continue;
      }
      if (First->second.Etat == Carvelin::EtatSupprime) Fail("the simulator holds " + Named + ", its row says deleted");
      if (FTold[Key] == TTold::Refused) Fail("the user was told " + Named + " was not filed, the simulator holds it");
    }
    for (const auto& Entry : Local) {
      const TKey& Key = Entry.first;
      const TRow& Row = Entry.second;
      if (Row.Etat != Carvelin::EtatDepose) continue;
      const bool Held = std::ranges::any_of(Service, [&](const TStored& S) {
        return S.UniqueId == Key.second && S.INS == FINSOf[Key.first] && S.Title == Row.Title;
      });
      if (!Held) Fail("row " + Key.second + " says filed (" + Row.Title + "), the simulator does not hold that");
    }
    // A row goes only when the service can no longer hold its document.
    for (const TKey& Key : FRows) {
      if (Now.contains(Key)) continue;
      const bool MayStore = std::ranges::any_of(
          FHeld, [&](const THeld& H) { return H.Stores && H.Patient == Key.first && H.UniqueId == Key.second; });
      const bool Holds = std::ranges::any_of(
          Service, [&](const TStored& S) { return S.UniqueId == Key.second && S.INS == FINSOf[Key.first]; });
      if (MayStore || Holds) Fail("row " + Key.second + " removed while the simulator holds or may store it");
    }
    FRows = std::move(Now);
  }
};

class FilingSequences : public SimTest::TSimulatorTest {
 protected:
  void SetUp() override {
    SimTest::TSimulatorTest::SetUp();
    Token = std::make_unique<TCpsToken>();
  }
  void TearDown() override {
    Token.reset();
    SimTest::TSimulatorTest::TearDown();
  }

  void RunSeed(uint32_t Seed) {
    Sim->Reset();
    std::string Failure;
    {
      TFilings Sequence(Seed, *Sim);
      Failure = Sequence.Run(Steps);
    }
    EXPECT_EQ(Failure, "") << "seed " << Seed;
  }

  static constexpr int Steps = 40;
  std::unique_ptr<TCpsToken> Token;
};

// The suite's seeds.
TEST_F(FilingSequences, the_simulator_and_the_base_agree_over_random_sequences) {
  for (const uint32_t Seed : {1u, 2u, 4u, 8u, 9u, 14u, 17u, 22u}) RunSeed(Seed);
}

// More, from random seeds, when asked.
TEST_F(FilingSequences, more_seeds_when_asked) {
  const char* More = std::getenv("CARVELIN_FILING_SIM_SEEDS");
  if (!More) GTEST_SKIP() << "CARVELIN_FILING_SIM_SEEDS=N runs N more sequences";
  std::random_device Device;
  for (int I = 0; I < std::atoi(More); ++I) RunSeed(Device());
}

}  // namespace
