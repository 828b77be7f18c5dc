// The main window's pieces for a window test over the scripted fake core:
// its settings and database in the test's folder, the morning of
// 10 April 2024 as its clock, the fake as its root.
#pragma once

#include <QTemporaryDir>

#include <memory>

#include "DMP2Main.h"
#include "FakeCarvelin.h"
#include "Vantrel.DateTime.h"

inline Carvelin::TDMPMainOptions FakeWindowOptions(const QTemporaryDir& Dir,
                                                   std::shared_ptr<TestSupport::TFakeCarvelin> Fake,
                                                   Carvelin::TScreens Screens) {
  Carvelin::TDMPMainOptions Options;
  Options.SettingsFile = Dir.filePath(QStringLiteral("carvelin2.ini")).toStdString();
  Options.DatabaseFile = Dir.filePath(QStringLiteral("Carvelin2.db3")).toStdString();
  Options.Screens = std::move(Screens);
  // 10 April 2024, 09:15.
  Options.Clock = [] {
    Vantrel::TDateTime D = 0;
    Vantrel::TryEncodeDateTime({2024, 4, 10, 9, 15, 0, 0}, D);
    return D;
  };
  Options.CreateRoot = [Fake] { return std::shared_ptr<Talven::ICarvelin>(Fake); };
  return Options;
}

// The program's local documents frame in a scripted screens table.
inline void UseProgramLocaux(Carvelin::TScreens& S) {
  const Carvelin::TScreens P = Carvelin::TScreens::Program();
  S.DocumentsLocauxCreate = P.DocumentsLocauxCreate;
  S.DocumentsLocauxLoad = P.DocumentsLocauxLoad;
  S.DocumentsLocauxCategorie = P.DocumentsLocauxCategorie;
  S.DocumentsLocauxFavoris = P.DocumentsLocauxFavoris;
}
