// A screens table for window tests: every entry records its name in Calls
// and answers as a cancelled dialog (or an empty result) without showing
// anything; a test scripts on top the entries it needs.
#pragma once

#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

#include "Carvelin.Screens.h"
#include "Talven.Carvelin.ErrorCodes.h"

namespace ScriptedScreensDetail {

template <class R, class... A>
void Answer(std::function<R(A...)>& Entry, const char* Name, const std::shared_ptr<QStringList>& Calls,
            R Result = R()) {
  Entry = [Name, Calls, Result](A...) {
    Calls->append(QString::fromLatin1(Name));
    return Result;
  };
}

template <class... A>
void Answer(std::function<void(A...)>& Entry, const char* Name, const std::shared_ptr<QStringList>& Calls) {
  Entry = [Name, Calls](A...) { Calls->append(QString::fromLatin1(Name)); };
}

}  // namespace ScriptedScreensDetail

inline Carvelin::TScreens ScriptedScreens(std::shared_ptr<QStringList> Calls = std::make_shared<QStringList>()) {
  using ScriptedScreensDetail::Answer;
  Carvelin::TScreens S;
  Carvelin::ForEachScreen(S, [&Calls](const char* Name, auto& Entry) { Answer(Entry, Name, Calls); });
  // Where an empty answer is not "cancelled".
  Answer(S.StructuresSelect, "StructuresSelect", Calls, -1);
  Answer(S.BeneficiairesSelect, "BeneficiairesSelect", Calls, -1);
  Answer(S.BeneficiairesAMOSelect, "BeneficiairesAMOSelect", Calls, -1);
  Answer(S.QualificationINSiExecute, "QualificationINSiExecute", Calls, -1);
  Answer(S.AppVitaleExecute, "AppVitaleExecute", Calls, Carvelin::mrCancel);
  Answer(S.AccesWebTaskDialog, "AccesWebTaskDialog", Calls, Carvelin::mrCancel);
  Answer(S.DocumentsLocauxCategorie, "DocumentsLocauxCategorie", Calls, -1);
  Answer(S.AjoutDocumentJob, "AjoutDocumentJob", Calls,
         std::function<int()>([] { return int(Talven::ERR_NON_SUPPORTE); }));
  Answer(S.AccesWebSteps, "AccesWebSteps", Calls,
         std::function<int(int)>([](int) { return int(Talven::ERR_NON_SUPPORTE); }));
  return S;
}

// The program's own add-document form (for a host's SEND_FILE and a
// replacement) in a scripted table.
inline void UseProgramAddDocumentForm(Carvelin::TScreens& S) {
  const Carvelin::TScreens Real = Carvelin::TScreens::Program();
  S.SendFile2 = Real.SendFile2;
  S.AjoutDocumentJob = Real.AjoutDocumentJob;
  S.NextDocument = Real.NextDocument;
  S.AjoutDocumentShown = Real.AjoutDocumentShown;
  S.AjoutDocumentDeposer = Real.AjoutDocumentDeposer;
  S.AjoutDocumentClose = Real.AjoutDocumentClose;
  S.AjoutDocumentFiled = Real.AjoutDocumentFiled;
}
