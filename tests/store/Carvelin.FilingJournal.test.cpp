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
  TVaspoPatient Martin, Faure;
  Journaled() {
    DB.Init((Dir / "Carvelin2.db3").string());
    Martin.Nom = "MARTIN";
    Martin.Prenom = "Jean";
    Martin.INSN = "284057511204537";
    Martin.Praticien = 1;
    DB.SavePatient(Martin);
    Faure.Nom = "FAURE";
    Faure.Prenom = "Elodie";
    Faure.INSN = "288125935020866";
    Faure.Praticien = 1;
    DB.SavePatient(Faure);
  }
  // A sending of Uid (its content Contenu, by default the id's own) at
  // When (UTC); the id it went under.
  std::string Send(const std::string& Uid, TDateTime When, const std::string& Remplace = "",
                   std::string Contenu = "", const TVaspoPatient* For = nullptr) {
    TVaspoDocument D;
    D.Praticien = 1;
    D.Patient = int32_t((For ? *For : Martin).rowid);
    D.uniqueId = Uid;
    D.titre = "CR " + Uid;
    D.TypeDoc = "11488-4";
    D.date = At(0);
    D.Remplace = Remplace;
    D.Contenu = Contenu.empty() ? Uid : Contenu;
    return TFilingJournal(DB, When).Sending(D, [Uid] { return Uid + ".new"; });
  }
  TRowFate Answer(const std::string& Uid, TFilingOutcome Outcome, const TVaspoPatient* For = nullptr) {
    return TFilingJournal(DB, At(12)).Answered((For ? *For : Martin).rowid, Uid, Outcome);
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
  J.Answer("2.25.1", TFilingOutcome::Uncertain);
  EXPECT_EQ(J.Send("2.25.1", At(11)), "2.25.1");
  EXPECT_EQ(J.Rows(), "2.25.1|2 ");
  auto Pending = TFilingJournal(J.DB, At(11, 30)).Pending(1);
  ASSERT_EQ(Pending.size(), 1u);
  EXPECT_DOUBLE_EQ(Pending[0].Row.EnvoiUTC, At(11));
  Pending[0].Result = TLookUpResult::Missing;
  std::vector<TPendingLookUp> Told;
  TFilingJournal(J.DB, At(11, 30)).Settle(Pending, Told);  // missed half an hour after the retry
  EXPECT_EQ(J.Rows(), "2.25.1|2 ");
}

// Which id a sending goes under: an edited content pending under the id
// takes a new one, and the earlier row waits; the same content pending for
// the patient under any id (the edit undone, a host's second request for
// the same file) goes under that id again; another patient's row of the
// same id is no concern of this one.
TEST(FilingJournal, an_edited_content_takes_a_new_id_the_same_content_its_old_one) {
  Journaled J;
  J.Send("u", At(9), "", "lot AAA");
  J.Answer("u", TFilingOutcome::Uncertain);
  EXPECT_EQ(J.Send("u", At(9, 5), "", "lot BBB"), "u.new");
  EXPECT_EQ(J.Rows(), "u|2 u.new|2 ");
  EXPECT_EQ(J.Send("u.new", At(9, 6), "", "lot AAA"), "u");
  EXPECT_EQ(J.Send("other", At(9, 7), "", "lot BBB"), "u.new");
  EXPECT_EQ(J.Send("u", At(9, 8), "", "lot AAA", &J.Faure), "u");
  EXPECT_EQ(J.Rows(), "u|2 u.new|2 u|2 ");
  EXPECT_EQ(J.Answer("u", TFilingOutcome::Filed, &J.Faure), TRowFate::Filed);
  EXPECT_EQ(J.Rows(), "u|2 u.new|2 u|0 ");
}

// A refusal removes a row only when no sending of it may be stored: once
// an answer was uncertain, a later refusal (a fault, an "already known"
// that is not this document, a failure before sending) leaves it pending.
TEST(FilingJournal, a_refusal_after_an_uncertain_answer_leaves_the_row_pending) {
  Journaled J;
  J.Send("u", At(9));
  EXPECT_EQ(J.Answer("u", TFilingOutcome::Uncertain), TRowFate::Pending);
  J.Send("u", At(9, 5));
  EXPECT_EQ(J.Answer("u", TFilingOutcome::Refused), TRowFate::StillPending);
  EXPECT_EQ(J.Rows(), "u|2 ");
  J.Send("v", At(9));
  EXPECT_EQ(J.Answer("v", TFilingOutcome::Refused), TRowFate::Removed);
  EXPECT_EQ(J.Rows(), "u|2 ");
}

// A document that names itself, filed here and sent again under its id:
// the pair (patient, id) keeps its one row, filed, whatever the answer.
TEST(FilingJournal, a_document_filed_here_sent_again_keeps_its_one_row) {
  for (const TFilingOutcome Outcome : {TFilingOutcome::Filed, TFilingOutcome::Refused, TFilingOutcome::Uncertain}) {
    Journaled J;
    J.Send("cda", At(9));
    J.Answer("cda", TFilingOutcome::Filed);
    EXPECT_EQ(J.Send("cda", At(10)), "cda");
    J.Answer("cda", Outcome);
    EXPECT_EQ(J.Rows(), "cda|0 ") << int(Outcome);
  }
}

// Times are UTC: a change of the local clock does not shorten the wait; a
// sending time ahead of the clock counts as now, as does none (a row of an
// earlier version), and the wait starts from there.
TEST(FilingJournal, the_wait_runs_in_utc_from_no_later_than_now) {
  Journaled J;
  J.Send("ahead", At(15));
  J.Send("none", At(9));
  J.DB.Connection().ExecSQL("UPDATE Documents SET EnvoiUTC = NULL WHERE uniqueId = 'none'");
  for (const TDateTime Now : {At(10), At(10, 59), At(11, 1)}) {
    auto Rows = TFilingJournal(J.DB, Now).Pending(1);
    for (TPendingLookUp& L : Rows) L.Result = TLookUpResult::Missing;
    std::vector<TPendingLookUp> Told;
    TFilingJournal(J.DB, Now).Settle(Rows, Told);
    EXPECT_EQ(J.Rows(), Now < At(11) ? "ahead|2 none|2 " : "") << Vantrel::FormatDateTime("hh:nn", Now);
  }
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
    J.Answer("old", TFilingOutcome::Filed);
    J.Send("new", At(9), "old");
    J.Answer("new", Outcome);
    EXPECT_EQ(J.Rows(), Expected) << int(Outcome);
  }
}

// What a look-up found, row by row: absent only once the bound is past,
// and an id found under another patient only is absent for this one.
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
       " : pas encore trouvé sur le DMP ; il sera recherché à chaque connexion et retiré de la base locale s'il est "
       "encore absent après le 15/03/2025 à 11:00. D'ici là, consultez la liste des documents du patient sur le DMP "
       "avant de le déposer à nouveau"},
      {"missed past the bound", TLookUpResult::Missing, At(10, 1), "",
       " : absent du DMP, retiré de la base locale"},
      {"found under another patient", TLookUpResult::FoundElsewhere, At(9, 59), "u|2 ",
       " : trouvé sur le DMP pour un autre patient, laissé en attente"},
      {"found under another patient past the bound", TLookUpResult::FoundElsewhere, At(12), "",
       " : absent du DMP, retiré de la base locale"},
      {"not looked up", TLookUpResult::NotLookedUp, At(12), "u|2 ", ""},
  };
  setenv("TZ", "CET-1", 1);  // the time the user is told is local
  tzset();
  for (const TCase& C : Cases) {
    Journaled J;
    J.Send("u", Sent);
    auto Rows = TFilingJournal(J.DB, C.Now).Pending(1);
    ASSERT_EQ(Rows.size(), 1u);
    Rows[0].Result = C.Result;
    std::vector<TPendingLookUp> Told;
    TFilingJournal(J.DB, C.Now).Settle(Rows, Told);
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

  unsetenv("TZ");
  tzset();

  // The patient row deleted by another program, or its number taken since
  // by another patient: the row is looked up and named by the INS it was
  // filed for, and settled as any other; filed, it goes to the patient row
  // that holds that INS now, or to none, never to the number's new owner.
  // A row of an earlier version without an INS cannot be looked up: it
  // waits, and the user hears of it.
  struct TOrphan {
    const char* Name;
    bool Taken, WithINS, ComesBack;
    TLookUpResult Result;
    const char* Rows;  // "uniqueId|etat|Patient"
    const char* Told;
  };
  const std::string Orphan = "- « CR orphan » du 15/03/2025, patient d'INS 284057511204537 absent de la base locale";
  const TOrphan Orphans[] = {
      {"gone, found", false, true, false, TLookUpResult::Found, "orphan|0|0 ", " : bien déposé sur le DMP"},
      {"taken, found", true, true, false, TLookUpResult::Found, "orphan|0|0 ", " : bien déposé sur le DMP"},
      {"gone, found, the patient saved again", false, true, true, TLookUpResult::Found, "orphan|0|3 ",
       " : bien déposé sur le DMP"},
      {"taken, missed past the bound", true, true, false, TLookUpResult::Missing, "",
       " : absent du DMP, retiré de la base locale"},
      {"taken, not looked up", true, true, false, TLookUpResult::NotLookedUp, "orphan|2|1 ", ""},
      {"gone, no INS kept", false, false, false, TLookUpResult::NotLookedUp, "orphan|2|1 ", ""},
  };
  for (const TOrphan& C : Orphans) {
    Journaled J;
    J.Send("orphan", Sent);
    if (!C.WithINS) J.DB.Connection().ExecSQL("UPDATE Documents SET INS = NULL");
    J.DB.Connection().ExecSQL("DELETE FROM Patients WHERE INSN = '284057511204537'");
    if (C.Taken)
      J.DB.Connection().ExecSQL("UPDATE Patients SET rowid = (SELECT Patient FROM Documents) WHERE Nom = 'FAURE'");
    if (C.ComesBack) {
      TVaspoPatient Again = J.Martin;
      Again.rowid = 0;
      J.DB.SavePatient(Again);
    }
    auto Rows = TFilingJournal(J.DB, At(12)).Pending(1);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_FALSE(Rows[0].Row.PatientConnu) << C.Name;
    EXPECT_EQ(Rows[0].Row.INS, C.WithINS ? "284057511204537" : "") << C.Name;
    Rows[0].Result = C.Result;
    std::vector<TPendingLookUp> Told;
    TFilingJournal(J.DB, At(12)).Settle(Rows, Told);
    std::string Left;
    Vantrel::TSQLite3Stmt S;
    J.DB.Connection().PrepareSQL("SELECT uniqueId, etat, Patient FROM Documents", S);
    while (S.Fetch()) Left += S.AsString(0) + "|" + S.AsString(1) + "|" + S.AsString(2) + " ";
    EXPECT_EQ(Left, C.Rows) << C.Name;
    const std::string Head = "Dépôts non confirmés, vérifiés auprès du DMP :\n";
    if (!C.WithINS)
      EXPECT_EQ(SettledText(Told), Head + "- « CR orphan » du 15/03/2025, patient absent de la base locale : non "
                                          "vérifié, laissé en attente")
          << C.Name;
    else
      EXPECT_EQ(SettledText(Told), *C.Told ? Head + Orphan + C.Told : "") << C.Name;
  }
}

// A retry of an id sends the bytes of its first sending: the row keeps them,
// with their SHA-1 (the registry's hash) and size, for its patient only,
// through a restart, until it is filed.
TEST(FilingJournal, a_pending_row_keeps_the_bytes_of_its_first_sending) {
  Journaled J;
  J.Send("u", At(9));
  J.Send("u", At(9), "", "u", &J.Faure);
  EXPECT_EQ(TFilingJournal(J.DB, At(9)).Kept(J.Martin.rowid, "u"), "");
  const std::string Bytes = std::string("<ClinicalDocument>\0\xff", 20);
  TFilingJournal(J.DB, At(9)).Keep(J.Martin.rowid, "u", Bytes);
  J.Answer("u", TFilingOutcome::Uncertain);
  J.DB.Close();
  J.DB.Init((J.Dir / "Carvelin2.db3").string());
  EXPECT_EQ(J.Send("u", At(10)), "u");
  EXPECT_EQ(TFilingJournal(J.DB, At(10)).Kept(J.Martin.rowid, "u"), Bytes);
  EXPECT_EQ(TFilingJournal(J.DB, At(10)).Kept(J.Faure.rowid, "u"), "");
  Vantrel::TSQLite3Stmt S;
  J.DB.Connection().PrepareSQL("SELECT Empreinte, Taille FROM Documents WHERE Patient = ?", S);
  S.SetParamAsInt64(1, J.Martin.rowid);
  ASSERT_TRUE(S.Fetch());
  // sha1sum of those 20 bytes
  EXPECT_EQ(S.AsString(0), "9ab3f29417f5eb20e53b21616dad772293fc0c6e");
  EXPECT_EQ(S.AsInt64(1), 20);
  J.Answer("u", TFilingOutcome::Filed);
  EXPECT_EQ(TFilingJournal(J.DB, At(10)).Kept(J.Martin.rowid, "u"), "");
}

// A row still pending when its document is sent again had no certain
// answer, or none at all (the program died on its sending): a refusal of
// the retry leaves it for the look-up, as after an uncertain answer.
TEST(FilingJournal, a_retry_of_a_row_left_by_a_death_is_settled_only_by_a_look_up) {
  Journaled J;
  J.Send("u", At(9));
  J.DB.Close();  // the program dies before the answer
  J.DB.Init((J.Dir / "Carvelin2.db3").string());
  EXPECT_EQ(J.Send("u", At(9, 30)), "u");
  EXPECT_EQ(J.Answer("u", TFilingOutcome::Refused), TRowFate::StillPending);
  EXPECT_EQ(J.Rows(), "u|2 ");
}

// A patient row deleted with a filing of it pending, and its number taken
// since by another patient: the same content filed for the new one (a
// leaflet given to both) is his own document, under an id and a row of its
// own, with none of the bytes kept for the first, which name the first
// patient; the first one's row waits for its own look-up.
TEST(FilingJournal, a_freed_patient_row_passes_no_pending_filing_to_its_new_owner) {
  Journaled J;
  J.Send("martin", At(9), "", "leaflet");
  TFilingJournal(J.DB, At(9)).Keep(J.Martin.rowid, "martin", "<ClinicalDocument>MARTIN</ClinicalDocument>");
  J.Answer("martin", TFilingOutcome::Uncertain);
  J.DB.Connection().ExecSQL("DELETE FROM Patients WHERE INSN = '284057511204537'");
  J.DB.Connection().ExecSQL("UPDATE Patients SET rowid = (SELECT Patient FROM Documents) WHERE Nom = 'FAURE'");
  J.Faure.rowid = J.Martin.rowid;
  const std::string Id = J.Send("faure", At(10), "", "leaflet", &J.Faure);
  EXPECT_EQ(Id, "faure");
  EXPECT_EQ(TFilingJournal(J.DB, At(10)).Kept(J.Faure.rowid, Id), "");
  J.Answer(Id, TFilingOutcome::Filed, &J.Faure);
  Vantrel::TSQLite3Stmt S;
  J.DB.Connection().PrepareSQL("SELECT uniqueId, etat, INS FROM Documents ORDER BY rowid", S);
  std::string Left;
  while (S.Fetch()) Left += S.AsString(0) + "|" + S.AsString(1) + "|" + S.AsString(2) + " ";
  EXPECT_EQ(Left, "martin|2|284057511204537 faure|0|288125935020866 ");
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
