// The screens table: the program fills every entry, and the tests' scripted
// table answers as cancelled while recording what was asked.
#include <QtTest>

#include <set>

#include "Carvelin.Screens.h"
#include "ScriptedScreens.h"

using namespace Carvelin;

namespace {
// Collects the name of each entry that tests false (left unset), in visiting order; an empty list
// means every entry is filled, and the names go into the failure message.
QStringList EmptyEntries(const TScreens& S) {
  QStringList Empty;
  ForEachScreen(S, [&Empty](const char* Name, const auto& Entry) {
    if (!Entry) Empty << QString::fromLatin1(Name);
  });
  return Empty;
}
}  // namespace

class TScreensTest : public QObject {
  Q_OBJECT

 private slots:
  void program_fills_every_entry() {
    const QStringList Empty = EmptyEntries(TScreens::Program());
    QVERIFY2(Empty.isEmpty(), qPrintable(Empty.join(QStringLiteral(", "))));
  }

  // Each entry is visited once: no member is listed twice in place of another.
  void every_member_is_visited_once() {
    TScreens S;
    std::set<const void*> Visited;
    QStringList Names;
    ForEachScreen(S, [&](const char* Name, auto& Entry) {
      // Entries are keyed by address, so a member visited twice under two names leaves fewer
      // addresses than ScreenEntries has elements.
      Visited.insert(&Entry);
      Names << QString::fromLatin1(Name);
    });
    QCOMPARE(Visited.size(), std::tuple_size_v<decltype(ScreenEntries)>);
    // The set drops repeated names, so its size falls below the list's if one name is used twice.
    QCOMPARE(QSet<QString>(Names.begin(), Names.end()).size(), Names.size());
  }

  void scripted_table_answers_cancelled_and_records_calls() {
    auto Calls = std::make_shared<QStringList>();
    const TScreens S = ScriptedScreens(Calls);
    const QStringList Empty = EmptyEntries(S);
    QVERIFY2(Empty.isEmpty(), qPrintable(Empty.join(QStringLiteral(", "))));

    // The scripted entries are called with null arguments and answer as cancelled.
    QCOMPARE(S.AppVitaleExecute(nullptr, nullptr), mrCancel);
    QCOMPARE(S.QualificationINSiExecute(nullptr, Talven::TINSiResponse()), -1);
    QCOMPARE(S.DocumentsLocauxCategorie(nullptr), -1);
    // The entry returns a callable, and calling it with step 0 gives ERR_NON_SUPPORTE.
    QCOMPARE(S.AccesWebSteps(nullptr)(0), int(Talven::ERR_NON_SUPPORTE));
    S.AProposExecute(nullptr);
    QCOMPARE(*Calls, (QStringList{"AppVitaleExecute", "QualificationINSiExecute", "DocumentsLocauxCategorie",
                                  "AccesWebSteps", "AProposExecute"}));
  }
};

QTEST_MAIN(TScreensTest)
#include "Carvelin.Screens.ui.moc"
