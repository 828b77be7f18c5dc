#include "Carvelin.FilingJournal.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Vantrel.DateTime.h"

namespace {

using namespace Carvelin;
using Vantrel::TDateTime;

TDateTime At(int H, int N = 0) {
  TDateTime V = 0;
  EXPECT_TRUE(Vantrel::TryEncodeDateTime({2025, 3, 15, H, N, 0, 0}, V));
  return V;
}

struct Journaled {
  TestSupport::TempDir Dir;
  TVaspoDatabase DB;
  TFilingJournal Journal{DB};
  TVaspoPatient Martin;
  Journaled() {
    DB.Init((Dir / "Carvelin2.db3").string());
    Martin.Nom = "MARTIN";
    Martin.Prenom = "Jean";
    Martin.INSN = "284057511204537";
    Martin.Praticien = 1;
    DB.SavePatient(Martin);
  }
  void Send(const std::string& Uid, TDateTime When, const std::string& Remplace = "") {
    TVaspoDocument D;
    D.Praticien = 1;
    D.Patient = int32_t(Martin.rowid);
    D.uniqueId = Uid;
    D.titre = "CR " + Uid;
    D.TypeDoc = "11488-4";
    D.date = At(0);
    D.Remplace = Remplace;
    Journal.Sending(D, When);
  }
  std::string Rows() {
    std::string Text;
    Vantrel::TSQLite3Stmt S;
    DB.Connection().PrepareSQL("SELECT uniqueId, etat FROM Documents ORDER BY rowid", S);
    while (S.Fetch()) Text += S.AsString(0) + "|" + S.AsString(1) + " ";
    return Text;
  }
};

// One row per id: a retry of the same document stamps its row again, and
// the bound runs from that last sending.
TEST(FilingJournal, a_retry_keeps_one_row_stamped_by_its_last_sending) {
  Journaled J;
  J.Send("2.25.1", At(9));
  J.Journal.Answered("2.25.1", TFilingOutcome::Uncertain);
  J.Send("2.25.1", At(11));
  EXPECT_EQ(J.Rows(), "2.25.1|2 ");
  auto Pending = J.Journal.Pending(1);
  ASSERT_EQ(Pending.size(), 1u);
  EXPECT_DOUBLE_EQ(Pending[0].Row.Envoi, At(11));
  Pending[0].Result = TLookUpResult::Missing;
  std::vector<TPendingLookUp> Told;
  J.Journal.Settle(Pending, At(11, 30), Told);  // missed half an hour after the retry
  EXPECT_EQ(J.Rows(), "2.25.1|2 ");
}

// The answer: filed goes live (the replaced version deleted), refused
// goes, uncertain stays pending.
TEST(FilingJournal, the_answer_settles_the_row) {
  const std::pair<TFilingOutcome, const char*> Cases[] = {
      {TFilingOutcome::Filed, "old|1 new|0 "},
      {TFilingOutcome::Refused, "old|0 "},
      {TFilingOutcome::Uncertain, "old|0 new|2 "},
  };
  for (const auto& [Outcome, Expected] : Cases) {
    Journaled J;
    J.Send("old", At(8));
    J.Journal.Answered("old", TFilingOutcome::Filed);
    J.Send("new", At(9), "old");
    J.Journal.Answered("new", Outcome);
    EXPECT_EQ(J.Rows(), Expected) << int(Outcome);
  }
}

// What a look-up found, row by row: absent only once the bound is past,
// and a row whose patient row is gone is listed, kept and never settled.
TEST(FilingJournal, a_look_up_settles_only_what_is_certain) {
  struct TCase {
    const char* Name;
    TLookUpResult Result;
    TDateTime Now;
    const char* Rows;
    const char* Told;  // the line's end, "" when not told
  };
  const TDateTime Sent = At(9);
  const TCase Cases[] = {
      {"found", TLookUpResult::Found, At(9, 5), "u|0 ", " : bien déposé sur le DMP"},
      {"missed while the service may be storing it", TLookUpResult::Missing, At(9, 59), "u|2 ",
       " : pas encore trouvé sur le DMP, vérifié à nouveau plus tard"},
      {"missed past the bound", TLookUpResult::Missing, At(10, 1), "",
       " : absent du DMP, retiré de la base locale"},
      {"found under another patient", TLookUpResult::FoundElsewhere, At(12), "u|2 ",
       " : trouvé sur le DMP pour un autre patient, laissé en attente"},
      {"not looked up", TLookUpResult::NotLookedUp, At(12), "u|2 ", ""},
  };
  for (const TCase& C : Cases) {
    Journaled J;
    J.Send("u", Sent);
    auto Rows = J.Journal.Pending(1);
    ASSERT_EQ(Rows.size(), 1u);
    Rows[0].Result = C.Result;
    std::vector<TPendingLookUp> Told;
    J.Journal.Settle(Rows, C.Now, Told);
    EXPECT_EQ(J.Rows(), C.Rows) << C.Name;
    const std::string Text = SettledText(Told);
    if (*C.Told == 0) {
      EXPECT_EQ(Text, "") << C.Name;
      continue;
    }
    EXPECT_EQ(Text, "Dépôts non confirmés, vérifiés auprès du DMP :\n- « CR u » du 15/03/2025, patient MARTIN Jean" +
                        std::string(C.Told))
        << C.Name;
  }

  // The patient row deleted by another program: the row is listed without
  // a patient, and even found it stays pending.
  Journaled J;
  J.Send("orphan", Sent);
  J.DB.Connection().ExecSQL("DELETE FROM Patients");
  auto Rows = J.Journal.Pending(1);
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_FALSE(Rows[0].Row.PatientConnu);
  EXPECT_EQ(Rows[0].Row.INS, "");
  Rows[0].Result = TLookUpResult::Found;
  std::vector<TPendingLookUp> Told;
  J.Journal.Settle(Rows, At(12), Told);
  EXPECT_EQ(J.Rows(), "orphan|2 ");
  EXPECT_EQ(SettledText(Told), "Dépôts non confirmés, vérifiés auprès du DMP :\n- « CR orphan » du 15/03/2025, "
                               "patient absent de la base locale : non vérifié, laissé en attente");
}

// Many rows make a summary of the first ones, not a box past the screen.
TEST(FilingJournal, the_text_is_bounded) {
  std::vector<TPendingLookUp> Told(MaxToldLines + 15);
  for (TPendingLookUp& L : Told) L.Row.etat = EtatDepose;
  const std::string Text = SettledText(Told);
  EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), long(MaxToldLines + 1));
  EXPECT_TRUE(Text.ends_with("\n… et 15 autre(s) dépôt(s)")) << Text;
}

}  // namespace
