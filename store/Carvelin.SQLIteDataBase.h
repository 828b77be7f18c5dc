// The workstation's own store: the practitioners who logged in on it, the
// patients they opened with their INS state, the documents filed from it
// (vaccination notes included) and the software certificates imported by
// the user, in one SQLite file.
//
// Tables are created when missing and every column of their CREATE
// statement is added to an older file that lacks it, all in one
// transaction; columns are never removed and rows never deleted (a deleted
// document is marked etat = 1), but for the pending row of a filing the
// service turned out not to hold.
// Values from callers are bound as parameters, never spliced into SQL.
// Failures arrive as Vantrel::ESQLite3Error (or the JSON unit's errors);
// found / not found are the Boolean results.
//
// Used by the user-interface thread only. The object owns its connection
// and is move-only: other windows keep a pointer to the main window's one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Carvelin.Database.h"
#include "Vantrel.RTTI.h"
#include "Vantrel.SQLite.h"

namespace Carvelin {

struct TVaspoStats {
  TDateTimeValue First, Last;
  int32_t Count = 0;
};

struct TCertificat {
  std::string Nom;
  Vantrel::TBytes Auth, Sign;
};

// A vaccination note as stored in the titre of its Documents row.
struct TVaspoVaccin {
  std::string CIS, Nom;
  TDate Date;
  std::string Lot;
  int32_t Vaccination = 0, Rang = 0;
  std::string Site, Route, Vaccinateur, VaccinationId;

  // Nom + " [" + Lot + "] " + the date as dd/mm/yyyy (nothing for no date).
  std::string Caption() const;
};
VANTREL_RECORD(TVaspoVaccin, VANTREL_FIELD(CIS), VANTREL_FIELD(Nom), VANTREL_FIELD(Date), VANTREL_FIELD(Lot),
               VANTREL_FIELD(Vaccination), VANTREL_FIELD(Rang), VANTREL_FIELD(Site), VANTREL_FIELD(Route),
               VANTREL_FIELD(Vaccinateur), VANTREL_FIELD(VaccinationId))

struct TDocumentLocalData {
  int64_t rowid = 0;
  std::string uniqueId, titre, TypeDoc;
  TDateTimeValue date;
  int32_t etat = EtatDepose;  // EtatEnAttente while the service has not confirmed it
};
VANTREL_RECORD(TDocumentLocalData, VANTREL_FIELD(rowid), VANTREL_FIELD(uniqueId), VANTREL_FIELD(titre),
               VANTREL_FIELD(TypeDoc), VANTREL_FIELD(date), VANTREL_FIELD(etat))

// A pending row with what its look-up at the service needs: the INS it was
// filed for, and the names the user is told (empty when the patient's row is
// gone or now names another patient). The journal's settling sets etat:
// EtatDepose once the service holds the document, EtatSupprime once it is
// known to lack it.
struct TDocumentEnAttente {
  int64_t rowid = 0;
  int64_t Patient = 0;  // the patient's rowid, as the row was written
  std::string uniqueId, titre, TypeDoc;
  TDateTimeValue date, EnvoiUTC;
  bool Incertain = false;    // sent at least once without a certain answer
  bool PatientConnu = true;  // false: its Patients row is gone or another patient's
  std::string INS, Nom, Prenom;
  int32_t etat = EtatEnAttente;
};

class TDocumentLocal : public Vantrel::TObject {
 public:
  VANTREL_OBJECT;
  TDocumentLocalData Data;

  std::string toJSON() const;
  void fromJSON(std::string_view Text);
};
VANTREL_CLASS(TDocumentLocal, Vantrel::TObject, VANTREL_FIELD(Data))

// TypeDoc of a vaccination note, the name of that type (which the table of
// document types lacks), and the titre of the summary documents of that type
// (which are no notes).
inline constexpr std::string_view TypeDocVaccination = "87273-9";
inline constexpr std::string_view LibelleNoteVaccination = "Note de vaccination";
inline constexpr std::string_view TitreNoteVaccinations = "Note de vaccinations";

// The note that a Documents row's titre holds; false when the text is no
// note (not JSON of a note, or a note without a vaccine name).
bool ReadVaccin(std::string_view Titre, TVaspoVaccin& Vaccin);

// Whether a Documents row d is the own of its patient row pa (joined as
// "Documents d LEFT JOIN Patients pa ON pa.rowid = d.Patient"): a row filed
// for another INS than the one its patient row holds now is not, the row
// number having been freed and taken since.
inline constexpr std::string_view OwnDocumentSQL =
    "(d.INS IS NULL OR d.INS = '' OR pa.rowid IS NULL OR d.INS IN (pa.INSN, pa.INSC))";

class TVaspoDatabase {
 public:
  // The executable's name with the extension ".db3", beside it; when its
  // folder is not writable, in the user's data folder ($XDG_DATA_HOME or
  // ~/.local/share, sub-folder Carvelin2, created private to the user).
  static std::string DefaultFileName();
  static std::string DefaultFileName(const std::string& ExeName);

  // Opens (a new file is created private to the user; an empty name stands
  // for DefaultFileName) and brings the tables up to date. A damaged file,
  // or one holding a table of ours without a column every earlier shape of
  // it had (another program's file), raises at once, before anything is
  // written (Vantrel::ESQLite3Error with a French text); a file this call
  // created is removed when it fails, an existing one never.
  void Init(const std::string& AFileName);
  void Close();
  // What the user is told of a failure of this store: a file that another
  // program holds locked, in French; any other failure's own text.
  std::string FailureText(const Vantrel::ESQLite3Error& E) const;

  bool LoadPraticien(std::string_view IdNational, TVaspoPraticien& Praticien);
  // Stamps upd (and crt and UID at the first save), then updates or inserts.
  void SavePraticien(TVaspoPraticien& Praticien);
  // The practitioners of a structure (with their rowid), by name; true when any.
  bool GetPraticiens(std::string_view IdStruct, std::vector<TVaspoPraticien>& Praticiens);
  // Every practitioner as a JSON array of TVaspoPraticien.
  std::string GetPratList();

  // By INS-C or INS; LastDate is raised to upd when upd is later and before today.
  bool LoadPatient(std::string_view INSC, TVaspoPatient& Patient);
  void SavePatient(TVaspoPatient& Patient);

  void SaveDocument(TVaspoDocument& Document);
  void DeleteDocument(int64_t rowId);
  void DeleteDocumentByUniqueID(std::string_view UniqueID);
  // Appends the live and pending rows of one practitioner and patient,
  // newest first, then by title.
  void GetDocumentsLocaux(int64_t Praticien, int64_t Patient, std::vector<std::unique_ptr<TDocumentLocal>>& List);

  // A filing's pending row (written before sending) once the service holds
  // the document: live, and the version it replaces marked deleted, in one
  // transaction. A row is its patient's and its id's: nothing when no
  // pending row has both.
  void SettleDocument(int64_t Patient, std::string_view UniqueID);
  // A pending row whose document the service does not hold is removed.
  void RemovePending(int64_t Patient, std::string_view UniqueID);
  // The practitioner's pending rows, by patient then date; a row whose
  // patient row is gone, or names another INS, is listed too, without names.
  std::vector<TDocumentEnAttente> GetDocumentsEnAttente(int64_t Praticien);

  // "uniqueId=Caption" lines for every readable note of every patient, one
  // per identifier (the first note found under it).
  void ListVaccins(Vantrel::TStringList& List);
  bool LoadVaccin(std::string_view UniqueID, TVaspoVaccin& Vaccin);

  // Patients created from FromDate to ToDate included, appended to List.
  void GetStatistiques(TDate FromDate, TDate ToDate, std::vector<std::unique_ptr<TStatistique>>& List);
  void GetStatistiques2(TDate FromDate, TDate ToDate, std::vector<std::unique_ptr<TStatistique2>>& List);
  bool GetStats(int64_t PratId, TVaspoStats& Stats);

  void AddCertificats(std::string_view Nom, std::string_view Auth, std::string_view Sign);
  std::vector<TCertificat> GetCertificats();

  // A new random GUID as 36 lower-case characters.
  static std::string NewGUIDText();

  Vantrel::TSQLite3& Connection() { return FDB; }

 private:
  // F's statements as one transaction: all of them or none.
  void Transaction(const std::function<void()>& F);
  // Raises when a table of ours lacks one of its keys (TTableSchema::Keys).
  void RefuseForeignTables();
  bool UpToDate();
  // One step of SQL with Value bound to its '?'.
  void ExecWithText(std::string_view SQL, std::string_view Value);
  // One step of SQL with a row's patient and id bound to ?1 and ?2.
  void OfPatient(std::string_view SQL, int64_t Patient, std::string_view UniqueID);

  Vantrel::TSQLite3 FDB;
  std::string FFileName;
};

}  // namespace Carvelin
