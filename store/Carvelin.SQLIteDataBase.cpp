#include "Carvelin.SQLIteDataBase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Vantrel.DateTime.h"
#include "Vantrel.JSON.UTF8.h"
#include "Vantrel.GUID.h"

namespace Carvelin {

using Vantrel::TSQLite3Stmt;

namespace {

namespace fs = std::filesystem;

struct TTableSchema {
  const char* Name;
  const char* Create;
  // Columns added to an older file, in this order: the historical list
  // first, then every other column of the CREATE statement.
  std::initializer_list<const char*> Columns;
  // The columns every shape of the table had, since its first: the keys
  // its rows were made with. A table of this name without one of them is
  // not ours.
  std::initializer_list<const char*> Keys;
};

const TTableSchema Schema[] = {
    {"Praticiens",
     "CREATE TABLE IF NOT EXISTS Praticiens (  IdNational NOT NULL,  Nom NOT NULL,  Prenom,  idStruct,  "
     "codeStruct,  RaisonSociale,  Profession,  Specialite,  Pharmacien,  UID,  Favoris,  numFacturation,  "
     "LPS_OID,  crt,  upd)",
     {"UID", "Favoris", "codeStruct", "Profession", "Specialite", "Pharmacien", "numFacturation", "IdNational",
      "Nom", "Prenom", "idStruct", "RaisonSociale", "LPS_OID", "crt", "upd"},
     {"IdNational", "Nom"}},
    {"Patients",
     "CREATE TABLE IF NOT EXISTS Patients (  Nom NOT NULL,  Prenom,  Naissance DATE,  Nir,  Rang,   Nir2,  "
     "INSC,  INSN,  INSi,  INSiDate,  INSiStatus,   Status,  LastDate,   Praticien,  crt,  upd)",
     {"Praticien", "Status", "INSN", "LastDate", "INSi", "INSiDate", "INSiStatus", "Nom", "Prenom", "Naissance",
      "Nir", "Rang", "Nir2", "INSC", "crt", "upd"},
     {"Nom"}},
    {"Documents",
     "CREATE TABLE IF NOT EXISTS Documents (  Patient INTEGER NOT NULL,  Praticien INTEGER NOT NULL,  uniqueId,  "
     "titre,  TypeDoc,  date,  etat,  Remplace,  Envoi,  INS,  Incertain,  Contenu,  EnvoiUTC,  Octets,  "
     "Empreinte,  Taille);",
     {"TypeDoc", "Patient", "Praticien", "uniqueId", "titre", "date", "etat", "Remplace", "Envoi", "INS", "Incertain",
      "Contenu", "EnvoiUTC", "Octets", "Empreinte", "Taille"},
     {"Patient", "Praticien"}},
    {"Certificats", "CREATE TABLE IF NOT EXISTS Certificats (  Nom,  Auth,  Sign,  crt);", {"Nom", "Auth", "Sign", "crt"},
     {"Nom"}},
};

std::string DayText(Vantrel::TDateTime D) { return Vantrel::FormatDateTime("yyyy-mm-dd", D); }

std::string NameOf(const TSQLite3Stmt& S, int NomIndex) {
  return S.AsString(NomIndex) + " " + S.AsString(NomIndex + 1);
}

bool FolderWritable(const fs::path& Folder) { return access(Folder.c_str(), W_OK) == 0; }

// A new database file holds patient data: create it readable by the user
// only. True when it was created now.
bool CreatePrivateFile(const std::string& FileName) {
  int Fd = open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Fd < 0) return false;
  close(Fd);
  return true;
}

}  // namespace

// ---- Records ----

std::string TVaspoVaccin::Caption() const {
  std::string S = Nom + " [" + Lot + "] ";
  if (Date != 0) S += Vantrel::FormatDateTime("dd/mm/yyyy", Date);
  return S;
}

bool ReadVaccin(std::string_view Titre, TVaspoVaccin& Vaccin) {
  Vaccin = TVaspoVaccin();
  try {
    if (!Titre.empty()) Vantrel::JSON::parseJSON(Titre, Vaccin);
  } catch (const std::runtime_error&) {
    Vaccin = TVaspoVaccin();
  }
  return !Vaccin.Nom.empty();
}

std::string TDocumentLocal::toJSON() const { return Vantrel::ObjectToJSON(this); }

void TDocumentLocal::fromJSON(std::string_view Text) { Vantrel::ObjectFromJSON(this, Text); }

// ---- File location ----

std::string TVaspoDatabase::DefaultFileName() {
  std::error_code Ec;
  fs::path Exe = fs::read_symlink("/proc/self/exe", Ec);
  if (Ec) Exe = "Carvelin2";
  return DefaultFileName(Exe.string());
}

std::string TVaspoDatabase::DefaultFileName(const std::string& ExeName) {
  fs::path Beside = fs::path(ExeName).replace_extension(".db3");
  fs::path Folder = Beside.parent_path();
  if (Folder.empty()) Folder = ".";
  if (FolderWritable(Folder)) return Beside.string();
  fs::path Data;
  if (const char* X = std::getenv("XDG_DATA_HOME"); X && *X == '/')
    Data = X;
  else if (const char* Home = std::getenv("HOME"); Home && *Home)
    Data = fs::path(Home) / ".local" / "share";
  else
    return Beside.string();
  Data /= "Carvelin2";
  std::error_code Ec;
  if (fs::create_directories(Data, Ec)) fs::permissions(Data, fs::perms::owner_all, Ec);
  return (Data / Beside.filename()).string();
}

// ---- Opening ----

void TVaspoDatabase::Init(const std::string& AFileName) {
  // An empty name would give SQLite's temporary database, lost at closing.
  const std::string FileName = AFileName.empty() ? DefaultFileName() : AFileName;
  FFileName = FileName;
  const bool Created = CreatePrivateFile(FileName);
  try {
    FDB.Open(FileName);
    RefuseForeignTables();
    // Only a file that lacks something is written to: an up-to-date one
    // still opens where it cannot be written.
    if (!UpToDate())
      Transaction([this] {
        for (const TTableSchema& T : Schema) {
          FDB.ExecSQL(T.Create);
          for (const char* Column : T.Columns) FDB.AddField(T.Name, Column);
        }
        // A pending row of an earlier version has no sending time in UTC:
        // its wait for the service starts now.
        TSQLite3Stmt S;
        FDB.PrepareSQL("UPDATE Documents SET EnvoiUTC = ? WHERE etat = 2 AND EnvoiUTC IS NULL", S);
        S.SetParamAsDateTime(1, Vantrel::NowUTC());
        S.Fetch();
      });
  } catch (...) {
    // A file begun now (on a full disk, say) holds nothing: left behind it
    // would pass for a database at the next start.
    if (Created) {
      FDB.Close();
      unlink((FileName + "-journal").c_str());
      unlink(FileName.c_str());
    }
    throw;
  }
}

void TVaspoDatabase::RefuseForeignTables() {
  const auto Tables = [this](const std::string& Where) {
    Vantrel::TSQLite3Stmt S;
    FDB.PrepareSQL("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND " + Where, S);
    return S.Fetch() ? S.AsInt64(0) : 0;
  };
  // Every shape of ours held tables of ours: a file holding only another
  // program's is not one of them (an empty file is a new base).
  const auto Present = [&Tables](const TTableSchema& T) {
    return Tables("name = " + Vantrel::TSQLite3::Quote(T.Name) + " COLLATE NOCASE") > 0;
  };
  if (std::ranges::none_of(Schema, Present) && Tables("name NOT LIKE 'sqlite\\_%' ESCAPE '\\'") > 0)
    throw Vantrel::ESQLite3Error("Le fichier « " + FFileName +
                                 " » n'est pas une base locale de Carvelin : il ne contient aucune de ses tables. Il "
                                 "n'a pas été modifié.");
  for (const TTableSchema& T : Schema) {
    if (!Present(T)) continue;  // made when missing
    for (const char* Key : T.Keys)
      if (!FDB.FieldExists(T.Name, Key))
        throw Vantrel::ESQLite3Error("Le fichier « " + FFileName + " » n'est pas une base locale de Carvelin : sa table " +
                                     T.Name + " n'a pas de colonne " + Key + ". Il n'a pas été modifié.");
  }
}

bool TVaspoDatabase::UpToDate() {
  for (const TTableSchema& T : Schema)
    for (const char* Column : T.Columns)
      if (!FDB.FieldExists(T.Name, Column)) return false;
  return true;
}

void TVaspoDatabase::Transaction(const std::function<void()>& F) {
  // IMMEDIATE takes the write lock first, so a lock held elsewhere is
  // waited for before any step rather than failing half-way.
  FDB.ExecSQL("BEGIN IMMEDIATE");
  try {
    F();
    FDB.ExecSQL("COMMIT");
  } catch (...) {
    if (!sqlite3_get_autocommit(FDB.Handle())) sqlite3_exec(FDB.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::string TVaspoDatabase::FailureText(const Vantrel::ESQLite3Error& E) const {
  if ((E.Code() & 0xFF) == SQLITE_BUSY)
    return "La base locale « " + FFileName + " » est utilisée par un autre programme.";
  return E.what();
}

void TVaspoDatabase::Close() { FDB.Close(); }

// ---- Practitioners ----

bool TVaspoDatabase::LoadPraticien(std::string_view IdNational, TVaspoPraticien& Praticien) {
  Praticien.Clear();
  return FDB.LoadRecord(Praticien, "FROM Praticiens WHERE IdNational = ?", {IdNational});
}

void TVaspoDatabase::SavePraticien(TVaspoPraticien& Praticien) {
  Praticien.upd = Vantrel::Now();
  if (Praticien.UID.empty()) Praticien.UID = NewGUIDText();
  if (Praticien.rowid != 0) {
    FDB.UpdateType(Praticien, "Praticiens");
  } else {
    Praticien.crt = Vantrel::Now();
    FDB.InsertType(Praticien, "Praticiens");
  }
}

bool TVaspoDatabase::GetPraticiens(std::string_view IdStruct, std::vector<TVaspoPraticien>& Praticiens) {
  // rowid is selected too: a practitioner picked from this list and saved
  // again must update its row, not add a copy.
  TSQLite3Stmt S;
  FDB.PrepareSQL("SELECT rowid, * FROM Praticiens WHERE idStruct = ? ORDER BY Nom, Prenom", S);
  S.SetParamAsString(1, IdStruct);
  size_t Before = Praticiens.size();
  while (S.Fetch()) S.ReadRecord(Praticiens.emplace_back());
  return Praticiens.size() > Before;
}

std::string TVaspoDatabase::GetPratList() {
  std::vector<TVaspoPraticien> All;
  TSQLite3Stmt S;
  FDB.PrepareSQL("SELECT * FROM Praticiens", S);
  while (S.Fetch()) S.ReadRecord(All.emplace_back());
  return Vantrel::JSON::buildJSON(All);
}

// ---- Patients ----

bool TVaspoDatabase::LoadPatient(std::string_view INSC, TVaspoPatient& Patient) {
  Patient.Clear();
  if (INSC.empty()) return false;
  if (!FDB.LoadRecord(Patient, "FROM Patients WHERE INSC = ? OR INSN = ?", {INSC, INSC})) return false;
  if (Patient.upd > Patient.LastDate && Patient.upd < Vantrel::DateOf(Vantrel::Now())) Patient.LastDate = Patient.upd;
  return true;
}

void TVaspoDatabase::SavePatient(TVaspoPatient& Patient) {
  Patient.upd = Vantrel::Now();
  if (Patient.rowid != 0) {
    FDB.UpdateType(Patient, "Patients");
  } else {
    Patient.crt = Vantrel::Now();
    FDB.InsertType(Patient, "Patients");
  }
}

// ---- Documents ----

void TVaspoDatabase::SaveDocument(TVaspoDocument& Document) {
  if (Document.rowid != 0)
    FDB.UpdateType(Document, "Documents");
  else
    FDB.InsertType(Document, "Documents");
}

void TVaspoDatabase::DeleteDocument(int64_t rowId) {
  TSQLite3Stmt S;
  FDB.PrepareSQL("UPDATE Documents SET etat = 1 WHERE rowid = ?", S);
  S.SetParamAsInt64(1, rowId);
  S.Fetch();
}

void TVaspoDatabase::ExecWithText(std::string_view SQL, std::string_view Value) {
  TSQLite3Stmt S;
  FDB.PrepareSQL(SQL, S);
  S.SetParamAsString(1, Value);
  S.Fetch();
}

void TVaspoDatabase::DeleteDocumentByUniqueID(std::string_view UniqueID) {
  ExecWithText("UPDATE Documents SET etat = 1 WHERE uniqueId = ?", UniqueID);
}

void TVaspoDatabase::GetDocumentsLocaux(int64_t Praticien, int64_t Patient,
                                        std::vector<std::unique_ptr<TDocumentLocal>>& List) {
  // Columns are matched to fields by exact name: uniqueId, as the field is spelled.
  TSQLite3Stmt S;
  FDB.PrepareSQL(
      "SELECT d.rowid AS rowid, d.titre AS titre, d.TypeDoc AS TypeDoc, d.uniqueId AS uniqueId, d.date AS date, "
      "d.etat AS etat FROM Documents d "
      "LEFT JOIN Patients pa ON pa.rowid = d.Patient WHERE d.Praticien = ? AND d.Patient = ? "
      "AND d.etat IN (0, 2) AND " +
          std::string(OwnDocumentSQL) + " ORDER BY d.date DESC, d.titre",
      S);
  S.SetParamAsInt64(1, Praticien);
  S.SetParamAsInt64(2, Patient);
  while (S.Fetch()) {
    auto Doc = std::make_unique<TDocumentLocal>();
    S.ReadRecord(Doc->Data);
    List.push_back(std::move(Doc));
  }
}

void TVaspoDatabase::SettleDocument(int64_t Patient, std::string_view UniqueID) {
  Transaction([&] {
    OfPatient("UPDATE Documents SET etat = 1 WHERE etat = 0 AND Patient = ?1 AND uniqueId IN "
              "(SELECT Remplace FROM Documents WHERE Patient = ?1 AND uniqueId = ?2 AND etat = 2 AND "
              "Remplace IS NOT NULL)",
              Patient, UniqueID);
    // Filed: the bytes kept for its retries are of no more use.
    OfPatient("UPDATE Documents SET etat = 0, Octets = NULL WHERE Patient = ? AND uniqueId = ? AND etat = 2", Patient,
              UniqueID);
  });
}

void TVaspoDatabase::RemovePending(int64_t Patient, std::string_view UniqueID) {
  OfPatient("DELETE FROM Documents WHERE Patient = ? AND uniqueId = ? AND etat = 2", Patient, UniqueID);
}

void TVaspoDatabase::OfPatient(std::string_view SQL, int64_t Patient, std::string_view UniqueID) {
  TSQLite3Stmt S;
  FDB.PrepareSQL(SQL, S);
  S.SetParamAsInt64(1, Patient);
  S.SetParamAsString(2, UniqueID);
  S.Fetch();
}

std::vector<TDocumentEnAttente> TVaspoDatabase::GetDocumentsEnAttente(int64_t Praticien) {
  std::vector<TDocumentEnAttente> Rows;
  TSQLite3Stmt S;
  FDB.PrepareSQL(
      "SELECT d.rowid, d.uniqueId, d.titre, d.TypeDoc, d.date, pa.INSN, pa.INSC, pa.Nom, pa.Prenom, "
      "pa.rowid IS NOT NULL, d.EnvoiUTC, d.Patient, d.INS, d.Incertain "
      "FROM Documents d LEFT JOIN Patients pa ON pa.rowid = d.Patient WHERE d.Praticien = ? AND d.etat = 2 "
      "ORDER BY d.Patient, d.date, d.rowid",
      S);
  S.SetParamAsInt64(1, Praticien);
  while (S.Fetch()) {
    TDocumentEnAttente& Row = Rows.emplace_back();
    Row.rowid = S.AsInt64(0);
    Row.uniqueId = S.AsString(1);
    Row.titre = S.AsString(2);
    Row.TypeDoc = S.AsString(3);
    Row.date = S.AsDateTime(4);
    Row.Patient = S.AsInt64(11);
    Row.INS = S.AsString(12);
    const std::string PatientINS = S.AsString(5).empty() ? S.AsString(6) : S.AsString(5);
    // The patient row names the row's patient only while it holds the INS
    // the document was filed for: a freed row number taken by another
    // patient passes nothing to them.
    Row.PatientConnu = S.AsInt64(9) != 0 &&
                       (Row.INS.empty() || Row.INS == S.AsString(5) || Row.INS == S.AsString(6));
    if (Row.INS.empty() && Row.PatientConnu) Row.INS = PatientINS;
    if (Row.PatientConnu) {
      Row.Nom = S.AsString(7);
      Row.Prenom = S.AsString(8);
    }
    Row.EnvoiUTC = S.AsDateTime(10);
    Row.Incertain = S.AsInt64(13) != 0;
  }
  return Rows;
}

// ---- Vaccination notes ----

void TVaspoDatabase::ListVaccins(Vantrel::TStringList& List) {
  List.Clear();
  TSQLite3Stmt S;
  FDB.PrepareSQL(
      "SELECT uniqueId, Titre FROM Documents WHERE TypeDoc = '87273-9' AND Titre <> 'Note de vaccinations' ", S);
  while (S.Fetch()) {
    TVaspoVaccin Vaccin;
    if (!ReadVaccin(S.AsString(1), Vaccin)) continue;  // one unreadable note leaves the others listed
    // A lookup by identifier answers the first line of that name: later
    // notes under an identifier already listed are left out.
    std::string Line = S.AsString(0) + "=";
    auto Same = [&](const std::string& L) { return L.compare(0, Line.size(), Line) == 0; };
    if (std::none_of(List.Strings.begin(), List.Strings.end(), Same)) List.Add(Line + Vaccin.Caption());
  }
}

bool TVaspoDatabase::LoadVaccin(std::string_view UniqueID, TVaspoVaccin& Vaccin) {
  Vaccin = TVaspoVaccin();
  TSQLite3Stmt S;
  FDB.PrepareSQL("SELECT Titre FROM Documents WHERE UniqueID = ?", S);
  S.SetParamAsString(1, UniqueID);
  if (!S.Fetch()) return false;
  std::string Titre = S.AsString(0);
  if (!Titre.empty()) Vantrel::JSON::parseJSON(Titre, Vaccin);
  return true;
}

// ---- Statistics ----

void TVaspoDatabase::GetStatistiques(TDate FromDate, TDate ToDate, std::vector<std::unique_ptr<TStatistique>>& List) {
  TSQLite3Stmt S;
  FDB.PrepareSQL(
      "select pr.Nom, pr.Prenom, COUNT(pa.rowid) AS Count from Patients pa join Praticiens pr ON pr.rowid = "
      "pa.Praticien where pa.crt >= ? and pa.crt < ? group by pr.rowid order by pr.Nom, pr.Prenom",
      S);
  S.SetParamAsString(1, DayText(FromDate));
  S.SetParamAsString(2, DayText(ToDate + 1));
  while (S.Fetch()) {
    auto Item = std::make_unique<TStatistique>();
    Item->Praticien = NameOf(S, 0);
    Item->Count = S.AsInteger(2);
    List.push_back(std::move(Item));
  }
}

void TVaspoDatabase::GetStatistiques2(TDate FromDate, TDate ToDate,
                                      std::vector<std::unique_ptr<TStatistique2>>& List) {
  // pr.rowid tells two practitioners of the same name apart.
  TSQLite3Stmt S;
  FDB.PrepareSQL(
      "select pr.Nom, pr.Prenom, pa.Nom, pa.Prenom, pa.crt, pa.INSN, pr.rowid from Patients pa join Praticiens pr "
      "ON pr.rowid = pa.Praticien where pa.crt >= ? and pa.crt < ? "
      "order by pr.Nom, pr.Prenom, pr.rowid, pa.Nom, pa.Prenom",
      S);
  S.SetParamAsString(1, DayText(FromDate));
  S.SetParamAsString(2, DayText(ToDate + 1));
  bool First = true;
  int64_t Previous = 0;
  while (S.Fetch()) {
    auto Item = std::make_unique<TStatistique2>();
    int64_t Praticien = S.AsInt64(6);
    if (First || Praticien != Previous) Item->Praticien = NameOf(S, 0);
    First = false;
    Previous = Praticien;
    Item->Patient = NameOf(S, 2);
    Item->DateDMP = S.AsDateTime(4);
    Item->INSNIR = S.AsString(5);
    List.push_back(std::move(Item));
  }
}

bool TVaspoDatabase::GetStats(int64_t PratId, TVaspoStats& Stats) {
  Stats = TVaspoStats();
  TSQLite3Stmt S;
  FDB.PrepareSQL("SELECT min(crt), max(crt), count(rowid) FROM Patients WHERE Praticien = ?", S);
  S.SetParamAsInt64(1, PratId);
  if (!S.Fetch()) return false;
  Stats.First = S.AsDateTime(0);
  Stats.Last = S.AsDateTime(1);
  Stats.Count = S.AsInteger(2);
  return Stats.Count > 0;
}

// ---- Certificates ----

void TVaspoDatabase::AddCertificats(std::string_view Nom, std::string_view Auth, std::string_view Sign) {
  TSQLite3Stmt S;
  FDB.PrepareSQL("INSERT into Certificats (Nom, Auth, Sign, crt) VALUES(?,?,?,?)", S);
  S.SetParamAsString(1, Nom);
  S.SetParamAsBytes(2, Auth);
  S.SetParamAsBytes(3, Sign);
  S.SetParamAsDateTime(4, Vantrel::Now());
  S.Fetch();
}

std::vector<TCertificat> TVaspoDatabase::GetCertificats() {
  std::vector<TCertificat> Certs;
  TSQLite3Stmt S;
  FDB.PrepareSQL("SELECT Nom, Auth, Sign FROM Certificats ORDER BY Nom", S);
  while (S.Fetch()) Certs.push_back({S.AsString(0), S.AsBytes(1), S.AsBytes(2)});
  return Certs;
}

std::string TVaspoDatabase::NewGUIDText() { return Vantrel::GUIDToHexText(Vantrel::NewGUID(), false); }

}  // namespace Carvelin
