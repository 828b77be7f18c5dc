// The screens table: one entry per class-level entry point of a screen that
// the main window opens, named after it. The shell fills it at start-up with
// the screens of screens/ and summary/ (so those folders never include a
// shell header); tests put scripted answers in it.
//
// The first argument (Sender or Owner) is the window that opens the screen.
// User-interface thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Carvelin.Database.h"
#include "Carvelin.SQLIteDataBase.h"
#include "Talven.Carvelin.Types.h"
#include "UCodePIN.h"
#include "UDocumentsLocaux.h"
#include "UFrmSearchiNS.h"
#include "USearchFrame.h"
#include "Vantrel.IniFiles.h"

namespace Carvelin {

// The result of a modal form that was cancelled.
inline constexpr int mrCancel = 2;

// A screen's call back into the main window (for example the add-document
// form's "file it" request); Form is the screen's own window.
using TScreenCallback = std::function<void(QWidget* Form)>;

struct TScreens {
  // PIN, activity and beneficiary dialogs
  // Ini holds the remembered PINs (section Secret).
  std::function<bool(QWidget* Sender, Talven::IVaspoCPS& CPS, Vantrel::TIniFile& Ini, TCodePIN& Pin)> GetCodePIN;
  std::function<int(QWidget* Sender, Talven::IVaspoCPS& CPS, Vantrel::TIniFile& Ini)> StructuresSelect;  // -1
  std::function<int(QWidget* Sender, Talven::IVaspoCSV& CSV)> BeneficiairesSelect;      // -1 cancelled

  // Statistics and About box
  std::function<void(QWidget* Sender, TVaspoDatabase& DB)> StatistiquesExecute;
  std::function<void(QWidget* Sender)> AProposExecute;

  // Patient and record search frames, made on first use and kept (nullptr:
  // none); Done hides a frame and drops its result.
  std::function<QWidget*(QWidget* Owner, ISearchHost& Host)> FramePatientsCreate;
  std::function<QWidget*(QWidget* Owner, ISearchHost& Host)> FrameDossiersCreate;
  std::function<void(QWidget* Frame)> SearchFrameDone;

  // Add-document form
  std::function<bool(QWidget* Sender, TScreenCallback OnClick, const QString& Patient,
                     std::shared_ptr<Talven::IDossierMedical> DOS, int64_t PatientId, int CategorieIndex,
                     const std::vector<std::string>& Names, bool DeleteSource)>
      AjoutDocumentExecute;
  // A listed document's new version; DOS, its record, files it as a new
  // document once the original is found gone.
  std::function<bool(QWidget* Sender, TScreenCallback OnClick, const QString& Patient,
                     std::shared_ptr<Talven::IDocument> Document, std::shared_ptr<Talven::IDossierMedical> DOS,
                     int64_t PatientId)>
      Replace;
  std::function<bool(QWidget* Sender, TScreenCallback OnClick, const QString& Patient,
                     std::shared_ptr<Talven::IDossierMedical> DOS, const std::string& DocID,
                     const std::string& UUID, const std::string& TypeDoc, int64_t PatientId)>
      ReplaceID;
  // A host program's file: From names the host, Snd is its request, Rpl the reply.
  std::function<bool(QWidget* Sender, TScreenCallback OnClick, const QString& Patient,
                     std::shared_ptr<Talven::IDossierMedical> DOS, int64_t PatientId, const std::string& From,
                     const TSendFileToDMP& Snd, TSendFileToDMPReply& Rpl)>
      SendFile2;
  // The shown form's filing step for a job, from what its OK checked, copied
  // when this is called (user-interface thread).
  std::function<std::function<int()>()> AjoutDocumentJob;
  std::function<bool()> NextDocument;    // the shown form's next file; false after the last
  std::function<bool()> AjoutDocumentShown;
  std::function<void()> AjoutDocumentDeposer;  // the shown form drops its replacement: a plain deposit
  std::function<void()> AjoutDocumentClose;    // the shown form closes with OK: all filed
  // The shown form's filing, from its last AjoutDocumentJob: what it files
  // (a replacement names the document it replaces; Prop.UniqueID the id it
  // goes under), in UniqueID the identifier the service accepted (empty
  // until then) and in Dossier the record it files into; nullptr without a form.
  std::function<Talven::TProprietesDocument*(std::string& UniqueID, std::shared_ptr<Talven::IDossierMedical>& Dossier)>
      AjoutDocumentFiled;

  // Local documents frame, made on first use and kept; Load reloads it
  // with a practitioner's rows for a patient and his favourites.
  std::function<QWidget*(QWidget* Owner, IDocumentsLocauxHost& Host)> DocumentsLocauxCreate;
  std::function<void(QWidget* Frame, TVaspoDatabase& Database, int64_t Praticien, int64_t Patient,
                     const std::string& Favoris)>
      DocumentsLocauxLoad;
  std::function<int(QWidget* Frame)> DocumentsLocauxCategorie;  // the chosen category, -1 all
  std::function<std::string(QWidget* Frame)> DocumentsLocauxFavoris;

  // Vaccination note form
  std::function<bool(QWidget* Sender, int64_t PatientId)> NoteVaccinationExecute;
  std::function<bool(QWidget* Sender, const std::string& UniqueID, int64_t PatientId, const TVaspoVaccin& Vaccin)>
      NoteVaccinationReplace;

  // Record dialogs
  // The administrative panel: true when it closed with OK, then
  // ContactChanged tells whether its update changed the mobile or e-mail.
  std::function<bool(QWidget* Sender, std::shared_ptr<Talven::ICarvelin> DMP,
                     std::shared_ptr<Talven::IDossierMedical> DOS, bool& ContactChanged)>
      VoletAdministratifExecute;
  std::function<void(QWidget* Sender, std::span<const Talven::TPraticien> Praticiens)> ListePraticiensExecute;
  std::function<bool(QWidget* Sender, const Talven::TPatientInfo& Patient, std::string& Motif)> ForcerDMPExecute;
  std::function<bool(QWidget* Sender, Talven::IDossierMedical& Dossier)> AccesMineurExecute;
  std::function<bool(QWidget* Sender, Talven::IDossierMedical& DOS, std::string& Motif)> FermerDMPExecute;

  // Patient web access
  std::function<void(QWidget* Sender, std::shared_ptr<Talven::IDossierMedical> DOS, TScreenCallback OnSubmit,
                     const std::string& eMail, const std::string& Phone, bool Auto)>
      AccesWebExecute;
  // The shown form's work steps for a job (any thread): 0 creates the
  // access, 100, 101, 102 the task dialog's variants.
  std::function<std::function<int(int Step)>(QWidget* Form)> AccesWebSteps;
  // The form's "access exists" choice: 100, 101, 102, or mrCancel.
  std::function<int(QWidget* Form)> AccesWebTaskDialog;
  // The letter of the access the form holds, saved and opened; false when it holds none.
  std::function<bool(QWidget* Form)> AccesWebBuildPDF;

  // INS search and qualification; Host lends the search the window's busy
  // flag and opens the record found.
  std::function<void(QWidget* Sender, ISearchINSHost& Host, std::shared_ptr<Talven::ICarvelin> DMP,
                     std::shared_ptr<Talven::IVaspoCNX> CNX)>
      SearchINSExecute;
  std::function<int(QWidget* Sender, const Talven::TINSiResponse& INSi)> QualificationINSiExecute;       // -1
  std::function<int(QWidget* Sender, const Talven::TIdentiteAMO& Identite)> QualificationINSiExecuteAPCV;  // 0

  // Mobile Vitale application: the modal result (1 read, 3 card changed, else mrCancel)
  // OnAppVitale receives the service's answer when the application was read.
  std::function<int(QWidget* Sender, std::function<void(std::shared_ptr<Talven::IAppVitale>)> OnAppVitale)>
      AppVitaleExecute;
  std::function<int(QWidget* Sender, Talven::IAppVitale& APCV)> BeneficiairesAMOSelect;  // -1 cancelled

  // Certificate dialogs
  std::function<bool(QWidget* Sender, TVaspoDatabase& Database)> CertificatsExecute;
  // Asks the certificate's password and opens its session through the root into CRT.
  std::function<bool(QWidget* Sender, Talven::ICarvelin& DMP, const TCertificat& Certificat,
                     std::shared_ptr<Talven::IVaspoCRT>& CRT)>
      LoadCertificatExecute;
  std::function<bool(QWidget* Sender, Talven::IVaspoCRT& CRT, const Talven::TActivite& Act,
                     TVaspoPraticien& Praticien)>
      ChoixPraticienExecute;

  // Document window, summary editor, Covid-19 summary
  // Windows: the registered host windows, to which the document can be sent.
  // The document window keeps DOS, the record the document comes from, and
  // its patient for all it does, whatever the main window shows later.
  std::function<void(QWidget* Owner, std::shared_ptr<Talven::IDocument> DOC,
                     std::shared_ptr<Talven::IDossierMedical> DOS, const QString& Patient, int64_t PatientId,
                     const std::string& INS, const std::vector<QString>& Windows)>
      DocumentShow;
  std::function<void(QWidget* Sender, std::shared_ptr<Talven::IDossierMedical> DOS, const QString& Patient,
                     int64_t PatientId)>
      SyntheseExecute;
  std::function<void(QWidget* Sender, std::shared_ptr<Talven::IDossierMedical> DOS, const QString& Patient,
                     int64_t PatientId)>
      Covid19Execute;

  // The program's table: every entry filled.
  static TScreens Program();
};

// Every entry of the table with its name, for code that treats them alike.
inline constexpr std::tuple ScreenEntries{
    std::pair{"GetCodePIN", &TScreens::GetCodePIN},
    std::pair{"StructuresSelect", &TScreens::StructuresSelect},
    std::pair{"BeneficiairesSelect", &TScreens::BeneficiairesSelect},
    std::pair{"StatistiquesExecute", &TScreens::StatistiquesExecute},
    std::pair{"AProposExecute", &TScreens::AProposExecute},
    std::pair{"FramePatientsCreate", &TScreens::FramePatientsCreate},
    std::pair{"FrameDossiersCreate", &TScreens::FrameDossiersCreate},
    std::pair{"SearchFrameDone", &TScreens::SearchFrameDone},
    std::pair{"AjoutDocumentExecute", &TScreens::AjoutDocumentExecute},
    std::pair{"Replace", &TScreens::Replace},
    std::pair{"ReplaceID", &TScreens::ReplaceID},
    std::pair{"SendFile2", &TScreens::SendFile2},
    std::pair{"AjoutDocumentJob", &TScreens::AjoutDocumentJob},
    std::pair{"NextDocument", &TScreens::NextDocument},
    std::pair{"AjoutDocumentShown", &TScreens::AjoutDocumentShown},
    std::pair{"AjoutDocumentDeposer", &TScreens::AjoutDocumentDeposer},
    std::pair{"AjoutDocumentClose", &TScreens::AjoutDocumentClose},
    std::pair{"AjoutDocumentFiled", &TScreens::AjoutDocumentFiled},
    std::pair{"DocumentsLocauxCreate", &TScreens::DocumentsLocauxCreate},
    std::pair{"DocumentsLocauxLoad", &TScreens::DocumentsLocauxLoad},
    std::pair{"DocumentsLocauxCategorie", &TScreens::DocumentsLocauxCategorie},
    std::pair{"DocumentsLocauxFavoris", &TScreens::DocumentsLocauxFavoris},
    std::pair{"NoteVaccinationExecute", &TScreens::NoteVaccinationExecute},
    std::pair{"NoteVaccinationReplace", &TScreens::NoteVaccinationReplace},
    std::pair{"VoletAdministratifExecute", &TScreens::VoletAdministratifExecute},
    std::pair{"ListePraticiensExecute", &TScreens::ListePraticiensExecute},
    std::pair{"ForcerDMPExecute", &TScreens::ForcerDMPExecute},
    std::pair{"AccesMineurExecute", &TScreens::AccesMineurExecute},
    std::pair{"FermerDMPExecute", &TScreens::FermerDMPExecute},
    std::pair{"AccesWebExecute", &TScreens::AccesWebExecute},
    std::pair{"AccesWebSteps", &TScreens::AccesWebSteps},
    std::pair{"AccesWebTaskDialog", &TScreens::AccesWebTaskDialog},
    std::pair{"AccesWebBuildPDF", &TScreens::AccesWebBuildPDF},
    std::pair{"SearchINSExecute", &TScreens::SearchINSExecute},
    std::pair{"QualificationINSiExecute", &TScreens::QualificationINSiExecute},
    std::pair{"QualificationINSiExecuteAPCV", &TScreens::QualificationINSiExecuteAPCV},
    std::pair{"AppVitaleExecute", &TScreens::AppVitaleExecute},
    std::pair{"BeneficiairesAMOSelect", &TScreens::BeneficiairesAMOSelect},
    std::pair{"CertificatsExecute", &TScreens::CertificatsExecute},
    std::pair{"LoadCertificatExecute", &TScreens::LoadCertificatExecute},
    std::pair{"ChoixPraticienExecute", &TScreens::ChoixPraticienExecute},
    std::pair{"DocumentShow", &TScreens::DocumentShow},
    std::pair{"SyntheseExecute", &TScreens::SyntheseExecute},
    std::pair{"Covid19Execute", &TScreens::Covid19Execute}};

// Every member is an entry, and every entry is listed above.
static_assert(sizeof(TScreens) == std::tuple_size_v<decltype(ScreenEntries)> * sizeof(std::function<void()>),
              "a member of TScreens is missing from ScreenEntries");

// Calls Visit(Name, Entry) on each entry of Screens (const or not).
template <class TTable, class TVisit>
void ForEachScreen(TTable& Screens, TVisit&& Visit) {
  std::apply([&](const auto&... Entry) { (Visit(Entry.first, Screens.*Entry.second), ...); }, ScreenEntries);
}

}  // namespace Carvelin
