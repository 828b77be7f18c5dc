/*
 * Tests TVaspoDatabase against real SQLite files in temporary folders: saving and reloading
 * practitioners, patients, documents, vaccination notes, statistics and certificates, then schema
 * migration, refusal of other programs' files, file permissions, default location and failed
 * starts. Most tests build a Store, drive the database through its public methods and check the
 * stored rows with raw SQL through Connection(). TRefusedCommit registers an SQLite auto extension
 * whose commit hook rolls back a chosen commit, as a crash at that point would, so settlement and
 * migration can be checked for atomicity. A zero file-size limit stands in for a full disk.
 */
#include "Carvelin.SQLIteDataBase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "TestSupport.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.JSON.UTF8.h"

namespace {

using namespace Carvelin;
using Vantrel::TDateTime;

// EXPECT_TRUE records a failure without stopping the test when the fields do not encode, so the
// caller still gets a value.
TDateTime At(int Y, int M, int D, int H = 0, int N = 0, int S = 0) {
  TDateTime V = 0;
  EXPECT_TRUE(Vantrel::TryEncodeDateTime({Y, M, D, H, N, S, 0}, V));
  return V;
}

// Dir is declared before DB, so it is built first and destroyed last: the folder outlives the open
// database inside it.
struct Store {
  TestSupport::TempDir Dir;
  TVaspoDatabase DB;
  Store() { DB.Init((Dir / "Carvelin2.db3").string()); }
  void Exec(const std::string& SQL) { DB.Connection().ExecSQL(SQL); }
  // Where is appended to "SELECT count(*) ", so callers pass the whole FROM clause, e.g. "FROM
  // Documents WHERE etat = 1".
  int64_t Count(const std::string& Where) {
    Vantrel::TSQLite3Stmt S;
    DB.Connection().PrepareSQL("SELECT count(*) " + Where, S);
    EXPECT_TRUE(S.Fetch());
    return S.AsInt64(0);
  }
};

// Struct defaults to "S1", the structure the listing test asks GetPraticiens for.
TVaspoPraticien Praticien(std::string Id, std::string Nom, std::string Prenom, std::string Struct = "S1") {
  TVaspoPraticien P;
  P.IdNational = std::move(Id);
  P.Nom = std::move(Nom);
  P.Prenom = std::move(Prenom);
  P.idStruct = std::move(Struct);
  return P;
}

// The fixed first name Jean and birth date 1950-03-04 are what later tests read back, e.g. "Dax
// Jean" in the statistics detail.
TVaspoPatient Patient(std::string Nom, std::string INSC, std::string INSN, int32_t Prat) {
  TVaspoPatient P;
  P.Nom = std::move(Nom);
  P.Prenom = "Jean";
  P.INSC = std::move(INSC);
  P.INSN = std::move(INSN);
  P.Praticien = Prat;
  P.Naissance = At(1950, 3, 4);
  return P;
}

TEST(VaspoDatabase, practitioner_keeps_its_row_and_guid_across_saves) {
  Store S;
  TVaspoPraticien P = Praticien("810001234567", "Martin", "Luc");
  S.DB.SavePraticien(P);
  EXPECT_GT(P.rowid, 0);
  // The pattern requires a version-4 UUID: '4' starts the third group and 8, 9, a or b starts the
  // fourth.
  EXPECT_TRUE(std::regex_match(P.UID, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << P.UID;
  EXPECT_GT(P.crt, 0);
  std::string Guid = P.UID;
  P.Specialite = "SM26";
  S.DB.SavePraticien(P);
  EXPECT_EQ(P.UID, Guid);
  EXPECT_EQ(S.Count("FROM Praticiens"), 1);

  TVaspoPraticien Back;
  // Back starts with a name so that the miss below can show LoadPraticien clears the record.
  Back.Nom = "reste";
  ASSERT_TRUE(S.DB.LoadPraticien("810001234567", Back));
  EXPECT_EQ(Back.rowid, P.rowid);
  EXPECT_EQ(Back.UID, Guid);
  EXPECT_EQ(Back.Specialite, "SM26");
  // An id holding quotes and an OR clause matches no row, so the id is compared as a value.
  EXPECT_FALSE(S.DB.LoadPraticien("8100' OR '1'='1", Back));
  EXPECT_TRUE(Back.Nom.empty());  // cleared even when not found

  // A practitioner picked from the structure list and saved again updates its row.
  TVaspoPraticien Q = Praticien("810009999999", "Aubert", "Zoé");
  S.DB.SavePraticien(Q);
  TVaspoPraticien Other = Praticien("810007777777", "Autre", "", "S2");
  S.DB.SavePraticien(Other);
  std::vector<TVaspoPraticien> List;
  // Only S1's two practitioners come back, ordered by Nom: Aubert before Martin; Autre belongs to
  // S2.
  ASSERT_TRUE(S.DB.GetPraticiens("S1", List));
  ASSERT_EQ(List.size(), 2u);
  EXPECT_EQ(List[0].Nom, "Aubert");
  EXPECT_EQ(List[1].Nom, "Martin");
  EXPECT_EQ(List[1].rowid, P.rowid);
  // The listed Aubert carries its rowid, so saving it again updates that row and the count stays
  // 3.
  S.DB.SavePraticien(List[0]);
  EXPECT_EQ(S.Count("FROM Praticiens"), 3);
  std::vector<TVaspoPraticien> None;
  EXPECT_FALSE(S.DB.GetPraticiens("S3", None));
}

TEST(VaspoDatabase, patient_found_by_insc_or_ins_and_last_date_raised_from_earlier_days) {
  Store S;
  TVaspoPatient P = Patient("Durand", "2550312345678901234567", "255031234567812", 1);
  S.DB.SavePatient(P);
  ASSERT_GT(P.rowid, 0);
  TVaspoPatient Back;
  // An empty key finds nothing, even though the patient has no INSC field left empty here.
  EXPECT_FALSE(S.DB.LoadPatient("", Back));
  for (const char* Key : {"2550312345678901234567", "255031234567812"}) {
    ASSERT_TRUE(S.DB.LoadPatient(Key, Back)) << Key;
    EXPECT_EQ(Back.rowid, P.rowid);
    EXPECT_DOUBLE_EQ(Back.Naissance, At(1950, 3, 4));
  }
  EXPECT_FALSE(S.DB.LoadPatient("inconnu", Back));

  // Saved yesterday with an older LastDate: LastDate becomes upd. Saved today: kept.
  TDateTime Today = Vantrel::DateOf(Vantrel::Now());
  // LastDate is raised to upd only when upd falls on a day before today and is later: noon
  // yesterday beats ten days ago; one second past today's midnight does not; upd three days back
  // loses to LastDate two days back.
  const struct {
    TDateTime Upd, LastDate, Expected;
  } Cases[] = {
      {Today - 1 + 0.5, Today - 10, Today - 1 + 0.5},
      {Today + 1.0 / 86400, Today - 10, Today - 10},
      {Today - 3, Today - 2, Today - 2},
  };
  for (const auto& C : Cases) {
    Vantrel::TSQLite3Stmt U;
    S.DB.Connection().PrepareSQL("UPDATE Patients SET upd = ?, LastDate = ? WHERE rowid = ?", U);
    U.SetParamAsDateTime(1, C.Upd);
    U.SetParamAsDateTime(2, C.LastDate);
    U.SetParamAsInt64(3, P.rowid);
    // Fetch runs the UPDATE; it returns no row, so its result is ignored.
    U.Fetch();
    ASSERT_TRUE(S.DB.LoadPatient("255031234567812", Back));
    // The tolerance 1.0 / 86400 is one second, since TDateTime counts days.
    EXPECT_NEAR(Back.LastDate, C.Expected, 1.0 / 86400);
  }
}

TEST(VaspoDatabase, deleted_documents_stay_stored_but_leave_the_local_list) {
  Store S;
  // Each call saves and returns the document so its rowid can be reused; practitioner 1 and
  // patient 2 are the defaults the listing asks for.
  auto Doc = [&](const char* Uid, const char* Titre, TDateTime Date, int32_t Prat = 1, int32_t Pat = 2) {
    TVaspoDocument D;
    D.Praticien = Prat;
    D.Patient = Pat;
    D.uniqueId = Uid;
    D.titre = Titre;
    D.TypeDoc = "11488-4";
    D.date = Date;
    S.DB.SaveDocument(D);
    return D;
  };
  TVaspoDocument A = Doc("1.2.3^a", "B titre", At(2024, 1, 1));
  Doc("1.2.3^b", "A titre", At(2024, 1, 1));
  Doc("1.2.3^c", "Récent", At(2024, 6, 1));
  Doc("1.2.3^d", "Autre patient", At(2024, 6, 1), 1, 3);
  TVaspoDocument E = Doc("1.2.3^e'", "Supprimé par identifiant", At(2024, 7, 1));
  A.titre = "A titre modifié";
  // A still holds its rowid, so this save changes the title of the same row.
  S.DB.SaveDocument(A);

  S.DB.DeleteDocumentByUniqueID("1.2.3^e'");
  std::vector<std::unique_ptr<TDocumentLocal>> List;
  S.DB.GetDocumentsLocaux(1, 2, List);
  // Patient 3's document and the one deleted by id drop out; the rest come newest first, and the
  // two of 1 January by title, "A titre" before "A titre modifié".
  ASSERT_EQ(List.size(), 3u);
  EXPECT_EQ(List[0]->Data.titre, "Récent");
  EXPECT_EQ(List[0]->Data.uniqueId, "1.2.3^c");
  EXPECT_DOUBLE_EQ(List[0]->Data.date, At(2024, 6, 1));
  EXPECT_EQ(List[1]->Data.titre, "A titre");
  EXPECT_EQ(List[2]->Data.titre, "A titre modifié");
  EXPECT_EQ(List[2]->Data.rowid, A.rowid);

  S.DB.DeleteDocument(A.rowid);
  List.clear();
  S.DB.GetDocumentsLocaux(1, 2, List);
  EXPECT_EQ(List.size(), 2u);
  // Deletion keeps the rows: all five remain and the two deleted ones, A and E, are marked etat 1.
  EXPECT_EQ(S.Count("FROM Documents"), 5);
  EXPECT_EQ(S.Count("FROM Documents WHERE etat = 1"), 2);
  EXPECT_EQ(S.Count("FROM Documents WHERE etat = 1 AND rowid = " + std::to_string(E.rowid)), 1);

  // The local row as JSON, and back.
  std::string Json = List[0]->toJSON();
  TDocumentLocal Copy;
  Copy.fromJSON(Json);
  EXPECT_EQ(Copy.Data.uniqueId, "1.2.3^c");
  EXPECT_DOUBLE_EQ(Copy.Data.date, At(2024, 6, 1));
}

// A filing's row: pending before sending, settled by the answer (the
// version it replaces deleted with it), removed when the service lacks it.
TEST(VaspoDatabase, pending_rows_are_listed_as_such_then_settled_or_removed) {
  Store S;
  // Only the INS field is filled, which the pending list reports as the patient's INS.
  TVaspoPatient Pa = Patient("MARTIN", "", "284057511204537", 1);
  S.DB.SavePatient(Pa);
  // Each row's title repeats its uid; Remplace names the document a pending filing replaces.
  auto Row = [&](const char* Uid, int32_t Etat, const char* Remplace = "", int32_t Prat = 1) {
    TVaspoDocument D;
    D.Praticien = Prat;
    D.Patient = int32_t(Pa.rowid);
    D.uniqueId = Uid;
    D.titre = Uid;
    D.TypeDoc = "11488-4";
    D.date = At(2025, 3, 15);
    D.etat = Etat;
    D.Remplace = Remplace;
    S.DB.SaveDocument(D);
  };
  Row("old", EtatDepose);
  Row("new", EtatEnAttente, "old");
  Row("lost", EtatEnAttente);
  Row("other", EtatEnAttente, "", 2);
  // Filed for another INS under this row number (a patient row deleted,
  // its number taken since): not this patient's document.
  Row("freed", EtatEnAttente);
  // The row keeps this patient's number but gets another INS, so it must not count as this
  // patient's document.
  S.DB.Connection().ExecSQL("UPDATE Documents SET INS = '288125935020866' WHERE uniqueId = 'freed'");
  std::vector<std::unique_ptr<TDocumentLocal>> List;
  // Three rows come back: old, new and lost; practitioner 2's row and the row with the other INS
  // are left out.
  S.DB.GetDocumentsLocaux(1, Pa.rowid, List);
  ASSERT_EQ(List.size(), 3u);
  for (const auto& D : List) EXPECT_EQ(D->Data.etat, D->Data.uniqueId == "old" ? EtatDepose : EtatEnAttente);

  // Pending rows for practitioner 1 carry the patient's INS and name; the row whose INS matches no
  // patient is marked unknown.
  std::vector<TDocumentEnAttente> Pending = S.DB.GetDocumentsEnAttente(1);
  ASSERT_EQ(Pending.size(), 3u);
  EXPECT_EQ(Pending[0].uniqueId, "new");
  EXPECT_EQ(Pending[0].INS, "284057511204537");
  EXPECT_EQ(Pending[0].Nom, "MARTIN");
  EXPECT_EQ(Pending[1].uniqueId, "lost");
  EXPECT_EQ(Pending[2].uniqueId, "freed");
  EXPECT_FALSE(Pending[2].PatientConnu);
  S.DB.RemovePending(Pa.rowid, "freed");

  // Settling new makes it live (etat 0) and marks old, which it replaces, deleted (etat 1), as the
  // counts below check.
  S.DB.SettleDocument(Pa.rowid, "new");
  S.DB.RemovePending(Pa.rowid, "lost");
  S.DB.RemovePending(Pa.rowid, "old");     // a live row is no pending one: it stays
  S.DB.SettleDocument(Pa.rowid, "absent");  // nothing pending under it
  // RemovePending matches on both patient number and uid, so practitioner 2's row survives and is
  // still pending below.
  S.DB.RemovePending(Pa.rowid + 1, "other");  // another patient's id: not this row
  EXPECT_EQ(S.Count("FROM Documents WHERE uniqueId = 'new' AND etat = 0"), 1);
  EXPECT_EQ(S.Count("FROM Documents WHERE uniqueId = 'old' AND etat = 1"), 1);
  EXPECT_EQ(S.Count("FROM Documents WHERE uniqueId = 'lost'"), 0);
  EXPECT_TRUE(S.DB.GetDocumentsEnAttente(1).empty());
  EXPECT_EQ(S.DB.GetDocumentsEnAttente(2).size(), 1u);
}

// SQLite calls this for every connection opened after it is registered: a
// commit hook refusing the Refused-th write commit (counted from 1) turns it
// into a rollback, as a death at that point would.
int GCommits = 0, GRefused = 0;
// Counts every commit on hooked connections; returning nonzero on the GRefused-th makes SQLite
// roll that transaction back, and GRefused 0 never matches because the counter is already 1.
int RefuseCommit(void*) { return ++GCommits == GRefused ? 1 : 0; }
// Auto-extension entry point; sqlite3_auto_extension takes it as void (*)(), hence the casts
// below.
int HookCommits(sqlite3* Db, const char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(Db, RefuseCommit, nullptr);
  return SQLITE_OK;
}
// Only connections opened while an instance lives get the hook; the destructor stops it reaching
// later opens, and the constructor resets the counter so N counts from that point.
struct TRefusedCommit {
  explicit TRefusedCommit(int N) {
    GCommits = 0;
    GRefused = N;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(HookCommits));
  }
  ~TRefusedCommit() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(HookCommits)); }
};

// Rows are written and the database closed before the hook exists, so these commits are not
// counted.
TEST(VaspoDatabase, replacement_settles_in_one_commit) {
  TestSupport::TempDir Dir;
  const std::string File = (Dir / "Carvelin2.db3").string();
  {
    TVaspoDatabase DB;
    DB.Init(File);
    for (const char* Uid : {"old", "new"}) {
      TVaspoDocument D;
      D.uniqueId = Uid;
      D.etat = std::string_view(Uid) == "new" ? EtatEnAttente : EtatDepose;
      D.Remplace = std::string_view(Uid) == "new" ? "old" : "";
      DB.SaveDocument(D);
    }
  }
  // With the first commit refused, Init on a file already up to date must commit nothing,
  // otherwise it would throw instead of SettleDocument.
  TRefusedCommit Refused(1);
  TVaspoDatabase DB;
  DB.Init(File);
  EXPECT_THROW(DB.SettleDocument(0, "new"), Vantrel::ESQLite3Error);
  // Both rows as they were: never both versions live.
  Vantrel::TSQLite3Stmt S;
  DB.Connection().PrepareSQL("SELECT group_concat(uniqueId || ':' || etat, ' ') FROM Documents", S);
  ASSERT_TRUE(S.Fetch());
  // The refused commit rolled back both the settling of new and the deletion of old: old stays
  // live (0) and new pending (2).
  EXPECT_EQ(S.AsString(0), "old:0 new:2");
}

// A migration cut at any commit leaves the old schema whole or the new one
// complete, never between, and the next start completes it.
TEST(VaspoDatabase, cut_migration_leaves_the_old_schema_whole) {
  // Cut refuses the first, second or third commit of the migration; the old file has 2 tables of 2
  // and 3 columns.
  for (int Cut = 1; Cut <= 3; ++Cut) {
    TestSupport::TempDir Dir;
    const std::string File = (Dir / "Carvelin2.db3").string();
    {
      // Old closes at the end of the block, before Init opens the same file.
      Vantrel::TSQLite3 Old;
      Old.Open(File);
      Old.ExecSQL("CREATE TABLE Praticiens (IdNational NOT NULL, Nom NOT NULL)");
      Old.ExecSQL("CREATE TABLE Documents (Patient INTEGER NOT NULL, Praticien INTEGER NOT NULL, uniqueId)");
      Old.ExecSQL("INSERT INTO Documents VALUES (1, 1, 'u')");
    }
    auto Schema = [&] {
      Vantrel::TSQLite3 Db;
      Db.Open(File);
      Vantrel::TSQLite3Stmt S;
      // Yields tables/Praticiens columns/Documents columns, e.g. "2/2/3" for the old schema and
      // "4/15/16" once migrated.
      Db.PrepareSQL("SELECT (SELECT count(*) FROM sqlite_schema WHERE type = 'table') || '/' || "
                    "(SELECT count(*) FROM pragma_table_info('Praticiens')) || '/' || "
                    "(SELECT count(*) FROM pragma_table_info('Documents'))",
                    S);
      EXPECT_TRUE(S.Fetch());
      return S.AsString(0);
    };
    bool Failed = false;
    {
      TRefusedCommit Refused(Cut);
      TVaspoDatabase DB;
      try {
        DB.Init(File);
      } catch (const Vantrel::ESQLite3Error&) {
        Failed = true;
      }
    }
    // When the migration needs fewer commits than Cut, Init succeeds and the schema must already
    // be complete.
    EXPECT_EQ(Schema(), Failed ? "2/2/3" : "4/15/16") << "cut at commit " << Cut;
    TVaspoDatabase DB;
    // A start without the hook completes the migration and keeps the old document row.
    DB.Init(File);
    EXPECT_EQ(Schema(), "4/15/16");
    Vantrel::TSQLite3Stmt S;
    DB.Connection().PrepareSQL("SELECT uniqueId FROM Documents", S);
    ASSERT_TRUE(S.Fetch());
    EXPECT_EQ(S.AsString(0), "u");
  }
}

// Another program's file, holding none of our tables or a table of one of
// our names without a column every shape of ours had, is refused in French
// and left as it was;
// earlier shapes of ours still take the missing tables and columns.
TEST(VaspoDatabase, foreign_file_is_refused_untouched_while_earlier_shapes_upgrade) {
  // Refusal is a fragment the exception text must contain; each refused file must keep every byte.
  struct TShape {
    const char* Name;
    const char* SQL;
    const char* Refusal;  // "" when the file is upgraded
  };
  // The lowercase "documents" counts as our Documents table, since SQLite table names ignore case,
  // and is refused for lacking Praticien.
  const TShape Shapes[] = {
      {"foreign patients table", "CREATE TABLE Patients(x)", "sa table Patients n'a pas de colonne Nom"},
      {"foreign documents table", "CREATE TABLE documents(Patient, uniqueId)",
       "sa table Documents n'a pas de colonne Praticien"},
      {"foreign practitioners table", "CREATE TABLE Praticiens(Nom); CREATE TABLE Notes(t)",
       "sa table Praticiens n'a pas de colonne IdNational"},
      {"foreign certificates table", "CREATE TABLE Certificats(Cle, Valeur)",
       "sa table Certificats n'a pas de colonne Nom"},
      {"first shape of ours, without the later tables",
       "CREATE TABLE Praticiens (IdNational NOT NULL, Nom NOT NULL, Prenom, idStruct, RaisonSociale, LPS_OID, crt, upd);"
       "CREATE TABLE Patients (Nom NOT NULL, Prenom, Naissance DATE, Nir, Rang, Nir2, INSC, crt, upd);"
       "INSERT INTO Patients (Nom) VALUES ('DUPONT')",
       ""},
      {"another program's tables, none of ours", "CREATE TABLE Agenda(x); CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT)",
       "il ne contient aucune de ses tables"},
  };
  for (const TShape& Shape : Shapes) {
    SCOPED_TRACE(Shape.Name);
    TestSupport::TempDir Dir;
    const std::string File = (Dir / "carvelin2.db3").string();
    {
      Vantrel::TSQLite3 Other;
      Other.Open(File);
      // The shape's SQL is split at semicolons and each statement run on its own.
      for (const std::string& Statement : Vantrel::SplitText(";", Shape.SQL)) Other.ExecSQL(Statement);
    }
    // Byte snapshot compared after a refusal to show Init wrote nothing.
    const std::string Before = TestSupport::ReadFile(File);
    TVaspoDatabase DB;
    std::string Refusal;
    try {
      DB.Init(File);
    } catch (const Vantrel::ESQLite3Error& E) {
      Refusal = E.what();
    }
    // A non-empty Refusal marks a foreign shape; the empty one is our first shape and must
    // upgrade.
    if (*Shape.Refusal) {
      EXPECT_NE(Refusal.find("n'est pas une base locale de Carvelin"), std::string::npos) << Refusal;
      EXPECT_NE(Refusal.find(Shape.Refusal), std::string::npos) << Refusal;
      EXPECT_TRUE(TestSupport::ReadFile(File) == Before) << "the file was changed";
      continue;
    }
    ASSERT_EQ(Refusal, "");
    Vantrel::TSQLite3Stmt S;
    DB.Connection().PrepareSQL("SELECT (SELECT count(*) FROM pragma_table_info('Patients')) || '/' || "
                               "(SELECT count(*) FROM pragma_table_info('Certificats'))",
                               S);
    ASSERT_TRUE(S.Fetch());
    // The upgraded file's Patients table reaches 16 columns and the added Certificats table has 4.
    EXPECT_EQ(S.AsString(0), "16/4");
  }
}

TEST(VaspoDatabase, vaccination_notes_listed_by_document_id_skipping_unreadable_ones) {
  Store S;
  // Notes default to type "87273-9" and keep the vaccine's JSON in the title.
  auto Note = [&](const char* Uid, std::string Titre, const char* Type = "87273-9") {
    TVaspoDocument D;
    D.Praticien = 1;
    D.Patient = 1;
    D.uniqueId = Uid;
    D.titre = std::move(Titre);
    D.TypeDoc = Type;
    S.DB.SaveDocument(D);
  };
  TVaspoVaccin V;
  V.Nom = "VAXIGRIPTETRA";
  V.Lot = "L'123";
  V.Date = At(2024, 10, 15);
  V.Rang = 2;
  Note("u1", Vantrel::JSON::buildJSON(V));
  Note("u2", "{\"Nom\":\"sans fin");                     // broken JSON
  Note("u3", "{\"Lot\":\"X\"}");                         // no Nom
  Note("u4", "Note de vaccinations");                    // the summary document
  Note("u5", "");                                        // empty note
  Note("u6", Vantrel::JSON::buildJSON(V), "11488-4");    // another type
  TVaspoVaccin W = V;
  W.Nom = "PREVENAR";
  W.Date = 0;
  Note("u7'--", Vantrel::JSON::buildJSON(W));
  Note("u1", Vantrel::JSON::buildJSON(W));  // a second note under u1: the first one stays

  // The existing line must be replaced, since the expected list lacks it.
  Vantrel::TStringList List;
  List.Add("ancienne ligne");
  S.DB.ListVaccins(List);
  // Only u1 and u7'-- are listed, as "uid=Nom [Lot] date"; broken JSON, a note without Nom, plain
  // text, an empty note and another type are skipped; u1 keeps its first note; a zero date prints
  // nothing.
  EXPECT_EQ(List.Strings,
            (std::vector<std::string>{"u1=VAXIGRIPTETRA [L'123] 15/10/2024", "u7'--=PREVENAR [L'123] "}));
  EXPECT_EQ(List.Objects.size(), List.Strings.size());

  TVaspoVaccin Back;
  ASSERT_TRUE(S.DB.LoadVaccin("u7'--", Back));
  EXPECT_EQ(Back.Nom, "PREVENAR");
  EXPECT_EQ(Back.Rang, 2);
  // The empty note is found but yields an empty record.
  ASSERT_TRUE(S.DB.LoadVaccin("u5", Back));
  EXPECT_TRUE(Back.Nom.empty());
  EXPECT_FALSE(S.DB.LoadVaccin("' OR ''='", Back));
}

TEST(VaspoDatabase, statistics_count_patients_per_practitioner_over_whole_days) {
  Store S;
  // A and B share the name "Martin Luc" but are separate rows.
  TVaspoPraticien A = Praticien("1", "Martin", "Luc"), B = Praticien("2", "Martin", "Luc"),
                  C = Praticien("3", "Bernard", "Ana");
  for (auto* P : {&A, &B, &C}) S.DB.SavePraticien(*P);
  struct Row {
    const TVaspoPraticien* Prat;
    const char* Nom;
    TDateTime Crt;
  } const Rows[] = {
      {&A, "Zola", At(2024, 3, 1, 0, 0, 0)},  {&A, "Abel", At(2024, 3, 31, 23, 59, 59)},
      {&B, "Cyr", At(2024, 3, 15, 12, 0, 0)}, {&C, "Dax", At(2024, 3, 10)},
      {&C, "Hors", At(2024, 4, 1, 0, 0, 0)},  {&A, "Avant", At(2024, 2, 29, 23, 59, 59)},
  };
  for (const Row& R : Rows) {
    TVaspoPatient P = Patient(R.Nom, "", std::string("INS-") + R.Nom, int32_t(R.Prat->rowid));
    S.DB.SavePatient(P);
    Vantrel::TSQLite3Stmt U;
    // crt is rewritten to the case's date after the save.
    S.DB.Connection().PrepareSQL("UPDATE Patients SET crt = ? WHERE rowid = ?", U);
    U.SetParamAsDateTime(1, R.Crt);
    U.SetParamAsInt64(2, P.rowid);
    U.Fetch();
  }
  std::vector<std::unique_ptr<TStatistique>> Counts;
  S.DB.GetStatistiques(At(2024, 3, 1), At(2024, 3, 31), Counts);
  // Bernard has one patient; the two Martins, 2 for A and 1 for B, can come in either order, so
  // only their sum is checked.
  ASSERT_EQ(Counts.size(), 3u);
  EXPECT_EQ(Counts[0]->Praticien, "Bernard Ana");
  EXPECT_EQ(Counts[0]->Count, 1);
  EXPECT_EQ(Counts[1]->Count + Counts[2]->Count, 3);

  std::vector<std::unique_ptr<TStatistique2>> Detail;
  S.DB.GetStatistiques2(At(2024, 3, 1), At(2024, 3, 31), Detail);
  std::vector<std::string> Seen;
  for (const auto& D : Detail) Seen.push_back(D->Praticien + "|" + D->Patient + "|" + D->INSNIR);
  // Zola follows Abel under the same practitioner A with an empty practitioner column, while Cyr
  // under B repeats the same name.
  EXPECT_EQ(Seen, (std::vector<std::string>{"Bernard Ana|Dax Jean|INS-Dax", "Martin Luc|Abel Jean|INS-Abel",
                                            "|Zola Jean|INS-Zola", "Martin Luc|Cyr Jean|INS-Cyr"}));
  EXPECT_DOUBLE_EQ(Detail[1]->DateDMP, At(2024, 3, 31, 23, 59, 59));

  TVaspoStats Stats;
  // Over all dates A has three patients including Avant, so First is Avant's crt and Last is
  // Abel's.
  ASSERT_TRUE(S.DB.GetStats(A.rowid, Stats));
  EXPECT_EQ(Stats.Count, 3);
  EXPECT_DOUBLE_EQ(Stats.First, At(2024, 2, 29, 23, 59, 59));
  EXPECT_DOUBLE_EQ(Stats.Last, At(2024, 3, 31, 23, 59, 59));
  // An unknown practitioner returns false and leaves the counts and dates at zero.
  EXPECT_FALSE(S.DB.GetStats(999, Stats));
  EXPECT_EQ(Stats.Count, 0);
  EXPECT_EQ(Stats.First, 0);
}

TEST(VaspoDatabase, certificate_pairs_keep_their_bytes) {
  Store S;
  std::string Auth = TestSupport::RandomBytes(3000, 1), Sign = TestSupport::RandomBytes(2000, 2);
  // A leading nul byte checks that stored certificates keep embedded zeros rather than stopping at
  // the first one.
  Auth[0] = '\0';
  S.DB.AddCertificats("Zeta", "a", "s");
  S.DB.AddCertificats("Alpha d'Été", Auth, Sign);
  auto Certs = S.DB.GetCertificats();
  ASSERT_EQ(Certs.size(), 2u);
  // Certificates come back ordered by Nom, so "Alpha d'Été" precedes "Zeta".
  EXPECT_EQ(Certs[0].Nom, "Alpha d'Été");
  EXPECT_EQ(Certs[0].Auth, Auth);
  EXPECT_EQ(Certs[0].Sign, Sign);
  EXPECT_EQ(Certs[1].Nom, "Zeta");
}

TEST(VaspoDatabase, new_file_is_private_and_init_is_repeatable) {
  Store S;
  struct stat St {};
  ASSERT_EQ(stat((S.Dir / "Carvelin2.db3").c_str(), &St), 0);
  // Only the owner may read or write the new database file.
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  TVaspoPraticien P = Praticien("1", "Nom", "Prenom");
  S.DB.SavePraticien(P);
  // Close then Init on the same file reopens it with its data.
  S.DB.Close();
  S.DB.Init((S.Dir / "Carvelin2.db3").string());
  EXPECT_EQ(S.Count("FROM Praticiens"), 1);
}

TEST(VaspoDatabase, default_file_beside_the_program_or_in_the_data_folder) {
  TestSupport::TempDir Dir;
  // The program's path gets the .db3 extension, replacing .exe if present, when its folder can be
  // written to.
  EXPECT_EQ(TVaspoDatabase::DefaultFileName((Dir / "Carvelin2").string()), (Dir / "Carvelin2.db3").string());
  EXPECT_EQ(TVaspoDatabase::DefaultFileName((Dir / "Carvelin2.exe").string()), (Dir / "Carvelin2.db3").string());

  // A folder the program cannot write to (here: one that does not exist).
  auto Env = [](const char* Name) { return std::string(std::getenv(Name) ? std::getenv(Name) : ""); };
  auto Restore = [](const char* Name, const std::string& Value) {
    if (Value.empty())
      unsetenv(Name);
    else
      setenv(Name, Value.c_str(), 1);
  };
  std::string SavedData = Env("XDG_DATA_HOME"), SavedHome = Env("HOME");
  setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
  // The program's folder does not exist, so the file goes under XDG_DATA_HOME in a Carvelin2
  // folder created with mode 0700.
  std::string Name = TVaspoDatabase::DefaultFileName("/nonexistent/bin/Carvelin2");
  EXPECT_EQ(Name, (Dir / "data" / "Carvelin2" / "Carvelin2.db3").string());
  struct stat St {};
  ASSERT_EQ(stat((Dir / "data" / "Carvelin2").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  // A relative XDG_DATA_HOME is ignored and HOME/.local/share is used.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", Dir.Path().c_str(), 1);
  EXPECT_EQ(TVaspoDatabase::DefaultFileName("/nonexistent/bin/Carvelin2"),
            (Dir / ".local" / "share" / "Carvelin2" / "Carvelin2.db3").string());
  Restore("XDG_DATA_HOME", SavedData);
  Restore("HOME", SavedHome);
}

// A start on a full disk fails: the file it began goes with it, so that the
// next start does not take it for a database; a file that was there stays.
TEST(VaspoDatabase, failed_start_removes_only_the_file_it_created) {
  // Runs once with no file and once with an empty file already present.
  for (const bool Existing : {false, true}) {
    SCOPED_TRACE(Existing ? "existing empty file" : "new file");
    TestSupport::TempDir Dir;
    const std::filesystem::path File = Dir / "new.db3";
    if (Existing) TestSupport::WriteFile(File, "");
    // Not one byte may be written to a file, as on a full disk.
    rlimit Saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
    rlimit Full = Saved;
    // A soft limit of 0 makes every write past size zero fail; SIGXFSZ, which would end the
    // process by default, is ignored meanwhile.
    Full.rlim_cur = 0;
    const auto SavedSignal = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Full), 0);
    TVaspoDatabase DB;
    EXPECT_THROW(DB.Init(File.string()), Vantrel::ESQLite3Error);
    // The limit and signal are restored before the checks, so nothing later is kept from writing.
    setrlimit(RLIMIT_FSIZE, &Saved);
    signal(SIGXFSZ, SavedSignal);
    // The file Init created is removed and an existing one kept; no journal file is left either
    // way.
    EXPECT_EQ(std::filesystem::exists(File), Existing);
    EXPECT_FALSE(std::filesystem::exists(File.string() + "-journal"));
  }
}

}  // namespace
